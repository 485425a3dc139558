#include "chocolatey/before_modify.h"

#include "chocolatey/names.h"
#include "platform/fs.h"
#include "project/layout.h"
#include "util/paths.h"
#include "util/text.h"

namespace veskalpkg::chocolatey {

namespace {

// "# " and 32 box-drawing horizontals (U+2500): 99 bytes with the line feed.
std::string ruleLine() {
    std::string line = "# ";
    for (int i = 0; i < 32; ++i) line += "\xE2\x94\x80";
    line += '\n';
    return line;
}

}  // namespace

std::string beforeModifyScriptText(const std::vector<LifecycleScript>& preinstallScripts) {
    const std::string rule = ruleLine();
    std::string text =
        "$ErrorActionPreference = 'Stop'\n"
        "Write-Verbose 'Running " +
        std::string(kBeforeModifyHook) +
        "'\n"
        "\n";
    for (const LifecycleScript& script : preinstallScripts) {
        text += rule;
        text += "# Contents of " + script.name + "\n";
        text += hookBytesOf(script);
        // The next rule must start a line of its own; a script that already ends
        // its last line gets nothing added.
        if (!endsWith(text, "\n")) text += '\n';
        text += rule;
        text += '\n';
    }
    return text;
}

Result<void> includePreinstallScripts(const std::string& projectDir) {
    auto names = project::getPreinstallScripts(projectDir);
    if (!names) return names.error();
    if (names->empty()) return {};

    const std::string beforePath = joinPath({projectDir, project::kToolsDir, kBeforeModifyHook});
    if (auto r = project::createToolsDirectory(projectDir); !r) {
        return Error::wrap("failed to create tools directory", r.error());
    }
    auto scripts = readLifecycleScripts(projectDir, *names, kBeforeModifyHook);
    if (!scripts) return scripts.error();
    auto bytes = hookFileBytes(kBeforeModifyHook, beforeModifyScriptText(*scripts), *scripts);
    if (!bytes) return bytes.error();
    return platform::writeFile(beforePath, *bytes);
}

}  // namespace veskalpkg::chocolatey
