#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "project/build_plan.h"
#include "project/buildinfo.h"
#include "util/error.h"

namespace veskalpkg::nuget {

// The manifest's metadata, in the order its elements are written.
struct PackageMetadata {
    std::string ID;
    std::string Version;
    std::string Authors;
    std::string Description;
    std::string Tags;
};

// One file to pack; src and target are the same project-relative path.
struct FileRef {
    std::string Src;
    std::string Target;
};

// The manifest document: package > metadata, files > file...
struct Package {
    PackageMetadata Metadata;
    std::vector<FileRef> Files;
};

// Metadata from the build description; an empty description is made up from the
// name, version, identifier and developer.
PackageMetadata nuspecMetadata(const project::BuildInfo& bi);

// The metadata elements by name with their text, in the order the manifest
// writes them: the one list of what the manifest states.
std::vector<std::pair<std::string_view, std::string_view>> metadataElements(
    const PackageMetadata& m);

// The NuGet client replaces $name$ in a manifest it packs with a property's
// value, or with nothing: a package would not state what the project says.
// Refuses a metadata value or payload path holding such a token, naming
// -nupkg-builtin, which packs them as written.
Result<void> checkClientTokens(const project::BuildPlan& plan);

// The manifest text: no declaration, two spaces of indentation per level, no line
// feed after the final end tag, file elements never self-closing.
std::string encodeNuspec(const Package& package);

// Text and attribute values as the manifest writes them: the five markup
// characters, tab, line feed and carriage return as references, and U+FFFD for
// every character XML cannot carry and every byte that is not valid UTF-8.
std::string xmlEscape(std::string_view text);

// Writes the manifest the NuGet client packs (<Name>.nuspec in the project
// directory), listing the plan's package files with src and target equal. The
// list goes to the file as it is read, so memory does not grow with it; a
// failure leaves no manifest behind.
Result<void> generateNuspec(const project::BuildPlan& plan);

}  // namespace veskalpkg::nuget
