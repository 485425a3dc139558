#pragma once

// Helpers shared by the tests: scratch directories, whole-file reads and writes,
// and running a built program with its output captured.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace veskalpkg::testing {

// A fresh directory under the system's temporary directory. Removed when the
// test passed; kept, with its path printed, when it failed.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // path() joined with a relative path written with forward slashes.
    std::string operator/(const std::string& relative) const;

  private:
    std::string path_;
};

// The system's temporary directory for this process, while it lives, is a fresh
// folder of its own: for tests that look at what a run left there, which other
// tests running beside them also write into.
class OwnTempDirectory {
  public:
    OwnTempDirectory();
    ~OwnTempDirectory();
    OwnTempDirectory(const OwnTempDirectory&) = delete;
    OwnTempDirectory& operator=(const OwnTempDirectory&) = delete;
    const std::string& path() const { return dir_.path(); }

  private:
    TempDir dir_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Reads a whole file; fails the test (and returns "") when it cannot.
std::string readFile(const std::string& path);
// Writes a file, creating its parent directories.
void writeFile(const std::string& path, const std::string& data);
void makeDirs(const std::string& path);
bool fileExists(const std::string& path);  // anything at the path, links not followed
// The names in a directory in listing order; fails the test when it cannot be listed.
std::vector<std::string> entryNames(const std::string& dir);

// The platform's separator applied to a relative path written with "/".
std::string native(const std::string& relative);

// The bytes written as pairs of hexadecimal digits; spaces between pairs are skipped.
std::string fromHex(std::string_view hex);

// `size` bytes of a fixed pseudo-random sequence: data that does not compress,
// as a package's compressed entries do not.
std::string incompressibleBytes(size_t size);

struct RunResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

struct RunOptions {
    std::string cwd;                                        // empty: the test's own
    std::map<std::string, std::optional<std::string>> env;  // set, or unset with nullopt
    std::string stdinFile;                                  // empty: the null device
};

// Runs `program` with `args` (argv[0] is `program` itself) and captures its
// standard output and error.
RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                     const RunOptions& options = {});

// Paths of the programs built with the tests, or of copies named by the
// environment variables VESKALPKG_BINARY and VESKALPKG_STANDIN.
std::string veskalpkgBinary();
std::string standinBinary();

// Runs the built veskalpkg with `args`, with FORCE_COLOR=1 unless the options
// name FORCE_COLOR.
RunResult veskalpkg(const std::vector<std::string>& args, const RunOptions& options = {});

// A run's final message: the last line of `text`, with its line feed.
std::string lastLine(const std::string& text);

// Polls `condition` every few milliseconds for up to a minute; false when it never
// held.
bool waitFor(const std::function<bool()>& condition);

// Whether the test runs under Wine, which cannot show links and junctions.
bool underWine();

// The folder where CTest's host_links step made symbolic links on the Linux side
// (tests/make-host-links.sh), as this build sees it; empty for every build but
// the Windows one, whose tests run under Wine.
std::string hostLinksFolder();

// A folder that root prepared for a test run as an ordinary user, holding
// entries that user does not own (dev/test.sh: the unprivileged run), named by
// `name` below the folder in VESKALPKG_FOREIGN_OWNED; empty when there is none.
std::string foreignOwnedFixture(const std::string& name);

// Whether symbolic links can be created here (POSIX always; Windows only with
// the privilege or developer mode, never under Wine).
bool canCreateSymlinks();

// Creates a symbolic link at `link` pointing to `target`; false when the system
// refuses. On Windows `directory` selects a directory link.
bool createSymlink(const std::string& target, const std::string& link, bool directory);

// Creates an NTFS junction (Windows only; false elsewhere and under Wine).
bool createJunction(const std::string& target, const std::string& link);

// Makes a file or directory read-only (Windows attribute; POSIX mode without
// write bits).
void makeReadOnly(const std::string& path);

}  // namespace veskalpkg::testing
