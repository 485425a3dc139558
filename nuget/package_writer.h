#pragma once

// The package written by the packager itself, without a NuGet client, in the
// form NuGet's own pack gives it, so that every NuGet reader takes it, the old
// ones included:
//  - _rels/.rels, relating the package to its manifest and its core properties
//    (NuGet 2 readers find the manifest only through it);
//  - <id>.nuspec, the manifest without its file list, as NuGet stores it;
//  - every file the manifest lists, under its listed path;
//  - [Content_Types].xml, a content type for every extension and for every file
//    without one (NuGet 2 readers silently drop a file that has none);
//  - the core properties, package/services/metadata/core-properties/<hex>.psmdcp.
// All deflated. The same inputs give the same bytes: the part names and ids
// come from a digest of the manifest, and every entry carries its file's time
// (the generated parts and hooks that of build-info.yaml, which they are made
// from), or SOURCE_DATE_EPOCH.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "nuget/manifest.h"
#include "project/buildinfo.h"
#include "util/error.h"

namespace veskalpkg::nuget {

// The value of SOURCE_DATE_EPOCH: nullopt when it is not set or empty, an error
// when it is not a number of seconds.
Result<std::optional<std::int64_t>> parseSourceDateEpoch(const std::optional<std::string>& value);

// NuGet's rules for what the package states about itself, which its readers
// enforce: an id of letters, digits and "_", with single "." or "-" between
// them, at most 100 characters; one to four numbers as the version; authors.
Result<void> checkPackageId(std::string_view id);
// The version in NuGet's normal form: no leading zeros, at least three numbers,
// a fourth only when it is not 0 (01.2 is 1.2.0, 1.2.3.0 is 1.2.3).
Result<std::string> normalizedPackageVersion(std::string_view version);

// The manifest as NuGet stores it in a package: UTF-8 with a byte-order mark, an
// XML declaration, the manifest's namespace, requireLicenseAcceptance, the
// version in its normal form, and no file list.
std::string packagedNuspec(const PackageMetadata& metadata);

// A listed path as the name of its entry: forward slashes, and "%" as "%25",
// since every NuGet reader percent-decodes entry names.
std::string packageEntryName(std::string_view listedPath);

// Writes the package of the project to `pkgPath`: first to a new file beside
// it, renamed into place when complete, so that a failed build leaves no
// package. The payload is walked once and each file streamed into the archive.
Result<void> writePackage(const project::BuildInfo& bi, const std::string& projectDir,
                          const std::string& pkgPath, std::optional<std::int64_t> sourceDateEpoch);

}  // namespace veskalpkg::nuget
