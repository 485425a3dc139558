#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "project/build_plan.h"
#include "project/buildinfo.h"
#include "util/error.h"

namespace veskalpkg::nuget {

// The manifest's metadata. Texts left empty are not stated, but for the id,
// version, authors and description, which every manifest states.
struct PackageMetadata {
    std::string ID;
    std::string Version;  // in its normal form
    std::string Title;
    std::string Authors;
    bool RequireLicenseAcceptance = false;
    std::string LicenseUrl;
    std::string ProjectUrl;
    std::string IconUrl;
    std::string Description;
    std::string Summary;
    std::string ReleaseNotes;
    std::string Copyright;
    std::string Tags;
    std::string PackageSourceUrl;
    std::string DocsUrl;
    std::string BugTrackerUrl;
    // Each range in its normal form; empty: any version.
    std::vector<project::Dependency> Dependencies;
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

// Metadata from the build description: the version and the dependencies'
// ranges in their normal forms (as written when they are none: the plan has
// refused such a description), the tags "admin" unless the description names its own, and an
// empty description made up from the name, version, identifier and developer.
PackageMetadata nuspecMetadata(const project::BuildInfo& bi);

// One metadata element with text: its name, its text, and the key of the build
// description it comes from (empty for what the description does not name).
struct MetadataElement {
    std::string_view name;
    std::string_view text;
    std::string_view key;
};

// The metadata elements with text, in the order NuGet writes them into a
// package, the elements only Chocolatey knows after them: the one list of what
// the manifest states. The dependencies follow them in both manifests.
std::vector<MetadataElement> metadataElements(const PackageMetadata& m);

// The NuGet client replaces $name$ in a manifest it packs with a property's
// value, or with nothing: a package would not state what the project says.
// Refuses a metadata value, dependency or payload path holding such a token,
// naming -nupkg-builtin, which packs them as written.
Result<void> checkClientTokens(const project::BuildPlan& plan);

// The NuGet client refuses a manifest with an element its schema does not
// know, and Chocolatey's own links (packageSourceUrl, docsUrl, bugTrackerUrl)
// are such elements: a description naming them is refused on its path, naming
// -nupkg-builtin, which packs them.
Result<void> checkClientElements(const project::BuildPlan& plan);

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
