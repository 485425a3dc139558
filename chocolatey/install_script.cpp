#include "chocolatey/install_script.h"

#include <initializer_list>

#include "chocolatey/names.h"
#include "platform/fs.h"
#include "powershell/quote.h"
#include "project/layout.h"
#include "util/paths.h"
#include "util/text.h"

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

std::string installerBody() {
    const std::string payloadDir =
        "$payloadDir = Join-Path $PSScriptRoot '" + std::string(kPayloadFromHook) + "'";
    const std::string packageName =
        "    packageName         = " + std::string(kPackageNameVariable);
    const std::string install = std::string(kInstallFunction) + " @pkgArgs";
    return lines({
        "",
        payloadDir,
        "$installer  = Get-ChildItem -Path $payloadDir -Include *.exe,*.msi -File -Recurse | "
        "Select-Object -First 1",
        "if (-not $installer) { Write-Error \"No installer found in $payloadDir\"; exit 1 }",
        "",
        "$pkgArgs = @{",
        packageName,
        "    fileType            = if ($installer.Extension -ieq '.msi') { 'msi' } else { 'exe' }",
        "    file                = $installer.FullName",
        // Chocolatey runs an .msi as msiexec /i <file> <silentArgs>; msiexec knows no
        // /S and would stop at its usage dialog, so an .msi gets msiexec's own quiet
        // switches and every other setup the usual /S.
        "    silentArgs          = if ($installer.Extension -ieq '.msi') { '/qn /norestart' } "
        "else { '/S' }",
        // msiexec's own codes for "installed, restart needed" and "installed,
        // restart started" are successes.
        "    validExitCodes      = if ($installer.Extension -ieq '.msi') { @(0, 3010, 1641) } "
        "else { @(0) }",
        "    useOriginalLocation = $true",
        "}",
        "",
        // The helper runs the installer, judges its exit code against
        // validExitCodes itself and throws on any other; it never sets
        // $LASTEXITCODE, so nothing is left to test here.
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
        "",
        "if ($installLocation) { New-Item -ItemType Directory -Force -Path $installLocation | "
        "Out-Null }",
        payloadRoot,
        "",
        "Get-ChildItem -LiteralPath $payloadRoot -Recurse -Force | ForEach-Object {",
        "    $fullName = $_.FullName",
        "    $relative = $fullName.Substring($payloadRoot.Length).TrimStart('\\','/')",
        "    $dest     = Join-Path $installLocation $relative",
        "",
        "    if ($_.PSIsContainer) {",
        "        New-Item -ItemType Directory -Force -Path $dest | Out-Null",
        "    } else {",
        "        Copy-Item -LiteralPath $fullName -Destination $dest -Force",
        "        if (-not (Test-Path -LiteralPath $dest)) {",
        "            Write-Error \"Failed to copy $fullName\"",
        "            exit 1",
        "        }",
        "    }",
        "}",
    });
}

std::string postinstallAction(std::string_view action) {
    const std::string lower = lowerForAsciiMatch(action);
    if (lower == "logout") return lines({"", "shutdown /l"});
    if (lower == "restart") return lines({"", "shutdown /r /t 0"});
    return "";
}

}  // namespace

InstallMode installModeFor(bool installerPkg, bool hasPayload) {
    if (!hasPayload) return InstallMode::scriptOnly;
    return installerPkg ? InstallMode::installer : InstallMode::copy;
}

std::string normalizeInstallLocation(std::string_view path) {
    std::string out(path);
    for (char& c : out) {
        if (c == '/') c = '\\';
    }
    if (!endsWith(out, "\\")) out += '\\';
    return out;
}

std::string installScriptHead(const project::BuildInfo& bi, InstallMode mode) {
    std::string text = lines({"$ErrorActionPreference = 'Stop'", ""});
    switch (mode) {
        case InstallMode::scriptOnly: text += scriptOnlyBody(); break;
        case InstallMode::installer: text += installerBody(); break;
        case InstallMode::copy: text += copyBody(bi.InstallLocation); break;
    }
    text += postinstallAction(bi.PostInstallAction);
    return text;
}

std::string postinstallSection(const LifecycleScript& script) {
    std::string out = "\n# Post-install script: ";
    out.append(script.name);
    out += '\n';
    out.append(hookBytesOf(script));
    out += '\n';
    return out;
}

std::string installScriptText(const project::BuildInfo& bi, InstallMode mode,
                              const std::vector<LifecycleScript>& postinstallScripts) {
    std::string text = installScriptHead(bi, mode);
    for (const LifecycleScript& script : postinstallScripts) text += postinstallSection(script);
    return text;
}

Result<void> createChocolateyInstallScript(const project::BuildInfo& bi,
                                           const std::string& projectDir, bool installerPkg,
                                           bool hasPayload) {
    const std::string scriptPath = joinPath({projectDir, project::kToolsDir, kInstallHook});
    const InstallMode mode = installModeFor(installerPkg, hasPayload);
    auto names = project::getPostinstallScripts(projectDir);
    if (!names) return names.error();
    auto scripts = readLifecycleScripts(projectDir, *names, kInstallHook);
    if (!scripts) return scripts.error();
    const std::string location =
        mode == InstallMode::copy ? normalizeInstallLocation(bi.InstallLocation) : "";
    auto bytes =
        hookFileBytes(kInstallHook, installScriptText(bi, mode, *scripts), *scripts, location);
    if (!bytes) return bytes.error();
    if (auto r = project::createToolsDirectory(projectDir); !r) return r.error();
    return platform::writeFile(scriptPath, *bytes);
}

}  // namespace veskalpkg::chocolatey
