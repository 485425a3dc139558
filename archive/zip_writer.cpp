/*
 * Writes a ZIP file entry by entry: a provisional local header goes out first and is overwritten
 * once the sizes and CRC-32 are known. Added files and bytes pass through an EntryPipeline, which
 * calls back into State as its sink, while beginStored writes directly after flushing that
 * pipeline. State tracks one open entry at a time and combines the CRC-32 of the whole archive
 * from its parts, so nothing is read back for it. finish must come last: it adds the central
 * directory, from memory or from a spool file, and the end records.
 */
#include "archive/zip_writer.h"

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "archive/entry_pipeline.h"
#include "archive/zip_format.h"

namespace veskalpkg::archive {

namespace {

// Owns the open file, whose size serves as the expected size in choosing ZIP64.
class FileSource : public EntrySource {
  public:
    explicit FileSource(platform::InputFile file) : file_(std::move(file)) {}
    std::uint64_t expectedSize() const override { return file_.size(); }
    Result<size_t> read(char* buffer, size_t capacity) override {
        return file_.read(buffer, capacity);
    }

  private:
    platform::InputFile file_;
};

// Holds only a view, so the caller's bytes must stay in place while the source is in use.
class BytesSource : public EntrySource {
  public:
    explicit BytesSource(std::string_view data) : data_(data) {}
    std::uint64_t expectedSize() const override { return data_.size(); }
    Result<size_t> read(char* buffer, size_t capacity) override {
        // copy takes no more than what is left: 10 bytes read with a capacity of 4 come as 4, 4, 2
        // and then 0, which marks the end.
        const size_t n = data_.copy(buffer, capacity);
        data_.remove_prefix(n);
        return n;
    }

  private:
    std::string_view data_;
};

// Central directory headers are gathered up to this size before they go to the
// spool, so that many small entries cost few writes.
constexpr size_t kSpoolBlockSize = 64 * 1024;

}  // namespace

// Everything of a writer, in one place that does not move: the pipeline hands
// the entries' data to it.
struct ZipWriter::State : EntrySink {
    State(platform::OutputFile file, std::string archivePath, DosTime defaultTime,
          size_t compressionThreads)
        : out(std::move(file)),
          path(std::move(archivePath)),
          time(defaultTime),
          threads(compressionThreads) {}

    platform::OutputFile out;
    std::string path;
    DosTime time;
    size_t threads;
    std::unique_ptr<EntryPipeline> pipeline;  // made for the first entry
    std::vector<EntryRecord> entries;         // without a spool
    // With a spool: the central directory written so far, its size and the
    // number of its entries, and headers not yet written to the spool.
    struct Spool {
        platform::OutputFile file;
        std::string path;
        std::string pending;
        // Counts headers still in `pending` as well as those already in the file.
        std::uint64_t size = 0;
        std::uint64_t entries = 0;
    };
    // Set only by the create overload that takes a spool path; its presence decides where
    // recordEntry puts finished entries.
    std::optional<Spool> spool;
    // The CRC-32 of the archive's bytes before the entry being written.
    std::uint32_t crc = 0;
    // Of the entry being written: where its header and its data start, and the
    // CRC-32 of the data written so far.
    std::uint64_t headerStart = 0;
    std::uint64_t dataStart = 0;
    std::uint32_t dataCrc = 0;
    std::optional<FileCrc> finished;  // the whole archive, once it is

    // Makes the provisional record. ZIP64 has to be chosen now, from the expected size, because
    // the header is later rewritten in place and cannot change its length.
    Result<EntryRecord> record(const std::string& name, Method method, DosTime entryTime,
                               std::uint64_t expectedSize) const {
        if (name.empty() || name.size() > zip::kMax16) {
            return Error("cannot add " + name + " to " + path + ": name is empty or too long");
        }
        EntryRecord entry;
        entry.name = name;
        entry.method = method;
        entry.time = entryTime;
        entry.zip64 = needsZip64(expectedSize);
        return entry;
    }

    Result<void> add(EntryRecord entry, EntrySource& source) {
        // The pipeline keeps a reference to this object, which is why State lives on the heap and
        // is not moved with the writer.
        if (!pipeline) pipeline = std::make_unique<EntryPipeline>(*this, threads);
        return pipeline->add(std::move(entry), source);
    }

    Result<void> flush() { return pipeline ? pipeline->flush() : Result<void>(); }

    Result<void> begin(const EntryRecord& entry) override {
        headerStart = out.position();
        // The sizes and CRC-32 are not final yet; this write reserves the header's room so that
        // data can follow.
        TRY(out.write(localHeader(entry)));
        dataStart = out.position();
        dataCrc = 0;
        return {};
    }

    Result<void> write(std::string_view data, std::uint32_t dataPieceCrc) override {
        TRY(out.write(data));
        // Starting from 0, the first piece gives its own CRC, and each later one is joined using
        // its length, without going over the bytes again.
        dataCrc = crc32Combine(dataCrc, dataPieceCrc, data.size());
        return {};
    }

    Result<void> end(const EntryRecord& entry) override {
        EntryRecord complete = entry;
        complete.localHeaderOffset = headerStart;
        // dataCrc covers the bytes as written, which for a deflated entry are the compressed ones.
        // The record's own crc32 is a different value there, so both are needed.
        return endEntry(std::move(complete), dataCrc);
    }

    // Completes the local header of `entry`, whose data (with the CRC-32
    // `writtenCrc`) ends where the archive ends now.
    Result<void> endEntry(EntryRecord entry, std::uint32_t writtenCrc) {
        // Taken from the file position, so nothing else may be written between the entry's last
        // data and this call.
        entry.compressedSize = out.position() - dataStart;
        // The limit itself is refused too, since a 32-bit field filled with ones tells readers to
        // look in the ZIP64 extra field.
        if (!entry.zip64 &&
            (entry.uncompressedSize >= zip::kMax32 || entry.compressedSize >= zip::kMax32)) {
            // Only data that grew past what was expected while it was read gets here.
            return Error("cannot add " + entry.name + " to " + path +
                         ": its data grew past 4 GiB while it was written");
        }
        const std::string header = localHeader(entry);
        // The name and the zip64 flag are unchanged since the first write, so this header has the
        // same length and covers the old one exactly.
        TRY(out.writeAt(entry.localHeaderOffset, header));
        // Parts are joined in file order: the archive so far, the final header, then the data. The
        // header enters the CRC only now because its first version is gone from the file.
        crc = crc32Combine(crc32Combine(crc, crc32Update(0, header), header.size()), writtenCrc,
                           entry.compressedSize);
        return recordEntry(std::move(entry));
    }

    Result<void> recordEntry(EntryRecord entry) {
        if (!spool) {
            entries.push_back(std::move(entry));
            return {};
        }
        // With a spool only the encoded header is kept, so memory does not grow with the number of
        // entries.
        const std::string header = centralDirectoryHeader(entry);
        spool->pending += header;
        spool->size += header.size();
        ++spool->entries;
        // With 50-byte headers, the 1311th brings the block to 65550 bytes, past 65536, and causes
        // a write.
        if (spool->pending.size() < kSpoolBlockSize) return {};
        TRY(spool->file.write(spool->pending));
        spool->pending.clear();
        return {};
    }

    // Writes the bytes that follow the last entry.
    Result<void> writeTail(std::string_view data) {
        TRY(out.write(data));
        crc = crc32Update(crc, data);
        return {};
    }
};

ZipWriter::ZipWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
ZipWriter::ZipWriter(ZipWriter&&) noexcept = default;
ZipWriter::~ZipWriter() = default;

// This form keeps all records in memory until finish and compresses on one thread.
Result<ZipWriter> ZipWriter::create(const std::string& path, DosTime time) {
    auto out = platform::OutputFile::create(path);
    if (!out) return out.error();
    return ZipWriter(std::make_unique<State>(std::move(*out), path, time, 1));
}

Result<ZipWriter> ZipWriter::create(const std::string& path, DosTime time,
                                    const std::string& directorySpoolPath, size_t threads) {
    // The spool is created first, so if that fails the archive's path has not been touched.
    auto spool = platform::OutputFile::create(directorySpoolPath);
    if (!spool) return spool.error();
    auto out = platform::OutputFile::create(path);
    if (!out) return out.error();
    auto state = std::make_unique<State>(std::move(*out), path, time, threads);
    state->spool.emplace(State::Spool{std::move(*spool), directorySpoolPath, {}, 0, 0});
    return ZipWriter(std::move(state));
}

Result<void> ZipWriter::addFile(const std::string& name, const std::string& sourcePath,
                                Method method) {
    auto file = platform::InputFile::open(sourcePath);
    if (!file) return file.error();
    return addFile(name, std::move(*file), method, state_->time);
}

Result<void> ZipWriter::addBytes(const std::string& name, std::string_view data, Method method) {
    return addBytes(name, data, method, state_->time);
}

Result<void> ZipWriter::addFile(const std::string& name, platform::InputFile file, Method method,
                                DosTime time) {
    // The source ends with this call, so the pipeline must have taken all it needs from it by the
    // time add returns.
    FileSource source(std::move(file));
    auto entry = state_->record(name, method, time, source.expectedSize());
    if (!entry) return entry.error();
    return state_->add(std::move(*entry), source);
}

Result<void> ZipWriter::addBytes(const std::string& name, std::string_view data, Method method,
                                 DosTime time) {
    BytesSource source(data);
    auto entry = state_->record(name, method, time, source.expectedSize());
    if (!entry) return entry.error();
    return state_->add(std::move(*entry), source);
}

// Starts a stored entry whose first headSize bytes become known only after the rest. The caller
// writes the rest, then passes the head to StoredEntry::finish; no other entry may be started in
// between, as dataStart is shared.
Result<ZipWriter::StoredEntry> ZipWriter::beginStored(const std::string& name,
                                                      std::uint64_t expectedSize, size_t headSize) {
    State& s = *state_;
    // Earlier entries may still be in the pipeline, and their data must be in the file before the
    // position is taken.
    TRY(s.flush());
    auto entry = s.record(name, Method::stored, s.time, expectedSize);
    if (!entry) return entry.error();
    entry->localHeaderOffset = s.out.position();
    TRY(s.out.write(localHeader(*entry)));
    s.dataStart = s.out.position();
    // Zeros hold the head's place until finish overwrites them.
    TRY(s.out.write(std::string(headSize, '\0')));
    entry->uncompressedSize = headSize;
    return StoredEntry(s, std::move(*entry), headSize);
}

Result<void> ZipWriter::StoredEntry::write(std::string_view data) {
    // Only the length is tracked here; the caller works out the CRC-32 of these bytes and gives it
    // to finish.
    entry_.uncompressedSize += data.size();
    return writer_->out.write(data);
}

Result<void> ZipWriter::StoredEntry::finish(std::string_view head, std::uint32_t crcAfterHead) {
    // A longer head would overwrite the data after it, and a shorter one would leave zeros in the
    // entry.
    if (head.size() != headSize_) {
        return Error("cannot add " + entry_.name + " to " + writer_->path +
                     ": its head has the wrong size");
    }
    TRY(writer_->out.writeAt(writer_->dataStart, head));
    // The length is that of the data after the head: with a head of 100 bytes and 1100 in all, it
    // is 1000.
    const std::uint32_t crc =
        crc32Combine(crc32Update(0, head), crcAfterHead, entry_.uncompressedSize - headSize_);
    entry_.crc32 = crc;
    // Stored data is written unchanged, so one CRC serves both the record and the archive's total.
    // The record is moved away, so finish can be called only once.
    return writer_->endEntry(std::move(entry_), crc);
}

Result<void> ZipWriter::finish() {
    State& s = *state_;
    // Entries still in the pipeline are recorded by this, so it comes before the count and the
    // directory's offset are taken.
    TRY(s.flush());
    const std::uint64_t offset = s.out.position();
    std::uint64_t count = s.entries.size();
    std::uint64_t size = 0;
    if (s.spool) {
        // The spool is copied in blocks, then removed.
        TRY(s.spool->file.write(s.spool->pending));
        TRY(s.spool->file.close());
        Result<void> copied;
        TRY(platform::readFileBlocks(s.spool->path, [&](std::string_view block) {
            // The callback can only say whether to go on, so the write's error is kept in `copied`
            // and returned after the loop.
            copied = s.writeTail(block);
            return copied.ok();
        }));
        TRY(copied);
        count = s.spool->entries;
        size = s.spool->size;
        // Compares the bytes copied with the size added up as the headers were made, because the
        // end records will state the latter.
        if (s.out.position() - offset != size) {
            return Error("write " + s.path + ": the central directory changed while it was copied");
        }
    } else {
        std::string directory;
        for (const EntryRecord& entry : s.entries) directory += centralDirectoryHeader(entry);
        TRY(s.writeTail(directory));
        size = directory.size();
    }
    TRY(s.writeTail(endOfCentralDirectory(count, offset, size)));
    const FileCrc whole{s.out.position(), s.crc};
    TRY(s.out.close());
    // A failed removal is ignored, since the archive is already complete and closed.
    if (s.spool) (void)platform::removeFile(s.spool->path);
    // Set only after the close has succeeded; until then written() returns a default FileCrc.
    s.finished = whole;
    return {};
}

FileCrc ZipWriter::written() const { return state_->finished.value_or(FileCrc{}); }

}  // namespace veskalpkg::archive
