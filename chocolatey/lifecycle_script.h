#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace veskalpkg::chocolatey {

// A pre- or post-install script of the project as the hook generators copy it:
// its bare file name and its bytes as stored.
struct LifecycleScript {
    std::string name;
    std::string bytes;
};

// Reads the named scripts from the project's scripts folder for the hook
// `hook`. Every name is checked before anything is read: a name holding a line
// break is refused, since the hook names each script on a comment line and the
// rest of the name would run as code. A script that cannot be read ends the
// reading with "failed to read <name>: <cause>".
Result<std::vector<LifecycleScript>> readLifecycleScripts(const std::string& projectDir,
                                                          const std::vector<std::string>& names,
                                                          std::string_view hook);

// A script's bytes as a hook carries them: without the UTF-8 byte-order mark
// it may have been saved with, which in the middle of a hook would stand
// before its first command.
std::string_view hookBytesOf(const LifecycleScript& script);

// The bytes of the hook file `hook` with the text `text`, which holds the
// copies of `scripts`. A hook holding non-ASCII bytes is marked as UTF-8 so
// that both PowerShell editions read it alike. A script that is not valid UTF-8
// was saved in an ANSI code page, which only an unmarked file read in that
// code page carries correctly: then the hook stays unmarked, with a warning
// naming the script, unless `nonAsciiValue` (a value of ours the hook holds)
// is not ASCII, which an unmarked file cannot carry safely: that is an error.
Result<std::string> hookFileBytes(std::string_view hook, std::string_view text,
                                  const std::vector<LifecycleScript>& scripts,
                                  std::string_view nonAsciiValue = {});

}  // namespace veskalpkg::chocolatey
