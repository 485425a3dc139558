#include "signing/sign_scripts.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <set>

#include "logging/logging.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "powershell/quote.h"
#include "project/layout.h"
#include "runner/run_command.h"
#include "signing/certificate_file.h"
#include "signing/private_folder.h"
#include "signing/script_text.h"
#include "signing/verify_script.h"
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

SigningSetup signingSetup(const project::BuildPlan& plan) {
    return {plan.certificateFile, plan.scriptSigning.subject, plan.scriptSigning.thumbprint,
            plan.timestampUrl};
}

std::string signingCommand(const std::vector<std::string>& paths, const SigningSetup& setup) {
    std::string text = "\n";
    if (!setup.certificateFile.empty()) {
        // The password is read from the environment PowerShell inherits, so it
        // is never part of this text, which is a command-line argument.
        text += "$password = $env:" + std::string(kPasswordVariable) + "\n";
        text += "if ($null -eq $password) { $password = '' }\n";
        text += "$cert = $null\n";
        text += "try {\n";
        text +=
            "    $cert = New-Object System.Security.Cryptography.X509Certificates.X509Certificate2 "
            "-ArgumentList @(" +
            powershell::singleQuoted(setup.certificateFile) + ", $password)\n";
        text += "} catch {\n";
        text +=
            "    Write-Error \"Signing cert could not be loaded from its file: "
            "$($_.Exception.Message)\"\n";
        text += "}\n";
        text += "Remove-Variable password\n";
        text +=
            "if (-not $cert -or -not $cert.HasPrivateKey) { Write-Error 'Signing cert from file "
            "has no private key'; exit 1 }\n";
    } else {
        // Only certificates fit for code signing, with their private key and
        // valid now, are candidates; of those the newest, since a store keeps
        // the expired twin of a renewed certificate beside it.
        std::string match;
        std::string notFound;
        if (!setup.thumbprint.empty()) {
            text += "$thumb = " + powershell::singleQuoted(setup.thumbprint) + "\n";
            match = "$_.Thumbprint -eq $thumb";
            notFound = "Signing cert not found by thumbprint";
        } else {
            match = "$_.Subject -eq " + powershell::singleQuoted(setup.subject);
            notFound = "Signing cert not found by subject";
        }
        text += "$now = Get-Date\n";
        text += "$cert = Get-ChildItem Cert:\\CurrentUser\\My -CodeSigningCert |\n";
        text += "         Where-Object { " + match +
                " -and $_.HasPrivateKey -and $_.NotBefore -le $now -and $_.NotAfter -gt $now } |\n";
        text += "         Sort-Object NotBefore -Descending | Select-Object -First 1\n";
        text += "if (-not $cert) { Write-Error '" + notFound + "'; exit 1 }\n";
    }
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
    text += powershell::singleQuoted(setup.timestampUrl);
    text += "\n";
    text += "    if (-not $signature -or $signature.Status -ne 'Valid') {\n";
    text += "        Write-Error \"Failed to sign ${f}: $($signature.StatusMessage)\"\n";
    text += "        $unsigned++\n";
    text += "    } elseif (-not $signature.TimeStamperCertificate) {\n";
    text += "        Write-Error \"Failed to sign ${f}: the signature has no time stamp\"\n";
    text += "        $unsigned++\n";
    text += "    }\n";
    text += "}\n";
    // A key imported from a file lives in a key container of its own until the
    // certificate is disposed of: none is left behind.
    if (!setup.certificateFile.empty())
        text += "if ($cert -is [IDisposable]) { $cert.Dispose() }\n";
    text += "if ($unsigned -gt 0) { exit 1 }\n";
    return text;
}

std::vector<std::vector<std::string>> signingBatches(const std::vector<std::string>& paths) {
    // The paths' share of one command line: the rest of the command is under
    // 2,000 characters, and quoting for the command line at most doubles a
    // path (a UTF-8 byte is at least one UTF-16 unit).
    constexpr size_t kBudget = 14000;
    std::vector<std::vector<std::string>> batches;
    size_t used = 0;
    for (const std::string& path : paths) {
        if (batches.empty() || (used + path.size() + 1 > kBudget && !batches.back().empty())) {
            batches.emplace_back();
            used = 0;
        }
        batches.back().push_back(path);
        used += path.size() + 1;
    }
    return batches;
}

SigningTools signingTools() {
#ifdef _WIN32
    return SigningTools::windows;
#else
    return platform::lookPath("powershell") ? SigningTools::windows : SigningTools::portable;
#endif
}

Result<void> checkOsslsigncodeVersion(std::string_view output) {
    const std::string need = "osslsigncode " + std::to_string(kOsslsigncodeMajor) + "." +
                             std::to_string(kOsslsigncodeMinor) +
                             " or later is needed to sign PowerShell scripts";
    constexpr std::string_view kName = "osslsigncode ";
    const size_t at = output.find(kName);
    int major = 0;
    int minor = 0;
    if (at != std::string_view::npos) {
        const char* begin = output.data() + at + kName.size();
        const char* end = output.data() + output.size();
        auto [p, ec] = std::from_chars(begin, end, major);
        if (ec == std::errc() && p < end && *p == '.') {
            auto [q, ec2] = std::from_chars(p + 1, end, minor);
            if (ec2 != std::errc() || q == p + 1) major = 0;
        } else {
            major = 0;
        }
    }
    if (major == 0) {
        return Error("cannot tell osslsigncode's version from its --version output: " + need);
    }
    if (major < kOsslsigncodeMajor || (major == kOsslsigncodeMajor && minor < kOsslsigncodeMinor)) {
        return Error("osslsigncode is " + std::to_string(major) + "." + std::to_string(minor) +
                     ": " + need + " (Debian 12 has it in its backports)");
    }
    return {};
}

namespace {

// The files to sign: a link (inside the project, as the checks made sure) is
// signed as the file it names, which stays a link; a link to a folder, or a
// file named twice, is left out.
Result<std::vector<std::string>> filesToSign(const std::vector<std::string>& paths) {
    std::vector<std::string> files;
    std::set<std::string> seen;
    for (const std::string& path : paths) {
        std::string file = path;
        const auto entry = platform::entryAt(path);
        if (entry && entry->isLink) {
            auto target = platform::resolvePath(path);
            if (!target) return Error::wrap("failed to follow the link " + path, target.error());
            const auto targetEntry = platform::entryAt(*target);
            if (!targetEntry || targetEntry->isDirectory) continue;
            file = std::move(*target);
        }
        if (seen.insert(file).second) files.push_back(std::move(file));
    }
    return files;
}

// Writes the file as Windows digests it, when it is not so already.
Result<void> prepareScript(const std::string& path) {
    std::string bytes;
    TRY_ASSIGN(bytes, platform::readFile(path).wrapError("failed to read " + path));
    std::string prepared;
    TRY_ASSIGN(prepared, scriptBytesForSigning(bytes).wrapError("refusing to sign " + path));
    if (prepared == bytes) return {};
    logging::logger.Printf("Writing " + path +
                           " with CRLF line ends (and a byte-order mark before non-ASCII text), "
                           "as Windows PowerShell digests it");
    return platform::writeFile(path, prepared).wrapError("failed to write " + path);
}

// One osslsigncode run per script: it signs one file a run (and so no number of
// scripts overflows a command line), writing the signed copy beside the
// password file, from where it replaces the script.
Result<void> signWithOsslsigncode(const ScriptSigner& signer,
                                  const std::vector<std::string>& files) {
    auto folder = PrivateFolder::create();
    if (!folder) return folder.error();
    const std::string passwordFile = joinPath({folder->path(), "password"});
    TRY(platform::writeFile(passwordFile, certificatePassword(), 0600)
            .wrapError("failed to write a private file"));
    const std::string signedCopy = joinPath({folder->path(), "signed.ps1"});
    for (const std::string& file : files) {
        (void)platform::removeFile(signedCopy);
        std::string output;
        platform::ChildStreams streams;
        streams.output = &output;  // its chatter is shown only when it fails
        auto ran = runner::runFound(
            signer.program, "osslsigncode",
            {"sign", "-pkcs12", signer.setup.certificateFile, "-readpass", passwordFile, "-h",
             "sha256", "-ts", signer.setup.timestampUrl, "-in", file, "-out", signedCopy},
            streams);
        if (!ran) {
            if (!output.empty()) logging::logger.Printf(output);
            return Error::wrap("failed to sign " + file, ran.error());
        }
        std::string bytes;
        TRY_ASSIGN(bytes,
                   platform::readFile(signedCopy).wrapError("failed to read the signed " + file));
        TRY(platform::writeFile(file, bytes).wrapError("failed to write " + file));
    }
    return {};
}

}  // namespace

Result<ScriptSigner> findScriptSigner(const project::BuildPlan& plan) {
    ScriptSigner signer;
    signer.tools = signingTools();
    signer.setup = signingSetup(plan);
    std::vector<std::string> paths;
    TRY_ASSIGN(paths, plannedScripts(plan));
    if (signer.tools == SigningTools::windows) {
        TRY_ASSIGN(signer.program, platform::lookPath("powershell"));
        TRY(checkScriptPaths(plan.paths.projectDir, paths));
    } else {
        if (signer.setup.certificateFile.empty()) {
            return Error(
                "signing with a certificate of the store (signing_certificate or "
                "signing_thumbprint in build-info.yaml) needs Windows PowerShell, which is not "
                "found here: give the certificate as a PFX file with -certificate-file");
        }
        auto found = platform::lookPath("osslsigncode");
        if (!found) {
            return Error::wrap(
                "osslsigncode signs the scripts where Windows PowerShell is not found: install "
                "it (the Debian package osslsigncode, 2.8 or later)",
                found.error());
        }
        signer.program = std::move(*found);
        std::string version;
        platform::ChildStreams streams;
        streams.output = &version;
        TRY(platform::runProgram(signer.program, "osslsigncode", {"--version"}, streams)
                .wrapError("failed to run osslsigncode --version"));
        TRY(checkOsslsigncodeVersion(version));
    }
    // Each of the project's scripts can be written in a form every machine
    // reads alike; the hooks, written later, are.
    std::vector<std::string> own;
    for (const std::string& path : paths) {
        if (!startsWith(path, plan.paths.tools + kPathSeparator)) own.push_back(path);
    }
    std::vector<std::string> files;
    TRY_ASSIGN(files, filesToSign(own));
    for (const std::string& file : files) {
        std::string bytes;
        TRY_ASSIGN(bytes, platform::readFile(file).wrapError("failed to read " + file));
        TRY(scriptBytesForSigning(bytes).wrapError("refusing to sign " + file));
    }
    return signer;
}

Result<void> signScripts(const ScriptSigner& signer, const std::vector<std::string>& paths) {
    std::vector<std::string> files;
    TRY_ASSIGN(files, filesToSign(paths));
    if (files.empty()) return {};
    for (const std::string& file : files) TRY(prepareScript(file));
    if (signer.tools == SigningTools::windows) {
        for (const std::vector<std::string>& batch : signingBatches(files)) {
            TRY(runner::runFound(signer.program, "powershell",
                                 {"-NoLogo", "-NoProfile", "-NonInteractive", "-Command",
                                  signingCommand(batch, signer.setup)}));
        }
    } else {
        TRY(signWithOsslsigncode(signer, files));
    }
    // What the tool reported is not taken on trust: each signature is checked
    // as Windows will check it.
    for (const std::string& file : files) {
        TRY(verifyScriptSignature(file, TimeStamp::required));
    }
    return {};
}

Result<void> signPlannedScripts(const ScriptSigner& signer, const project::BuildPlan& plan) {
    std::vector<std::string> paths;
    TRY_ASSIGN(paths, plannedScripts(plan));
    return signScripts(signer, paths);
}

}  // namespace veskalpkg::signing
