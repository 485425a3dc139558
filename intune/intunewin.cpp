#include "intune/intunewin.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "archive/zip_stream_reader.h"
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

// The built-in wrap of the package and the scripts in `tempDir` into
// `output`. The package is read where it lies: once, to be encrypted, when its
// size and CRC-32 are known; otherwise first for them, with progress of its own.
Result<void> wrapBuiltin(const project::BuildPlan& plan, const std::string& tempDir,
                         const std::optional<archive::FileCrc>& package, std::uint64_t packageSize,
                         const std::string& output) {
    const std::string nupkgName = baseName(plan.paths.package);
    // In the order of the folder Microsoft's tool is given.
    std::vector<archive::ContentFile> files = {
        {std::string(kInstallScriptName), joinPath({tempDir, kInstallScriptName}), std::nullopt},
        {nupkgName, plan.paths.package, package},
        {std::string(kUninstallScriptName), joinPath({tempDir, kUninstallScriptName}),
         std::nullopt},
    };
    std::sort(files.begin(), files.end(),
              [](const archive::ContentFile& a, const archive::ContentFile& b) {
                  return a.name < b.name;
              });

    const archive::DosTime now = archive::dosTimeNow();
    const std::string spool = joinPath({tempDir, "content.deflated"});
    std::optional<archive::ZipStreamReader> content;
    {
        std::optional<logging::Progress> progress;
        if (!package) progress.emplace("Reading " + nupkgName);
        std::uint64_t done = 0;
        auto opened =
            archive::ZipStreamReader::open(files, now, spool, plan.jobs, [&](std::uint64_t bytes) {
                done += bytes;
                if (progress) {
                    progress->update(done, packageSize);
                }
            });
        if (!opened) return Error::wrap("failed to compress the content", opened.error());
        content.emplace(std::move(*opened));
    }
    logging::Progress progress("Wrapping " + nupkgName);
    std::uint64_t done = 0;
    return writeIntuneWin(*content, output, now, [&](std::uint64_t bytes) {
        done += bytes;
        progress.update(done, content->size());
    });
}

}  // namespace

Result<std::string> findWrapperTool(const project::BuildPlan& plan) {
    if (plan.wrapper != project::Wrapper::intuneWinAppUtil) return std::string();
    auto found = platform::lookPath(std::string(kIntuneTool));
    if (found) return found;
    return Error("IntuneWinAppUtil.exe not found in PATH: " + found.error().message() +
                 "; or let veskalpkg wrap the package itself, without it: -intunewin-builtin");
}

Result<void> buildIntuneWin(const project::BuildPlan& plan, const std::string& toolPath,
                            const signing::ScriptSigner* signer,
                            const std::optional<archive::FileCrc>& package) {
    const std::string& nupkgPath = plan.paths.package;
    auto created = platform::createUniqueDirectory(platform::tempDirectory(), "intunewin_");
    if (!created) return Error::wrap("failed to create temp folder", created.error());
    const StagingFolder tempDir(std::move(*created));

    const std::string nupkgName = baseName(nupkgPath);
    const bool builtin = plan.wrapper == project::Wrapper::builtin;
    // The tool takes a folder, so the package is copied into it; the built-in
    // writer reads it where it is, and it must be there before anything is
    // written for it.
    std::uint64_t packageSize = 0;
    if (builtin) {
        auto in = platform::InputFile::open(nupkgPath);
        if (!in) return Error::wrap("failed to read nupkg", in.error());
        packageSize = in->size();
    } else {
        logging::Progress progress("Copying " + nupkgName);
        const auto copied = platform::copyFile(
            nupkgPath, joinPath({tempDir.path(), nupkgName}),
            [&](std::uint64_t done, std::uint64_t total) { progress.update(done, total); });
        if (!copied) return Error::wrap("failed to copy nupkg into temp", copied.error());
    }

    const std::string installPS = joinPath({tempDir.path(), kInstallScriptName});
    const std::string uninstallPS = joinPath({tempDir.path(), kUninstallScriptName});
    const powershell::LineEnds lineEnds = powershell::lineEndsFor(signer != nullptr);
    if (auto r = platform::writeFile(installPS,
                                     powershell::scriptFileBytes(installPs1(nupkgName, plan.description.Chocolatey), lineEnds));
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

    if (builtin) {
        if (auto r = wrapBuiltin(plan, tempDir.path(), package, packageSize, defaultIntunewin);
            !r) {
            return Error::wrap("failed to write .intunewin", r.error());
        }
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
