#include "intune/intunewin.h"

#include <cstdint>
#include <vector>

#include "intune/install_ps1.h"
#include "intune/intunewin_writer.h"
#include "logging/logging.h"
#include "logging/progress.h"
#include "platform/fs.h"
#include "platform/interrupt.h"
#include "platform/process.h"
#include "powershell/script_file.h"
#include "signing/sign_scripts.h"
#include "util/paths.h"
#include "util/text.h"

namespace veskalpkg::intune {

namespace {

constexpr std::string_view kIntuneTool = "IntuneWinAppUtil.exe";

// Removes the staging folder with everything in it on every way out; a failure
// to remove it must not hide the outcome of the wrapping.
class StagingFolder {
  public:
    explicit StagingFolder(std::string path) : path_(std::move(path)) {}
    ~StagingFolder() { (void)platform::removeTree(path_); }
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;

    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

}  // namespace

Result<std::string> findWrapperTool(const project::BuildPlan& plan) {
    if (plan.wrapper != project::Wrapper::intuneWinAppUtil) return std::string();
    auto found = platform::lookPath(std::string(kIntuneTool));
    if (found) return found;
    return Error("IntuneWinAppUtil.exe not found in PATH: " + found.error().message() +
                 "; or let veskalpkg wrap the package itself, without it: -intunewin-builtin");
}

Result<void> buildIntuneWin(const project::BuildPlan& plan, const std::string& toolPath,
                            const signing::ScriptSigner* signer) {
    const std::string& nupkgPath = plan.paths.package;
    auto created = platform::createUniqueDirectory(platform::tempDirectory(), "intunewin_");
    if (!created) return Error::wrap("failed to create temp folder", created.error());
    const StagingFolder tempDir(std::move(*created));

    const std::string nupkgName = baseName(nupkgPath);
    const std::string destNupkg = joinPath({tempDir.path(), nupkgName});
    std::uint64_t packageSize = 0;
    {
        logging::Progress progress("Copying " + nupkgName);
        const auto copied =
            platform::copyFile(nupkgPath, destNupkg, [&](std::uint64_t done, std::uint64_t total) {
                packageSize = total;
                progress.update(done, total);
            });
        if (!copied) return Error::wrap("failed to copy nupkg into temp", copied.error());
    }

    const std::string installPS = joinPath({tempDir.path(), kInstallScriptName});
    const std::string uninstallPS = joinPath({tempDir.path(), kUninstallScriptName});
    const powershell::LineEnds lineEnds = powershell::lineEndsFor(signer != nullptr);
    if (auto r = platform::writeFile(installPS,
                                     powershell::scriptFileBytes(installPs1(nupkgName), lineEnds));
        !r) {
        return Error::wrap("failed to write Install.ps1", r.error());
    }
    if (auto r = platform::writeFile(
            uninstallPS, powershell::scriptFileBytes(uninstallPs1(nupkgName), lineEnds));
        !r) {
        return Error::wrap("failed to write Uninstall.ps1", r.error());
    }
    if (signer) {
        if (auto r = signing::signScripts(*signer, {installPS, uninstallPS}); !r) {
            return Error::wrap("failed to sign Install.ps1 and Uninstall.ps1", r.error());
        }
    }

    const std::string intunewinName = baseName(plan.paths.intunewin);
    const std::string outDir = dirName(nupkgPath);
    // The tool names its output after the setup file; the built-in writer does too.
    const std::string defaultIntunewin = joinPath({outDir, "Install.intunewin"});

    if (plan.wrapper == project::Wrapper::builtin) {
        logging::Progress progress("Wrapping " + nupkgName);
        // The package is read twice, measured and then encrypted; the scripts
        // are too small to count.
        std::uint64_t done = 0;
        const auto written =
            writeIntuneWin(tempDir.path(), defaultIntunewin, [&](std::uint64_t bytes) {
                done += bytes;
                progress.update(done, 2 * packageSize);
            });
        if (!written) return Error::wrap("failed to write .intunewin", written.error());
    } else {
        const std::vector<std::string> args = {"-c", tempDir.path(), "-s", baseName(installPS),
                                               "-o", outDir};
        logging::logger.Printf("Running IntuneWinAppUtil.exe with args: " + listString(args));
        if (auto r = platform::runProgram(toolPath, toolPath, args); !r) {
            // Whatever the tool wrote before it failed or was interrupted is no result.
            (void)platform::removeFile(defaultIntunewin);
            return Error::wrap("IntuneWinAppUtil.exe failed", r.error());
        }
    }

    // From here on Install.intunewin is the wrapper's whole result: a run that
    // ends (an interrupt, a failed rename) before it has its final name removes it.
    const std::string& finalIntunewin = plan.paths.intunewin;
    Result<void> renamed = platform::checkInterrupt();
    if (renamed) renamed = platform::renameReplace(defaultIntunewin, finalIntunewin);
    if (!renamed) {
        (void)platform::removeFile(defaultIntunewin);
        return Error::wrap("failed to rename .intunewin", renamed.error());
    }

    logging::logger.Printf("Created " + intunewinName + " in " + outDir);
    return {};
}

}  // namespace veskalpkg::intune
