#pragma once

// The build plan: everything a build decides, made once, before anything is
// written, from one read of build-info.yaml and one walk each of payload and
// scripts. Every later step (the hooks, signing, the manifest, packing, the
// check of the packed entries, the wrap) reads its inputs from here: no step
// lists a folder, tests for a file or parses a file back to learn what an
// earlier step decided, and a project the build cannot finish is refused while
// it is still exactly as it was.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "project/buildinfo.h"
#include "project/file_list.h"
#include "project/project_files.h"
#include "project/version.h"
#include "util/error.h"

namespace veskalpkg::project {

// What the install hook does with the payload.
enum class InstallMode {
    scriptOnly,  // the payload has no files: the hook only reports
    installer,   // run the payload's installer silently
    copy,        // copy the payload to the install location
};

// Who writes the package, and who wraps it for Intune.
enum class Packer { nugetClient, builtin };
enum class Wrapper { none, intuneWinAppUtil, builtin };

// What the command line asks of a build.
struct BuildRequest {
    std::string projectDir;       // as given, after NormalizePath
    std::string certificateFile;  // -certificate-file, as given
    Packer packer = Packer::nugetClient;
    Wrapper wrapper = Wrapper::none;
    size_t jobs = 0;  // threads that compress (-jobs); 0: one per core
};

// Every path a build reads or writes, each derived from the project directory
// by the one path-join rule.
struct BuildPaths {
    std::string projectDir;  // as given, after NormalizePath: what messages show
    std::string payload;
    std::string scripts;
    std::string buildInfo;
    std::string build;
    std::string tools;
    std::string manifest;   // <Name>.nuspec, for the NuGet client
    // <Name>-<Version>, which every output is named after: the version in its
    // normal form, as the manifest states it and Chocolatey shows it.
    std::string baseName;
    std::string package;    // build/<Name>-<Version>.nupkg
    std::string intunewin;  // build/<Name>-<Version>.intunewin
    std::string detection;  // build/<Name>-<Version>.detect.ps1
    std::string intuneApp;  // build/<Name>-<Version>.intune.json, the app for Microsoft Graph

    // A file in tools, or one of scripts, by its bare name.
    std::string inTools(std::string_view name) const;
    std::string inScripts(std::string_view name) const;
    // Where the payload file of `relative` (forward slashes) lies.
    std::string payloadSource(std::string_view relative) const;
};

// The installer the hook runs, in installer mode.
struct Installer {
    std::string relative;  // below payload, forward slashes: "sub/setup.msi"
    bool isMsi = false;
    std::string silentArgs;  // the project's own, or empty for the installer's default
};

// The project's pre- and post-install scripts by bare file name, each list in
// the order its hook runs them.
struct LifecycleScripts {
    std::vector<std::string> preinstall;
    std::vector<std::string> postinstall;
};

// One file a package holds: a payload entry, or one of the files the build
// writes into tools.
struct PackageFile {
    // The project-relative path the manifest lists as the file's src and
    // target: payload entries with forward slashes, the files in tools with the
    // platform's separator.
    std::string_view listedPath;
    bool isPlainFile;  // by the rules of platform::DirEntry
    bool isLink;       // a link, listed as an entry of its own and not followed
    // Written by this build from the project's inputs (the hooks and the
    // lifecycle scripts' copies), so that its own time says nothing about them.
    bool generated;

    // Where the file is. Made when asked for: most readers of the list need
    // only the names.
    std::string sourcePath() const {
        return generated ? paths->inTools(name) : paths->payloadSource(name);
    }

    // Opens the file for reading, judged again as the check judged it: a payload
    // entry that was a plain file must still be one, a link must still lead
    // where links may; the build's own files are opened as plain files.
    Result<platform::InputFile> open() const {
        return areas->openChecked(sourcePath(), !generated && isLink);
    }

    const BuildPaths* paths;
    const ProjectAreas* areas;
    std::string_view name;  // below payload (forward slashes), or in tools
};

struct BuildPlan {
    BuildPaths paths;
    BuildInfo description;  // read once and checked
    PackageVersion version;
    InstallMode mode = InstallMode::scriptOnly;
    std::optional<Installer> installer;  // installer mode only
    std::string copyTarget;              // copy mode: the install location, normalised
    LifecycleScripts scripts;
    // What the build writes into tools, in the order the package lists it: the
    // install hook, the before-modify hook when there are pre-install scripts,
    // the uninstall hook in copy mode, then the lifecycle scripts' copies.
    std::vector<std::string> toolsFiles;
    PayloadFileList payloadFiles;
    // Whether a payload path holds a "$", which the NuGet client may read as a
    // token: only then need its check read the whole list again.
    bool payloadNamesHoldDollar = false;
    // Where the project's links may lead, for the writers to judge them again.
    ProjectAreas areas;
    // Scripts are signed by thumbprint or subject; the package by subject only.
    // A certificate file (-certificate-file) signs both instead, and these two
    // are then empty.
    ScriptCertificate scriptSigning;
    std::string packageCertificate;  // empty: the package is not signed
    std::string certificateFile;
    // The time-stamp server both signings are stamped by: the project's
    // timestamp_url, else the default one.
    std::string timestampUrl;
    Packer packer = Packer::nugetClient;
    Wrapper wrapper = Wrapper::none;
    // The Intune app's requirements: Microsoft Graph's architectures and the
    // oldest Windows release.
    std::string intuneArchitectures = "x64";
    std::string intuneMinimumWindows = "1607";
    size_t jobs = 0;  // threads that compress; 0: one per core
    // What a person should know before the build writes: a script that is not
    // run, one Windows PowerShell reads in its ANSI code page.
    std::vector<std::string> warnings;

    bool signsScripts() const { return !certificateFile.empty() || scriptSigning.named(); }
    bool signsPackage() const { return !certificateFile.empty() || !packageCertificate.empty(); }

    // Every file of the package in its order: the payload entries in tree-walk
    // order, then toolsFiles. The first error `visit` returns ends it.
    Result<void> forEachPackageFile(
        const std::function<Result<void>(const PackageFile&)>& visit) const;
};

// Checks the project and decides the build. Nothing is written in the project.
// Errors are the build's own fatal messages ("Error reading build-info.yaml:
// ..."), since each check names what it judged.
Result<BuildPlan> makeBuildPlan(const BuildRequest& request);

// What the build decided, a line each, for the person who runs it: the install
// mode with the installer and its arguments or the copy's target, the lifecycle
// scripts in run order, the action afterwards and the signing.
std::vector<std::string> describePlan(const BuildPlan& plan);

// Forward slashes become backslashes and a closing backslash is added unless
// there is one already. The value is taken as written, untrimmed.
std::string normalizeInstallLocation(std::string_view path);

}  // namespace veskalpkg::project
