#include <deque>

#include "platform/fs.h"
#include "platform/interrupt.h"
#include "platform/listing.h"
#include "util/paths.h"

namespace veskalpkg::platform {

namespace {

using Visit = std::function<WalkAction(const std::string&, const DirEntry&)>;

// One walk's state. The visited path is one buffer, extended by a name and cut
// back as the walk goes down and up; each depth has a listing reused from folder
// to folder; the entry handed to `visit` is one object refilled per visit. So a
// walk allocates only when a path or a folder is longer than any before it.
class Walker {
  public:
    Walker(const std::string& root, const Visit& visit)
        : root_(root), visit_(visit), path_(root), rootAppendable_(canAppendPathElements(root)) {}

    // Visits the entries of the folder at path_ and below; true when the walk
    // must end (a stop, or an error in status).
    bool walkFolder(size_t depth);

    Result<void> status;

  private:
    const std::string& root_;
    const Visit& visit_;
    std::string path_;
    const bool rootAppendable_;
    DirEntry entry_;
    std::deque<DirListing> listings_;  // a deque: growing it moves no listing in use
};

bool Walker::walkFolder(size_t depth) {
    if (listings_.size() == depth) listings_.emplace_back();
    DirListing& listing = listings_[depth];
    if (auto r = readDirectory(path_, listing); !r) {
        status = r.error();
        return true;
    }
    // Below the root every path is the walk's own, clean and ending in a name, so
    // a name is appended; only a root like "." or "C:\" or one given uncleaned
    // needs the full join.
    const bool append = depth > 0 || rootAppendable_;
    const size_t length = path_.size();
    for (const DirListing::Entry& e : listing.entries()) {
        if (auto r = checkInterrupt(); !r) {
            status = r.error();
            return true;
        }
        const std::string_view name = listing.name(e);
        if (append) {
            path_.resize(length);
            appendPathElement(path_, name);
        } else {
            path_ = joinPath({root_, name});
        }
        entry_.name.assign(name);
        setKind(entry_, e.kind);
        const WalkAction action = visit_(path_, entry_);
        if (action == WalkAction::stop) return true;
        if (action == WalkAction::skipRest) {
            if (e.kind.isDirectory) continue;
            break;  // the rest of this directory
        }
        if (e.kind.isDirectory && walkFolder(depth + 1)) return true;
    }
    return false;
}

}  // namespace

Result<void> walkTree(const std::string& root, const Visit& visit) {
    auto rootEntry = entryAt(root);
    if (!rootEntry) return rootEntry.error();
    const WalkAction action = visit(root, *rootEntry);
    if (action != WalkAction::next || !rootEntry->isDirectory) return {};
    Walker walker(root, visit);
    walker.walkFolder(0);
    return walker.status;
}

}  // namespace veskalpkg::platform
