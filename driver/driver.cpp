#include "driver/driver.h"

#include <cstdlib>
#include <string>
#include <utility>

#include "chocolatey/before_modify.h"
#include "chocolatey/install_script.h"
#include "chocolatey/lifecycle_script.h"
#include "chocolatey/payload.h"
#include "driver/cli.h"
#include "intune/detection.h"
#include "intune/intunewin.h"
#include "logging/logging.h"
#include "nuget/manifest.h"
#include "nuget/nuget.h"
#include "nuget/package_check.h"
#include "nuget/package_writer.h"
#include "platform/console.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/interrupt.h"
#include "powershell/script_file.h"
#include "project/buildinfo.h"
#include "project/layout.h"
#include "project/project_files.h"
#include "project/scaffold.h"
#include "signing/sign_scripts.h"
#include "util/paths.h"
#include "veskalpkg_version.h"

namespace veskalpkg::driver {

namespace {

using logging::logger;

void setupLogging(bool verbose) { logger = logging::Logger::New(verbose); }

// An interrupt ends the run at the next long loop that notices it, or here,
// between steps: a run that was interrupted never reports success.
void stopIfInterrupted() {
    if (platform::interruptRequested()) logger.Fatal("Interrupted");
}

int scaffold(const std::string& createPath) {
    const std::string path = project::NormalizePath(createPath);
    logger.Printf("Creating new project at: " + path);
    if (auto r = project::createNewProject(path); !r) {
        logger.Fatal("Error creating new project: " + r.error().message());
    }
    stopIfInterrupted();
    logger.Success("New project created successfully!");
    return 0;
}

// What the first steps learn about the project; every later step only reads it.
struct PreparedProject {
    std::string projectDir;
    project::BuildInfo buildInfo;
    bool hasPayloadFiles = false;
    bool installerPkg = false;
};

// The manifest and the finished package, handed from packing to the last steps.
struct BuiltPackage {
    std::string nuspecPath;
    std::string finalPkgPath;
};

// Checks the project, empties build, reads the build description, decides the
// install mode, validates the version and creates the project's folders.
PreparedProject prepareProject(const std::string& projectDir) {
    if (auto r = project::verifyProjectStructure(projectDir); !r) {
        logger.Fatal("Error verifying project structure: " + r.error().message());
    }
    // Before anything is written: the project may come from someone else (a pull
    // request on a build agent), and what it reaches must lie inside it. The same
    // walk gathers what the payload check below needs once the mode is known.
    chocolatey::PayloadScan payloadScan;
    const auto scanPayload = [&](const std::string& path, const platform::DirEntry& entry) {
        payloadScan.visit(path, entry);
    };
    if (auto r = project::checkProjectFiles(projectDir, scanPayload); !r) {
        logger.Fatal("Error verifying project structure: " + r.error().message());
    }
    logger.Success("Project structure verified. Proceeding with package creation...");

    if (auto r = project::cleanBuildDirectory(projectDir); !r) {
        logger.Fatal("Error cleaning build directory: " + r.error().message());
    }
    logger.Success("Build directory cleaned successfully.");

    auto buildInfo = project::readBuildInfo(projectDir);
    if (!buildInfo) logger.Fatal("Error reading build-info.yaml: " + buildInfo.error().message());

    const std::string payloadPath = joinPath({projectDir, project::kPayloadDir});
    const auto hasPayload = project::payloadDirectoryHasFiles(payloadPath);
    if (!hasPayload) logger.Fatal("Error checking payload folder: " + hasPayload.error().message());

    const bool installerPkg = project::isInstallerPackage(*buildInfo, *hasPayload);
    if (*hasPayload) {
        if (auto r = payloadScan.check(installerPkg); !r) {
            logger.Fatal("Error checking payload folder: " + r.error().message());
        }
    }
    PreparedProject prepared{projectDir, std::move(*buildInfo), *hasPayload, installerPkg};

    if (auto v = project::parseVersion(prepared.buildInfo.Product.Version); !v) {
        logger.Fatal("Error parsing version: " + v.error().message());
    }

    if (auto r = project::createProjectDirectory(projectDir); !r) {
        logger.Fatal("Error creating directories: " + r.error().message());
    }
    logger.Success("Directories created successfully.");
    return prepared;
}

// Writes the before-modify and install hooks into tools, signs every script of
// the project when a certificate or a thumbprint is named, then packs the
// lifecycle scripts beside the hooks, signed as they now are.
void generateScripts(const PreparedProject& p) {
    const project::BuildInfo& bi = p.buildInfo;
    const auto scripts = chocolatey::checkLifecycleScripts(p.projectDir);
    if (!scripts) logger.Fatal("Error including lifecycle scripts: " + scripts.error().message());
    const powershell::LineEnds lineEnds = powershell::lineEndsFor(project::scriptCertificate(bi).named());
    if (auto r = chocolatey::includePreinstallScripts(p.projectDir, scripts->preinstall, lineEnds);
        !r) {
        logger.Fatal("Error including preinstall scripts: " + r.error().message());
    }
    if (auto r = chocolatey::createChocolateyInstallScript(bi, p.projectDir, p.installerPkg,
                                                           p.hasPayloadFiles, scripts->postinstall);
        !r) {
        logger.Fatal("Error generating chocolateyInstall.ps1: " + r.error().message());
    }
    if (auto r = chocolatey::createChocolateyUninstallScript(bi, p.projectDir, p.installerPkg,
                                                             p.hasPayloadFiles);
        !r) {
        logger.Fatal("Error generating chocolateyUninstall.ps1: " + r.error().message());
    }

    if (project::scriptCertificate(bi).named()) {
        if (auto r = signing::signPowerShellScripts(p.projectDir, bi.SigningCertificate,
                                                    bi.SigningThumbprint);
            !r) {
            logger.Fatal("Error signing PowerShell scripts: " + r.error().message());
        }
    }
    if (auto r = chocolatey::packLifecycleScripts(p.projectDir, *scripts); !r) {
        logger.Fatal("Error including lifecycle scripts: " + r.error().message());
    }
}

// Has the NuGet client pack the manifest into build and gives the package its
// final name; returns that path.
std::string packWithClient(const PreparedProject& p, const std::string& nuspecPath,
                           const std::string& buildDir, const std::string& builtPkgPath) {
    nuget::checkNuGet();
    if (auto r = nuget::packNuspec(nuspecPath, buildDir); !r) {
        logger.Fatal("Error creating package: " + r.error().message());
    }
    const auto renamed =
        nuget::renamePackage(buildDir, p.buildInfo.Product.Identifier, builtPkgPath);
    if (!renamed) logger.Fatal("Failed to rename package: " + renamed.error().message());
    return *renamed;
}

// Writes the package with the packager's own writer, under its final name.
std::string packBuiltin(const PreparedProject& p, const std::string& builtPkgPath) {
    // Reproducible builds name the moment every entry is stamped with.
    const auto epoch = nuget::parseSourceDateEpoch(platform::getEnv("SOURCE_DATE_EPOCH"));
    if (!epoch) logger.Fatal("Error creating package: " + epoch.error().message());
    if (auto r = nuget::writePackage(p.buildInfo, p.projectDir, builtPkgPath, *epoch); !r) {
        logger.Fatal("Error creating package: " + r.error().message());
    }
    return builtPkgPath;
}

// Writes the manifest, packs the package into build under its final name (with
// the NuGet client, or the built-in writer when asked) and signs it when a
// certificate (not a thumbprint alone) is named.
BuiltPackage packageProject(const PreparedProject& p, const Options& options) {
    const project::BuildInfo& bi = p.buildInfo;
    const auto nuspec = nuget::generateNuspec(bi, p.projectDir);
    if (!nuspec) logger.Fatal("Error generating .nuspec: " + nuspec.error().message());
    const std::string& nuspecPath = *nuspec;
    logger.Success(".nuspec generated at: " + nuspecPath);

    const std::string buildDir = joinPath({p.projectDir, project::kBuildDir});
    const std::string builtPkgName = bi.Product.Name + "-" + bi.Product.Version + ".nupkg";
    const std::string builtPkgPath = joinPath({buildDir, builtPkgName});
    const std::string finalPkgPath = options.nupkgBuiltin
                                         ? packBuiltin(p, builtPkgPath)
                                         : packWithClient(p, nuspecPath, buildDir, builtPkgPath);
    // When the client produced nothing under the identifier, the expected name may
    // not exist either: that is a failed build, not a success without a package.
    if (!platform::exists(finalPkgPath)) logger.Fatal("Package not found: " + finalPkgPath);
    if (auto r = nuget::checkPackageEntries(finalPkgPath, nuget::manifestTargets(nuspecPath)); !r) {
        logger.Fatal("Error checking package " + finalPkgPath + ": " + r.error().message());
    }

    if (!bi.SigningCertificate.empty()) {
        if (auto r = nuget::signPackage(finalPkgPath, bi.SigningCertificate); !r) {
            logger.Fatal("Failed to sign package " + finalPkgPath + ": " + r.error().message());
        }
    } else {
        logger.Printf("No signing certificate provided. Skipping signing.");
    }
    return {nuspecPath, finalPkgPath};
}

// Removes tools, wraps the package into an .intunewin when asked and removes the
// manifest last.
void finish(const PreparedProject& p, const BuiltPackage& package, const Options& options) {
    const std::string toolsDir = joinPath({p.projectDir, project::kToolsDir});
    if (auto r = platform::removeTree(toolsDir); !r) {
        logger.Warning("Warning: Failed to remove tools directory: " + r.error().message());
    } else {
        logger.Success("Tools directory removed successfully.");
    }

    logger.Success("Package created successfully: " + package.finalPkgPath);
    stopIfInterrupted();

    if (options.intunewin || options.intunewinBuiltin) {
        logger.Printf("User requested .intunewin generation. Wrapping .nupkg into .intunewin ...");
        const intune::Wrapper wrapper =
            options.intunewinBuiltin ? intune::Wrapper::builtin : intune::Wrapper::intuneWinAppUtil;
        if (auto r = intune::buildIntuneWin(package.finalPkgPath, wrapper,
                                            project::scriptCertificate(p.buildInfo));
            !r) {
            logger.Fatal("Failed to build .intunewin: " + r.error().message());
        }
        const auto detection = intune::writeDetectionScript(package.finalPkgPath, p.buildInfo);
        if (!detection) logger.Fatal("Failed to build .intunewin: " + detection.error().message());
        for (const std::string& line : intune::intuneAppSettings(*detection)) logger.Printf(line);
    }

    stopIfInterrupted();
    logger.Success("Done.");
    (void)platform::removeFile(package.nuspecPath);
}

int build(const std::string& programName, const Options& options) {
    if (options.positional.empty()) {
        logger.Fatal("Usage: " + programName +
                     " [options] <project_directory>\n"
                     "  -intunewin    optional flag to build a .intunewin from the .nupkg\n"
                     "  -create PATH  create a new project structure at PATH");
    }
    const std::string projectDir = project::NormalizePath(options.positional.front());
    logger.Printf("Using project directory: " + projectDir);

    const PreparedProject prepared = prepareProject(projectDir);
    stopIfInterrupted();
    generateScripts(prepared);
    stopIfInterrupted();
    const BuiltPackage package = packageProject(prepared, options);
    stopIfInterrupted();
    finish(prepared, package, options);
    // The manifest was removed after "Done."; an interrupt that came during that
    // last moment still shows in the status.
    return platform::interruptedExitStatus().value_or(0);
}

}  // namespace

int veskalpkgMain(const std::vector<std::string>& argv) {
    const std::string programName = argv.empty() ? "veskalpkg" : argv.front();
    const std::vector<std::string> args(argv.empty() ? argv.end() : argv.begin() + 1, argv.end());
    const ParsedCommandLine parsed = parseCommandLine(args);
    switch (parsed.outcome) {
        case ParsedCommandLine::Outcome::help:
            // Nowhere left to say it, but the status tells that the text was lost.
            return platform::writeStreamChecked(platform::Stream::err, usageText(programName)) ? 0
                                                                                                 : 1;
        case ParsedCommandLine::Outcome::malformed:
            platform::writeStream(platform::Stream::err,
                                  parsed.error + "\n" + usageText(programName));
            return 2;
        case ParsedCommandLine::Outcome::run: break;
    }
    // Plain and uncoloured on standard output, outside the logger, so that scripts
    // and inventory tools can read it; nothing else runs.
    if (parsed.options.version) {
        const Result<void> written =
            platform::writeStreamChecked(platform::Stream::out, "veskalpkg " VESKALPKG_VERSION "\n");
        if (written) return 0;
        platform::writeStream(platform::Stream::err, "veskalpkg: " + written.error().message() + "\n");
        return 1;
    }
    platform::watchInterrupts();
    setupLogging(parsed.options.verbose);
    if (!parsed.options.create.empty()) return scaffold(parsed.options.create);
    return build(programName, parsed.options);
}

}  // namespace veskalpkg::driver
