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
// Deflated, on a thread per core, or stored where deflating does not pay (an
// installer, an archive: see worthDeflating in archive/deflater.h). The same
// inputs give the same bytes, on any machine, with any number of threads: the
// part names and ids come from a digest of the manifest, every entry carries
// its file's time (the generated parts and hooks that of build-info.yaml, which
// they are made from), or SOURCE_DATE_EPOCH, and the compression does not
// depend on the threads.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "archive/zip_records.h"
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

// The extension [Content_Types].xml gives an entry's content type by: what
// follows the last "." of the name's last element, when that is not empty.
// Empty when the entry gets an Override of its own instead: also for an
// extension outside ASCII, since readers compare extensions ignoring case, which
// for letters outside ASCII differs from one reader to the next.
std::string_view contentTypeExtension(std::string_view entryName);

// A listed path as the name of its entry: forward slashes, and "%" as "%25",
// since every NuGet reader percent-decodes entry names.
std::string packageEntryName(std::string_view listedPath);

// Writes the package of the plan to its path: first to a new file beside it,
// renamed into place when complete, so that a failed build leaves no package.
// Each file of the plan's list is streamed into the archive, compressed on the
// plan's number of threads. Returns the package's size and CRC-32, so that it
// need not be read again to learn them.
Result<archive::FileCrc> writePackage(const project::BuildPlan& plan,
                                      std::optional<std::int64_t> sourceDateEpoch);

}  // namespace veskalpkg::nuget
