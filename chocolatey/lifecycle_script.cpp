#include "chocolatey/lifecycle_script.h"

#include <map>

#include "logging/logging.h"
#include "platform/fs.h"
#include "powershell/quote.h"
#include "project/layout.h"
#include "project/project_files.h"
#include "util/paths.h"
#include "util/text.h"

namespace veskalpkg::chocolatey {

namespace {

Result<void> checkName(const std::string& name) {
    if (powershell::holdsLineBreak(name)) {
        return Error("refusing the script " + quote(name) +
                     ": its name holds a line break, which would end its comment line in the "
                     "hook and run the rest of the name as code");
    }
    // The package holds it under its own name, which becomes a file's name on
    // the managed machine.
    if (const auto problem = project::windowsNameProblem(name)) {
        return Error("refusing the script " + quote(name) + ": " + *problem);
    }
    // Windows PowerShell resolves the path of a script it is asked to run as a
    // wildcard pattern, where these characters match other names or none.
    if (name.find_first_of("[]*?`") != std::string::npos) {
        return Error("refusing the script " + quote(name) +
                     ": its name holds a wildcard character ([ ] * ? or `), so Windows "
                     "PowerShell cannot run it by its path");
    }
    return {};
}

// Whether the script's text is read differently by the two PowerShell editions:
// non-ASCII bytes with no byte-order mark. Reads only as far as it must.
Result<bool> readInAnsiCodePage(const std::string& path) {
    bool first = true;
    bool ansi = false;
    auto read = platform::readFileBlocks(path, [&](std::string_view block) {
        if (first) {
            first = false;
            // A UTF-16 mark (FF FE or FE FF) holds bytes above ASCII too.
            if (startsWith(block, kUtf8ByteOrderMark) || startsWith(block, "\xFF\xFE") ||
                startsWith(block, "\xFE\xFF")) {
                return false;
            }
        }
        ansi = !isAscii(block);
        return !ansi;
    });
    if (!read) return read.error();
    return ansi;
}

}  // namespace

Result<LifecycleScripts> checkLifecycleScripts(const std::string& projectDir) {
    LifecycleScripts scripts;
    auto pre = project::getPreinstallScripts(projectDir);
    if (!pre) return pre.error();
    auto post = project::getPostinstallScripts(projectDir);
    if (!post) return post.error();
    scripts.preinstall = std::move(*pre);
    scripts.postinstall = std::move(*post);

    std::map<std::string, const std::string*> folded;
    for (const auto* list : {&scripts.preinstall, &scripts.postinstall}) {
        for (const std::string& name : *list) {
            if (auto r = checkName(name); !r) return r.error();
            const auto [at, added] = folded.emplace(foldCase(name), &name);
            if (!added) {
                return Error("refusing the scripts " + quote(*at->second) + " and " + quote(name) +
                             ": their names differ only in letter case, and the package holds "
                             "both in one folder, where Windows takes them for one file");
            }
        }
    }
    for (const auto* list : {&scripts.preinstall, &scripts.postinstall}) {
        for (const std::string& name : *list) {
            auto ansi = readInAnsiCodePage(joinPath({projectDir, project::kScriptsDir, name}));
            if (!ansi) return Error::wrap("failed to read " + name, ansi.error());
            if (*ansi) {
                logging::logger.Warning(
                    "Warning: " + name +
                    " holds non-ASCII text without a byte-order mark, so Windows PowerShell "
                    "reads it in the machine's ANSI code page: save it as UTF-8 with a "
                    "byte-order mark");
            }
        }
    }
    return scripts;
}

Result<void> packLifecycleScripts(const std::string& projectDir, const LifecycleScripts& scripts) {
    if (scripts.preinstall.empty() && scripts.postinstall.empty()) return {};
    if (auto r = project::createToolsDirectory(projectDir); !r) return r.error();
    for (const auto* list : {&scripts.preinstall, &scripts.postinstall}) {
        for (const std::string& name : *list) {
            const std::string from = joinPath({projectDir, project::kScriptsDir, name});
            const std::string to = joinPath({projectDir, project::kToolsDir, name});
            if (auto r = platform::copyFile(from, to); !r) {
                return Error::wrap("failed to copy " + name + " into " +
                                       std::string(project::kToolsDir),
                                   r.error());
            }
        }
    }
    return {};
}

std::string scriptCall(std::string_view kind, std::string_view function, std::string_view name) {
    std::string out = "\n# ";
    out.append(kind);
    out += " script: ";
    out.append(name);
    out += '\n';
    out.append(function);
    out += ' ';
    out += powershell::singleQuoted(name);
    out += '\n';
    return out;
}

}  // namespace veskalpkg::chocolatey
