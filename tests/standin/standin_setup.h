#pragma once

// Test-side helpers around the stand-in program: installing copies of it under
// the external programs' names, and changes to the test process's environment
// and current directory that are undone when the test ends.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/standin/standin_log.h"
#include "tests/testutil.h"

namespace veskalpkg::testing {

// The file name a program is installed under here: "nuget" is nuget.exe on
// Windows; a name that already ends in .exe is kept.
std::string programFileName(const std::string& name);

// Copies the stand-in into `dir` (created when missing) as programFileName(name),
// executable, and returns its path.
std::string installStandin(const std::string& dir, const std::string& name);

// Environment changes of the test process itself, undone in reverse order on
// destruction. Children started meanwhile inherit them.
class ScopedEnv {
  public:
    ScopedEnv() = default;
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

    void set(const std::string& name, const std::string& value);
    void unset(const std::string& name);
    // Points the system's temporary directory (TMP and TEMP, or TMPDIR) at `dir`.
    void setTempDirectory(const std::string& dir);

  private:
    void change(const std::string& name, const std::optional<std::string>& value);
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Changes the test process's current directory until destruction.
class ScopedCurrentDirectory {
  public:
    explicit ScopedCurrentDirectory(const std::string& path);
    ~ScopedCurrentDirectory();
    ScopedCurrentDirectory(const ScopedCurrentDirectory&) = delete;
    ScopedCurrentDirectory& operator=(const ScopedCurrentDirectory&) = delete;

  private:
    std::string previous_;
};

// A scratch folder with a bin folder first on PATH and STANDIN_LOG pointing at
// a log inside it.
class StandinFixture {
  public:
    StandinFixture();
    // Installs the stand-in into bin under `name`; returns its path.
    std::string install(const std::string& name) { return installStandin(bin(), name); }
    std::string bin() const { return dir / "bin"; }
    std::string logPath() const { return dir / "standin.log"; }
    std::vector<Invocation> invocations() const;

    TempDir dir;
    ScopedEnv env;
};

// The PATH list separator of this platform.
inline constexpr char kPathListSeparator =
#ifdef _WIN32
    ';';
#else
    ':';
#endif

}  // namespace veskalpkg::testing
