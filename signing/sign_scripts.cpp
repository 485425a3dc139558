#include "signing/sign_scripts.h"

#include <algorithm>
#include <iterator>

#include "logging/logging.h"
#include "platform/fs.h"
#include "powershell/quote.h"
#include "project/layout.h"
#include "runner/run_command.h"
#include "signing/timestamp.h"
#include "util/paths.h"
#include "util/text.h"
#include "util/unicode.h"

namespace veskalpkg::signing {

Result<std::vector<std::string>> plannedScripts(const project::BuildPlan& plan) {
    std::vector<std::string> paths;
    const auto isScript = [](std::string_view name) {
        return endsWith(lowerForAsciiMatch(name), ".ps1");
    };
    TRY(plan.payloadFiles.forEach([&](const project::PayloadFile& file) {
        if (isScript(file.relative)) paths.push_back(plan.paths.payloadSource(file.relative));
        return Result<void>();
    }));
    // The lifecycle scripts and the hooks lie in one folder each, listed in
    // byte-wise order as a walk would meet them.
    std::vector<std::string> scripts = plan.scripts.preinstall;
    scripts.insert(scripts.end(), plan.scripts.postinstall.begin(), plan.scripts.postinstall.end());
    std::sort(scripts.begin(), scripts.end());
    for (const std::string& name : scripts) paths.push_back(plan.paths.inScripts(name));
    std::vector<std::string_view> hooks;
    for (const std::string& name : plan.toolsFiles) {
        if (std::find(std::begin(project::kHookNames), std::end(project::kHookNames), name) !=
            std::end(project::kHookNames)) {
            hooks.push_back(name);
        }
    }
    std::sort(hooks.begin(), hooks.end());
    for (std::string_view name : hooks) paths.push_back(plan.paths.inTools(name));
    return paths;
}

Result<void> checkScriptPaths(const std::string& projectDir,
                              const std::vector<std::string>& paths) {
    const std::string cleanDir = cleanPath(projectDir);
    for (std::string_view dir : {std::string_view(projectDir), std::string_view(cleanDir)}) {
        if (const std::string_view end = powershell::hereStringEndAtStart(dir); !end.empty()) {
            return Error("refusing to sign scripts: the project directory " + quote(projectDir) +
                         " begins with " + std::string(end) +
                         ", which would end the list of paths in the signing command");
        }
    }
    for (const std::string& path : paths) {
        if (powershell::holdsLineBreak(path)) {
            return Error("refusing to sign scripts: the path " + quote(path) +
                         " holds a line break, which would split it in the signing command");
        }
        if (const std::string_view end = powershell::hereStringEndAtStart(path); !end.empty()) {
            return Error("refusing to sign scripts: the path " + quote(path) + " begins with " +
                         std::string(end) +
                         ", which would end the list of paths in the signing command");
        }
    }
    return {};
}

std::string signingCommand(const std::vector<std::string>& paths, const std::string& subject,
                           const std::string& thumbprint) {
    // Only certificates fit for code signing, with their private key and valid
    // now, are candidates; of those the newest, since a store keeps the expired
    // twin of a renewed certificate beside it.
    std::string text = "\n";
    std::string match;
    std::string notFound;
    if (!thumbprint.empty()) {
        text += "$thumb = " + powershell::singleQuoted(thumbprint) + "\n";
        match = "$_.Thumbprint -eq $thumb";
        notFound = "Signing cert not found by thumbprint";
    } else {
        match = "$_.Subject -eq " + powershell::singleQuoted(subject);
        notFound = "Signing cert not found by subject";
    }
    text += "$now = Get-Date\n";
    text += "$cert = Get-ChildItem Cert:\\CurrentUser\\My -CodeSigningCert |\n";
    text += "         Where-Object { " + match +
            " -and $_.HasPrivateKey -and $_.NotBefore -le $now -and $_.NotAfter -gt $now } |\n";
    text += "         Sort-Object NotBefore -Descending | Select-Object -First 1\n";
    text += "if (-not $cert) { Write-Error '" + notFound + "'; exit 1 }\n";
    text += "\n";
    // Every file is named literally ("[" and "]" are no wildcards), and a
    // signature that is not valid (the time-stamp server could not be reached,
    // say) often shows only in the returned object, where Windows PowerShell 5.1
    // may even report it valid, only without a time stamp: such a signature dies
    // with the certificate. Each is judged, and the command fails, naming every
    // file left unsigned.
    text += "$unsigned = 0\n";
    text += "foreach ($f in @(@'\n";
    for (const std::string& path : paths) text += path + "\n";
    text += "'@.Trim().Split(\"\n";
    text += "\"))) {\n";
    text +=
        "    $signature = Set-AuthenticodeSignature -LiteralPath $f -Certificate $cert "
        "-HashAlgorithm SHA256 -TimestampServer ";
    text += powershell::singleQuoted(kTimestampServerUrl);
    text += "\n";
    text += "    if (-not $signature -or $signature.Status -ne 'Valid') {\n";
    text += "        Write-Error \"Failed to sign ${f}: $($signature.StatusMessage)\"\n";
    text += "        $unsigned++\n";
    text += "    } elseif (-not $signature.TimeStamperCertificate) {\n";
    text += "        Write-Error \"Failed to sign ${f}: the signature has no time stamp\"\n";
    text += "        $unsigned++\n";
    text += "    }\n";
    text += "}\n";
    text += "if ($unsigned -gt 0) { exit 1 }\n";
    return text;
}

namespace {

// Whether a line of the file ends in a line feed without a carriage return.
Result<bool> holdsBareLineFeed(const std::string& path) {
    bool bare = false;
    char previous = '\0';
    auto read = platform::readFileBlocks(path, [&](std::string_view block) {
        for (const char c : block) {
            if (c == '\n' && previous != '\r') {
                bare = true;
                return false;
            }
            previous = c;
        }
        return true;
    });
    if (!read) return read.error();
    return bare;
}

}  // namespace

Result<void> signScripts(const std::vector<std::string>& paths, const std::string& subject,
                         const std::string& thumbprint) {
    for (const std::string& path : paths) {
        auto bare = holdsBareLineFeed(path);
        if (!bare) return Error::wrap("failed to read " + path, bare.error());
        if (*bare) {
            logging::logger.Warning("Warning: " + path +
                                    " has lines ending in a bare line feed: Windows PowerShell "
                                    "5.1 will report its signature invalid; save it with CRLF "
                                    "line ends");
        }
    }
    return runner::runCommand("powershell", {"-NoLogo", "-NoProfile", "-NonInteractive", "-Command",
                                             signingCommand(paths, subject, thumbprint)});
}

Result<void> checkScriptSigning(const project::BuildPlan& plan) {
    std::vector<std::string> paths;
    TRY_ASSIGN(paths, plannedScripts(plan));
    return checkScriptPaths(plan.paths.projectDir, paths);
}

Result<void> signPlannedScripts(const project::BuildPlan& plan) {
    std::vector<std::string> paths;
    TRY_ASSIGN(paths, plannedScripts(plan));
    if (paths.empty()) return {};
    return signScripts(paths, plan.scriptSigning.subject, plan.scriptSigning.thumbprint);
}

}  // namespace veskalpkg::signing
