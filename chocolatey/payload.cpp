#include "chocolatey/payload.h"

#include "chocolatey/names.h"
#include "platform/fs.h"
#include "util/text.h"

namespace veskalpkg::chocolatey {

Result<void> checkPayload(const std::string& payloadDir, bool installerPkg) {
    if (!platform::exists(payloadDir)) return {};
    bool hasInstaller = false;
    std::string hookNamed;
    const Result<void> walked = platform::walkTree(
        payloadDir, [&](const std::string& path, const platform::DirEntry& entry) {
            if (entry.isDirectory) return platform::WalkAction::next;
            const std::string lower = lowerForAsciiMatch(entry.name);
            for (std::string_view hook : kHookNames) {
                if (lower == asciiLower(hook)) {
                    hookNamed = path;
                    return platform::WalkAction::stop;
                }
            }
            if (endsWith(lower, ".exe") || endsWith(lower, ".msi")) hasInstaller = true;
            return platform::WalkAction::next;
        });
    if (!walked) return walked.error();
    if (!hookNamed.empty()) {
        return Error("refusing the payload file " + quote(hookNamed) +
                     ": Chocolatey runs a file of that name found anywhere in the package in "
                     "place of the package's own hook");
    }
    if (installerPkg && !hasInstaller) {
        return Error("the payload holds files but no .exe or .msi installer, and no "
                     "install_location is set: name the folder to copy the payload to in "
                     "install_location, or add the installer");
    }
    return {};
}

}  // namespace veskalpkg::chocolatey
