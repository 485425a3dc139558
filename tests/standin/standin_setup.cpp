#include "tests/standin/standin_setup.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/env.h"
#include "platform/fs.h"
#include "tests/current_directory.h"
#include "tests/standin/standin_log.h"
#include "util/paths.h"
#include "util/text.h"
#include "util/unicode.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/win32_util.h"
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace veskalpkg::testing {

std::string programFileName(const std::string& name) {
#ifdef _WIN32
    if (!endsWith(asciiLower(name), ".exe")) return name + ".exe";
#endif
    return name;
}

std::string installStandin(const std::string& dir, const std::string& name) {
    makeDirs(dir);
    const std::string path = joinPath({dir, programFileName(name)});
    if (auto r = platform::copyFile(standinBinary(), path); !r) {
        ADD_FAILURE() << r.error().message();
    }
#ifndef _WIN32
    // Starting the copy needs its execute bits, whatever mode the copying left.
    if (chmod(path.c_str(), 0755) != 0) ADD_FAILURE() << "chmod " << path;
#endif
    return path;
}

ScopedEnv::~ScopedEnv() {
    // Newest first, since a name set twice has two entries: if A was 1 and is set to 2, then 3,
    // the entries hold 1 and 2. Undoing 2 and then 1 ends at the first value; the other order
    // would leave 2.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) change(it->first, it->second);
}

void ScopedEnv::set(const std::string& name, const std::string& value) {
    saved_.emplace_back(name, platform::getEnv(name));
    change(name, value);
}

void ScopedEnv::setTempDirectory(const std::string& dir) {
#ifdef _WIN32
    set("TMP", dir);
    set("TEMP", dir);
#else
    set("TMPDIR", dir);
#endif
}

void ScopedEnv::unset(const std::string& name) {
    saved_.emplace_back(name, platform::getEnv(name));
    change(name, std::nullopt);
}

void ScopedEnv::change(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
    // Both copies: the C runtime's (getenv) and the process's (children and
    // GetEnvironmentVariableW). The runtime cannot hold an empty value, so the
    // process's copy is written last.
    const std::wstring wname = platform::win32::widen(name);
    _wputenv_s(wname.c_str(), value ? platform::win32::widen(*value).c_str() : L"");
    SetEnvironmentVariableW(wname.c_str(),
                            value ? platform::win32::widen(*value).c_str() : nullptr);
#else
    if (value) {
        setenv(name.c_str(), value->c_str(), 1);
    } else {
        unsetenv(name.c_str());
    }
#endif
}

ScopedCurrentDirectory::ScopedCurrentDirectory(const std::string& path) {
    const auto cwd = currentDirectory();
    if (!cwd) ADD_FAILURE() << cwd.error().message();
    // An empty previous_ tells the destructor that there is no directory to go back to.
    previous_ = cwd ? *cwd : "";
#ifdef _WIN32
    if (!SetCurrentDirectoryW(platform::win32::widen(path).c_str())) ADD_FAILURE() << "cd " << path;
#else
    if (chdir(path.c_str()) != 0) ADD_FAILURE() << "cd " << path;
#endif
}

ScopedCurrentDirectory::~ScopedCurrentDirectory() {
    if (previous_.empty()) return;
#ifdef _WIN32
    SetCurrentDirectoryW(platform::win32::widen(previous_).c_str());
#else
    if (chdir(previous_.c_str()) != 0) std::abort();  // every later test would run elsewhere
#endif
}

// The members are built before this body, so bin() already has its folder. As env is declared
// after dir, it is destroyed first: PATH is restored before the folder goes.
StandinFixture::StandinFixture() {
    makeDirs(bin());
    const auto path = platform::getEnv("PATH");
    // With no old PATH the separator is left out, because on POSIX an empty entry after it would
    // mean the current directory.
    env.set("PATH", path && !path->empty() ? bin() + kPathListSeparator + *path : bin());
    env.set("STANDIN_LOG", logPath());
}

std::vector<Invocation> StandinFixture::invocations() const { return readStandinLog(logPath()); }

}  // namespace veskalpkg::testing
