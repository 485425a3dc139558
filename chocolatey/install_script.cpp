#include "chocolatey/install_script.h"

#include <algorithm>
#include <initializer_list>

#include "chocolatey/before_modify.h"
#include "chocolatey/lifecycle_script.h"
#include "chocolatey/machine_trust.h"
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

std::string installLocationLine(std::string_view installLocation) {
    return "$installLocation = " +
           powershell::singleQuoted(normalizeInstallLocation(installLocation));
}

// Both copy-mode hooks find the record of the package and refuse one they
// cannot trust, naming it.
std::string recordLines() {
    return lines({
        "$recordFolder = " + std::string(kInstallRecordFolder),
        "$record = Join-Path $recordFolder " + std::string(kInstallRecordName),
        "function Assert-Trusted([string]$What, [string]$Path) {",
        "    $problem = Get-TrustProblem $Path",
        "    if ($problem) {",
        "        throw \"The $What $Path cannot be trusted: $problem. Only SYSTEM and "
        "Administrators may own it and write to it.\"",
        "    }",
        "}",
    });
}

constexpr std::string_view kCopyRecordHead =
    R"ps1(# What the installs of this package copied (each file's path, size and SHA-256)
# and the folders they created are recorded, across upgrades, so that the
# uninstall removes exactly those, and a file only while it is still what was
# copied. Whoever can write the record chooses what the uninstall removes: it
# lives in a folder that only SYSTEM and Administrators may write, made so when
# missing and refused otherwise, and is owned by Administrators, so that a file
# slipped into the folder before its rules were set is refused too.
)ps1";

constexpr std::string_view kCopyRecordRead =
    R"ps1(if (-not (Get-Item -LiteralPath $recordFolder -Force -ErrorAction SilentlyContinue)) { New-AdminOnlyFolder $recordFolder }
Assert-Trusted 'folder of install records' $recordFolder
$recorded = [ordered]@{}
if (Get-Item -LiteralPath $record -Force -ErrorAction SilentlyContinue) {
    Assert-Trusted 'install record' $record
    foreach ($line in [IO.File]::ReadAllLines($record)) {
        $fields = $line -split "`t"
        $recorded[$fields[0] + "`t" + $fields[-1]] = $line
    }
}
function Add-Record([string[]]$Fields) {
    $recorded[$Fields[0] + "`t" + $Fields[-1]] = $Fields -join "`t"
}

# Nothing is written through a link in the install location: a folder or file
# of the payload's that stands there as one stops the install.
function Assert-NoLink([string]$Path) {
    if (Test-Link $Path) { throw "$Path is a link: the install writes nothing through it." }
}
function New-RecordedFolder([string]$Path) {
    $missing = @()
    for ($p = $Path.TrimEnd('\', '/'); $p -and -not (Get-Item -LiteralPath $p -Force -ErrorAction SilentlyContinue); $p = Split-Path -Parent $p) {
        $missing += $p
    }
    Assert-NoLink $Path
    [void][IO.Directory]::CreateDirectory($Path)
    foreach ($m in $missing) { Add-Record 'folder', $m }
}

New-RecordedFolder $installLocation
)ps1";

constexpr std::string_view kCopyPayload = R"ps1(
Get-ChildItem -LiteralPath $payloadRoot -Recurse -Force | ForEach-Object {
    $fullName = $_.FullName
    $relative = $fullName.Substring($payloadRoot.Length).TrimStart('\','/')
    $dest     = Join-Path $installLocation $relative

    if ($_.PSIsContainer) {
        New-RecordedFolder $dest
    } else {
        Assert-NoLink $dest
        Copy-Item -LiteralPath $fullName -Destination $dest -Force
        if (-not (Test-Path -LiteralPath $dest)) {
            Write-Error "Failed to copy $fullName"
            exit 1
        }
        Add-Record 'file', $_.Length, (Get-FileHash -LiteralPath $fullName -Algorithm SHA256).Hash, $dest
    }
}

# Written beside the record and moved over it. What an administrator creates
# is owned by their own account on a Windows client: the record is given to
# Administrators, as the checks above ask.
$newRecord = Join-Path $recordFolder ([guid]::NewGuid().ToString('N') + '.new')
[IO.File]::WriteAllLines($newRecord, [string[]]@($recorded.Values))
[IO.File]::Delete($record)
[IO.File]::Move($newRecord, $record)
Set-Security $record 'O:BA' 'Owner'
)ps1";

std::string copyBody(std::string_view installLocation) {
    // The root is made absolute and free of "..", as the names of the items
    // below it are, so that cutting it off leaves each item's relative path. Every
    // item is addressed by its literal name: "[", "]" and the backtick are no
    // wildcards here, and -Force includes hidden files.
    const std::string payloadRoot =
        "$payloadRoot = [IO.Path]::GetFullPath((Join-Path $PSScriptRoot '" +
        std::string(kPayloadFromHook) + "'))";
    return lines({installLocationLine(installLocation), ""}) + trustFunctions() +
           adminOnlyFolderFunction() + std::string(kCopyRecordHead) + recordLines() +
           std::string(kCopyRecordRead) + lines({payloadRoot}) + std::string(kCopyPayload);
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

constexpr std::string_view kUninstallBody = R"ps1(
# Removes what the installs of this package copied, each file only while it is
# still the file that was copied (one another package or a user has put in its
# place stays), and the folders they created once they are empty: nothing
# else, nothing outside the install location, nothing through a link.
if (-not (Get-Item -LiteralPath $record -Force -ErrorAction SilentlyContinue)) {
    Write-Warning "No record of what was installed ($record): nothing removed."
    return
}
Assert-Trusted 'folder of install records' $recordFolder
Assert-Trusted 'install record' $record
$entries = @([IO.File]::ReadAllLines($record) | ForEach-Object {
    $fields = $_ -split "`t"
    [pscustomobject]@{ Kind = $fields[0]; Size = $fields[1]; Hash = $fields[2]; Path = $fields[-1] }
})

$root = [IO.Path]::GetFullPath($installLocation).TrimEnd('\', '/')
$separator = [IO.Path]::DirectorySeparatorChar
function Get-FullPath([string]$Path) { [IO.Path]::GetFullPath($Path).TrimEnd('\', '/') }
function Test-Inside([string]$Full) {
    $Full.Equals($root, [StringComparison]::OrdinalIgnoreCase) -or
        $Full.StartsWith($root + $separator, [StringComparison]::OrdinalIgnoreCase)
}
# The first link on the way from the install location down to $Full, both
# included, or nothing.
function Find-Link([string]$Full) {
    $at = $root
    if (Test-Link $at) { return $at }
    foreach ($name in $Full.Substring($root.Length).Split([char[]]@('\', '/'), [StringSplitOptions]::RemoveEmptyEntries)) {
        $at = Join-Path $at $name
        if (Test-Link $at) { return $at }
    }
}

foreach ($e in @($entries | Where-Object Kind -EQ 'file')) {
    if (-not $e.Hash) {
        Write-Warning "$($e.Path) is kept: its record holds no size and SHA-256 of it."
        continue
    }
    $full = Get-FullPath $e.Path
    if (-not (Test-Inside $full)) {
        Write-Warning "$($e.Path) is kept: it lies outside the install location $installLocation."
        continue
    }
    $link = Find-Link $full
    if ($link) {
        Write-Warning "$($e.Path) is kept: $link is a link."
        continue
    }
    $item = Get-Item -LiteralPath $full -Force -ErrorAction SilentlyContinue
    if (-not $item) { continue }
    if ($item.PSIsContainer -or $item.Length -ne [long]$e.Size -or
        (Get-FileHash -LiteralPath $full -Algorithm SHA256).Hash -ne $e.Hash) {
        Write-Warning "$($e.Path) is kept: it is no longer the file this package installed."
        continue
    }
    Remove-Item -LiteralPath $full -Force
}
# The folders an install created on its way to the install location count too.
foreach ($e in @($entries | Where-Object Kind -EQ 'folder' | Sort-Object { $_.Path.Length } -Descending)) {
    $full = Get-FullPath $e.Path
    if (Test-Inside $full) {
        if (Find-Link $full) { continue }
    } elseif ($root.StartsWith($full + $separator, [StringComparison]::OrdinalIgnoreCase)) {
        if (Test-Link $full) { continue }
    } else {
        continue
    }
    if ((Test-Path -LiteralPath $full -PathType Container) -and
        -not (Get-ChildItem -LiteralPath $full -Force | Select-Object -First 1)) {
        Remove-Item -LiteralPath $full -Force
    }
}
Remove-Item -LiteralPath $record -Force
if (-not (Get-ChildItem -LiteralPath $recordFolder -Force | Select-Object -First 1)) {
    Remove-Item -LiteralPath $recordFolder -Force
}
)ps1";

std::string uninstallScriptText(std::string_view installLocation) {
    // An empty location stays empty, which the hook cannot resolve, rather than
    // becoming a lone backslash, the root of a drive, in which every file lies.
    const std::string locationLine =
        installLocation.empty() ? "$installLocation = ''" : installLocationLine(installLocation);
    return lines({"$ErrorActionPreference = 'Stop'", "", locationLine, ""}) + trustFunctions() +
           recordLines() + std::string(kUninstallBody);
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
    if (plan.mode == InstallMode::copy) {
        TRY(write(project::kUninstallHook, uninstallScriptText(plan.description.InstallLocation)));
    }
    return {};
}

}  // namespace veskalpkg::chocolatey
