#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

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

// The manifest text: no declaration, two spaces of indentation per level, no line
// feed after the final end tag, file elements never self-closing.
std::string encodeNuspec(const Package& package);

// Text and attribute values as the manifest writes them: the five markup
// characters, tab, line feed and carriage return as references, and U+FFFD for
// every character XML cannot carry and every byte that is not valid UTF-8.
std::string xmlEscape(std::string_view text);

// One file the package holds.
struct PackageFile {
    const std::string& sourcePath;  // where the file is
    // The project-relative path the manifest lists as the file's src and target:
    // payload entries with forward slashes, the hooks with the platform's
    // separator.
    std::string_view listedPath;
    bool isPlainFile;  // by the rules of platform::DirEntry
    bool isLink;       // a link, listed as an entry of its own and not followed
    // Written by this build from the project's inputs (the hooks and the
    // lifecycle scripts' copies), so that its own time says nothing about them.
    bool generated;
};

// The one list of what goes into a package, for the manifest and for the
// built-in package writer alike: every payload entry that is not a directory, in
// tree-walk order, the install hook, the before-modify hook when there are
// pre-install scripts, the uninstall hook when the build wrote one, and the pre-
// and post-install scripts packed beside the hooks. The payload is walked once, each file handed to `visit`
// as it is met; the first error `visit` returns ends the walk and is returned.
Result<void> forEachPackageFile(const std::string& projectDir,
                                const std::function<Result<void>(const PackageFile&)>& visit);

// Writes <Name>.nuspec into the project directory and returns its path, listing
// the files of forEachPackageFile. The list goes to the file while the payload is
// walked, so memory does not grow with it; a walk error or a failure to list the
// scripts leaves no manifest behind.
Result<std::string> generateNuspec(const project::BuildInfo& bi, const std::string& projectDir);

}  // namespace veskalpkg::nuget
