/*
 * Gathers two facts while the payload is walked, the first file named like a hook and whether an
 * .exe or .msi turned up, and judges them afterwards. All visits must come before check, which
 * only reads what they stored.
 */
#include "chocolatey/payload.h"

#include "chocolatey/names.h"
#include "platform/fs.h"
#include "util/text.h"

namespace veskalpkg::chocolatey {

void PayloadScan::visit(const std::string& path, const platform::DirEntry& entry) {
    if (entry.isDirectory || !hookNamed_.empty()) return;
    const std::string lower = lowerForAsciiMatch(entry.name);
    for (std::string_view hook : kHookNames) {
        if (lower == asciiLower(hook)) {
            hookNamed_ = path;
            return;
        }
    }
    if (endsWith(lower, ".exe") || endsWith(lower, ".msi")) hasInstaller_ = true;
}

Result<void> PayloadScan::check(bool installerPkg) const {
    // This test has to come first: visit stops looking once it has a hook name, so with
    // chocolateyInstall.ps1 visited before setup.exe, hasInstaller_ is still false and the next
    // test would report a missing installer.
    if (!hookNamed_.empty()) {
        return Error("refusing the payload file " + quote(hookNamed_) +
                     ": Chocolatey runs a file of that name found anywhere in the package in "
                     "place of the package's own hook");
    }
    if (installerPkg && !hasInstaller_) {
        return Error("the payload holds files but no .exe or .msi installer, and no "
                     "install_location is set: name the folder to copy the payload to in "
                     "install_location, or add the installer");
    }
    return {};
}

}  // namespace veskalpkg::chocolatey
