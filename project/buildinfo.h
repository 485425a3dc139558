#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace veskalpkg::project {

// A package this one needs, by its id, with the versions of it that serve.
struct Dependency {
    std::string Id;
    std::string Versions;  // a NuGet version range; empty: any version
};

struct ProductInfo {
    std::string Identifier;
    std::string Version;
    std::string Name;
    std::string Developer;
    std::string Description;
    // What the package's manifest states besides, each empty (or false) when
    // the description does not say.
    std::string Title{};
    std::string Summary{};
    std::string Tags{};  // separated by single spaces; empty: the one tag "admin"
    std::string ReleaseNotes{};
    std::string ProjectUrl{};
    std::string LicenseUrl{};
    std::string IconUrl{};
    std::string PackageSourceUrl{};
    std::string DocsUrl{};
    std::string BugTrackerUrl{};
    std::string Copyright{};
    bool RequireLicenseAcceptance = false;
    std::vector<Dependency> Dependencies{};  // in the order of the file, each id once
};

// What the description says of the Intune app, under intune: (empty: the defaults).
struct IntuneInfo {
    std::string Architectures;   // "x64", "x86" or "x86,x64"
    std::string MinimumWindows;  // a release name Intune takes, such as 1607 or Windows11_23H2
};

// Where a managed machine gets what the package needs, under chocolatey:
// (empty: the package's own folder only, and Chocolatey's installer from its
// community site). Each is an http(s) URL or a UNC path (\\server\share\...),
// which every device reaches and no user of one can fill.
struct ChocolateyInfo {
    std::string Source;         // the organisation's repository, after the package's folder
    std::string InstallScript;  // its copy of Chocolatey's installer script
};

// The build description, read once from build-info.yaml and never changed.
struct BuildInfo {
    std::string InstallLocation;
    std::string PostInstallAction;
    std::string SigningCertificate;
    std::string SigningThumbprint;
    ProductInfo Product;
    // Replaces the installer's default silent arguments when not empty.
    std::string SilentArgs;
    // The installer to run, by its path inside payload, when it holds several.
    std::string Installer;
    IntuneInfo Intune;
    ChocolateyInfo Chocolatey;
    // The time-stamp server of both signings; empty for the default one.
    std::string TimestampUrl;
};

// The release names Intune takes as an app's minimum Windows release, oldest
// first.
inline constexpr std::string_view kWindowsReleases[] = {
    "1607",           "1703",           "1709",           "1803",           "1809",
    "1903",           "1909",           "2004",           "2H20",           "21H1",
    "Windows10_21H2", "Windows10_22H2", "Windows11_21H2", "Windows11_22H2", "Windows11_23H2"};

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
// cut the command line it goes on short. An install location must be an
// absolute Windows path: anything else is resolved against whatever folder
// Chocolatey runs in on the managed machine. Neither it nor the silent
// arguments may hold a control character. And what Chocolatey refuses to pack:
// a licence to accept without the licence's address, a package that depends on
// itself.
Result<void> checkBuildInfo(const BuildInfo& bi);

// NuGet's rule for a package id, which its readers enforce: letters, digits
// and "_", with single "." or "-" between them, at most 100 characters.
Result<void> checkPackageId(std::string_view id);

// The certificate that signs scripts: by thumbprint when one is named, else by
// subject. Neither named means scripts are not signed.
struct ScriptCertificate {
    std::string subject;
    std::string thumbprint;

    bool named() const { return !subject.empty() || !thumbprint.empty(); }
};

inline ScriptCertificate scriptCertificate(const BuildInfo& bi) {
    return {bi.SigningCertificate, bi.SigningThumbprint};
}

}  // namespace veskalpkg::project
