#include "intune/intunewin.h"

#include <vector>

#include "internal/logging/logging.h"
#include "intune/install_ps1.h"
#include "platform/fs.h"
#include "platform/process.h"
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

Status buildIntuneWin(const std::string& nupkgPath) {
    const auto intuneCmd = platform::lookPath(std::string(kIntuneTool));
    if (!intuneCmd) {
        return Error::wrap("IntuneWinAppUtil.exe not found in PATH", intuneCmd.error());
    }

    auto created = platform::createUniqueDirectory(platform::tempDirectory(), "intunewin_");
    if (!created) return Error::wrap("failed to create temp folder", created.error());
    const StagingFolder tempDir(std::move(*created));

    const std::string nupkgName = baseName(nupkgPath);
    const std::string destNupkg = joinPath({tempDir.path(), nupkgName});
    if (Status s = platform::copyFile(nupkgPath, destNupkg)) {
        return Error::wrap("failed to copy nupkg into temp", *s);
    }

    const std::string installPS = joinPath({tempDir.path(), kInstallScriptName});
    if (Status s = platform::writeFile(installPS, installPs1(nupkgName))) {
        return Error::wrap("failed to write Install.ps1", *s);
    }

    const size_t dot = nupkgName.rfind('.');
    const std::string intunewinName =
        (dot == std::string::npos ? nupkgName : nupkgName.substr(0, dot)) + ".intunewin";
    const std::string outDir = dirName(nupkgPath);

    const std::vector<std::string> args = {"-c", tempDir.path(), "-s", baseName(installPS),
                                           "-o", outDir};
    logging::logger.Printf("Running IntuneWinAppUtil.exe with args: " + listString(args));
    if (Status s = platform::runProgram(*intuneCmd, *intuneCmd, args)) {
        return Error::wrap("IntuneWinAppUtil.exe failed", *s);
    }

    // The tool names its output after the setup file.
    const std::string defaultIntunewin = joinPath({outDir, "Install.intunewin"});
    const std::string finalIntunewin = joinPath({outDir, intunewinName});
    if (Status s = platform::renameReplace(defaultIntunewin, finalIntunewin)) {
        return Error::wrap("failed to rename .intunewin", *s);
    }

    logging::logger.Printf("Created " + intunewinName + " in " + outDir);
    return std::nullopt;
}

}  // namespace veskalpkg::intune
