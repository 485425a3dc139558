#include "chocolatey/install_script.h"

#include <algorithm>
#include <initializer_list>

#include "chocolatey/before_modify.h"
#include "chocolatey/lifecycle_script.h"
#include "chocolatey/names.h"
#include "platform/fs.h"
#include "powershell/quote.h"
#include "powershell/script_file.h"
#include "project/layout.h"
#include "util/paths.h"
#include "util/unicode.h"

namespace veskalpkg::chocolatey {

namespace {

std::string lines(std::initializer_list<std::string_view> body) {
    std::string out;
    for (std::string_view line : body) {
        out.append(line);
        out += '\n';
    }
    return out;
}

std::string scriptOnlyBody() {
    return lines({"Write-Host 'No payload files found \xE2\x80\x93 script-only package.'"});
}

std::string installerBody(const project::Installer& installer) {
    std::string relative = std::string(kPayloadFromHook) + "\\" + installer.relative;
    std::replace(relative.begin(), relative.end(), '/', '\\');
    const std::string packageName =
        "    packageName         = " + std::string(kPackageNameVariable);
    // Chocolatey runs an .msi as msiexec /i <file> <silentArgs>; msiexec knows no
    // /S and would stop at its usage dialog, so an .msi gets msiexec's own quiet
    // switches and every other setup the usual /S, unless the project names its own.
    const std::string silent =
        "    silentArgs          = " +
        powershell::singleQuoted(installer.silentArgs.empty()
                                     ? (installer.isMsi ? "/qn /norestart" : "/S")
                                     : installer.silentArgs);
    const std::string install = std::string(kInstallFunction) + " @pkgArgs";
    return lines({
        "",
        // The build chose the installer: the hook runs exactly that file, never
        // whatever a search of the payload would find first.
        "$installer = [IO.Path]::GetFullPath((Join-Path $PSScriptRoot " +
            powershell::singleQuoted(relative) + "))",
        "if (-not (Test-Path -LiteralPath $installer -PathType Leaf)) { Write-Error \"No installer "
        "found at $installer\"; exit 1 }",
        "",
        "$pkgArgs = @{",
        packageName,
        std::string("    fileType            = ") + (installer.isMsi ? "'msi'" : "'exe'"),
        "    file                = $installer",
        silent,
        // "Installed, restart needed" and "installed, restart started" are
        // successes for every kind of installer. The helper records the code for
        // Chocolatey and throws on any code not listed, so the hook goes on to the
        // post-install scripts only after an installer that did its work.
        "    validExitCodes      = @(0, 3010, 1641)",
        "    useOriginalLocation = $true",
        "}",
        "",
        install,
    });
}

std::string copyBody(std::string_view installLocation) {
    const std::string locationLine =
        "$installLocation = " + powershell::singleQuoted(normalizeInstallLocation(installLocation));
    // The root is made absolute and free of "..", as the names of the items
    // below it are, so that cutting it off leaves each item's relative path. Every
    // item is addressed by its literal name: "[", "]" and the backtick are no
    // wildcards here, and -Force includes hidden files.
    const std::string payloadRoot =
        "$payloadRoot = [IO.Path]::GetFullPath((Join-Path $PSScriptRoot '" +
        std::string(kPayloadFromHook) + "'))";
    return lines({
        locationLine,
        "",
        "# What the install copies and the folders it creates are recorded, across",
        "# upgrades, so that the uninstall removes exactly those.",
        "$record = " + std::string(kInstallRecordPath),
        "$recorded = New-Object System.Collections.Generic.List[string]",
        "if (Test-Path -LiteralPath $record) { "
        "$recorded.AddRange([string[]][IO.File]::ReadAllLines($record)) }",
        "function Add-Record([string]$Kind, [string]$Path) {",
        "    $line = $Kind + [char]9 + $Path",
        "    if (-not $recorded.Contains($line)) { $recorded.Add($line) }",
        "}",
        "function New-RecordedFolder([string]$Path) {",
        "    $missing = @()",
        "    for ($p = $Path.TrimEnd('\\', '/'); $p -and -not (Test-Path -LiteralPath $p); $p = "
        "Split-Path -Parent $p) {",
        "        $missing += $p",
        "    }",
        "    [void][IO.Directory]::CreateDirectory($Path)",
        "    foreach ($m in $missing) { Add-Record 'folder' $m }",
        "}",
        "",
        "New-RecordedFolder $installLocation",
        payloadRoot,
        "",
        "Get-ChildItem -LiteralPath $payloadRoot -Recurse -Force | ForEach-Object {",
        "    $fullName = $_.FullName",
        "    $relative = $fullName.Substring($payloadRoot.Length).TrimStart('\\','/')",
        "    $dest     = Join-Path $installLocation $relative",
        "",
        "    if ($_.PSIsContainer) {",
        "        New-RecordedFolder $dest",
        "    } else {",
        "        Copy-Item -LiteralPath $fullName -Destination $dest -Force",
        "        if (-not (Test-Path -LiteralPath $dest)) {",
        "            Write-Error \"Failed to copy $fullName\"",
        "            exit 1",
        "        }",
        "        Add-Record 'file' $dest",
        "    }",
        "}",
        "[void][IO.Directory]::CreateDirectory((Split-Path -Parent $record))",
        "[IO.File]::WriteAllLines($record, $recorded)",
    });
}

// After the install hook Chocolatey puts every .exe of the package folder on
// PATH, unless an empty .ignore file stands beside it: the payload's programs
// are not commands of the machine. Written after the copy, so that the marks
// stay in the package folder.
std::string noShimsForThePayload() {
    return lines({
        "",
        "Get-ChildItem -LiteralPath ([IO.Path]::GetFullPath((Join-Path $PSScriptRoot '" +
            std::string(kPayloadFromHook) + "'))) -Recurse -Force -File |",
        "    Where-Object { $_.Extension -ieq '.exe' } |",
        "    ForEach-Object { [IO.File]::WriteAllText($_.FullName + '" +
            std::string(kShimIgnoreSuffix) + "', '') }",
    });
}

// Runs a post-install script packed beside the hook. One that fails, or ends
// with a non-zero exit code, stops the install, naming the script; "exit 0"
// ends only the script itself.
std::string postinstallRunner() {
    return lines({
        "",
        "function Invoke-PostinstallScript([string]$Name) {",
        "    $global:LASTEXITCODE = 0",
        "    try {",
        "        & (Join-Path $PSScriptRoot $Name)",
        "        $succeeded = $?",
        "    } catch {",
        "        throw \"Post-install script $Name failed: $($_.Exception.Message)\"",
        "    }",
        "    if (-not $succeeded -and $LASTEXITCODE -ne 0) {",
        "        throw \"Post-install script $Name exited with $LASTEXITCODE\"",
        "    }",
        "}",
    });
}

// Last, after every script: a log-off, or a restart asked for through the exit
// code. Chocolatey never restarts the machine itself; 1641 ("restart started")
// makes choco exit with it, and Intune, or whoever ran choco, restarts the
// machine once the install is recorded.
std::string postinstallAction(std::string_view action) {
    const std::string lower = lowerForAsciiMatch(action);
    if (lower == "logout") return lines({"", "shutdown /l"});
    if (lower == "restart") {
        return lines({"", "$env:ChocolateyExitCode = " + std::to_string(kRestartInitiatedCode)});
    }
    return "";
}

}  // namespace

std::string installScriptText(const project::BuildPlan& plan) {
    const project::BuildInfo& bi = plan.description;
    std::string text = lines({"$ErrorActionPreference = 'Stop'", ""});
    switch (plan.mode) {
        case InstallMode::scriptOnly: text += scriptOnlyBody(); break;
        case InstallMode::installer: text += installerBody(*plan.installer); break;
        case InstallMode::copy: text += copyBody(bi.InstallLocation); break;
    }
    if (plan.mode != InstallMode::scriptOnly) text += noShimsForThePayload();
    if (!plan.scripts.postinstall.empty()) {
        text += postinstallRunner();
        for (const std::string& name : plan.scripts.postinstall) {
            text += scriptCall("Post-install", "Invoke-PostinstallScript", name);
        }
    }
    text += postinstallAction(bi.PostInstallAction);
    return text;
}

std::string uninstallScriptText() {
    return lines({
        "$ErrorActionPreference = 'Stop'",
        "",
        "# Removes what the install of this package copied, and the folders it",
        "# created once they are empty: nothing else in the install location.",
        "$record = " + std::string(kInstallRecordPath),
        "if (-not (Test-Path -LiteralPath $record -PathType Leaf)) {",
        "    Write-Warning \"No record of what was installed ($record): nothing removed.\"",
        "    return",
        "}",
        "$entries = @([IO.File]::ReadAllLines($record) | ForEach-Object {",
        "    $kind, $path = $_ -split \"`t\", 2",
        "    [pscustomobject]@{ Kind = $kind; Path = $path }",
        "})",
        "foreach ($e in $entries) {",
        "    if ($e.Kind -eq 'file' -and (Test-Path -LiteralPath $e.Path -PathType Leaf)) {",
        "        Remove-Item -LiteralPath $e.Path -Force",
        "    }",
        "}",
        "foreach ($e in @($entries | Where-Object Kind -EQ 'folder' | Sort-Object { $_.Path.Length "
        "} -Descending)) {",
        "    if ((Test-Path -LiteralPath $e.Path -PathType Container) -and",
        "        -not (Get-ChildItem -LiteralPath $e.Path -Force | Select-Object -First 1)) {",
        "        Remove-Item -LiteralPath $e.Path -Force",
        "    }",
        "}",
        "Remove-Item -LiteralPath $record -Force",
        "$records = Split-Path -Parent $record",
        "if (-not (Get-ChildItem -LiteralPath $records -Force | Select-Object -First 1)) {",
        "    Remove-Item -LiteralPath $records -Force",
        "}",
    });
}

Result<void> writeHooks(const project::BuildPlan& plan) {
    const powershell::LineEnds lineEnds = powershell::lineEndsFor(plan.signsScripts());
    const auto write = [&](std::string_view name, const std::string& text) {
        return platform::writeFile(plan.paths.inTools(name),
                                   powershell::scriptFileBytes(text, lineEnds))
            .wrapError("failed to write " + std::string(name));
    };
    TRY(project::createToolsDirectory(plan.paths.projectDir));
    if (!plan.scripts.preinstall.empty()) {
        TRY(write(project::kBeforeModifyHook, beforeModifyScriptText(plan.scripts.preinstall)));
    }
    TRY(write(project::kInstallHook, installScriptText(plan)));
    if (plan.mode == InstallMode::copy) TRY(write(project::kUninstallHook, uninstallScriptText()));
    return {};
}

}  // namespace veskalpkg::chocolatey
