#include "chocolatey/lifecycle_script.h"

#include "logging/logging.h"
#include "platform/fs.h"
#include "powershell/quote.h"
#include "powershell/script_file.h"
#include "project/layout.h"
#include "util/paths.h"
#include "util/text.h"

namespace veskalpkg::chocolatey {

Result<std::vector<LifecycleScript>> readLifecycleScripts(const std::string& projectDir,
                                                          const std::vector<std::string>& names,
                                                          std::string_view hook) {
    for (const std::string& name : names) {
        if (powershell::holdsLineBreak(name)) {
            return Error("refusing the script " + quote(name) +
                         ": its name holds a line break, which would end its comment line in " +
                         std::string(hook) + " and run the rest of the name as code");
        }
    }
    std::vector<LifecycleScript> scripts;
    for (const std::string& name : names) {
        auto bytes = platform::readFile(joinPath({projectDir, project::kScriptsDir, name}));
        if (!bytes) return Error::wrap("failed to read " + name, bytes.error());
        scripts.push_back({name, std::move(*bytes)});
    }
    return scripts;
}

std::string_view hookBytesOf(const LifecycleScript& script) {
    return withoutByteOrderMark(script.bytes);
}

Result<std::string> hookFileBytes(std::string_view hook, std::string_view text,
                                  const std::vector<LifecycleScript>& scripts,
                                  std::string_view nonAsciiValue) {
    std::vector<std::string> ansiScripts;
    for (const LifecycleScript& script : scripts) {
        if (!isValidUtf8(hookBytesOf(script))) ansiScripts.push_back(script.name);
    }
    if (ansiScripts.empty()) return powershell::scriptFileBytes(text);
    if (!isAscii(nonAsciiValue)) {
        return Error(ansiScripts.front() + " is not valid UTF-8, so " + std::string(hook) +
                     " would have to be written without a byte-order mark, which cannot carry " +
                     quote(nonAsciiValue) + " safely: save the script as UTF-8");
    }
    for (const std::string& name : ansiScripts) {
        logging::logger.Warning("Warning: " + name + " is not valid UTF-8, so " +
                                std::string(hook) +
                                " is written without a byte-order mark and Windows PowerShell "
                                "reads it in the machine's ANSI code page");
    }
    return std::string(text);
}

}  // namespace veskalpkg::chocolatey
