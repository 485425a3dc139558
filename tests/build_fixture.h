#pragma once

// What the end-to-end tests of whole builds share: the fixture project, the
// colours of the lines and the pieces of a build's messages. They run the built
// veskalpkg binary on fixture projects, with the stand-in programs first on
// PATH, and compare outputs whole.

#include <optional>
#include <string>
#include <vector>

#include "tests/testutil.h"
#include "tests/unreadable_file.h"
#include "util/paths.h"

#ifdef _WIN32
#include "platform/win32_util.h"
#endif

namespace veskalpkg::testing {

inline const std::string G = "\033[32m";  // green: success
inline const std::string B = "\033[34m";  // blue: debug
inline const std::string R = "\033[31m";  // red: errors
inline const std::string W = "\033[33m";  // yellow: warnings
inline const std::string Y = "\033[0m";   // reset

inline const std::string kSep(1, kPathSeparator);

// An installer-mode project: a payload with an installer and a nested file, one
// pre-install and two post-install scripts (one without a final line feed).
struct Project {
    explicit Project(const TempDir& t, const std::string& extraYaml = "")
        : Project(t / "proj", extraYaml) {}
    explicit Project(std::string directory, const std::string& extraYaml = "");
    // A project someone else prepared, used as it is.
    struct AsItIs {
        std::string directory;
    };
    explicit Project(AsItIs prepared) : dir(std::move(prepared.directory)) {}
    std::string path(const std::string& relative) const { return dir + kSep + native(relative); }

    std::string dir;
};

// The project's entries and every file below them, with their bytes: what a
// build that stops in a check must leave exactly as it was.
std::vector<std::pair<std::string, std::string>> snapshot(const std::string& dir);

// A project holding a folder at `relative` (below it) that the packager cannot
// remove. On Windows the folder is held open without sharing (tools, where the
// build writes, is shared for reading and writing, not for deleting). On POSIX
// modes do not stop a removal that mends them, so the folder must belong to
// another user: the test command's run as an ordinary user has root prepare
// such projects (see foreignOwnedFixture; for tools the project folder itself
// is root's, so that nothing in it can be removed), and elsewhere the test
// skips.
class ProjectWithLockedFolder {
  public:
    ProjectWithLockedFolder(const TempDir& t, const std::string& fixture,
                            const std::string& relative);

    // Empty when the project is ready; otherwise why the test must skip.
    const std::string& skipReason() const { return skipReason_; }
    const Project& project() const { return *project_; }
    const std::string& locked() const { return locked_; }

  private:
    std::optional<Project> project_;
    std::string locked_;
    std::string skipReason_;
#ifdef _WIN32
    std::optional<UnreadableFile> lock_;
    std::optional<platform::win32::Handle> heldOpen_;
#endif
};

// The manifest of the fixture project.
extern const std::string kManifest;
// The installer-mode hook with the project's post-install scripts and restart.
extern const std::string kInstallHook;
extern const std::string kBeforeModifyHook;

// What the build of the fixture project says it decided, a line each.
std::string decisions();

// The lines of a build with the NuGet client up to its manifest: the client's
// probe among the checks, then what the build writes.
std::string stepsUpToTheManifest(const Project& p);
// The same for the built-in writer, which needs no client and no manifest.
std::string stepsOfTheBuiltinWriter(const Project& p);
// The client's pack of the manifest.
std::string packLine(const Project& p);

// What the end of a run that wraps for Intune prints for Intune's form.
std::string intuneSettings(const Project& p);

// The manifest the stand-in client packed into the package, as the package's own
// manifest entry.
std::string packedManifest(const std::string& package);

}  // namespace veskalpkg::testing
