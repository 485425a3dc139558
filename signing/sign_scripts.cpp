#include "signing/sign_scripts.h"

#include "platform/fs.h"
#include "runner/run_command.h"
#include "signing/timestamp.h"
#include "util/paths.h"
#include "util/text.h"

namespace veskalpkg::signing {

namespace {

// PowerShell takes the typographic single quotes as quote characters too: each
// of them ends a single-quoted string and opens or closes a here-string.
bool isPowerShellSingleQuote(long codePoint) {
    return codePoint == '\'' || (codePoint >= 0x2018 && codePoint <= 0x201B);
}

// Inside a single-quoted PowerShell string a quote character stands for itself
// when it is doubled.
std::string doubleSingleQuotes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        size_t len;
        const long cp = decodeUtf8(text, i, len);
        out.append(text.substr(i, len));
        if (isPowerShellSingleQuote(cp)) out.append(text.substr(i, len));
        i += len;
    }
    return out;
}

// A line that begins with a quote character and "@" ends a single-quoted
// here-string, and PowerShell runs the rest of that line as code. Returns that
// beginning, or nothing.
std::string_view hereStringEndAtStart(std::string_view line) {
    if (line.empty()) return {};
    size_t len;
    const long cp = decodeUtf8(line, 0, len);
    if (!isPowerShellSingleQuote(cp) || line.size() <= len || line[len] != '@') return {};
    return line.substr(0, len + 1);
}

}  // namespace

Result<std::vector<std::string>> collectPowerShellScripts(const std::string& projectDir) {
    std::vector<std::string> paths;
    const Result<void> walked = platform::walkTree(
        projectDir, [&](const std::string& path, const platform::DirEntry& entry) {
            if (!entry.isDirectory && endsWith(lowerForAsciiMatch(entry.name), ".ps1")) {
                paths.push_back(cleanPath(path));
            }
            return platform::WalkAction::next;
        });
    if (!walked) return walked.error();
    return paths;
}

Result<void> checkScriptPaths(const std::string& projectDir,
                              const std::vector<std::string>& paths) {
    const std::string cleanDir = cleanPath(projectDir);
    for (std::string_view dir : {std::string_view(projectDir), std::string_view(cleanDir)}) {
        if (const std::string_view end = hereStringEndAtStart(dir); !end.empty()) {
            return Error("refusing to sign scripts: the project directory " + quote(projectDir) +
                         " begins with " + std::string(end) +
                         ", which would end the list of paths in the signing command");
        }
    }
    for (const std::string& path : paths) {
        if (path.find_first_of("\r\n") != std::string::npos) {
            return Error("refusing to sign scripts: the path " + quote(path) +
                         " holds a line break, which would split it in the signing command");
        }
        if (const std::string_view end = hereStringEndAtStart(path); !end.empty()) {
            return Error("refusing to sign scripts: the path " + quote(path) + " begins with " +
                         std::string(end) +
                         ", which would end the list of paths in the signing command");
        }
    }
    return {};
}

std::string signingCommand(const std::vector<std::string>& paths, const std::string& subject,
                           const std::string& thumbprint) {
    std::string text = "\n";
    if (!thumbprint.empty()) {
        text += "$thumb = '" + doubleSingleQuotes(thumbprint) + "'\n";
        text += "$cert  = Get-ChildItem Cert:\\CurrentUser\\My\\$thumb\n";
        text += "if (-not $cert) { Write-Error 'Signing cert not found by thumbprint'; exit 1 }\n";
    } else {
        text += "$cert = Get-ChildItem Cert:\\CurrentUser\\My |\n";
        text +=
            "         Where-Object { $_.Subject -eq '" + doubleSingleQuotes(subject) + "' } |\n";
        text += "         Select-Object -First 1\n";
        text += "if (-not $cert) { Write-Error 'Signing cert not found by subject'; exit 1 }\n";
    }
    text += "\n";
    text += "foreach ($f in @(@'\n";
    for (const std::string& path : paths) text += path + "\n";
    text += "'@.Trim().Split(\"\n";
    text += "\"))) {\n";
    text +=
        "    Set-AuthenticodeSignature -FilePath $f -Certificate $cert -HashAlgorithm SHA256 "
        "-TimestampServer '";
    text += kTimestampServerUrl;
    text += "' | Out-Null\n";
    text += "}\n";
    return text;
}

Result<void> signPowerShellScripts(const std::string& projectDir, const std::string& subject,
                                   const std::string& thumbprint) {
    auto paths = collectPowerShellScripts(projectDir);
    if (!paths) return paths.error();
    if (paths->empty()) return {};
    if (auto r = checkScriptPaths(projectDir, *paths); !r) return r.error();
    return runner::runCommand("powershell", {"-NoLogo", "-NoProfile", "-NonInteractive", "-Command",
                                             signingCommand(*paths, subject, thumbprint)});
}

}  // namespace veskalpkg::signing
