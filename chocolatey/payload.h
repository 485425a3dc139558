#pragma once

#include <string>

#include "platform/fs.h"
#include "util/error.h"

namespace veskalpkg::chocolatey {

// Checks a payload that holds files against what Chocolatey does with a
// package, before anything is written. Chocolatey runs the first file named like
// a hook (chocolateyInstall.ps1, chocolateyBeforeModify.ps1,
// chocolateyUninstall.ps1, in any letter case) that it finds anywhere in the
// package folder, so no payload file may carry such a name. In installer mode
// (`installerPkg`) the payload must hold an .exe or .msi for the hook to run:
// payload files without one need an install location to be copied to.
//
// It is fed entry by entry from the walk of the payload that the project file
// check makes anyway (the build walks its payload once before the clean), and
// judged once the install mode is known.
class PayloadScan {
  public:
    void visit(const std::string& path, const platform::DirEntry& entry);
    Result<void> check(bool installerPkg) const;

  private:
    bool hasInstaller_ = false;
    std::string hookNamed_;  // the first payload file named like a hook
};

}  // namespace veskalpkg::chocolatey
