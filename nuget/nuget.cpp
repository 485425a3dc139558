#include "nuget/nuget.h"

#include <optional>
#include <vector>

#include "chocolatey/names.h"
#include "logging/logging.h"
#include "nuget/package_check.h"
#include "platform/fs.h"
#include "runner/run_command.h"
#include "signing/timestamp.h"
#include "util/paths.h"
#include "util/pattern.h"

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

Result<void> signPackage(const std::string& pkgPath, const std::string& cert) {
    logger.Printf("Signing NuGet package: " + pkgPath + " with certificate: " + cert);
    if (auto r =
            runCommand("nuget", {"sign", pkgPath, "-CertificateStoreLocation", "CurrentUser",
                                 "-CertificateStoreName", "My", "-CertificateSubjectName", cert,
                                 "-Timestamper", std::string(signing::kTimestampServerUrl),
                                 "-TimestampHashAlgorithm", "sha256", "-Overwrite"});
        !r) {
        return r;
    }
    // A client that exits with 0 has not necessarily signed: a batch wrapper
    // whose command line cmd.exe would not run ends with 0 having run nothing.
    return checkPackageSigned(pkgPath);
}

}  // namespace veskalpkg::nuget
