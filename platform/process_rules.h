#pragma once

// The platform-independent rules of starting programs, as pure functions so that
// the Windows rules are tested on every host.

#include <string>
#include <vector>

namespace veskalpkg::platform {

// One argument quoted for a Windows command line, so that the child's C runtime
// (CommandLineToArgvW rules) reads it back unchanged: "" for an empty argument;
// a backslash before each double quote, with a run of backslashes right before a
// double quote doubled; double quotes around an argument holding a space or tab,
// with a run of backslashes at its end doubled. Everything else, line feeds
// included, is kept.
std::string escapeWindowsArg(const std::string& arg);

// The whole command line: the command as the caller named it, then the
// arguments, each escaped, separated by single spaces.
std::string windowsCommandLine(const std::string& command, const std::vector<std::string>& args);

}  // namespace veskalpkg::platform
