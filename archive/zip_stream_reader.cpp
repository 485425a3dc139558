/*
 * Produces a ZIP archive as a forward-only stream in two passes. Opening runs each file through an
 * EntryPipeline whose sink, Measurement, keeps the finished records and writes deflated data to a
 * scratch file; the records then give the offsets, the central directory and the total size.
 * Reading replays that layout: header, data from the scratch file or the original file, and last
 * the tail. Both passes share State, and the entries must keep one order throughout, because the
 * scratch file holds nothing to tell them apart.
 */
#include "archive/zip_stream_reader.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "archive/entry_pipeline.h"
#include "archive/zip_format.h"
#include "platform/fs.h"

namespace veskalpkg::archive {

namespace {

// A file read for its headers, each block told to the progress.
class MeasuredFile : public EntrySource {
  public:
    // The callback is held by reference, so it must outlive this object.
    MeasuredFile(platform::InputFile file, const ReadProgress& progress)
        : file_(std::move(file)), progress_(progress) {}
    std::uint64_t expectedSize() const override { return file_.size(); }
    Result<size_t> read(char* buffer, size_t capacity) override {
        auto n = file_.read(buffer, capacity);
        // Neither the end of the file nor an error is reported, and an empty callback is skipped.
        if (n && *n > 0 && progress_) progress_(*n);
        return n;
    }

  private:
    platform::InputFile file_;
    const ReadProgress& progress_;
};

Error changedError(const std::string& path) {
    return Error("cannot archive " + path + ": it changed while it was read");
}

}  // namespace

// It stays at one heap address while the reader is moved, so `current` can keep pointing into
// `entries`.
struct ZipStreamReader::State {
    struct Entry {
        EntryRecord record;
        std::string path;
    };
    std::vector<Entry> entries;
    std::string tail;  // the central directory and the end records
    std::uint64_t size = 0;
    std::string spoolPath;
    bool spooled = false;  // the scratch file exists

    // Where reading is: a header or the tail being handed out, or an entry's data.
    size_t next = 0;  // the entry whose header comes next
    std::string pending;
    size_t pendingOffset = 0;
    bool tailQueued = false;
    // Set when an entry's header is queued and null again once its data is all out.
    const Entry* current = nullptr;
    std::optional<platform::InputFile> file;   // the stored entry's
    std::optional<platform::InputFile> spool;  // the deflated entries'
    std::uint64_t handedOut = 0;               // of the current entry's data
    std::uint32_t crc = 0;                     // of a stored entry's data handed out

    State() = default;
    // A copy would remove the same scratch file a second time, and its `current` would point into
    // the other object's entries.
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() {
        if (spooled) (void)platform::removeFile(spoolPath);
    }
};

// The constructor, move and destructor are defined here because State is incomplete in the header.
// A moved-from reader has no state, so its size and read must not be called.
ZipStreamReader::ZipStreamReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
ZipStreamReader::ZipStreamReader(ZipStreamReader&&) noexcept = default;
ZipStreamReader::~ZipStreamReader() = default;

std::uint64_t ZipStreamReader::size() const { return state_->size; }

namespace {

// Takes what the first reading finds: the records, and the deflated data into
// the scratch file.
class Measurement : public EntrySink {
  public:
    // The references lead back to open's list of records and to State's flag; both must outlive
    // this object.
    Measurement(std::vector<EntryRecord>& records, const std::string& spoolPath, bool& spooled)
        : records_(records), spoolPath_(spoolPath), spooled_(spooled) {}

    Result<void> begin(const EntryRecord& entry) override {
        deflated_ = entry.method == Method::deflated;
        // The scratch file is made at the first deflated entry, so an archive of stored entries
        // alone creates none.
        if (deflated_ && !spool_) {
            auto file = platform::OutputFile::create(spoolPath_, 0600);
            if (!file) return file.error();
            spool_.emplace(std::move(*file));
        }
        return {};
    }
    Result<void> write(std::string_view data, std::uint32_t) override {
        // A stored entry's data is read again when it is handed out.
        if (deflated_) return spool_->write(data);
        return {};
    }
    Result<void> end(const EntryRecord& entry) override {
        records_.push_back(entry);
        return {};
    }

    Result<void> close() {
        if (!spool_) return {};
        TRY(spool_->close());
        // This sets State's flag, which makes its destructor remove the file.
        spooled_ = true;
        return {};
    }

  private:
    std::vector<EntryRecord>& records_;
    const std::string& spoolPath_;
    bool& spooled_;
    bool deflated_ = false;
    std::optional<platform::OutputFile> spool_;
};

}  // namespace

Result<ZipStreamReader> ZipStreamReader::open(const std::vector<ContentFile>& files, DosTime time,
                                              const std::string& spoolPath, size_t threads,
                                              const ReadProgress& progress) {
    auto state = std::make_unique<State>();
    state->spoolPath = spoolPath;
    std::vector<EntryRecord> records;
    {
        // Declared before the pipeline that refers to it, so it is destroyed after it.
        Measurement measurement(records, spoolPath, state->spooled);
        EntryPipeline pipeline(measurement, threads);
        for (const ContentFile& f : files) {
            // The kind is checked before the file is opened, so a link is refused rather than
            // followed.
            auto entry = platform::entryAt(f.path);
            if (!entry) return entry.error();
            if (!entry->isPlainFile)
                return Error("cannot archive " + f.path + ": not a plain file");
            if (f.name.empty() || f.name.size() > zip::kMax16) {
                return Error("cannot archive " + f.path + ": name is empty or too long");
            }
            auto in = platform::InputFile::open(f.path);
            if (!in) return in.error();
            // A wrong known size is caught here, before any data is read; a wrong known CRC-32
            // shows only when the data is handed out.
            if (f.known && in->size() != f.known->size) return changedError(f.path);
            EntryRecord record;
            record.name = f.name;
            record.time = time;
            // This is only a request: the pipeline may store the entry instead, and the record
            // given to the sink says which it was.
            record.method = Method::deflated;
            MeasuredFile source(std::move(*in), progress);
            TRY(pipeline.add(std::move(record), source,
                             f.known ? std::optional(f.known->crc32) : std::nullopt));
            // The empty record holds the place that the loop below fills by index, so records must
            // arrive in the order of the files.
            state->entries.push_back({EntryRecord{}, f.path});
        }
        // Flushing comes before closing, since it may still deliver data to the scratch file.
        TRY(pipeline.flush());
        TRY(measurement.close());
    }

    std::uint64_t offset = 0;
    std::string directory;
    for (size_t i = 0; i < records.size(); ++i) {
        EntryRecord& record = state->entries[i].record;
        record = std::move(records[i]);
        record.localHeaderOffset = offset;
        // Must be set before localHeader is called, because the ZIP64 extra field lengthens the
        // header and so moves every later offset.
        record.zip64 = needsZip64(std::max(record.uncompressedSize, record.compressedSize));
        // A stored 5-byte file named "a" takes 30 + 1 + 5 bytes, so the next header starts 36
        // bytes further on.
        offset += localHeader(record).size() + record.compressedSize;
        directory += centralDirectoryHeader(record);
    }
    state->tail =
        directory + endOfCentralDirectory(state->entries.size(), offset, directory.size());
    state->size = offset + state->tail.size();
    return ZipStreamReader(std::move(state));
}

Result<size_t> ZipStreamReader::read(char* buffer, size_t capacity) {
    State& s = *state_;
    size_t filled = 0;
    while (filled < capacity) {
        // Queued bytes go first: `current` is already set while its header is still being handed
        // out.
        if (s.pendingOffset < s.pending.size()) {
            const size_t n = std::min(capacity - filled, s.pending.size() - s.pendingOffset);
            std::copy_n(s.pending.data() + s.pendingOffset, n, buffer + filled);
            s.pendingOffset += n;
            filled += n;
        } else if (s.current) {
            // An empty entry gives 0 here, yet the loop moves on, because readData has cleared
            // `current`.
            auto n = readData(buffer + filled, capacity - filled);
            if (!n) return n.error();
            filled += *n;
        } else if (s.next < s.entries.size()) {
            const State::Entry& e = s.entries[s.next++];
            if (e.record.method == Method::stored) {
                auto in = platform::InputFile::open(e.path);
                if (!in) return in.error();
                s.file.emplace(std::move(*in));
            } else if (!s.spool) {
                // Opened once and kept open, so its position carries over from one deflated entry
                // to the next.
                auto in = platform::InputFile::open(s.spoolPath);
                if (!in) return in.error();
                s.spool.emplace(std::move(*in));
            }
            s.current = &e;
            s.handedOut = 0;
            s.crc = 0;
            s.pending = localHeader(e.record);
            s.pendingOffset = 0;
        } else if (!s.tailQueued) {
            // The tail can be moved out because size() relies on the total saved by open. Once it
            // is drained, further calls return 0.
            s.pending = std::move(s.tail);
            s.pendingOffset = 0;
            s.tailQueued = true;
        } else {
            break;
        }
    }
    return filled;
}

// Hands out the current entry's data, as much as fits, and ends the entry when
// it is all out.
Result<size_t> ZipStreamReader::readData(char* buffer, size_t capacity) {
    State& s = *state_;
    const EntryRecord& record = s.current->record;
    const bool stored = record.method == Method::stored;
    platform::InputFile& in = stored ? *s.file : *s.spool;
    // The limit keeps a read from running into the next entry's data in the scratch file: with 100
    // bytes left and room for 7777, it asks for 100.
    const auto want =
        static_cast<size_t>(std::min<std::uint64_t>(capacity, record.compressedSize - s.handedOut));
    size_t filled = 0;
    while (filled < want) {
        auto n = in.read(buffer + filled, want - filled);
        if (!n) return n.error();
        if (*n == 0) return changedError(s.current->path);
        filled += *n;
    }
    s.handedOut += filled;
    if (stored) s.crc = crc32Update(s.crc, std::string_view(buffer, filled));
    if (s.handedOut == record.compressedSize) {
        // The check is possible only at the last byte, so earlier calls may already have handed
        // out part of the entry.
        if (stored && s.crc != record.crc32) return changedError(s.current->path);
        s.file.reset();
        s.current = nullptr;
    }
    return filled;
}

}  // namespace veskalpkg::archive
