#pragma once

#include <string>
#include <string_view>

#include "util/error.h"

namespace veskalpkg::project {

struct ProductInfo {
    std::string Identifier;
    std::string Version;
    std::string Name;
    std::string Developer;
    std::string Description;
};

// The build description, read once from build-info.yaml and never changed.
struct BuildInfo {
    std::string InstallLocation;
    std::string PostInstallAction;
    std::string SigningCertificate;
    std::string SigningThumbprint;
    ProductInfo Product;
};

// Parses the bytes of a build-info.yaml. Errors read "error parsing YAML: <cause>".
Result<BuildInfo> parseBuildInfo(std::string_view bytes);

// Reads projectDir/build-info.yaml, parses it and checks it with checkBuildInfo.
Result<BuildInfo> readBuildInfo(const std::string& projectDir);

// The product name names the manifest and package files: it must not hold a
// path (a separator; on Windows also a drive or stream colon) or a control
// character (a NUL would cut the file's path short at the system's boundary).
Result<void> checkProductName(std::string_view name);

// Refuses the values that would reach a file name or a command line changed:
// a product name checkProductName refuses, an identifier holding a control
// character, and a signing certificate or thumbprint holding a NUL, which would
// cut the command line it goes on short.
Result<void> checkBuildInfo(const BuildInfo& bi);

// Checks that every dot-separated part of the version is a signed 64-bit decimal
// number; returns the parts joined again.
Result<std::string> parseVersion(std::string_view version);

// Installer mode: the payload has files and no install location is given.
bool isInstallerPackage(const BuildInfo& bi, bool hasPayload);

}  // namespace veskalpkg::project
