#include "chocolatey/install_script.h"

#include "chocolatey/names.h"
#include "platform/fs.h"
#include "project/layout.h"
#include "util/paths.h"
#include "util/text.h"

#include <initializer_list>
#include <vector>

namespace veskalpkg::chocolatey {

namespace {

// PowerShell ends a single-quoted string at the ASCII quote and at the four
// typographic single quotes alike (U+2018 to U+201B); inside the string any of
// them written twice stands for one. Doubling each keeps the value intact.
size_t singleQuoteLength(std::string_view text, size_t pos) {
    if (text[pos] == '\'') return 1;
    if (text.substr(pos, 2) == "\xE2\x80" && pos + 2 < text.size()) {
        const auto last = static_cast<unsigned char>(text[pos + 2]);
        if (last >= 0x98 && last <= 0x9B) return 3;
    }
    return 0;
}

std::string powerShellSingleQuoted(std::string_view value) {
    std::string out = "'";
    for (size_t i = 0; i < value.size();) {
        if (const size_t len = singleQuoteLength(value, i)) {
            out.append(value.substr(i, len));
            out.append(value.substr(i, len));
            i += len;
        } else {
            out += value[i++];
        }
    }
    out += '\'';
    return out;
}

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
        "    useOriginalLocation = $true",
        "}",
        "",
        install,
        "if ($LASTEXITCODE -ne 0) { throw \"Installer exited with $LASTEXITCODE\" }",
    });
}

std::string copyBody(std::string_view installLocation) {
    const std::string locationLine =
        "$installLocation = " + powerShellSingleQuoted(normalizeInstallLocation(installLocation));
    const std::string payloadRoot =
        "$payloadRoot = Join-Path $PSScriptRoot '" + std::string(kPayloadFromHook) + "'";
    return lines({
        locationLine,
        "",
        "",
        "if ($installLocation) { New-Item -ItemType Directory -Force -Path $installLocation | "
        "Out-Null }",
        payloadRoot,
        "",
        "Get-ChildItem -Path $payloadRoot -Recurse | ForEach-Object {",
        "    $fullName = $_.FullName",
        "    $fullName = [Management.Automation.WildcardPattern]::Escape($fullName)",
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

// Appends each script's section to the hook. Nothing here may fail the build: a
// hook that cannot be reopened gets nothing, a script that cannot be read gets
// its framing lines only, and write and close errors are ignored.
void appendPostinstallScripts(const std::string& scriptPath, const std::string& projectDir,
                              const std::vector<std::string>& names) {
    auto file = platform::AppendFile::open(scriptPath);
    if (!file) return;
    for (const std::string& name : names) {
        auto bytes = platform::readFile(joinPath({projectDir, project::kScriptsDir, name}));
        (void)file->write(postinstallSection(name, bytes ? std::string_view(*bytes) : ""));
    }
    (void)file->close();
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

std::string postinstallSection(std::string_view name, std::string_view bytes) {
    std::string out = "\n# Post-install script: ";
    out.append(name);
    out += '\n';
    out.append(bytes);
    out += '\n';
    return out;
}

Result<void> createChocolateyInstallScript(const project::BuildInfo& bi,
                                           const std::string& projectDir, bool installerPkg,
                                           bool hasPayload) {
    const std::string scriptPath = joinPath({projectDir, project::kToolsDir, kInstallHook});
    const std::string head = installScriptHead(bi, installModeFor(installerPkg, hasPayload));
    if (auto r = platform::createDirectories(dirName(scriptPath)); !r) return r.error();
    if (auto r = platform::writeFile(scriptPath, head); !r) return r.error();
    auto names = project::getPostinstallScripts(projectDir);
    if (!names) return names.error();
    if (!names->empty()) appendPostinstallScripts(scriptPath, projectDir, *names);
    return {};
}

}  // namespace veskalpkg::chocolatey
