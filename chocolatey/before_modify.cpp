/*
 * Builds the hook's PowerShell text in two parts: a fixed head that defines a wrapper function,
 * then a call for each script.
 */
#include "chocolatey/before_modify.h"

#include "chocolatey/lifecycle_script.h"
#include "chocolatey/names.h"
#include "project/layout.h"

namespace veskalpkg::chocolatey {

std::string beforeModifyScriptText(const std::vector<std::string>& preinstallScripts) {
    // $LASTEXITCODE is zeroed before each script, so that an earlier one's code is not blamed on
    // the next; 'Stop' turns cmdlet errors into exceptions, which the catch reduces to warnings.
    std::string text =
        "$ErrorActionPreference = 'Stop'\n"
        "Write-Verbose 'Running " +
        std::string(project::kBeforeModifyHook) +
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

}  // namespace veskalpkg::chocolatey
