/*
 * Gathers a folder's entries into a buffer of joined names, sorts them, and for listDirectory
 * copies them into entries that own their names.
 */
#include "platform/listing.h"

#include <algorithm>

namespace veskalpkg::platform {

// The offset is the buffer's size before the append, so the entry goes first: after "ab", "c" gets
// offset 2, length 1.
void DirListing::add(std::string_view name, EntryKind kind) {
    entries_.push_back(Entry{names_.size(), name.size(), kind});
    names_.append(name);
}

// Only the entries move; the name bytes stay put, so the offsets remain valid.
void DirListing::sortByName() {
    // std::string_view compares bytes as unsigned char: byte-wise UTF-8 order,
    // which on Windows differs from the UTF-16 order of the names above U+FFFF.
    std::sort(entries_.begin(), entries_.end(),
              [this](const Entry& a, const Entry& b) { return name(a) < name(b); });
}

namespace {

ListingObserver& listingObserver() {
    static ListingObserver observer;
    return observer;
}

}  // namespace

void observeListings(ListingObserver observer) { listingObserver() = std::move(observer); }

Result<void> readDirectory(const std::string& dir, DirListing& listing) {
    // Told before the read, so a folder that fails to list counts too.
    if (const ListingObserver& observer = listingObserver()) observer(dir);
    listing.clear();
    if (auto r = addDirectoryEntries(dir, listing); !r) return r.error();
    listing.sortByName();
    return {};
}

Result<std::vector<DirEntry>> listDirectory(const std::string& dir) {
    DirListing listing;
    if (auto r = readDirectory(dir, listing); !r) return r.error();
    std::vector<DirEntry> entries;
    entries.reserve(listing.entries().size());
    for (const DirListing::Entry& e : listing.entries()) {
        // Copies the name, since the view points into the local listing.
        entries.push_back(makeDirEntry(std::string(listing.name(e)), e.kind));
    }
    return entries;
}

}  // namespace veskalpkg::platform
