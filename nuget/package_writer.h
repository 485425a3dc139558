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
#include "project/build_plan.h"
#include "util/error.h"

namespace veskalpkg::nuget {

// The value of SOURCE_DATE_EPOCH: nullopt when it is not set or empty, an error
// when it is not a number of seconds.
Result<std::optional<std::int64_t>> parseSourceDateEpoch(const std::optional<std::string>& value);

// The manifest as NuGet stores it in a package: UTF-8 with a byte-order mark, an
// XML declaration, the namespace of the oldest manifest schema that holds what
// it states, the metadata elements in NuGet's order (requireLicenseAcceptance
// always), the dependencies, and no file list.
std::string packagedNuspec(const PackageMetadata& metadata);

// A listed path as the name of its entry: forward slashes, and "%" as "%25",
// since every NuGet reader percent-decodes entry names.
std::string packageEntryName(std::string_view listedPath);

// Writes the package of the plan to its path: first to a new file beside it,
// renamed into place when complete, so that a failed build leaves no package.
// Each file of the plan's list is streamed into the archive.
Result<void> writePackage(const project::BuildPlan& plan,
                          std::optional<std::int64_t> sourceDateEpoch);

}  // namespace veskalpkg::nuget
