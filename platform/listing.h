#pragma once

// How the platform files read a directory, for listDirectory and walkTree: the
// entries land in a DirListing, whose names share one buffer. A walk keeps one
// listing per depth and reuses it from folder to folder, so that the cost of a
// listing is a few copies of bytes and no allocation per entry.

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/fs.h"
#include "util/error.h"

namespace veskalpkg::platform {

// What an entry is, by the rules of DirEntry.
struct EntryKind {
    bool isDirectory = false;
    bool isLink = false;
    bool isPlainFile = false;
    bool isSpecial = false;
};

inline void setKind(DirEntry& entry, EntryKind kind) {
    entry.isDirectory = kind.isDirectory;
    entry.isLink = kind.isLink;
    entry.isPlainFile = kind.isPlainFile;
    entry.isSpecial = kind.isSpecial;
}

inline DirEntry makeDirEntry(std::string name, EntryKind kind) {
    DirEntry entry{std::move(name)};
    setKind(entry, kind);
    return entry;
}

class DirListing {
  public:
    struct Entry {
        size_t nameOffset;
        size_t nameLength;
        EntryKind kind;
    };

    void clear() {
        names_.clear();
        entries_.clear();
    }
    void add(std::string_view name, EntryKind kind);
    void sortByName();

    const std::vector<Entry>& entries() const { return entries_; }
    std::string_view name(const Entry& entry) const {
        return std::string_view(names_).substr(entry.nameOffset, entry.nameLength);
    }

  private:
    std::string names_;
    std::vector<Entry> entries_;
};

// Tells `observer` the path of every folder listDirectory and walkTree read from
// now on (null: no one), so that a test can count how often a build lists each
// folder.
using ListingObserver = std::function<void(const std::string& dir)>;
void observeListings(ListingObserver observer);

// Replaces what `listing` holds with the entries of `dir` (never "." and ".."),
// in byte-wise order of their UTF-8 names.
Result<void> readDirectory(const std::string& dir, DirListing& listing);

// The platform's part of readDirectory: adds the entries in the order the system
// gives them. Links are classified, never followed.
Result<void> addDirectoryEntries(const std::string& dir, DirListing& listing);

}  // namespace veskalpkg::platform
