// Stands in for the external programs the packager starts (the NuGet client,
// PowerShell, IntuneWinAppUtil.exe) and, for the tests of the generated scripts,
// for the Chocolatey bootstrap's powershell.exe (choco itself is the PowerShell
// stand-in of tests/powershell/choco-standin.ps1). Copied under each program's
// name, it picks its behaviour from its own file name, records how it was
// started in $STANDIN_LOG, fails with a status the test chose, or does the
// little the caller relies on the real tool to do.
//
// Settings, all optional:
//   STANDIN_LOG               the log every invocation is appended to
//   STANDIN_EXIT_<PROGRAM>[_<FIRST ARGUMENT>]  the exit status to end with
//   STANDIN_KEEP              a folder that keeps what the packager removes after
//                             a build: nuget pack copies the manifest and the tools
//                             folder beside it there, IntuneWinAppUtil.exe the
//                             files of its content folder (into intunewin/)
//   STANDIN_NUGET_PACK_NAMES  comma-separated file names nuget pack writes instead
//                             of <id>.<version>.nupkg
//   STANDIN_NUGET_PACK_FROM   a file whose bytes nuget pack writes as the package,
//                             instead of the manifest's (a package as large, or
//                             as incompressible, as a test needs)
//   STANDIN_CREATE_<PROGRAM>  a file the program creates (with its folders) when
//                             it runs, as Chocolatey's installer creates choco.exe
//   STANDIN_WAIT_<PROGRAM>    seconds the program waits after that, before it ends
//                             or acts: the time for a test to interrupt it (a
//                             signal or Ctrl+C ends it at once, as the real tools)

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/env.h"
#include "platform/fs.h"
#include "tests/current_directory.h"
#include "tests/standin/standin_log.h"
#include "util/paths.h"
#include "util/text.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/win32_util.h"
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace veskalpkg::testing {
namespace {

std::string asciiUpper(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

std::string ownPath(const std::string& argv0) {
#ifdef _WIN32
    (void)argv0;
    std::wstring buffer(32768, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    return platform::win32::narrow(std::wstring_view(buffer.data(), n));
#else
    char buffer[4096];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
    if (n > 0 && static_cast<size_t>(n) < sizeof buffer)
        return std::string(buffer, static_cast<size_t>(n));
    return argv0;
#endif
}

// The base name without its extension, lower-cased.
std::string personalityOf(const std::string& path) {
    std::string name = baseName(path);
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    return asciiLower(name);
}

bool stdinIsNullDevice() {
#ifdef _WIN32
    const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    if (in == nullptr || in == INVALID_HANDLE_VALUE) return false;
    DWORD mode = 0;
    // NUL is a character device that is not a console.
    return GetFileType(in) == FILE_TYPE_CHAR && !GetConsoleMode(in, &mode);
#else
    struct stat in;
    struct stat null;
    return fstat(STDIN_FILENO, &in) == 0 && stat("/dev/null", &null) == 0 && S_ISCHR(in.st_mode) &&
           in.st_rdev == null.st_rdev;
#endif
}

#ifdef _WIN32
// Ctrl+C ends a program with STATUS_CONTROL_C_EXIT on Windows; Wine's default
// handling ends it with 0, so the stand-in does what Windows does itself.
BOOL WINAPI endAsInterrupted(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
}
#endif

void fail(const std::string& message) {
    std::fprintf(stderr, "standin: %s\n", message.c_str());
    std::exit(1);
}

void appendToFile(const std::string& path, const std::string& data) {
    if (!platform::exists(path)) {
        if (auto r = platform::writeFile(path, data); !r) fail(r.error().message());
        return;
    }
    auto file = platform::AppendFile::open(path);
    if (!file) fail(file.error().message());
    if (auto r = file->write(data); !r) fail(r.error().message());
    if (auto r = file->close(); !r) fail(r.error().message());
}

std::optional<int> exitStatusFor(const std::string& personality,
                                 const std::vector<std::string>& args) {
    std::vector<std::string> names;
    if (!args.empty()) names.push_back(asciiUpper("STANDIN_EXIT_" + personality + "_" + args[0]));
    names.push_back(asciiUpper("STANDIN_EXIT_" + personality));
    for (const std::string& name : names) {
        const auto value = platform::getEnv(name);
        if (!value || value->empty()) continue;
        char* end = nullptr;
        const long code = std::strtol(value->c_str(), &end, 10);
        if (*end == '\0') return static_cast<int>(code);
    }
    return std::nullopt;
}

// The value after a flag, compared without regard to case as the real tools do.
std::optional<std::string> flagValue(const std::vector<std::string>& args,
                                     const std::string& flag) {
    for (size_t i = 0; i + 1 < args.size(); ++i) {
        if (asciiLower(args[i]) == asciiLower(flag)) return args[i + 1];
    }
    return std::nullopt;
}

// Every file the stand-in copies or measures is streamed: a package or a
// manifest of a large payload is never held whole, so a measurement of a whole
// build shows the packager's memory, not the stand-in's.
void copyOrFail(const std::string& from, const std::string& to) {
    if (auto r = platform::copyFile(from, to); !r) fail(r.error().message());
}

std::uint64_t sizeOrFail(const std::string& path) {
    const auto file = platform::InputFile::open(path);
    if (!file) fail(file.error().message());
    return file->size();
}

void appendFileOrFail(const std::string& to, const std::string& from) {
    auto file = platform::AppendFile::open(to);
    if (!file) fail(file.error().message());
    Result<void> written;
    const auto streamed = platform::readFileBlocks(from, [&](std::string_view block) {
        written = file->write(block);
        return written.ok();
    });
    if (!streamed) fail(streamed.error().message());
    if (!written) fail(written.error().message());
    if (auto r = file->close(); !r) fail(r.error().message());
}

// The manifest up to the end of its metadata, where the id and version are; the
// list of files after it may be long.
std::string manifestHead(const std::string& path) {
    std::string head;
    const auto streamed = platform::readFileBlocks(path, [&](std::string_view block) {
        head.append(block);
        return head.find("</metadata>") == std::string::npos;
    });
    if (!streamed) fail(streamed.error().message());
    return head;
}

std::string xmlText(const std::string& xml, const std::string& element) {
    const std::string open = "<" + element + ">";
    const size_t start = xml.find(open);
    if (start == std::string::npos) return "";
    const size_t from = start + open.size();
    const size_t end = xml.find("</" + element + ">", from);
    if (end == std::string::npos) return "";
    std::string text = xml.substr(from, end - from);
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        static const std::pair<const char*, char> entities[] = {
            {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&#34;", '"'}, {"&#39;", '\''}};
        bool replaced = false;
        for (const auto& [entity, c] : entities) {
            if (text.compare(i, std::string(entity).size(), entity) == 0) {
                out += c;
                i += std::string(entity).size() - 1;
                replaced = true;
                break;
            }
        }
        if (!replaced) out += text[i];
    }
    return out;
}

void writeOrFail(const std::string& path, const std::string& data) {
    if (auto r = platform::writeFile(path, data); !r) fail(r.error().message());
}

// Copies the tree below `from` (files and folders; links are skipped) into `to`.
void copyTree(const std::string& from, const std::string& to) {
    const std::string root = cleanPath(from);
    const auto walked =
        platform::walkTree(root, [&](const std::string& path, const platform::DirEntry& entry) {
            const std::string relative = cleanPath(path).substr(root.size());
            const std::string target = relative.empty() ? to : joinPath({to, relative});
            if (entry.isDirectory) {
                if (auto r = platform::createDirectories(target); !r) fail(r.error().message());
            } else if (!entry.isLink) {
                if (auto r = platform::copyFile(path, target); !r) fail(r.error().message());
            }
            return platform::WalkAction::next;
        });
    if (!walked) fail(walked.error().message());
}

std::optional<std::string> keepFolder() {
    const auto keep = platform::getEnv("STANDIN_KEEP");
    if (!keep || keep->empty()) return std::nullopt;
    return keep;
}

int actAsNuGet(const std::vector<std::string>& args) {
    const std::string command = args.empty() ? "" : asciiLower(args[0]);
    if (command == "locals") {
        std::printf("http-cache: /standin/http-cache\nglobal-packages: /standin/packages\n");
        return 0;
    }
    if (command == "pack") {
        if (args.size() < 2) fail("pack: no manifest");
        const auto outDir = flagValue(args, "-OutputDirectory");
        if (!outDir) fail("pack: no -OutputDirectory");
        const std::string& manifest = args[1];
        if (const auto keep = keepFolder()) {
            if (auto r = platform::createDirectories(*keep); !r) fail(r.error().message());
            copyOrFail(manifest, joinPath({*keep, baseName(manifest)}));
            const std::string tools = joinPath({dirName(args[1]), "tools"});
            if (platform::exists(tools)) copyTree(tools, joinPath({*keep, "tools"}));
        }
        if (const auto names = platform::getEnv("STANDIN_NUGET_PACK_NAMES")) {
            size_t start = 0;
            while (!names->empty() && start <= names->size()) {
                size_t comma = names->find(',', start);
                if (comma == std::string::npos) comma = names->size();
                const std::string name = names->substr(start, comma - start);
                if (!name.empty()) copyOrFail(manifest, joinPath({*outDir, name}));
                start = comma + 1;
            }
            return 0;
        }
        const std::string head = manifestHead(manifest);
        const std::string name = xmlText(head, "id") + "." + xmlText(head, "version") + ".nupkg";
        const auto from = platform::getEnv("STANDIN_NUGET_PACK_FROM");
        copyOrFail(from && !from->empty() ? *from : manifest, joinPath({*outDir, name}));
        std::printf("Successfully created package '%s'.\n", joinPath({*outDir, name}).c_str());
        return 0;
    }
    if (command == "sign") {
        if (args.size() < 2) fail("sign: no package");
        appendToFile(args[1], "signed\n");
        return 0;
    }
    return 0;
}

int actAsIntuneWinAppUtil(const std::vector<std::string>& args) {
    const auto content = flagValue(args, "-c");
    const auto setup = flagValue(args, "-s");
    const auto out = flagValue(args, "-o");
    if (!content || !setup || !out) fail("usage: -c <dir> -s <setup> -o <out>");
    if (const auto keep = keepFolder()) copyTree(*content, joinPath({*keep, "intunewin"}));
    const auto entries = platform::listDirectory(*content);
    if (!entries) fail(entries.error().message());
    std::string listing;
    for (const platform::DirEntry& entry : *entries) {
        const std::uint64_t size = entry.isDirectory ? 0 : sizeOrFail(joinPath({*content, entry.name}));
        listing += entry.name + " " + std::to_string(size) + "\n";
    }
    std::string stem = baseName(*setup);
    const size_t dot = stem.rfind('.');
    if (dot != std::string::npos) stem.resize(dot);
    const std::string wrapped = joinPath({*out, stem + ".intunewin"});
    writeOrFail(wrapped, listing);
    appendFileOrFail(wrapped, joinPath({*content, *setup}));
    return 0;
}

int standinMain(const std::string& argv0, const std::vector<std::string>& args,
                const std::string& cmdline) {
    Invocation self;
    self.program = personalityOf(ownPath(argv0));
    const auto cwd = currentDirectory();
    self.cwd = cwd ? *cwd : "";
    self.stdinNull = stdinIsNullDevice();
    self.cmdline = cmdline;
    self.path = platform::getEnv("PATH").value_or("");
    self.args = args;
    if (const auto log = platform::getEnv("STANDIN_LOG"); log && !log->empty()) {
        appendToFile(*log, formatInvocation(self));
    }
    if (const auto create = platform::getEnv(asciiUpper("STANDIN_CREATE_" + self.program));
        create && !create->empty()) {
        if (auto r = platform::createDirectories(dirName(*create)); !r) fail(r.error().message());
        writeOrFail(*create, "");
    }
    if (const auto wait = platform::getEnv(asciiUpper("STANDIN_WAIT_" + self.program));
        wait && !wait->empty()) {
#ifdef _WIN32
        SetConsoleCtrlHandler(endAsInterrupted, TRUE);
#endif
        std::this_thread::sleep_for(std::chrono::seconds(std::strtol(wait->c_str(), nullptr, 10)));
    }
    if (const auto code = exitStatusFor(self.program, args)) return *code;
    if (self.program == "nuget") return actAsNuGet(args);
    if (self.program == "intunewinapputil") return actAsIntuneWinAppUtil(args);
    return 0;
}

}  // namespace
}  // namespace veskalpkg::testing

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(veskalpkg::platform::win32::narrow(argv[i]));
    const std::string argv0 = argc > 0 ? veskalpkg::platform::win32::narrow(argv[0]) : "";
    return veskalpkg::testing::standinMain(argv0, args,
                                           veskalpkg::platform::win32::narrow(GetCommandLineW()));
}
#else
int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    return veskalpkg::testing::standinMain(argc > 0 ? argv[0] : "", args, "");
}
#endif
