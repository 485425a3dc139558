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
//   STANDIN_NUGET_PACK_EXTRA  comma-separated entry names nuget pack adds (empty
//                             files), as a client that packs more than listed
//   STANDIN_NUGET_PACK_SKIP   comma-separated targets nuget pack leaves out
//   STANDIN_NUGET_SIGN_NOTHING  when set, nuget sign exits with 0 and changes
//                             nothing, as a wrapper that ran nothing
//   STANDIN_READ_STDIN        when set, the program reads its standard input
//                             (unless it is the null device) into the log
//   STANDIN_SIGN_NO_TIMESTAMP, STANDIN_SIGN_LEGACY_TIMESTAMP  see
//                             actOnSigningCommand
//
// nuget pack writes a real package, a ZIP of stored entries: the manifest as
// <id>.nuspec, every file element's src under its target (each path segment
// %-escaped, as the client does), and the client's own [Content_Types].xml,
// _rels/.rels and core properties. nuget sign (and dotnet nuget sign) adds
// .signature.p7s, and powershell carries out the packager's signing command,
// each with signatures of the real tools' form (tests/signing/fake_signature.h).
//   STANDIN_CREATE_<PROGRAM>[_<FIRST ARGUMENT>]  a file the program creates (with
//                             its folders) when it runs, as Chocolatey's installer
//                             creates choco.exe
//   STANDIN_SYMLINK_<PROGRAM>[_<FIRST ARGUMENT>] "<link>|<target>": a symbolic link the program
//                             makes when it runs (POSIX), as another process
//                             might while the packager works
//   STANDIN_WAIT_<PROGRAM>[_<FIRST ARGUMENT>]  seconds the program waits after that, before it ends
//                             or acts: the time for a test to interrupt it (a
//                             signal or Ctrl+C ends it at once, as the real tools)
//   STANDIN_IGNORE_SIGNALS    when set, a waiting program ignores SIGINT and
//                             SIGTERM (POSIX), as a client that hangs

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <zlib.h>

#include "archive/zip_records.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "signing/script_text.h"
#include "tests/current_directory.h"
#include "tests/signing/fake_signature.h"
#include "tests/standin/standin_log.h"
#include "util/paths.h"
#include "util/unicode.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "platform/win32_util.h"
#else
#include <signal.h>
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

// The value of the setting STANDIN_<what>_<PROGRAM>_<FIRST ARGUMENT>, else of
// STANDIN_<what>_<PROGRAM>; nothing when neither is set and not empty.
std::optional<std::string> settingFor(const std::string& what, const std::string& personality,
                                      const std::vector<std::string>& args) {
    std::vector<std::string> names;
    const std::string base = "STANDIN_" + what + "_" + personality;
    if (!args.empty()) names.push_back(asciiUpper(base + "_" + args[0]));
    names.push_back(asciiUpper(base));
    for (const std::string& name : names) {
        auto value = platform::getEnv(name);
        if (value && !value->empty()) return value;
    }
    return std::nullopt;
}

std::optional<int> exitStatusFor(const std::string& personality,
                                 const std::vector<std::string>& args) {
    if (const auto value = settingFor("EXIT", personality, args)) {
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

std::vector<std::string> commaList(const std::string& variable) {
    std::vector<std::string> items;
    const std::string value = platform::getEnv(variable).value_or("");
    size_t start = 0;
    while (start < value.size()) {
        size_t comma = value.find(',', start);
        if (comma == std::string::npos) comma = value.size();
        if (comma > start) items.push_back(value.substr(start, comma - start));
        start = comma + 1;
    }
    return items;
}

// A target as the client names its entry: each path segment %-escaped as a URI
// escapes data (every byte but letters, digits and - . _ ~), segments joined by /.
std::string entryNameOf(const std::string& target) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string name;
    for (const char c : target) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\') {
            name += '/';
        } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                   c == '-' || c == '.' || c == '_' || c == '~') {
            name += c;
        } else {
            name += '%';
            name += kHex[byte >> 4];
            name += kHex[byte & 15];
        }
    }
    return name;
}

// One entry of a package the stand-in writes: its name and its bytes, from a file
// or given.
struct PackEntry {
    std::string name;
    std::string file;  // empty: `bytes`
    std::string bytes;
};

using EntrySource = std::function<void(const std::function<void(const PackEntry&)>&)>;

// The value of an attribute of the element text `element`.
std::string attribute(std::string_view element, const std::string& name) {
    const std::string open = " " + name + "=\"";
    const size_t start = element.find(open);
    if (start == std::string_view::npos) fail("manifest: a file element without " + name);
    const size_t from = start + open.size();
    const size_t end = element.find('"', from);
    return xmlText("<v>" + std::string(element.substr(from, end - from)) + "</v>", "v");
}

// The package's entries as the client would make them from the manifest, read
// from it file element by file element (a manifest may list many files).
EntrySource packEntries(const std::string& manifest, const std::string& head) {
    return [manifest, head](const std::function<void(const PackEntry&)>& each) {
        each({entryNameOf(xmlText(head, "id") + ".nuspec"), manifest, ""});
        const std::vector<std::string> skip = commaList("STANDIN_NUGET_PACK_SKIP");
        const std::string folder = dirName(manifest);
        std::string pending;
        const auto read = platform::readFileBlocks(manifest, [&](std::string_view block) {
            pending.append(block);
            size_t at = 0;
            for (;;) {
                const size_t start = pending.find("<file ", at);
                const size_t end = start == std::string::npos ? start : pending.find(">", start);
                if (end == std::string::npos) break;
                const std::string_view element(pending.data() + start, end - start);
                const std::string target = attribute(element, "target");
                std::string normalized = target;
                for (char& c : normalized) {
                    if (c == '\\') c = '/';
                }
                if (std::find(skip.begin(), skip.end(), normalized) == skip.end()) {
                    each({entryNameOf(target), joinPath({folder, attribute(element, "src")}), ""});
                }
                at = end + 1;
            }
            pending.erase(0, at);
            return true;
        });
        if (!read) fail(read.error().message());
        for (const std::string& extra : commaList("STANDIN_NUGET_PACK_EXTRA")) {
            each({entryNameOf(extra), "", ""});
        }
        each({"[Content_Types].xml", "",
              "<?xml version=\"1.0\" encoding=\"utf-8\"?><Types xmlns=\"http://schemas."
              "openxmlformats.org/package/2006/content-types\" />"});
        each({"_rels/.rels", "", "<Relationships />"});
        each({"package/services/metadata/core-properties/1.psmdcp", "", "<coreProperties />"});
    };
}

// Streams an entry's bytes to `consume`.
void entryBytes(const PackEntry& entry, const std::function<void(std::string_view)>& consume) {
    if (entry.file.empty()) {
        consume(entry.bytes);
        return;
    }
    const auto read = platform::readFileBlocks(entry.file, [&](std::string_view block) {
        consume(block);
        return true;
    });
    if (!read) fail(read.error().message());
}

archive::EntryRecord recordOf(const PackEntry& entry) {
    archive::EntryRecord record;
    record.name = entry.name;
    uLong crc = crc32(0, nullptr, 0);
    entryBytes(entry, [&](std::string_view block) {
        crc = crc32(crc, reinterpret_cast<const Bytef*>(block.data()),
                    static_cast<uInt>(block.size()));
        record.uncompressedSize += block.size();
    });
    record.crc32 = static_cast<std::uint32_t>(crc);
    record.compressedSize = record.uncompressedSize;
    record.zip64 = archive::needsZip64(record.uncompressedSize);
    return record;
}

void writeBlockOrFail(platform::OutputFile& out, std::string_view data) {
    if (auto r = out.write(data); !r) fail(r.error().message());
}

// A ZIP of stored entries, written in two passes over the entries (the second
// for the central directory), so that no list of them is held.
void writeStoredZip(const std::string& path, const EntrySource& entries) {
    auto out = platform::OutputFile::create(path);
    if (!out) fail(out.error().message());
    std::uint64_t count = 0;
    entries([&](const PackEntry& entry) {
        archive::EntryRecord record = recordOf(entry);
        record.localHeaderOffset = out->position();
        writeBlockOrFail(*out, archive::localHeader(record));
        entryBytes(entry, [&](std::string_view block) { writeBlockOrFail(*out, block); });
        ++count;
    });
    const std::uint64_t directory = out->position();
    std::uint64_t offset = 0;
    entries([&](const PackEntry& entry) {
        archive::EntryRecord record = recordOf(entry);
        record.localHeaderOffset = offset;
        offset += archive::localHeader(record).size() + record.compressedSize;
        writeBlockOrFail(*out, archive::centralDirectoryHeader(record));
    });
    writeBlockOrFail(*out,
                     archive::endOfCentralDirectory(count, directory, out->position() - directory));
    if (auto r = out->close(); !r) fail(r.error().message());
}

// Signs as the client does: the signature entry of NuGet's form, over the hash
// of the package as it was, added after its last entry.
void signPackage(const std::string& path, bool timeStamped) {
    const auto bytes = platform::readFile(path);
    if (!bytes || bytes->size() < 22) fail("sign: cannot read the package " + path);
    FakeSignatureOptions options;
    options.timeStamped = timeStamped;
    writeOrFail(path,
                addPackageSignature(*bytes, packageSignature(packageHashOf(*bytes), options)));
}

// The signing command of the packager, as Set-AuthenticodeSignature carries it
// out: each file it lists gets a signature of Windows' form, time-stamped when
// a server is named (../shared/POWERSHELL.md, "Signing facts").
// STANDIN_SIGN_NO_TIMESTAMP names a file (by its name, or "*") that Windows
// PowerShell 5.1 signs without the time stamp, as it does when the server
// cannot be reached; STANDIN_SIGN_LEGACY_TIMESTAMP=1 stamps as it does, with a
// countersignature.
void actOnSigningCommand(const std::vector<std::string>& args) {
    const auto command = flagValue(args, "-Command");
    if (!command || command->find("Set-AuthenticodeSignature") == std::string::npos) return;
    const size_t listStart = command->find("@(@'\n");
    const size_t listEnd = command->find("\n'@", listStart);
    if (listStart == std::string::npos || listEnd == std::string::npos) fail("no list of paths");
    const std::string list = command->substr(listStart + 5, listEnd - listStart - 5);
    const size_t server = command->find("-TimestampServer '");
    const std::string noStamp = platform::getEnv("STANDIN_SIGN_NO_TIMESTAMP").value_or("");
    for (size_t at = 0; at <= list.size();) {
        const size_t eol = std::min(list.find('\n', at), list.size());
        const std::string path = list.substr(at, eol - at);
        at = eol + 1;
        if (path.empty()) continue;
        const auto bytes = platform::readFile(path);
        if (!bytes) fail("Set-AuthenticodeSignature: cannot read " + path);
        FakeSignatureOptions options;
        options.timeStamped =
            server != std::string::npos && noStamp != "*" && noStamp != baseName(path);
        options.legacyTimeStamp =
            !platform::getEnv("STANDIN_SIGN_LEGACY_TIMESTAMP").value_or("").empty();
        writeOrFail(path, signScriptBytes(*bytes, options));
    }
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
        const std::string head = manifestHead(manifest);
        std::vector<std::string> names = {xmlText(head, "id") + "." + xmlText(head, "version") +
                                          ".nupkg"};
        if (platform::getEnv("STANDIN_NUGET_PACK_NAMES"))
            names = commaList("STANDIN_NUGET_PACK_NAMES");
        if (names.empty()) return 0;
        const std::string first = joinPath({*outDir, names.front()});
        writeStoredZip(first, packEntries(manifest, head));
        for (size_t i = 1; i < names.size(); ++i) copyOrFail(first, joinPath({*outDir, names[i]}));
        std::printf("Successfully created package '%s'.\n", first.c_str());
        return 0;
    }
    if (command == "sign") {
        if (args.size() < 2) fail("sign: no package");
        if (!platform::getEnv("STANDIN_NUGET_SIGN_NOTHING").value_or("").empty()) return 0;
        signPackage(args[1], flagValue(args, "-Timestamper") || flagValue(args, "--timestamper"));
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
        const std::uint64_t size =
            entry.isDirectory ? 0 : sizeOrFail(joinPath({*content, entry.name}));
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
    if (!platform::getEnv("STANDIN_READ_STDIN").value_or("").empty() && !self.stdinNull) {
#ifdef _WIN32
        _setmode(_fileno(stdin), _O_BINARY);  // the bytes as they came, CRLF included
#endif
        char buffer[4096];
        size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0)
            self.stdinText.append(buffer, n);
    }
    if (const auto log = platform::getEnv("STANDIN_LOG"); log && !log->empty()) {
        appendToFile(*log, formatInvocation(self));
    }
    if (const auto create = settingFor("CREATE", self.program, args)) {
        if (auto r = platform::createDirectories(dirName(*create)); !r) fail(r.error().message());
        writeOrFail(*create, "");
    }
#ifndef _WIN32
    if (const auto link = settingFor("SYMLINK", self.program, args)) {
        const size_t bar = link->find('|');
        if (bar == std::string::npos) fail("STANDIN_SYMLINK_: <link>|<target>");
        // Made once, by the first of the program's runs.
        if (symlink(link->substr(bar + 1).c_str(), link->substr(0, bar).c_str()) != 0 &&
            errno != EEXIST) {
            fail("cannot make the link " + link->substr(0, bar));
        }
    }
#endif
    if (const auto wait = settingFor("WAIT", self.program, args)) {
#ifndef _WIN32
        // A client that hangs whatever it is told: only SIGKILL ends it.
        if (!platform::getEnv("STANDIN_IGNORE_SIGNALS").value_or("").empty()) {
            signal(SIGINT, SIG_IGN);
            signal(SIGTERM, SIG_IGN);
        }
#endif
#ifdef _WIN32
        SetConsoleCtrlHandler(endAsInterrupted, TRUE);
#endif
        std::this_thread::sleep_for(std::chrono::seconds(std::strtol(wait->c_str(), nullptr, 10)));
    }
    if (const auto code = exitStatusFor(self.program, args)) return *code;
    if (self.program == "nuget") return actAsNuGet(args);
    // dotnet nuget sign: the same signer.
    if (self.program == "dotnet" && !args.empty() && args[0] == "nuget") {
        return actAsNuGet(std::vector<std::string>(args.begin() + 1, args.end()));
    }
    if (self.program == "powershell") actOnSigningCommand(args);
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
