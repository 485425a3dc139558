#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace veskalpkg::driver {

struct Options {
    bool verbose = false;
    bool intunewin = false;
    bool version = false;
    // Wrap with the packager's own .intunewin writer; implies intunewin.
    bool intunewinBuiltin = false;
    // Write the .nupkg with the packager's own writer instead of the NuGet client.
    bool nupkgBuiltin = false;
    // End with one JSON object on standard output, for the programs that run us.
    bool json = false;
    std::string create;
    // A PKCS#12 file whose certificate signs the scripts and the package.
    std::string certificateFile;
    // Threads that compress the built-in package and wrap (-jobs); 0: one per
    // processor.
    size_t jobs = 0;
    std::vector<std::string> positional;  // everything from the first non-flag on
};

struct ParsedCommandLine {
    enum class Outcome { run, help, malformed };
    Outcome outcome = Outcome::run;
    Options options;
    std::string error;  // for malformed: the one-line message, without line feed
};

// Parses the arguments after the program name. Flags take one or two dashes and
// precede the positional arguments; parsing stops at the first argument that is
// not a flag, or right after "--". The one positional argument is the project
// directory: none (unless -create or -version is given) or more than one is a
// malformed command line.
ParsedCommandLine parseCommandLine(const std::vector<std::string>& args);

// "Usage of <program>:" and one entry per flag, alphabetically.
std::string usageText(std::string_view programName);

}  // namespace veskalpkg::driver
