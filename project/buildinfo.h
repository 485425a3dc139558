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

// Reads projectDir/build-info.yaml and parses it.
Result<BuildInfo> readBuildInfo(const std::string& projectDir);

// Checks that every dot-separated part of the version is a signed 64-bit decimal
// number; returns the parts joined again.
Result<std::string> parseVersion(std::string_view version);

// Installer mode: the payload has files and no install location is given.
bool isInstallerPackage(const BuildInfo& bi, bool hasPayload);

}  // namespace veskalpkg::project
