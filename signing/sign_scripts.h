#pragma once

#include <string>
#include <vector>

#include "project/build_plan.h"
#include "util/error.h"

namespace veskalpkg::signing {

// Who signs. On Windows, and wherever Windows PowerShell is found as
// "powershell", its Set-AuthenticodeSignature signs the scripts (with a
// certificate of the store or one loaded from the file) and NuGet's client the
// package. Elsewhere (a Linux agent) osslsigncode signs the scripts and
// `dotnet nuget sign` the package, both only with a certificate file: there is
// no certificate store to look a subject up in.
enum class SigningTools { windows, portable };

// Where the certificate comes from and what stamps the signatures.
struct SigningSetup {
    std::string certificateFile;  // a PFX, or empty: the current user's store
    std::string subject;          // in the store, by subject
    std::string thumbprint;       // or by thumbprint, which wins
    std::string timestampUrl;
};

SigningSetup signingSetup(const project::BuildPlan& plan);

// The script signer the checks found.
struct ScriptSigner {
    SigningTools tools = SigningTools::windows;
    std::string program;  // the resolved powershell or osslsigncode
    SigningSetup setup;
};

// The first version of osslsigncode that signs PowerShell scripts.
inline constexpr int kOsslsigncodeMajor = 2;
inline constexpr int kOsslsigncodeMinor = 8;

// Which tools sign on this system (see SigningTools).
SigningTools signingTools();

// Whether osslsigncode's --version output names 2.8 or later.
Result<void> checkOsslsigncodeVersion(std::string_view versionOutput);

// The scripts a build signs, in tree-walk order: every .ps1 file the payload
// holds (a link named so counts as one; a folder never does), the lifecycle
// scripts in scripts, and the hooks in tools, whose copies and calls the
// package holds.
Result<std::vector<std::string>> plannedScripts(const project::BuildPlan& plan);

// Refuses what would let a path escape the here-string that lists the paths in
// the signing command: a path holding a line break, and a line that would begin
// with the here-string's terminator (a project directory beginning with '@).
Result<void> checkScriptPaths(const std::string& projectDir, const std::vector<std::string>& paths);

// The PowerShell command that gets the certificate (from the file, with the
// password read from the environment inside PowerShell; or from CurrentUser\My
// by thumbprint when one is given, else by subject, among code-signing
// certificates with a private key that are valid now, the newest) and signs
// every path with it, time-stamped. A file whose signature is not valid or has
// no time stamp makes the command fail, naming it.
std::string signingCommand(const std::vector<std::string>& paths, const SigningSetup& setup);

// The paths in the order given, cut into lists short enough for one signing
// command each on a command line (Windows takes 32,767 characters).
std::vector<std::vector<std::string>> signingBatches(const std::vector<std::string>& paths);

// Before anything is written: the tools that sign are found (osslsigncode of a
// version that signs scripts), the scripts of the plan can be named in the
// signing command, and each can be written as Windows digests it.
Result<ScriptSigner> findScriptSigner(const project::BuildPlan& plan);

// Writes each file as Windows digests it (scriptBytesForSigning), signs it,
// time-stamped, and checks its signature (verifyScriptSignature). A file that
// had to be rewritten is named in a message.
Result<void> signScripts(const ScriptSigner& signer, const std::vector<std::string>& paths);

// signScripts of the scripts of the plan; starts nothing when there is none.
Result<void> signPlannedScripts(const ScriptSigner& signer, const project::BuildPlan& plan);

}  // namespace veskalpkg::signing
