#include "chocolatey/before_modify.h"

#include "chocolatey/lifecycle_script.h"
#include "chocolatey/names.h"
#include "platform/fs.h"
#include "project/layout.h"
#include "util/paths.h"

namespace veskalpkg::chocolatey {

std::string beforeModifyScriptText(const std::vector<std::string>& preinstallScripts) {
    std::string text =
        "$ErrorActionPreference = 'Stop'\n"
        "Write-Verbose 'Running " +
        std::string(kBeforeModifyHook) +
        "'\n"
        "\n"
        "function Invoke-PreinstallScript([string]$Name) {\n"
        "    $global:LASTEXITCODE = 0\n"
        "    try {\n"
        "        & (Join-Path $PSScriptRoot $Name)\n"
        "        if (-not $? -and $LASTEXITCODE -ne 0) {\n"
        "            Write-Warning \"Pre-install script $Name exited with $LASTEXITCODE\"\n"
        "        }\n"
        "    } catch {\n"
        "        Write-Warning \"Pre-install script $Name failed: $($_.Exception.Message)\"\n"
        "    }\n"
        "}\n";
    for (const std::string& name : preinstallScripts) {
        text += scriptCall("Pre-install", "Invoke-PreinstallScript", name);
    }
    return text;
}

Result<void> includePreinstallScripts(const std::string& projectDir,
                                      const std::vector<std::string>& preinstallScripts,
                                      powershell::LineEnds lineEnds) {
    if (preinstallScripts.empty()) return {};
    const std::string beforePath = joinPath({projectDir, project::kToolsDir, kBeforeModifyHook});
    if (auto r = project::createToolsDirectory(projectDir); !r) {
        return Error::wrap("failed to create tools directory", r.error());
    }
    return platform::writeFile(
        beforePath,
        powershell::scriptFileBytes(beforeModifyScriptText(preinstallScripts), lineEnds));
}

}  // namespace veskalpkg::chocolatey
