#pragma once

// What the finished package holds, checked against what it should hold: a
// client that exits with 0 may still have packed something else (it reads * and
// ? in a file's path as wildcards and packs siblings again), and a wrapper of the
// client may have run nothing at all. Nothing is reported done that was not.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "project/build_plan.h"
#include "util/error.h"

namespace veskalpkg::nuget {

// The names a package must hold, handed one by one to the function it is given.
// A source may be asked twice (the second time only to name the differences), so
// a long list need not be held in memory.
using NameSource =
    std::function<Result<void>(const std::function<void(std::string_view name)>& each)>;

// The names of a list.
NameSource namesOf(const std::vector<std::string>& names);

// The entry names of the plan's package files, in its order, with forward
// slashes (the separator of names in a package).
NameSource plannedEntries(const project::BuildPlan& plan);

// An entry name of a package as the NuGet client writes it, with each %XX escape
// (it escapes every path segment as a URI does) turned back into its byte.
std::string unescapeEntryName(std::string_view name);
// The same into `out`, replacing what it held.
void unescapeEntryNameInto(std::string_view name, std::string& out);

// Whether the client adds the entry to every package itself: [Content_Types].xml,
// _rels/..., package/..., the package's own manifest (a .nuspec at the top) and
// the signature, .signature.p7s.
bool isClientEntry(std::string_view unescapedName);

// Compares the entries of the package at `packagePath` with `expected`: every
// expected name once, and nothing else besides the client's own entries. The
// comparison keeps a keyed digest of each side, not the lists; when they differ
// the lists are read again to name the differences (a few of them), as in
// "the package does not hold what the manifest lists: payload/b.txt is missing;
// payload/a.txt is in it 2 times".
Result<void> checkPackageEntries(const std::string& packagePath, const NameSource& expected);

// The package holds the signature entry (.signature.p7s) that signing adds;
// otherwise "package signing failed: ..." (a wrapper that ran nothing, say, yet
// exited with 0).
Result<void> checkPackageSigned(const std::string& packagePath);

}  // namespace veskalpkg::nuget
