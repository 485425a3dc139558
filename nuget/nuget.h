#pragma once

#include <string>

#include "project/build_plan.h"
#include "signing/sign_scripts.h"
#include "util/error.h"

namespace veskalpkg::nuget {

// Probes the NuGet client; an error with the advice to install it when it is
// unusable.
Result<void> checkNuGet();

// Packs the manifest into buildDir.
Result<void> packNuspec(const std::string& nuspecPath, const std::string& buildDir);

// Gives the packed file (the first regular file in buildDir matching
// identifier*.nupkg) the name builtPkgPath; returns the finished package's path,
// builtPkgPath.
Result<std::string> renamePackage(const std::string& buildDir, const std::string& identifier,
                                  const std::string& builtPkgPath);

// Who signs the package, as the checks found it: NuGet's client with a
// certificate of the store by subject or with the certificate file, or, where
// Windows PowerShell is not found (signing::SigningTools), `dotnet nuget sign`
// with the file.
struct PackageSigner {
    signing::SigningTools tools = signing::SigningTools::windows;
    std::string program;          // the resolved nuget or dotnet
    std::string certificateFile;  // empty: the store, by subject
    std::string subject;
    std::string timestampUrl;
};

// Before anything is written: the tool that signs the package is found.
Result<PackageSigner> findPackageSigner(const project::BuildPlan& plan);

// Signs the package in place, time-stamped; the package must then hold its
// signature (checkPackageSigned), and the signature must cover the package
// (verifyPackageSignature).
Result<void> signPackage(const PackageSigner& signer, const std::string& pkgPath);

}  // namespace veskalpkg::nuget
