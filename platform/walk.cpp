#include "platform/fs.h"
#include "util/paths.h"

namespace veskalpkg::platform {

namespace {

// Returns true when the walk must end (stop requested or an error in `status`).
bool walkDirectory(const std::string& dir,
                   const std::function<WalkAction(const std::string&, const DirEntry&)>& visit,
                   Result<void>& status) {
    auto entries = listDirectory(dir);
    if (!entries) {
        status = entries.error();
        return true;
    }
    for (const DirEntry& entry : *entries) {
        const std::string path = joinPath({dir, entry.name});
        const WalkAction action = visit(path, entry);
        if (action == WalkAction::stop) return true;
        if (action == WalkAction::skipRest) {
            if (entry.isDirectory) continue;
            break;  // the rest of this directory
        }
        if (entry.isDirectory && walkDirectory(path, visit, status)) return true;
    }
    return false;
}

}  // namespace

Result<void> walkTree(const std::string& root,
                      const std::function<WalkAction(const std::string&, const DirEntry&)>& visit) {
    auto rootEntry = entryAt(root);
    if (!rootEntry) return rootEntry.error();
    const WalkAction action = visit(root, *rootEntry);
    if (action != WalkAction::next || !rootEntry->isDirectory) return {};
    Result<void> status;
    walkDirectory(root, visit, status);
    return status;
}

}  // namespace veskalpkg::platform
