#include "nuget/nuget.h"

#include <optional>
#include <vector>

#include "chocolatey/names.h"
#include "logging/logging.h"
#include "nuget/package_check.h"
#include "nuget/package_signature.h"
#include "platform/crypto.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "runner/run_command.h"
#include "signing/certificate_file.h"
#include "signing/private_folder.h"
#include "util/base64.h"
#include "util/paths.h"
#include "util/pattern.h"
#include "util/text.h"

namespace veskalpkg::nuget {

using logging::logger;
using runner::runCommand;

Result<void> checkNuGet() {
    if (runCommand("nuget", {"locals", "all", "-list"})) return {};
    return Error(
        "NuGet is not installed or not in PATH.\n"
        "You can install it via Chocolatey:\n"
        "  choco install " +
        std::string(chocolatey::kNuGetClientPackage));
}

Result<void> packNuspec(const std::string& nuspecPath, const std::string& buildDir) {
    // The client resolves the manifest's src paths against the manifest's own
    // folder, the project directory. Default excludes would drop dot-files of
    // the payload, which the manifest lists on purpose.
    return runCommand("nuget", {"pack", nuspecPath, "-OutputDirectory", buildDir,
                                "-NoPackageAnalysis", "-NoDefaultExcludes"});
}

Result<std::string> renamePackage(const std::string& buildDir, const std::string& identifier,
                                  const std::string& builtPkgPath) {
    // Only the entries of the build folder itself are candidates: an identifier
    // holding a separator or ".." (it comes from build-info.yaml) must not reach
    // a file elsewhere and move it into the build. Such a name matches nothing.
    const std::string pattern = identifier + "*.nupkg";

    std::optional<std::string> first;
    // A folder that cannot be listed simply holds no match. Only a regular file
    // is a package: a folder of that name is none, and a link would be signed
    // through, changing the file it points at.
    if (const auto entries = platform::listDirectory(buildDir)) {
        for (const platform::DirEntry& entry : *entries) {  // byte-wise name order
            if (entry.isPlainFile && matchName(pattern, entry.name).value_or(false)) {
                first = joinPath({buildDir, entry.name});
                break;
            }
        }
    }
    if (!first) {
        logger.Printf("Package matching pattern not found, using: " + builtPkgPath);
        return builtPkgPath;
    }
    logger.Printf("Renaming package: " + *first + " to " + builtPkgPath);
    if (auto r = platform::renameReplace(*first, builtPkgPath); !r) return r.error();
    return builtPkgPath;
}

Result<PackageSigner> findPackageSigner(const project::BuildPlan& plan) {
    PackageSigner signer;
    signer.tools = signing::signingTools();
    signer.certificateFile = plan.certificateFile;
    signer.subject = plan.packageCertificate;
    signer.timestampUrl = plan.timestampUrl;
    if (signer.tools == signing::SigningTools::windows) {
        TRY_ASSIGN(signer.program, platform::lookPath("nuget"));
        return signer;
    }
    if (signer.certificateFile.empty()) {
        return Error(
            "signing with a certificate of the store (signing_certificate in build-info.yaml) "
            "needs Windows, where NuGet's client finds it: give the certificate as a PFX file "
            "with -certificate-file");
    }
    auto found = platform::lookPath("dotnet");
    if (!found) {
        return Error::wrap(
            "dotnet signs the package where Windows PowerShell is not found (dotnet nuget sign): "
            "install the .NET SDK",
            found.error());
    }
    signer.program = std::move(*found);
    return signer;
}

namespace {

// `dotnet nuget sign` takes a password only as an argument, which every user
// of the machine can read while it runs. It is given a copy of the certificate
// file instead, in a folder only this user can enter, protected by a password
// made for this one run, and removed right after: the password the copy shows
// opens nothing anyone else can read, and the file's own never leaves this
// process.
Result<void> signWithDotnet(const PackageSigner& signer, const std::string& pkgPath) {
    std::string original;
    TRY_ASSIGN(original, platform::readFile(signer.certificateFile)
                             .wrapError("failed to read " + signer.certificateFile));
    std::string random;
    TRY_ASSIGN(random, platform::crypto::randomBytes(24));
    const std::string oneTime = base64(random);
    std::string copy;
    TRY_ASSIGN(copy,
               platform::crypto::reprotectPkcs12(original, signing::certificatePassword(), oneTime)
                   .wrapError("failed to copy the certificate file " + signer.certificateFile));
    auto folder = signing::PrivateFolder::create();
    if (!folder) return folder.error();
    const std::string copyPath = joinPath({folder->path(), "certificate.pfx"});
    TRY(platform::writeFile(copyPath, copy, 0600).wrapError("failed to write a private file"));
    const std::vector<std::string> head = {
        "nuget", "sign", pkgPath, "--certificate-path", copyPath, "--certificate-password"};
    const std::vector<std::string> tail = {
        "--timestamper", signer.timestampUrl, "--timestamp-hash-algorithm",
        "SHA256",        "--hash-algorithm",  "SHA256",
        "--overwrite"};
    std::vector<std::string> shown = head;
    shown.push_back("<a password of this run's private copy>");
    shown.insert(shown.end(), tail.begin(), tail.end());
    logger.Debug("Running: dotnet " + listString(shown));
    std::vector<std::string> args = head;
    args.push_back(oneTime);
    args.insert(args.end(), tail.begin(), tail.end());
    return platform::runProgram(signer.program, "dotnet", args);
}

}  // namespace

Result<void> signPackage(const PackageSigner& signer, const std::string& pkgPath) {
    if (signer.tools == signing::SigningTools::portable) {
        logger.Printf("Signing NuGet package: " + pkgPath + " with the certificate file " +
                      signer.certificateFile);
        TRY(signWithDotnet(signer, pkgPath));
    } else if (!signer.certificateFile.empty()) {
        logger.Printf("Signing NuGet package: " + pkgPath + " with the certificate file " +
                      signer.certificateFile);
        // NuGet's client asks for the password of a file that needs one and
        // reads the answer from its standard input when that is not a
        // console: it goes there, never onto the command line.
        const std::string answer = signing::certificatePassword() + "\r\n";
        platform::ChildStreams streams;
        streams.input = answer;
        TRY(runner::runFound(
            signer.program, "nuget",
            {"sign", pkgPath, "-CertificatePath", signer.certificateFile, "-Timestamper",
             signer.timestampUrl, "-TimestampHashAlgorithm", "sha256", "-Overwrite"},
            streams));
    } else {
        logger.Printf("Signing NuGet package: " + pkgPath + " with certificate: " + signer.subject);
        TRY(runner::runFound(
            signer.program, "nuget",
            {"sign", pkgPath, "-CertificateStoreLocation", "CurrentUser", "-CertificateStoreName",
             "My", "-CertificateSubjectName", signer.subject, "-Timestamper", signer.timestampUrl,
             "-TimestampHashAlgorithm", "sha256", "-Overwrite"}));
    }
    // A client that exits with 0 has not necessarily signed: a batch wrapper
    // whose command line cmd.exe would not run ends with 0 having run nothing.
    TRY(checkPackageSigned(pkgPath));
    return verifyPackageSignature(pkgPath);
}

}  // namespace veskalpkg::nuget
