#include "driver/driver.h"

#include <cstdlib>

#include "chocolatey/before_modify.h"
#include "chocolatey/install_script.h"
#include "driver/cli.h"
#include "intune/intunewin.h"
#include "logging/logging.h"
#include "nuget/manifest.h"
#include "nuget/nuget.h"
#include "platform/console.h"
#include "platform/fs.h"
#include "project/buildinfo.h"
#include "project/layout.h"
#include "project/scaffold.h"
#include "signing/sign_scripts.h"
#include "util/paths.h"

namespace veskalpkg::driver {

namespace {

using logging::logger;

void setupLogging(bool verbose) { logger = logging::Logger::New(verbose); }

int scaffold(const std::string& createPath) {
    const std::string path = project::NormalizePath(createPath);
    logger.Printf("Creating new project at: " + path);
    if (auto r = project::createNewProject(path); !r) {
        logger.Fatal("Error creating new project: " + r.error().message());
    }
    logger.Success("New project created successfully!");
    return 0;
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

    if (auto r = project::verifyProjectStructure(projectDir); !r) {
        logger.Fatal("Error verifying project structure: " + r.error().message());
    }
    logger.Success("Project structure verified. Proceeding with package creation...");

    if (auto r = project::cleanBuildDirectory(projectDir); !r) {
        logger.Fatal("Error cleaning build directory: " + r.error().message());
    }
    logger.Success("Build directory cleaned successfully.");

    const auto buildInfo = project::readBuildInfo(projectDir);
    if (!buildInfo) logger.Fatal("Error reading build-info.yaml: " + buildInfo.error().message());
    const project::BuildInfo& bi = *buildInfo;

    const std::string payloadPath = joinPath({projectDir, project::kPayloadDir});
    const auto hasPayload = project::payloadDirectoryHasFiles(payloadPath);
    if (!hasPayload) logger.Fatal("Error checking payload folder: " + hasPayload.error().message());
    const bool hasPayloadFiles = *hasPayload;
    const bool installerPkg = project::isInstallerPackage(bi, hasPayloadFiles);

    if (auto v = project::parseVersion(bi.Product.Version); !v) {
        logger.Fatal("Error parsing version: " + v.error().message());
    }

    if (auto r = project::createProjectDirectory(projectDir); !r) {
        logger.Fatal("Error creating directories: " + r.error().message());
    }
    logger.Success("Directories created successfully.");

    if (auto r = chocolatey::includePreinstallScripts(projectDir); !r) {
        logger.Fatal("Error including preinstall scripts: " + r.error().message());
    }
    if (auto r = chocolatey::createChocolateyInstallScript(bi, projectDir, installerPkg,
                                                           hasPayloadFiles);
        !r) {
        logger.Fatal("Error generating chocolateyInstall.ps1: " + r.error().message());
    }

    if (!bi.SigningCertificate.empty() || !bi.SigningThumbprint.empty()) {
        if (auto r = signing::signPowerShellScripts(projectDir, bi.SigningCertificate,
                                                    bi.SigningThumbprint);
            !r) {
            logger.Fatal("Error signing PowerShell scripts: " + r.error().message());
        }
    }

    const auto nuspec = nuget::generateNuspec(bi, projectDir);
    if (!nuspec) logger.Fatal("Error generating .nuspec: " + nuspec.error().message());
    const std::string& nuspecPath = *nuspec;
    logger.Success(".nuspec generated at: " + nuspecPath);

    nuget::checkNuGet();

    const std::string buildDir = joinPath({projectDir, project::kBuildDir});
    if (auto r = nuget::packNuspec(nuspecPath, buildDir); !r) {
        logger.Fatal("Error creating package: " + r.error().message());
    }

    const std::string builtPkgName = bi.Product.Name + "-" + bi.Product.Version + ".nupkg";
    const std::string builtPkgPath = joinPath({buildDir, builtPkgName});
    const auto renamed = nuget::renamePackage(buildDir, bi.Product.Identifier, builtPkgPath);
    if (!renamed) logger.Fatal("Failed to rename package: " + renamed.error().message());
    const std::string& finalPkgPath = *renamed;
    // When the client produced nothing under the identifier, the expected name may
    // not exist either: that is a failed build, not a success without a package.
    if (!platform::exists(finalPkgPath)) logger.Fatal("Package not found: " + finalPkgPath);

    if (!bi.SigningCertificate.empty()) {
        if (auto r = nuget::signPackage(finalPkgPath, bi.SigningCertificate); !r) {
            logger.Fatal("Failed to sign package " + finalPkgPath + ": " + r.error().message());
        }
    } else {
        logger.Printf("No signing certificate provided. Skipping signing.");
    }

    const std::string toolsDir = joinPath({projectDir, project::kToolsDir});
    if (auto r = platform::removeTree(toolsDir); !r) {
        logger.Warning("Warning: Failed to remove tools directory: " + r.error().message());
    } else {
        logger.Success("Tools directory removed successfully.");
    }

    logger.Success("Package created successfully: " + finalPkgPath);

    if (options.intunewin || options.intunewinBuiltin) {
        logger.Printf("User requested .intunewin generation. Wrapping .nupkg into .intunewin ...");
        const intune::Wrapper wrapper =
            options.intunewinBuiltin ? intune::Wrapper::builtin : intune::Wrapper::intuneWinAppUtil;
        if (auto r = intune::buildIntuneWin(finalPkgPath, wrapper); !r) {
            logger.Fatal("Failed to build .intunewin: " + r.error().message());
        }
    }

    logger.Success("Done.");
    (void)platform::removeFile(nuspecPath);
    return 0;
}

}  // namespace

int veskalpkgMain(const std::vector<std::string>& argv) {
    const std::string programName = argv.empty() ? "veskalpkg" : argv.front();
    const std::vector<std::string> args(argv.empty() ? argv.end() : argv.begin() + 1, argv.end());
    const ParsedCommandLine parsed = parseCommandLine(args);
    switch (parsed.outcome) {
        case ParsedCommandLine::Outcome::help:
            platform::writeStream(platform::Stream::err, usageText(programName));
            return 0;
        case ParsedCommandLine::Outcome::malformed:
            platform::writeStream(platform::Stream::err,
                                  parsed.error + "\n" + usageText(programName));
            return 2;
        case ParsedCommandLine::Outcome::run: break;
    }
    setupLogging(parsed.options.verbose);
    if (!parsed.options.create.empty()) return scaffold(parsed.options.create);
    return build(programName, parsed.options);
}

}  // namespace veskalpkg::driver
