#include "project/project_files.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "project/layout.h"
#include "util/paths.h"
#include "util/text.h"
#include "util/unicode.h"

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
    bool isAreaRoot;
    const ProjectAreas& areas;
};

using Rule = std::function<std::optional<std::string>(const CheckedEntry&)>;

// The rules every entry of payload and scripts is held to, in this order. A new
// rule is one more line: a function of the entry that says why it is refused.
const std::array<Rule, 2> kRules = {
    [](const CheckedEntry& e) {
        return e.areas.reachProblem(e.path, e.entry, e.area == Area::payload, e.isAreaRoot);
    },
    [](const CheckedEntry& e) -> std::optional<std::string> {
        // Payload names become the names of files on the managed machines.
        if (e.area != Area::payload || e.isAreaRoot) return std::nullopt;
        return windowsNameProblem(e.entry.name);
    },
};

// The names of each folder on the walk's way down, as Windows compares them, to
// find two siblings that would be one entry there. Only digests are kept, one
// set per folder depth, so memory follows the largest folder, not the payload;
// a digest seen twice is confirmed by the names themselves.
class SiblingNames {
  public:
    // The problem with `path`, whose folder holds another entry Windows takes for
    // the same one; nothing when it has none so far.
    std::optional<std::string> add(const std::string& root, const std::string& path,
                                   std::string_view name) {
        const std::string_view parent = std::string_view(path).substr(0, path.size() - name.size());
        size_t depth = 0;
        for (const char separator : kPathSeparators) {
            depth += static_cast<size_t>(
                std::count(parent.begin() + static_cast<std::ptrdiff_t>(root.size()), parent.end(),
                           separator));
        }
        if (levels_.size() <= depth) levels_.resize(depth + 1);
        // A new folder at this depth: the sets for it and below start over.
        if (levels_[depth].parent != parent) {
            for (size_t d = depth; d < levels_.size(); ++d) {
                levels_[d].parent.clear();
                levels_[d].digests.clear();
            }
            levels_[depth].parent.assign(parent);
        }
        if (levels_[depth].digests.insert(foldedCaseHash(name))) return std::nullopt;
        return twinOf(path, name, windowsNameKey(name));
    }

  private:
    // The earlier sibling whose name folds to `key`, named in the refusal.
    static std::optional<std::string> twinOf(const std::string& path, std::string_view name,
                                             const std::string& key) {
        const std::string folder = dirName(path);
        const auto entries = platform::listDirectory(folder);
        if (!entries) return std::nullopt;  // read again by the walk, which reports it
        for (const platform::DirEntry& other : *entries) {
            if (other.name != name && windowsNameKey(other.name) == key) {
                return "Windows takes it and " + quote(joinPath({folder, other.name})) +
                       " for one entry, as their names differ only in letter case: rename "
                       "one of them";
            }
        }
        return std::nullopt;  // two names of the same digest, not the same name
    }

    // A set of digests in one array, probed linearly: no allocation per name.
    class DigestSet {
      public:
        // Whether `digest` was new to the set.
        bool insert(std::uint64_t digest) {
            if ((count_ + 1) * 2 > slots_.size()) grow();
            const size_t mask = slots_.size() - 1;
            // 0 marks a free slot; a digest of 0 is stored as 1.
            digest += digest == 0;
            for (size_t at = static_cast<size_t>(digest) & mask;; at = (at + 1) & mask) {
                if (slots_[at] == digest) return false;
                if (slots_[at] == 0) {
                    slots_[at] = digest;
                    ++count_;
                    return true;
                }
            }
        }
        void clear() {
            if (count_ == 0) return;
            std::fill(slots_.begin(), slots_.end(), 0);
            count_ = 0;
        }

      private:
        void grow() {
            std::vector<std::uint64_t> old = std::move(slots_);
            slots_.assign(std::max<size_t>(64, old.size() * 2), 0);
            count_ = 0;
            for (const std::uint64_t digest : old) {
                if (digest != 0) insert(digest);
            }
        }
        std::vector<std::uint64_t> slots_;
        size_t count_ = 0;
    };

    struct Level {
        std::string parent;
        DigestSet digests;
    };
    std::vector<Level> levels_;
};

Result<void> checkArea(const std::string& projectDir, std::string_view name, Area area,
                       const ProjectAreas& areas, const ProjectFileVisitors& visitors) {
    const std::string root = joinPath({projectDir, name});
    if (!platform::entryAt(root)) return {};  // absent: nothing to check
    Result<void> refused;
    SiblingNames siblings;
    const Result<void> walked =
        platform::walkTree(root, [&](const std::string& path, const platform::DirEntry& entry) {
            const bool isRoot = path.size() == root.size();
            const CheckedEntry checked{area, path, entry, isRoot, areas};
            for (const Rule& rule : kRules) {
                if (const auto problem = rule(checked)) {
                    refused = Error("refusing " + quote(path) + ": " + *problem);
                    return platform::WalkAction::stop;
                }
            }
            if (area == Area::payload) {
                if (!isRoot) {
                    if (const auto twin = siblings.add(root, path, entry.name)) {
                        refused = Error("refusing " + quote(path) + ": " + *twin);
                        return platform::WalkAction::stop;
                    }
                }
                if (visitors.payloadEntry) refused = visitors.payloadEntry(path, entry);
                if (!refused) return platform::WalkAction::stop;
            } else if (visitors.scriptsEntry && !isRoot &&
                       path.find_first_of(kPathSeparators, root.size() + 1) == std::string::npos) {
                visitors.scriptsEntry(path, entry);
            }
            return platform::WalkAction::next;
        });
    if (!refused) return refused;
    return walked;
}

// Whether `path` is `dir` or lies inside it, on the platform's rules.
bool within(const std::string& path, const std::string& dir) { return isWithinPath(path, dir); }

}  // namespace

std::string windowsNameKey(std::string_view name) { return foldCase(name); }

void windowsNameKeyInto(std::string_view name, std::string& out) { foldCaseInto(name, out); }

Result<ProjectAreas> ProjectAreas::resolve(const std::string& projectDir) {
    ProjectAreas areas;
    // Read as every path of the build reads it, cleaned: "nope/../proj" is proj.
    TRY_ASSIGN(areas.project_, platform::resolvePath(cleanPath(projectDir)));
    // payload and scripts as their links lead (judged themselves by
    // reachProblem); absent, they are where they would be.
    const auto areaRoot = [&](std::string_view name) {
        const std::string path = joinPath({areas.project_, name});
        if (auto resolved = platform::resolvePath(path)) return *resolved;
        return path;
    };
    areas.payload_ = areaRoot(kPayloadDir);
    areas.scripts_ = areaRoot(kScriptsDir);
    return areas;
}

std::optional<std::string> ProjectAreas::linkTargetProblem(const std::string& target,
                                                           bool inPayload) const {
    if (!within(target, project_)) {
        return "a link to " + quote(target) + ", outside the project directory";
    }
    if (!within(target, payload_) && !within(target, scripts_)) {
        return "a link to " + quote(target) +
               ", which is in the project but outside payload and scripts: a link may lead "
               "only into them";
    }
    const auto entry = platform::entryAt(target);
    if (!entry) return "a link whose target cannot be read: " + entry.error().message();
    if (entry->isSpecial) {
        return "a link to " + quote(target) +
               ", a device, FIFO or socket, which the build never opens";
    }
    if (inPayload && entry->isDirectory) {
        return "a link to the folder " + quote(target) +
               ": a package holds files, so link each file or copy the folder";
    }
    return std::nullopt;
}

std::optional<std::string> ProjectAreas::reachProblem(const std::string& path,
                                                      const platform::DirEntry& entry,
                                                      bool inPayload, bool isAreaRoot) const {
    // Opening one may block the build (a FIFO) or act on hardware (a device).
    if (entry.isSpecial)
        return std::string("a device, FIFO or socket, which the build never opens");
    if (!entry.isLink) return std::nullopt;
    const auto target = platform::resolvePath(path);
    if (!target) return "a link whose target cannot be resolved: " + target.error().message();
    if (!isAreaRoot) return linkTargetProblem(*target, inPayload);
    // payload or scripts itself, as a link to a folder of the project: never the
    // project itself, nor the build's own folders or a hidden one such as .git.
    if (!within(*target, project_)) {
        return "a link to " + quote(*target) + ", outside the project directory";
    }
    std::string_view inside = std::string_view(*target).substr(project_.size());
    inside.remove_prefix(std::min(inside.size(), inside.find_first_not_of(kPathSeparators)));
    const std::string first(inside.substr(0, inside.find_first_of(kPathSeparators)));
    if (first.empty() || first.front() == '.' || windowsNameKey(first) == kBuildDir ||
        windowsNameKey(first) == kToolsDir || windowsNameKey(first) == kBuildInfoFile) {
        return "a link to " + quote(*target) +
               ", which is not a folder of the project's own: link it to a folder of the project "
               "other than build, tools and a hidden one";
    }
    return std::nullopt;
}

Result<platform::InputFile> ProjectAreas::openChecked(const std::string& path,
                                                      bool checkedAsLink) const {
    if (!checkedAsLink) return platform::InputFile::open(path, platform::AtLink::refuse);
    // A link is followed only to where the check let it lead, as it leads now.
    const auto target = platform::resolvePath(path);
    if (!target) return Error("refusing " + quote(path) + ": " + target.error().message());
    if (const auto problem = linkTargetProblem(*target, true)) {
        return Error("refusing " + quote(path) + ": " + *problem);
    }
    return platform::InputFile::open(*target, platform::AtLink::refuse);
}

// The bytes no Windows file name holds: control characters and < > : " | ? * \.
constexpr std::array<bool, 256> kRefusedInNames = [] {
    std::array<bool, 256> refused{};
    for (size_t c = 0; c < 0x20; ++c) refused[c] = true;
    refused[0x7F] = true;
    for (const unsigned char c : std::string_view("<>:\"|?*\\")) refused[c] = true;
    return refused;
}();

std::optional<std::string> windowsNameProblem(std::string_view name) {
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (!kRefusedInNames[byte]) continue;
        if (byte < 0x20 || byte == 0x7F) {
            return std::string("Windows cannot hold a control character in a file name");
        }
        return "Windows cannot hold " + quote(std::string(1, c)) + " in a file name";
    }
    if (!name.empty() && name.back() == '.') {
        return std::string("Windows cannot hold a file name that ends in a dot");
    }
    if (!name.empty() && name.back() == ' ') {
        return std::string("Windows cannot hold a file name that ends in a space");
    }
    // Windows reads a device's name before the first dot, spaces at its end
    // dropped, whatever follows: "nul.txt" and "Com1 .log" open the device.
    std::string_view stem = name.substr(0, name.find('.'));
    while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
    if (stem.size() != 3 && stem.size() != 4) return std::nullopt;
    const std::string device = asciiLower(stem);
    const bool numbered = device.size() == 4 &&
                          (device.compare(0, 3, "com") == 0 || device.compare(0, 3, "lpt") == 0) &&
                          device[3] >= '1' && device[3] <= '9';
    if (numbered || device == "con" || device == "prn" || device == "aux" || device == "nul") {
        std::string upper(device);
        for (char& c : upper) {
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        }
        return "Windows takes the name " + quote(std::string(name)) + " for the device " + upper +
               ": rename it";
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

Result<ProjectAreas> checkProjectFiles(const std::string& projectDir,
                                       const ProjectFileVisitors& visitors) {
    ProjectAreas areas;
    TRY_ASSIGN(areas, ProjectAreas::resolve(projectDir));
    TRY(checkBuildInfoFile(projectDir));
    TRY(checkArea(projectDir, kPayloadDir, Area::payload, areas, visitors));
    TRY(checkArea(projectDir, kScriptsDir, Area::scripts, areas, visitors));
    return areas;
}

}  // namespace veskalpkg::project
