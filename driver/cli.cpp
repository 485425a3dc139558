/*
 * Turns the program's arguments into an Options value and an outcome, and renders the usage text.
 * Both work from the table kFlags, whose rows point at the Options member a flag sets, so a new
 * boolean or string flag needs a row there but no new parsing code. parseCommandLine takes flags
 * from the front, hands the rest over as positional arguments, and only then checks the project
 * directory. The first error ends the parse with a message and default options. Nothing is printed
 * here and no path is looked up: the caller acts on the outcome.
 */
#include "driver/cli.h"

#include <array>

#include "util/text.h"

namespace veskalpkg::driver {

namespace {

// The pointer that is set decides how the parser treats the flag: boolField makes it a switch,
// stringField receives the value as text. A row with neither, such as jobs, must be handled by
// name before the parser's final store, which would otherwise go through a null member pointer.
struct FlagSpec {
    std::string_view name;
    bool Options::*boolField;  // null for the flags that take a value
    std::string_view help;
    std::string Options::*stringField = nullptr;
};

// Alphabetical, the order the usage text lists them in.
// More threads than this would only take memory: each keeps a few chunks in flight.
constexpr size_t kMaxJobs = 64;

// The size is written out, so adding a row means raising it too. A size larger than the list would
// leave rows with an empty name, which usageText would print.
constexpr std::array<FlagSpec, 9> kFlags{{
    {"certificate-file", nullptr,
     "Sign the scripts and the package with the certificate of this PKCS#12 (PFX) file, "
     "its password in the environment variable VESKALPKG_CERTIFICATE_PASSWORD",
     &Options::certificateFile},
    {"create", nullptr, "Create a new project structure at the specified path", &Options::create},
    {"intunewin", &Options::intunewin, "Also generate a .intunewin from the built .nupkg"},
    {"intunewin-builtin", &Options::intunewinBuiltin,
     "Generate the .intunewin with the built-in writer instead of IntuneWinAppUtil.exe "
     "(implies -intunewin)"},
    {"jobs", nullptr,
     "Compress with the built-in writers on this many threads, 1 to 64 (default: one per "
     "processor)"},
    {"json", &Options::json,
     "End with one JSON object on standard output: what was built, or the error"},
    {"nupkg-builtin", &Options::nupkgBuiltin,
     "Write the .nupkg with the built-in writer instead of the NuGet client"},
    {"verbose", &Options::verbose, "Enable verbose logging"},
    {"version", &Options::version, "Print the version and exit"},
}};

bool parseBool(std::string_view text, bool& value) {
    for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"}) {
        // The comma stores the value and then returns true for "understood"; the result never
        // tells which boolean was read. On failure value is left alone.
        if (text == t) return value = true, true;
    }
    for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"}) {
        if (text == f) return value = false, true;
    }
    return false;
}

ParsedCommandLine malformed(std::string message) {
    ParsedCommandLine result;
    result.outcome = ParsedCommandLine::Outcome::malformed;
    result.error = std::move(message);
    return result;
}

}  // namespace

ParsedCommandLine parseCommandLine(const std::vector<std::string>& args) {
    ParsedCommandLine result;
    Options& options = result.options;
    size_t i = 0;
    while (i < args.size()) {
        const std::string& arg = args[i];
        if (arg.size() < 2 || arg[0] != '-') break;  // a positional argument, or a lone "-"
        size_t dashes = 1;
        if (arg[1] == '-') {
            if (arg.size() == 2) {  // "--" ends the flags
                ++i;
                break;
            }
            dashes = 2;
        }
        std::string name = arg.substr(dashes);
        // At most two dashes were removed, so "---verbose" arrives here as "-verbose" and "--=x"
        // as "=x".
        if (name.empty() || name[0] == '-' || name[0] == '=') {
            return malformed("bad flag syntax: " + arg);
        }
        ++i;
        bool hasValue = false;
        std::string value;
        // Only the first "=" splits: "-create=a=b" gives the value "a=b". hasValue is kept apart
        // from value because "-create=" carries an empty value and must not take the next
        // argument.
        if (const size_t eq = name.find('=', 1); eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
            hasValue = true;
        }
        const FlagSpec* flag = nullptr;
        for (const FlagSpec& f : kFlags) {
            if (f.name == name) flag = &f;
        }
        if (!flag) {
            // Looked up after the table, so a row named help or h would win. Help returns at once:
            // later arguments are not checked, and a value as in "-h=1" is ignored.
            if (name == "help" || name == "h") {
                result.outcome = ParsedCommandLine::Outcome::help;
                return result;
            }
            return malformed("flag provided but not defined: -" + name);
        }
        if (flag->boolField) {
            bool on = true;
            if (hasValue && !parseBool(value, on)) {
                return malformed("invalid boolean value " + quote(value) + " for -" + name +
                                 ": parse error");
            }
            options.*flag->boolField = on;
            continue;
        }
        // A flag's value is the next argument even when it begins with a dash.
        if (!hasValue) {
            if (i == args.size()) return malformed("flag needs an argument: -" + name);
            value = args[i++];
        }
        if (flag->name == "jobs") {
            // Two digits at most keep std::stoul from throwing on an empty, non-numeric or huge
            // value. Such input becomes 0, which the range check below rejects. A kMaxJobs above
            // 99 would need a longer limit here.
            const bool digits = !value.empty() && value.size() <= 2 &&
                                value.find_first_not_of("0123456789") == std::string::npos;
            options.jobs = digits ? std::stoul(value) : 0;
            if (options.jobs == 0 || options.jobs > kMaxJobs) {
                return malformed("invalid value " + quote(value) +
                                 " for flag -jobs: give a number of threads from 1 to " +
                                 std::to_string(kMaxJobs));
            }
            continue;
        }
        options.*flag->stringField = value;
    }
    options.positional.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
    // Whatever follows the project directory would be ignored, and a flag there
    // (-nupkg-builtin, say) would silently build something else than asked.
    if (options.positional.size() > 1) {
        const std::string& extra = options.positional[1];
        const std::string& project = options.positional[0];
        return malformed(!extra.empty() && extra[0] == '-'
                             ? quote(extra) + " follows the project directory " + quote(project) +
                                   ": flags come first, the project directory last"
                             : quote(extra) + " follows the project directory " + quote(project) +
                                   ": give one project directory, after the flags");
    }
    // An empty path, as in "-create=", counts as no -create at all.
    if (options.positional.empty() && options.create.empty() && !options.version) {
        return malformed(
            "no project directory: name the project folder to build, or create one "
            "with -create PATH");
    }
    return result;
}

std::string usageText(std::string_view programName) {
    std::string text = "Usage of " + std::string(programName) + ":\n";
    for (const FlagSpec& f : kFlags) {
        text += "  -" + std::string(f.name);
        if (!f.boolField) text += f.name == "jobs" ? " int" : " string";
        text += "\n    \t" + std::string(f.help) + "\n";
    }
    return text;
}

}  // namespace veskalpkg::driver
