#include "driver/driver.h"

#include <chrono>
#include <cstdlib>
#include <string>
#include <utility>

#include "archive/zip_records.h"
#include "chocolatey/install_script.h"
#include "chocolatey/lifecycle_script.h"
#include "driver/cli.h"
#include "intune/app_definition.h"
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
#include "platform/process.h"
#include "project/build_plan.h"
#include "project/layout.h"
#include "project/scaffold.h"
#include "signing/certificate_file.h"
#include "signing/sign_scripts.h"
#include "util/json.h"
#include "util/paths.h"
#include "veskalpkg_version.h"

namespace veskalpkg::driver {

namespace {

using logging::logger;
using project::BuildPlan;

void setupLogging(bool verbose) { logger = logging::Logger::New(verbose); }

// An interrupt ends the run at the next long loop that notices it, or here,
// between steps: a run that was interrupted never reports success.
Result<void> stopIfInterrupted() {
    if (platform::interruptRequested()) return Error("Interrupted");
    return {};
}

// A step's failure as the build reports it: what the step was doing, then why.
template <class T>
Result<T> step(std::string_view failure, Result<T> result) {
    return std::move(result).wrapError(std::string(failure));
}

Result<std::string> scaffold(const std::string& createPath) {
    const std::string path = project::NormalizePath(createPath);
    logger.Printf("Creating new project at: " + path);
    TRY(step("Error creating new project", project::createNewProject(path)));
    TRY(stopIfInterrupted());
    logger.Success("New project created successfully!");
    logger.Printf(
        "Next:\n"
        "  1. edit " +
        joinPath({path, project::kBuildInfoFile}) +
        ": the product's name, version, developer and identifier\n"
        "  2. put the installer (.exe or .msi) into " +
        joinPath({path, project::kPayloadDir}) +
        ", or the files to copy, with install_location set to where they go\n"
        "  3. build: veskalpkg " +
        path);
    JsonWriter json;
    return json.beginObject().key("project").value(path).endObject().text();
}

// What the build has written into the project, removed again when it fails:
// tools, the manifest, and what the run put into build (emptied when it started)
// that is not a finished package: a package that was packed, checked and signed
// stays when only its wrapping fails. A failure in a check, before anything was
// written, leaves the project exactly as it was.
class WrittenFiles {
  public:
    explicit WrittenFiles(const BuildPlan& plan) : plan_(plan) {}
    WrittenFiles(const WrittenFiles&) = delete;
    WrittenFiles& operator=(const WrittenFiles&) = delete;
    ~WrittenFiles() {
        if (done_) return;
        if (tools_) (void)platform::removeTree(plan_.paths.tools);
        if (manifest_) (void)platform::removeFile(plan_.paths.manifest);
        if (build_ && !packaged_) (void)platform::removeContents(plan_.paths.build);
        if (packaged_) {
            for (const std::string* output :
                 {&plan_.paths.intunewin, &plan_.paths.detection, &plan_.paths.intuneApp}) {
                if (platform::entryAt(*output)) (void)platform::removeFile(*output);
            }
        }
    }

    void buildEmptied() { build_ = true; }
    void toolsWritten() { tools_ = true; }
    void toolsRemoved() { tools_ = false; }
    void manifestWritten() { manifest_ = true; }
    void packageFinished() { packaged_ = true; }
    // The build succeeded: what it wrote stays.
    void keep() { done_ = true; }

  private:
    const BuildPlan& plan_;
    bool build_ = false;
    bool tools_ = false;
    bool manifest_ = false;
    bool packaged_ = false;
    bool done_ = false;
};

// What the checks beyond the plan found: the wrapping tool, the moment a
// reproducible build stamps every entry with, and who signs.
struct Surroundings {
    std::string wrapperTool;
    std::optional<std::int64_t> sourceDateEpoch;
    std::optional<signing::ScriptSigner> scriptSigner;
    std::optional<nuget::PackageSigner> packageSigner;

    const signing::ScriptSigner* signer() const { return scriptSigner ? &*scriptSigner : nullptr; }
};

std::int64_t secondsNow() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The checks of what the build needs around the project, before anything is
// written: each program the plan asks for is found (the NuGet client probed),
// and SOURCE_DATE_EPOCH is a time.
Result<Surroundings> checkSurroundings(const BuildPlan& plan) {
    Surroundings found;
    if (plan.packer == project::Packer::nugetClient) {
        TRY(step("Error generating .nuspec", nuget::checkClientTokens(plan)));
        TRY(step("Error generating .nuspec", nuget::checkClientElements(plan)));
        TRY(nuget::checkNuGet());
    }
    if (!plan.certificateFile.empty()) {
        TRY(step("Error signing PowerShell scripts",
                 signing::checkCertificateFile(plan.certificateFile, secondsNow())));
    }
    if (plan.signsPackage()) {
        TRY_ASSIGN(found.packageSigner, step("Failed to sign package " + plan.paths.package,
                                             nuget::findPackageSigner(plan)));
    }
    if (plan.signsScripts()) {
        TRY_ASSIGN(found.scriptSigner,
                   step("Error signing PowerShell scripts", signing::findScriptSigner(plan)));
    }
    TRY_ASSIGN(found.wrapperTool,
               step("Failed to build .intunewin", intune::findWrapperTool(plan)));
    if (plan.packer == project::Packer::builtin) {
        TRY_ASSIGN(found.sourceDateEpoch,
                   step("Error creating package",
                        nuget::parseSourceDateEpoch(platform::getEnv("SOURCE_DATE_EPOCH"))));
    }
    return found;
}

// Has the NuGet client pack the manifest into build and gives the package its
// final name.
Result<void> packWithClient(const BuildPlan& plan, WrittenFiles& written) {
    TRY(step("Error generating .nuspec", nuget::generateNuspec(plan)));
    written.manifestWritten();
    logger.Success(".nuspec generated at: " + plan.paths.manifest);
    TRY(step("Error creating package", nuget::packNuspec(plan.paths.manifest, plan.paths.build)));
    TRY(step("Failed to rename package",
             nuget::renamePackage(plan.paths.build, plan.description.Product.Identifier,
                                  plan.paths.package)));
    return {};
}

// Packs the package into build under its final name (with the NuGet client, or
// the built-in writer when asked), checks that it holds what the plan lists,
// and signs it when a certificate (not a thumbprint alone) is named. Returns
// the package's size and CRC-32 when the built-in writer wrote it as it is now.
Result<std::optional<archive::FileCrc>> packageProject(const BuildPlan& plan,
                                                       const Surroundings& found,
                                                       WrittenFiles& written) {
    const std::string& package = plan.paths.package;
    std::optional<archive::FileCrc> packed;
    if (plan.packer == project::Packer::builtin) {
        TRY_ASSIGN(packed, step("Error creating package",
                                nuget::writePackage(plan, found.sourceDateEpoch)));
    } else {
        TRY(packWithClient(plan, written));
    }
    // When the client produced nothing under the identifier, the expected name may
    // not exist either: that is a failed build, not a success without a package.
    if (!platform::exists(package)) return Error("Package not found: " + package);
    TRY(step("Error checking package " + package,
             nuget::checkPackageEntries(package, nuget::plannedEntries(plan))));

    if (found.packageSigner) {
        TRY(step("Failed to sign package " + package,
                 nuget::signPackage(*found.packageSigner, package)));
        packed.reset();  // the signature changed it
    } else {
        logger.Printf("No signing certificate provided. Skipping signing.");
    }
    return packed;
}

// What a run built, for the programs that run it (-json): the project, the
// package's id and version, the install mode, every file written and, when
// wrapped, the Intune app's settings.
std::string summaryJson(const BuildPlan& plan) {
    JsonWriter json;
    json.beginObject()
        .key("project")
        .value(plan.paths.projectDir)
        .key("id")
        .value(plan.description.Product.Identifier)
        .key("version")
        .value(plan.version.normalForm())
        .key("mode")
        .value(plan.mode == project::InstallMode::installer ? "installer"
               : plan.mode == project::InstallMode::copy    ? "copy"
                                                            : "script-only")
        .key("files")
        .beginArray()
        .value(plan.paths.package);
    const bool wrapped = plan.wrapper != project::Wrapper::none;
    if (wrapped) {
        json.value(plan.paths.intunewin).value(plan.paths.detection).value(plan.paths.intuneApp);
    }
    json.endArray();
    if (wrapped) {
        json.key("intune")
            .beginObject()
            .key("intunewin")
            .value(plan.paths.intunewin)
            .key("detectionScript")
            .value(plan.paths.detection)
            .key("appDefinition")
            .value(plan.paths.intuneApp)
            .key("architectures")
            .value(plan.intuneArchitectures)
            .key("minimumWindows")
            .value(plan.intuneMinimumWindows)
            .endObject();
    }
    return json.endObject().text();
}

Result<std::string> build(const Options& options) {
    project::BuildRequest request;
    request.projectDir = project::NormalizePath(options.positional.front());
    request.certificateFile = options.certificateFile;
    request.packer = options.nupkgBuiltin ? project::Packer::builtin : project::Packer::nugetClient;
    request.jobs = options.jobs;
    request.wrapper = options.intunewinBuiltin ? project::Wrapper::builtin
                      : options.intunewin      ? project::Wrapper::intuneWinAppUtil
                                               : project::Wrapper::none;
    logger.Printf("Using project directory: " + request.projectDir);

    // Every check, before anything is written.
    auto planned = project::makeBuildPlan(request);
    if (!planned) return planned.error();
    const BuildPlan& plan = *planned;
    for (const std::string& warning : plan.warnings) logger.Warning(warning);
    Surroundings found;
    TRY_ASSIGN(found, checkSurroundings(plan));
    logger.Success("Project structure verified. Proceeding with package creation...");
    for (const std::string& line : project::describePlan(plan)) logger.Printf(line);
    TRY(stopIfInterrupted());

    // From here on the project changes; a failure removes what the run wrote.
    WrittenFiles written(plan);
    TRY(step("Error cleaning build directory",
             project::cleanBuildDirectory(plan.paths.projectDir)));
    written.buildEmptied();
    logger.Success("Build directory cleaned successfully.");
    TRY(step("Error creating directories", project::createProjectDirectory(plan.paths.projectDir)));
    written.toolsWritten();
    logger.Success("Directories created successfully.");

    TRY(step("Error generating hooks", chocolatey::writeHooks(plan)));
    if (found.scriptSigner) {
        TRY(step("Error signing PowerShell scripts",
                 signing::signPlannedScripts(*found.scriptSigner, plan)));
    }
    // The lifecycle scripts are packed as they now are, signed when the build signs.
    TRY(step("Error including lifecycle scripts", chocolatey::packLifecycleScripts(plan)));
    TRY(stopIfInterrupted());

    std::optional<archive::FileCrc> packed;
    TRY_ASSIGN(packed, packageProject(plan, found, written));
    written.packageFinished();
    TRY(stopIfInterrupted());

    if (auto r = platform::removeTree(plan.paths.tools); !r) {
        logger.Warning("Warning: Failed to remove tools directory: " + r.error().message());
    } else {
        written.toolsRemoved();
        logger.Success("Tools directory removed successfully.");
    }
    logger.Success("Package created successfully: " + plan.paths.package);
    TRY(stopIfInterrupted());

    if (plan.wrapper != project::Wrapper::none) {
        logger.Printf("User requested .intunewin generation. Wrapping .nupkg into .intunewin ...");
        TRY(step("Failed to build .intunewin",
                 intune::buildIntuneWin(plan, found.wrapperTool, found.signer(), packed)));
        TRY(step("Failed to build .intunewin", intune::writeDetectionScript(plan, found.signer())));
        TRY(step("Failed to build .intunewin", intune::writeAppDefinition(plan)));
        for (const std::string& line : intune::intuneAppSettings(plan)) logger.Printf(line);
    }

    TRY(stopIfInterrupted());
    written.keep();
    logger.Success("Done.");
    (void)platform::removeFile(plan.paths.manifest);
    return summaryJson(plan);
}

// Ends the run: the process ends here with a failure, the one place that does.
// With -json the run's summary, or its error, goes to standard output.
int finish(const Result<std::string>& outcome, const Options& options) {
    if (options.json) {
        std::string result;
        if (outcome) {
            result = *outcome;
        } else {
            JsonWriter error;
            result = error.beginObject()
                         .key("error")
                         .value(outcome.error().message())
                         .endObject()
                         .text();
        }
        (void)platform::writeStreamChecked(platform::Stream::result, result);
    }
    if (!outcome) logger.Fatal(outcome.error().message());
    // An interrupt that came during the last moment still shows in the status.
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
        const Result<void> written = platform::writeStreamChecked(
            platform::Stream::out, "veskalpkg " VESKALPKG_VERSION "\n");
        if (written) return 0;
        platform::writeStream(platform::Stream::err,
                              "veskalpkg: " + written.error().message() + "\n");
        return 1;
    }
    platform::watchInterrupts();
    // Standard output is for the result alone: every message, and whatever the
    // programs started print, goes to standard error.
    if (parsed.options.json) platform::setStandardOutputAside();
    setupLogging(parsed.options.verbose);
    if (!parsed.options.create.empty()) {
        return finish(scaffold(parsed.options.create), parsed.options);
    }
    return finish(build(parsed.options), parsed.options);
}

}  // namespace veskalpkg::driver
