#include "project/project_files.h"

#include <array>
#include <functional>

#include "project/layout.h"
#include "util/paths.h"
#include "util/text.h"

namespace veskalpkg::project {

namespace {

#ifdef _WIN32
constexpr std::string_view kPathSeparators = "\\/";
#else
constexpr std::string_view kPathSeparators = "/";
#endif

// Where in the project an entry lies.
enum class Area { payload, scripts };

// One entry as the rules see it.
struct CheckedEntry {
    Area area;
    const std::string& path;
    const platform::DirEntry& entry;
    const std::string& resolvedProjectDir;
};

using Rule = std::function<std::optional<std::string>(const CheckedEntry&)>;

// The rules every entry of payload and scripts is held to, in this order. A new
// rule is one more line: a function of the entry that says why it is refused.
const std::array<Rule, 2> kRules = {
    [](const CheckedEntry& e) { return reachProblem(e.path, e.entry, e.resolvedProjectDir); },
    [](const CheckedEntry& e) -> std::optional<std::string> {
        // Payload names become the names of files on the managed machines.
        if (e.area != Area::payload) return std::nullopt;
        return windowsNameProblem(e.entry.name);
    },
};

Result<void> checkArea(const std::string& projectDir, std::string_view name, Area area,
                       const std::string& resolvedProjectDir, const ProjectFileVisitors& visitors) {
    const std::string root = joinPath({projectDir, name});
    if (!platform::entryAt(root)) return {};  // absent: nothing to check
    Result<void> refused;
    const Result<void> walked =
        platform::walkTree(root, [&](const std::string& path, const platform::DirEntry& entry) {
            const CheckedEntry checked{area, path, entry, resolvedProjectDir};
            for (const Rule& rule : kRules) {
                if (const auto problem = rule(checked)) {
                    refused = Error("refusing " + quote(path) + ": " + *problem);
                    return platform::WalkAction::stop;
                }
            }
            if (area == Area::payload) {
                if (visitors.payloadEntry) refused = visitors.payloadEntry(path, entry);
                if (!refused) return platform::WalkAction::stop;
            } else if (visitors.scriptsEntry && path.size() > root.size() &&
                       path.find_first_of(kPathSeparators, root.size() + 1) == std::string::npos) {
                visitors.scriptsEntry(path, entry);
            }
            return platform::WalkAction::next;
        });
    if (!refused) return refused;
    return walked;
}

}  // namespace

Result<std::string> resolveProjectDir(const std::string& projectDir) {
    // Read as every path of the build reads it, cleaned: "nope/../proj" is proj.
    return platform::resolvePath(cleanPath(projectDir));
}

std::optional<std::string> reachProblem(const std::string& path, const platform::DirEntry& entry,
                                        const std::string& resolvedProjectDir) {
    // Opening one may block the build (a FIFO) or act on hardware (a device).
    if (entry.isSpecial)
        return std::string("a device, FIFO or socket, which the build never opens");
    if (!entry.isLink) return std::nullopt;
    const auto target = platform::resolvePath(path);
    if (!target) return "a link whose target cannot be resolved: " + target.error().message();
    if (isWithinPath(*target, resolvedProjectDir)) return std::nullopt;
    return "a link to " + quote(*target) + ", outside the project directory";
}

std::optional<std::string> windowsNameProblem(std::string_view name) {
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            return std::string("Windows cannot hold a control character in a file name");
        }
        if (std::string_view("<>:\"|?*\\").find(c) != std::string_view::npos) {
            return "Windows cannot hold " + quote(std::string(1, c)) + " in a file name";
        }
    }
    if (!name.empty() && name.back() == '.') {
        return std::string("Windows cannot hold a file name that ends in a dot");
    }
    if (!name.empty() && name.back() == ' ') {
        return std::string("Windows cannot hold a file name that ends in a space");
    }
    return std::nullopt;
}

Result<void> checkBuildInfoFile(const std::string& projectDir) {
    // The description is read, links followed, by the reader, which refuses such
    // files itself; refused here, the message says which rule it broke.
    const std::string buildInfo = joinPath({projectDir, kBuildInfoFile});
    if (const auto target = platform::resolvePath(buildInfo)) {
        if (const auto entry = platform::entryAt(*target); entry && entry->isSpecial) {
            return Error("refusing " + quote(buildInfo) +
                         ": a device, FIFO or socket, which the build never opens");
        }
    }
    return {};
}

Result<void> checkProjectFiles(const std::string& projectDir, const ProjectFileVisitors& visitors) {
    const auto resolved = resolveProjectDir(projectDir);
    if (!resolved) return resolved.error();
    TRY(checkBuildInfoFile(projectDir));
    TRY(checkArea(projectDir, kPayloadDir, Area::payload, *resolved, visitors));
    return checkArea(projectDir, kScriptsDir, Area::scripts, *resolved, visitors);
}

}  // namespace veskalpkg::project
