/*
 * Gives the tests scratch folders, file helpers that report errors as test failures, and a way to
 * run a program and collect its exit code and output. runProgram sends the child's output to files
 * in a TempDir and reads them once the child has ended, so a child that writes a lot cannot block
 * on a full pipe; veskalpkg() goes through it with the built binary. The link, read-only and run
 * helpers exist twice, once for Windows and once for POSIX, and must keep the same meaning in
 * both.
 */
#include "tests/testutil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/env.h"
#include "platform/fs.h"
#include "util/paths.h"

#ifdef _WIN32
#include <windows.h>
#include <winioctl.h>

#include <cstring>

#include "platform/process_rules.h"
#include "platform/win32_util.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace veskalpkg::testing {

TempDir::TempDir() {
    auto dir = platform::createUniqueDirectory(platform::tempDirectory(), "veskalpkg_test_");
    if (!dir) {
        // path_ stays empty after this failure, which tells the destructor that there is nothing
        // to remove.
        ADD_FAILURE() << "cannot create a temporary directory: " << dir.error().message();
        return;
    }
    path_ = *dir;
}

TempDir::~TempDir() {
    if (path_.empty()) return;
    // HasFailure covers the whole running test, so an earlier failure also keeps folders that had
    // no part in it, such as the capture folder of a later runProgram.
    if (::testing::Test::HasFailure()) {
        std::fprintf(stderr, "test files kept in %s\n", path_.c_str());
        return;
    }
    (void)platform::removeTree(path_);
}

std::string TempDir::operator/(const std::string& relative) const {
    return joinPath({path_, native(relative)});
}

std::string native(const std::string& relative) {
    std::string out = relative;
    for (char& c : out) {
        if (c == '/') c = kPathSeparator;
    }
    return out;
}

std::vector<std::string> entryNames(const std::string& dir) {
    std::vector<std::string> out;
    auto entries = platform::listDirectory(dir);
    if (!entries) {
        ADD_FAILURE() << entries.error().message();
        return out;
    }
    for (const platform::DirEntry& e : *entries) out.push_back(e.name);
    return out;
}

// Reads two hex digits per byte and skips spaces between pairs. A pair must not be split: "4b"
// gives one byte, 75, but "4 b" gives two, 4 and 11. stoi throws on a pair that does not start
// with a number.
std::string fromHex(std::string_view hex) {
    std::string out;
    for (size_t i = 0; i < hex.size();) {
        if (hex[i] == ' ') {
            ++i;
            continue;
        }
        out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
        i += 2;
    }
    return out;
}

std::string incompressibleBytes(size_t size) {
    std::string out(size, '\0');
    // The fixed seed makes the bytes the same in every run, and the unsigned arithmetic wraps
    // modulo 2^32. The top byte is used because the low bits of such a generator repeat after very
    // short periods.
    std::uint32_t x = 12345;
    for (char& c : out) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    return out;
}

namespace {
// The variables the system's temporary directory comes from: TMPDIR on POSIX,
// TMP (then TEMP) for GetTempPathW on Windows.
#ifdef _WIN32
constexpr const char* kTempVariables[] = {"TMP", "TEMP"};
#else
constexpr const char* kTempVariables[] = {"TMPDIR"};
#endif

// On Windows both copies of the environment are changed: the process's, which children inherit,
// and the C runtime's, which getenv reads. An empty optional removes the variable.
void setVariable(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
    SetEnvironmentVariableW(platform::win32::widen(name).c_str(),
                            value ? platform::win32::widen(*value).c_str() : nullptr);
    _putenv_s(name.c_str(), value ? value->c_str() : "");
#else
    if (value) {
        setenv(name.c_str(), value->c_str(), 1);
    } else {
        unsetenv(name.c_str());
    }
#endif
}
}  // namespace

namespace {
// The tests compare coloured output byte for byte: a NO_COLOR or FORCE_COLOR of
// the developer's environment must not change what they see, nor reach the
// programs they start. Cleared before any test runs.
const bool kColourSettingsCleared = [] {
    setVariable("NO_COLOR", std::nullopt);
    setVariable("FORCE_COLOR", std::nullopt);
    return true;
}();
}  // namespace

OwnTempDirectory::OwnTempDirectory() {
    for (const char* name : kTempVariables) {
        // A variable that was not set is saved as an empty optional, so the destructor removes it
        // again instead of leaving it empty.
        saved_.emplace_back(name, platform::getEnv(name));
        setVariable(name, dir_.path());
    }
}

OwnTempDirectory::~OwnTempDirectory() {
    for (const auto& [name, value] : saved_) setVariable(name, value);
}

std::string readFile(const std::string& path) {
    auto data = platform::readFile(path);
    if (!data) {
        ADD_FAILURE() << data.error().message();
        // The failure is not fatal: the caller goes on with an empty string, so a later comparison
        // may fail as well.
        return "";
    }
    return *data;
}

void makeDirs(const std::string& path) {
    if (auto r = platform::createDirectories(path); !r) ADD_FAILURE() << r.error().message();
}

void writeFile(const std::string& path, const std::string& data) {
    makeDirs(dirName(path));
    if (auto r = platform::writeFile(path, data); !r) ADD_FAILURE() << r.error().message();
}

bool fileExists(const std::string& path) { return platform::entryAt(path).ok(); }

namespace {

// A path from the build machine, as this build sees it.
std::string hostPath(std::string p) {
#ifdef _WIN32
    // Under Wine a Linux path reaches us as /..., which is drive Z:.
    if (!p.empty() && p[0] == '/') p = "Z:" + p;
    // With the drive put in front, /a/b ends up as Z:\a\b.
    for (char& c : p) {
        if (c == '/') c = '\\';
    }
#endif
    return p;
}

// The build places the binaries beside each other; the paths come from CMake.
// The variable, when set, names a copy elsewhere: the test command's run as an
// ordinary user takes copies, as that user may not reach the build tree.
std::string builtPath(const char* variable, const char* path) {
    // A variable that is set but empty counts as not set, and the path from the build is used.
    const auto copy = platform::getEnv(variable);
    return hostPath(copy && !copy->empty() ? *copy : path);
}

}  // namespace

std::string veskalpkgBinary() { return builtPath("VESKALPKG_BINARY", VESKALPKG_BINARY); }
std::string standinBinary() { return builtPath("VESKALPKG_STANDIN", VESKALPKG_STANDIN); }

RunResult veskalpkg(const std::vector<std::string>& args, const RunOptions& options) {
    // The tests compare coloured lines whole, from a pipe.
    RunOptions coloured = options;
    // try_emplace keeps an entry the caller already made, so a test can pass its own FORCE_COLOR,
    // or an empty optional to have it removed.
    coloured.env.try_emplace("FORCE_COLOR", "1");
    return runProgram(veskalpkgBinary(), args, coloured);
}

std::string lastLine(const std::string& text) {
    if (text.size() < 2) return text;
    // Starts before the last character, so that a closing line feed is not taken for the start of
    // an empty last line. In "a\nb\n", size 4, the search begins at index 2 and finds the line
    // feed at 1, giving "b\n" with its line feed kept. The size test above keeps size() - 2 from
    // wrapping around.
    const size_t start = text.rfind('\n', text.size() - 2);
    return start == std::string::npos ? text : text.substr(start + 1);
}

bool waitFor(const std::function<bool()>& condition) {
    // The steady clock is not moved by changes to the system time. The condition is tested at
    // least once, and a condition that stays false ends the wait after about a minute instead of
    // hanging the test run.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

bool underWine() {
#ifdef _WIN32
    // Wine's ntdll exports its version; that of Windows does not.
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
    return false;
#endif
}

std::string foreignOwnedFixture(const std::string& name) {
    // The result is empty when the variable names no folder, so callers must test for that. The
    // path is only put together here, not checked for existence.
    const auto root = platform::getEnv("VESKALPKG_FOREIGN_OWNED");
    if (!root || root->empty()) return "";
    return *root + "/" + name;
}

std::string hostLinksFolder() {
#ifdef VESKALPKG_HOST_LINKS
    return hostPath(VESKALPKG_HOST_LINKS);
#else
    return "";
#endif
}

#ifdef _WIN32

// Finds out by trying, as the right to create links depends on the account and the system's
// settings. The probe points at its own parent folder, and RemoveDirectoryW removes the link
// without touching that folder.
bool canCreateSymlinks() {
    if (underWine()) return false;
    TempDir dir;
    const std::wstring link = platform::win32::widen(dir / "probe-link");
    const std::wstring target = platform::win32::widen(dir.path());
    if (!CreateSymbolicLinkW(
            link.c_str(), target.c_str(),
            SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
        return false;
    }
    RemoveDirectoryW(link.c_str());
    return true;
}

bool createSymlink(const std::string& target, const std::string& link, bool directory) {
    if (underWine()) return false;  // Wine reports success and creates nothing
    // Windows fixes at creation whether a link is for a file or a folder, so the caller has to say
    // which. The unprivileged flag lets accounts without the link privilege succeed when developer
    // mode is on.
    DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
    if (directory) flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
    return CreateSymbolicLinkW(platform::win32::widen(link).c_str(),
                               platform::win32::widen(target).c_str(), flags);
}

// A junction is an empty folder with a reparse buffer attached, so the folder is made first, then
// opened and given the buffer. If attaching fails, the folder is removed again, as a plain folder
// would pass for the link. `target` must be a full path with its drive, since it goes behind the
// NT prefix unchanged.
bool createJunction(const std::string& target, const std::string& link) {
    if (underWine()) return false;
    if (!CreateDirectoryW(platform::win32::widen(link).c_str(), nullptr)) return false;
    // Opening a folder at all needs the backup flag; the reparse flag opens the entry itself
    // rather than what it points to.
    HANDLE h =
        CreateFileW(platform::win32::widen(link).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    // A mount-point reparse buffer: the NT path (\??\C:\...) and the display path.
    const std::wstring substitute = L"\\??\\" + platform::win32::widen(target);
    const std::wstring print = platform::win32::widen(target);
    // Both names are stored with a closing null. For the target C:\t, 4 characters, the substitute
    // name has 8, so pathBytes is (9 + 5) * 2 = 28 and the buffer 8 + 8 + 28 = 44 bytes: header,
    // four name fields, names.
    const size_t pathBytes = (substitute.size() + 1 + print.size() + 1) * sizeof(wchar_t);
    std::vector<unsigned char> buffer(8 + 8 + pathBytes);
    auto put16 = [&](size_t at, size_t v) {
        buffer[at] = static_cast<unsigned char>(v & 0xFF);
        buffer[at + 1] = static_cast<unsigned char>(v >> 8);
    };
    const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
    std::memcpy(buffer.data(), &tag, 4);
    // Counts only what follows the first eight bytes, 36 for the target C:\t.
    put16(4, 8 + pathBytes);                               // ReparseDataLength
    put16(8, 0);                                           // SubstituteNameOffset
    // Lengths are in bytes and leave out the closing null, while the next offset steps over it: 16
    // and 18 for C:\t.
    put16(10, substitute.size() * sizeof(wchar_t));        // SubstituteNameLength
    put16(12, (substitute.size() + 1) * sizeof(wchar_t));  // PrintNameOffset
    put16(14, print.size() * sizeof(wchar_t));             // PrintNameLength
    std::memcpy(buffer.data() + 16, substitute.c_str(), (substitute.size() + 1) * sizeof(wchar_t));
    std::memcpy(buffer.data() + 16 + (substitute.size() + 1) * sizeof(wchar_t), print.c_str(),
                (print.size() + 1) * sizeof(wchar_t));
    DWORD returned = 0;
    const BOOL ok =
        DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, buffer.data(),
                        static_cast<DWORD>(buffer.size()), nullptr, 0, &returned, nullptr);
    CloseHandle(h);
    if (!ok) RemoveDirectoryW(platform::win32::widen(link).c_str());
    return ok;
}

void makeReadOnly(const std::string& path) {
    const std::wstring w = platform::win32::widen(path);
    SetFileAttributesW(w.c_str(), GetFileAttributesW(w.c_str()) | FILE_ATTRIBUTE_READONLY);
}

namespace {

HANDLE openForChild(const std::string& path, bool write) {
    // The TRUE makes the handle inheritable; without it the child could not use it as a standard
    // stream.
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    return CreateFileW(platform::win32::widen(path).c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                       write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Builds the form CreateProcessW expects: name=value entries, each closed by a null, and one more
// null after the last. It starts from this process's environment and lays options.env over it,
// where an empty optional removes a name.
std::wstring environmentBlock(const RunOptions& options) {
    std::map<std::wstring, std::wstring> vars;  // names compare case-insensitively below
    wchar_t* env = GetEnvironmentStringsW();
    for (const wchar_t* p = env; *p; p += wcslen(p) + 1) {
        std::wstring entry = p;
        // The search skips index 0 because Windows keeps entries such as =C:=C:\dir, whose names
        // begin with an equals sign. There the separator is at index 3 and the name is =C:.
        const size_t eq = entry.find(L'=', 1);
        if (eq == std::wstring::npos) continue;
        vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    FreeEnvironmentStringsW(env);
    for (const auto& [name, value] : options.env) {
        const std::wstring wname = platform::win32::widen(name);
        // The map tells Path from PATH, but Windows does not. Each spelling is erased first, or
        // the block could hold two entries for one variable.
        for (auto it = vars.begin(); it != vars.end();) {
            it = _wcsicmp(it->first.c_str(), wname.c_str()) == 0 ? vars.erase(it) : std::next(it);
        }
        if (value) vars[wname] = platform::win32::widen(*value);
    }
    std::wstring block;
    for (const auto& [name, value] : vars) block += name + L"=" + value + L'\0';
    block += L'\0';
    return block;
}

}  // namespace

RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                     const RunOptions& options) {
    TempDir capture;
    const std::string outPath = capture / "stdout";
    const std::string errPath = capture / "stderr";
    HANDLE out = openForChild(outPath, true);
    HANDLE err = openForChild(errPath, true);
    HANDLE in = options.stdinFile.empty() ? openForChild("NUL", false)
                                          : openForChild(options.stdinFile, false);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in;
    si.hStdOutput = out;
    si.hStdError = err;
    PROCESS_INFORMATION pi{};
    // CreateProcessW may write into the command line, so it gets a modifiable string of its own.
    std::wstring cmdline = platform::win32::widen(platform::windowsCommandLine(program, args));
    std::wstring envBlock = environmentBlock(options);
    const std::wstring cwd = platform::win32::widen(options.cwd);
    RunResult result;
    if (CreateProcessW(platform::win32::widen(program).c_str(), cmdline.data(), nullptr, nullptr,
                       TRUE, CREATE_UNICODE_ENVIRONMENT, envBlock.data(),
                       options.cwd.empty() ? nullptr : cwd.c_str(), &si, &pi)) {
        // The wait must come first: the exit code of a process still running is only a
        // placeholder.
        WaitForSingleObject(pi.hProcess, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(pi.hProcess, &code);
        result.exitCode = static_cast<int>(code);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    } else {
        ADD_FAILURE() << "cannot start " << program << ": "
                      << platform::win32::errorMessage(GetLastError());
    }
    // These handles do not share deletion, so they must be closed before `capture` can remove its
    // files.
    CloseHandle(in);
    CloseHandle(out);
    CloseHandle(err);
    result.out = readFile(outPath);
    result.err = readFile(errPath);
    return result;
}

#else

bool canCreateSymlinks() { return true; }

bool createSymlink(const std::string& target, const std::string& link, bool) {
    return symlink(target.c_str(), link.c_str()) == 0;
}

bool createJunction(const std::string&, const std::string&) { return false; }

void makeReadOnly(const std::string& path) {
    struct stat st;
    // Clears the three write bits and keeps the others, so 0644 becomes 0444. A path that cannot
    // be looked up is left alone.
    if (stat(path.c_str(), &st) == 0) chmod(path.c_str(), st.st_mode & ~0222u);
}

RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                     const RunOptions& options) {
    TempDir capture;
    const std::string outPath = capture / "stdout";
    const std::string errPath = capture / "stderr";
    // Empties the stdio buffers before the fork, so the child does not start with a copy of
    // unwritten output.
    std::fflush(nullptr);
    const pid_t pid = fork();
    // The child must leave this branch through execv or _exit; by returning it would carry on as a
    // second copy of the test program.
    if (pid == 0) {
        // Opened before the chdir below, so a relative stdinFile is looked up from the test's own
        // directory. A relative program path is looked up from options.cwd, as execv comes after
        // it.
        const int in =
            open(options.stdinFile.empty() ? "/dev/null" : options.stdinFile.c_str(), O_RDONLY);
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        // 126 here and 127 after a failed execv reach the caller as ordinary exit codes; no test
        // failure is added for them.
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
        for (const auto& [name, value] : options.env) {
            if (value) {
                setenv(name.c_str(), value->c_str(), 1);
            } else {
                unsetenv(name.c_str());
            }
        }
        std::vector<char*> argv;
        // argv holds borrowed pointers into program and args, starts with the program itself and
        // must end in a null pointer.
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    RunResult result;
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) < 0) {
        ADD_FAILURE() << "cannot run " << program;
    } else if (WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
    } else {
        // A child ended by a signal gets 128 plus the signal's number, as in shells: SIGKILL, 9,
        // gives 137.
        result.exitCode = 128 + WTERMSIG(status);
    }
    result.out = readFile(outPath);
    result.err = readFile(errPath);
    return result;
}

#endif

}  // namespace veskalpkg::testing
