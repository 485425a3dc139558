/*
 * Turns a folder into a ZIP that is produced piece by piece, in two passes over its files. open
 * walks the folder, has measure work out each file's record, then computes the offsets and builds
 * the end of the archive, so the total size is known before a byte is handed out. read then steps
 * through header, data and next entry until the tail is out, with readData supplying the file
 * contents. Both passes share State's deflater and input block, and the deflater must be started
 * afresh before each file.
 */
#include "archive/zip_folder_reader.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "archive/deflater.h"
#include "archive/zip_format.h"
#include "platform/fs.h"
#include "util/paths.h"

namespace veskalpkg::archive {

struct ZipFolderReader::State {
    struct Entry {
        EntryRecord record;
        std::string path;
    };
    std::vector<Entry> entries;
    std::string tail;  // the central directory and the end records
    std::uint64_t size = 0;
    Deflater deflater;
    std::unique_ptr<char[]> input{new char[kBlockSize]};

    // Where reading is: a header or the tail being handed out, or an entry's data.
    size_t next = 0;  // the entry whose header comes next
    std::string pending;
    size_t pendingOffset = 0;
    bool tailQueued = false;
    // Points into entries, which stays unchanged after open; moving the reader moves only the
    // pointer to State, so this stays valid.
    const Entry* current = nullptr;
    std::optional<platform::InputFile> file;
    std::string_view unread;  // deflate's input not yet taken
    bool fileEnded = false;
    std::uint64_t fromFile = 0;   // of the current entry: bytes read from the file
    std::uint64_t handedOut = 0;  // and bytes of its data handed out

    // The first reading of a file: its record, without the offset.
    Result<EntryRecord> measure(const std::string& path, std::string name, DosTime time,
                                const ReadProgress& progress) {
        auto in = platform::InputFile::open(path);
        if (!in) return in.error();
        EntryRecord record;
        record.name = std::move(name);
        record.time = time;
        std::uint32_t crc = 0;
        for (bool first = true;; first = false) {
            auto n = in->read(input.get(), kBlockSize);
            if (!n) return n.error();
            const std::string_view data(input.get(), *n);
            if (first) {
                auto shrinks = deflater.shrinks(data);
                if (!shrinks) return shrinks.error();
                record.method = *shrinks ? Method::deflated : Method::stored;
            }
            crc = crc32Update(crc, data);
            record.uncompressedSize += data.size();
            if (record.method == Method::deflated) {
                // The empty read at the end of the file comes through here too: data.empty() tells
                // count to finish the stream, and the bytes that adds must be in compressedSize
                // before the loop ends.
                auto compressed = deflater.count(data, data.empty());
                if (!compressed) return compressed.error();
                record.compressedSize += *compressed;
            }
            if (data.empty()) break;
            if (progress) progress(data.size());
        }
        if (record.method == Method::stored) record.compressedSize = record.uncompressedSize;
        // Readies the deflater for the next file or, after the last one, for the first deflated
        // entry in readData.
        if (auto r = deflater.start(); !r) return r.error();
        record.crc32 = crc;
        // Both sizes matter: later blocks may not shrink as the first did, which can leave
        // compressedSize the larger.
        record.zip64 = needsZip64(std::max(record.uncompressedSize, record.compressedSize));
        return record;
    }

    Error changed() const {
        return Error("cannot archive " + current->path + ": it changed while it was read");
    }
};

// The constructor, move and destructor are defined here, where State is complete, because
// destroying a unique_ptr to it needs the full type.
ZipFolderReader::ZipFolderReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
ZipFolderReader::ZipFolderReader(ZipFolderReader&&) noexcept = default;
ZipFolderReader::~ZipFolderReader() = default;

std::uint64_t ZipFolderReader::size() const { return state_->size; }

Result<ZipFolderReader> ZipFolderReader::open(const std::string& folder, DosTime time,
                                              const ReadProgress& progress) {
    auto state = std::make_unique<State>();
    if (auto r = state->deflater.start(); !r) return r.error();
    Result<void> added;
    bool root = true;
    // The walk names every entry below the folder by the folder's path joined with
    // the relative path.
    const size_t prefix = joinPath({folder, "x"}).size() - 1;
    auto walked =
        platform::walkTree(folder, [&](const std::string& path, const platform::DirEntry& entry) {
            // The walk's first call is for the folder itself, which has no relative name and must
            // not reach the substr below.
            if (std::exchange(root, false)) {
                if (entry.isDirectory) return platform::WalkAction::next;
                added = Error("cannot archive " + path + ": not a directory");
                return platform::WalkAction::stop;
            }
            if (entry.isDirectory) return platform::WalkAction::next;
            if (!entry.isPlainFile) {
                added = Error("cannot archive " + path + ": not a plain file");
                return platform::WalkAction::stop;
            }
            std::string name = path.substr(prefix);
            std::replace(name.begin(), name.end(), kPathSeparator, '/');
            // The headers hold the name's length in 16 bits: 65535 still fits, 65536 would be
            // written as 0.
            if (name.size() > zip::kMax16) {
                added = Error("cannot archive " + path + ": name is too long");
                return platform::WalkAction::stop;
            }
            auto record = state->measure(path, std::move(name), time, progress);
            if (!record) {
                added = record.error();
                return platform::WalkAction::stop;
            }
            state->entries.push_back({std::move(*record), path});
            return platform::WalkAction::next;
        });
    if (!walked) return walked.error();
    if (!added) return added.error();

    std::uint64_t offset = 0;
    std::string directory;
    for (State::Entry& e : state->entries) {
        // Set before centralDirectoryHeader reads it. A stored 10-byte file a.txt at offset 0
        // takes 30 + 5 bytes of header and 10 of data, so the next entry starts at 45.
        e.record.localHeaderOffset = offset;
        offset += localHeader(e.record).size() + e.record.compressedSize;
        directory += centralDirectoryHeader(e.record);
    }
    state->tail =
        directory + endOfCentralDirectory(state->entries.size(), offset, directory.size());
    // Summed now because read moves the tail out when it queues it.
    state->size = offset + state->tail.size();
    return ZipFolderReader(std::move(state));
}

Result<size_t> ZipFolderReader::read(char* buffer, size_t capacity) {
    State& s = *state_;
    size_t filled = 0;
    // The branches follow the archive's order: pending bytes come first, so a header is out before
    // its entry's data. With room for 100 bytes, a 35-byte header is queued, then copied, and data
    // gets the remaining 65.
    while (filled < capacity) {
        if (s.pendingOffset < s.pending.size()) {
            const size_t n = std::min(capacity - filled, s.pending.size() - s.pendingOffset);
            std::copy_n(s.pending.data() + s.pendingOffset, n, buffer + filled);
            s.pendingOffset += n;
            filled += n;
        } else if (s.current) {
            // This may add 0, as for an empty stored file, where it only ends the entry; the loop
            // then moves on, so 0 here is not the archive's end.
            auto n = readData(buffer + filled, capacity - filled);
            if (!n) return n.error();
            filled += *n;
        } else if (s.next < s.entries.size()) {
            const State::Entry& e = s.entries[s.next++];
            auto in = platform::InputFile::open(e.path);
            if (!in) return in.error();
            s.file.emplace(std::move(*in));
            s.current = &e;
            s.unread = {};
            s.fileEnded = false;
            s.fromFile = 0;
            s.handedOut = 0;
            s.pending = localHeader(e.record);
            s.pendingOffset = 0;
        } else if (!s.tailQueued) {
            s.pending = std::move(s.tail);
            s.pendingOffset = 0;
            // Without this flag the emptied tail would be queued again and again and the loop
            // would not end.
            s.tailQueued = true;
        } else {
            break;
        }
    }
    return filled;
}

// Hands out the current entry's data, as much as fits, and ends the entry when
// it is all out.
Result<size_t> ZipFolderReader::readData(char* buffer, size_t capacity) {
    State& s = *state_;
    const EntryRecord& record = s.current->record;
    size_t filled = 0;
    if (record.method == Method::stored) {
        const auto want = static_cast<size_t>(
            std::min<std::uint64_t>(capacity, record.uncompressedSize - s.fromFile));
        while (filled < want) {
            auto n = s.file->read(buffer + filled, want - filled);
            if (!n) return n.error();
            // The file ended with promised bytes still wanted, as when 200000 bytes were measured
            // and 1000 are left.
            if (*n == 0) return s.changed();
            filled += *n;
        }
        s.fromFile += filled;
        s.handedOut += filled;
        if (s.fromFile == record.uncompressedSize) {
            s.file.reset();
            s.current = nullptr;
        }
        return filled;
    }
    while (filled < capacity) {
        // unread is a view of input, so the block is refilled only once deflate has taken all of
        // it. After the file's end, step runs without new input until the stream ends.
        if (s.unread.empty() && !s.fileEnded) {
            auto n = s.file->read(s.input.get(), kBlockSize);
            if (!n) return n.error();
            s.unread = std::string_view(s.input.get(), *n);
            s.fileEnded = *n == 0;
            s.fromFile += *n;
        }
        bool ended = false;
        auto n = s.deflater.step(s.unread, s.fileEnded,
                                 reinterpret_cast<unsigned char*>(buffer + filled),
                                 capacity - filled, ended);
        if (!n) return n.error();
        filled += *n;
        s.handedOut += *n;
        if (s.handedOut > record.compressedSize) return s.changed();
        if (ended) {
            // Both sizes must match: the local header already handed out states them, and the
            // offsets of later entries count on compressedSize.
            if (s.handedOut != record.compressedSize || s.fromFile != record.uncompressedSize) {
                return s.changed();
            }
            if (auto r = s.deflater.start(); !r) return r.error();
            // Cleared only after the checks, since changed() reads current; a null current sends
            // read on to the next entry.
            s.file.reset();
            s.current = nullptr;
            break;
        }
    }
    return filled;
}

}  // namespace veskalpkg::archive
