#include "archive/zip_writer.h"

#include <zlib.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <optional>
#include <utility>

#include "archive/zip_format.h"
#include "util/paths.h"
#include "util/unicode.h"

namespace veskalpkg::archive {

namespace {

using namespace zip;

constexpr std::uint16_t kUtf8NameFlag = 1 << 11;
// The versions of the format a reader needs: 2.0 for deflate, 4.5 for ZIP64.
constexpr std::uint16_t kVersionDeflate = 20;
constexpr std::uint16_t kVersionZip64 = 45;

constexpr size_t kBlockSize = 1 << 20;

void put16(std::string& out, std::uint16_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8);
}

void put32(std::string& out, std::uint32_t v) {
    put16(out, static_cast<std::uint16_t>(v & 0xFFFF));
    put16(out, static_cast<std::uint16_t>(v >> 16));
}

void put64(std::string& out, std::uint64_t v) {
    put32(out, static_cast<std::uint32_t>(v & kMax32));
    put32(out, static_cast<std::uint32_t>(v >> 32));
}

// A 32-bit field: the value, or all ones when the value is in a ZIP64 field.
std::uint32_t field32(std::uint64_t v) {
    return v >= kMax32 ? kMax32 : static_cast<std::uint32_t>(v);
}

std::uint16_t flagsOf(const EntryRecord& entry) { return isAscii(entry.name) ? 0 : kUtf8NameFlag; }

}  // namespace

DosTime dosTime(int year, int month, int day, int hour, int minute, int second) {
    if (year < 1980) return dosTime(1980, 1, 1, 0, 0, 0);
    if (year > 2107) return dosTime(2107, 12, 31, 23, 59, 58);
    DosTime t;
    t.date = static_cast<std::uint16_t>(((year - 1980) << 9) | (month << 5) | day);
    t.time = static_cast<std::uint16_t>((hour << 11) | (minute << 5) | (second / 2));
    return t;
}

DosTime dosTimeNow() { return dosTimeAt(std::time(nullptr), Clock::local); }

DosTime dosTimeAt(std::int64_t secondsSinceEpoch, Clock clock) {
    // Before 1970 is before 1980 too; the clamp needs no calendar.
    if (secondsSinceEpoch < 0) return dosTime(1980, 1, 1, 0, 0, 0);
    const auto t = static_cast<std::time_t>(secondsSinceEpoch);
    std::tm tm{};
#ifdef _WIN32
    const bool converted = (clock == Clock::local ? localtime_s(&tm, &t) : gmtime_s(&tm, &t)) == 0;
#else
    const bool converted =
        (clock == Clock::local ? localtime_r(&t, &tm) : gmtime_r(&t, &tm)) != nullptr;
#endif
    if (!converted) return dosTime(2107, 12, 31, 23, 59, 58);  // beyond the calendar
    return dosTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

bool needsZip64(std::uint64_t size) {
    // Deflate grows data that does not compress by a few bytes per block (well
    // under 0.1 %); 1/64 of the limit leaves room to spare.
    return size >= kMax32 - kMax32 / 64;
}

std::string localHeader(const EntryRecord& entry) {
    std::string out;
    put32(out, kLocalHeaderSignature);
    put16(out, entry.zip64 ? kVersionZip64 : kVersionDeflate);
    put16(out, flagsOf(entry));
    put16(out, static_cast<std::uint16_t>(entry.method));
    put16(out, entry.time.time);
    put16(out, entry.time.date);
    put32(out, entry.crc32);
    // A ZIP64 local header gives both sizes in the extra field, never in part.
    put32(out, entry.zip64 ? kMax32 : static_cast<std::uint32_t>(entry.compressedSize));
    put32(out, entry.zip64 ? kMax32 : static_cast<std::uint32_t>(entry.uncompressedSize));
    put16(out, static_cast<std::uint16_t>(entry.name.size()));
    put16(out, entry.zip64 ? 20 : 0);
    out += entry.name;
    if (entry.zip64) {
        put16(out, kZip64ExtraId);
        put16(out, 16);
        put64(out, entry.uncompressedSize);
        put64(out, entry.compressedSize);
    }
    return out;
}

std::string centralDirectoryHeader(const EntryRecord& entry) {
    // The ZIP64 field holds exactly the values that do not fit, in this order.
    std::string extra;
    for (std::uint64_t v :
         {entry.uncompressedSize, entry.compressedSize, entry.localHeaderOffset}) {
        if (v >= kMax32) put64(extra, v);
    }
    const bool zip64 = entry.zip64 || !extra.empty();
    std::string out;
    put32(out, kCentralHeaderSignature);
    put16(out, zip64 ? kVersionZip64 : kVersionDeflate);  // made by, on MS-DOS
    put16(out, zip64 ? kVersionZip64 : kVersionDeflate);  // needed to extract
    put16(out, flagsOf(entry));
    put16(out, static_cast<std::uint16_t>(entry.method));
    put16(out, entry.time.time);
    put16(out, entry.time.date);
    put32(out, entry.crc32);
    put32(out, field32(entry.compressedSize));
    put32(out, field32(entry.uncompressedSize));
    put16(out, static_cast<std::uint16_t>(entry.name.size()));
    put16(out, static_cast<std::uint16_t>(extra.empty() ? 0 : extra.size() + 4));
    put16(out, 0);  // comment length
    put16(out, 0);  // disk number
    put16(out, 0);  // internal attributes
    put32(out, 0);  // external attributes
    put32(out, field32(entry.localHeaderOffset));
    out += entry.name;
    if (!extra.empty()) {
        put16(out, kZip64ExtraId);
        put16(out, static_cast<std::uint16_t>(extra.size()));
        out += extra;
    }
    return out;
}

std::uint32_t crc32Update(std::uint32_t crc, std::string_view data) {
    uLong out = crc;
    // crc32 takes an unsigned int length.
    constexpr size_t kPiece = size_t{1} << 30;
    while (!data.empty()) {
        const size_t n = std::min(data.size(), kPiece);
        out = crc32(out, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(n));
        data.remove_prefix(n);
    }
    return static_cast<std::uint32_t>(out);
}

std::uint32_t crc32Combine(std::uint32_t first, std::uint32_t second, std::uint64_t secondLength) {
    // Shifting a CRC over zeros composes, so a length of any size goes in steps
    // that fit the long of every platform.
    constexpr std::uint64_t kStep = std::uint64_t{1} << 30;
    uLong crc = first;
    for (; secondLength > kStep; secondLength -= kStep) {
        crc = crc32_combine(crc, 0, static_cast<z_off_t>(kStep));
    }
    return static_cast<std::uint32_t>(
        crc32_combine(crc, second, static_cast<z_off_t>(secondLength)));
}

std::string endOfCentralDirectory(std::uint64_t entryCount, std::uint64_t offset,
                                  std::uint64_t size) {
    std::string out;
    if (entryCount >= kMax16 || offset >= kMax32 || size >= kMax32) {
        const std::uint64_t zip64EndOffset = offset + size;
        put32(out, kZip64EndSignature);
        put64(out, 44);  // the size of the rest of this record
        put16(out, kVersionZip64);
        put16(out, kVersionZip64);
        put32(out, 0);  // this disk
        put32(out, 0);  // the disk the central directory starts on
        put64(out, entryCount);
        put64(out, entryCount);
        put64(out, size);
        put64(out, offset);
        put32(out, kZip64LocatorSignature);
        put32(out, 0);  // the disk of the ZIP64 end record
        put64(out, zip64EndOffset);
        put32(out, 1);  // disks in all
    }
    const auto count16 = static_cast<std::uint16_t>(std::min<std::uint64_t>(entryCount, kMax16));
    put32(out, kEndSignature);
    put16(out, 0);
    put16(out, 0);
    put16(out, count16);
    put16(out, count16);
    put32(out, field32(size));
    put32(out, field32(offset));
    put16(out, 0);  // comment length
    return out;
}

// --- the writer ---

// Where an entry's data comes from: blocks until an empty one.
class ZipWriter::Source {
  public:
    virtual ~Source() = default;
    virtual std::uint64_t expectedSize() const = 0;
    virtual Result<std::string_view> next() = 0;
};

namespace {

class FileSource : public ZipWriter::Source {
  public:
    FileSource(platform::InputFile file, char* buffer) : file_(std::move(file)), buffer_(buffer) {}
    std::uint64_t expectedSize() const override { return file_.size(); }
    Result<std::string_view> next() override {
        auto n = file_.read(buffer_, kBlockSize);
        if (!n) return n.error();
        return std::string_view(buffer_, *n);
    }

  private:
    platform::InputFile file_;
    char* buffer_;  // the writer's, kBlockSize bytes
};

class BytesSource : public ZipWriter::Source {
  public:
    explicit BytesSource(std::string_view data) : data_(data) {}
    std::uint64_t expectedSize() const override { return data_.size(); }
    Result<std::string_view> next() override {
        const std::string_view block = data_.substr(0, kBlockSize);
        data_.remove_prefix(block.size());
        return block;
    }

  private:
    std::string_view data_;
};

// zlib's raw deflate (no zlib or gzip wrapper, as ZIP wants it), ended on every
// way out.
class Deflater {
  public:
    Deflater() = default;
    ~Deflater() {
        if (started_) deflateEnd(&z_);
    }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    // Stored entries never start one, so they cost no buffer. A compressor that
    // ran before is reset rather than made again.
    Result<void> start() {
        if (started_) {
            if (deflateReset(&z_) != Z_OK) return Error("deflate: cannot reset the compressor");
            return {};
        }
        buffer_.reset(new unsigned char[kBlockSize]);
        if (deflateInit2(&z_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8,
                         Z_DEFAULT_STRATEGY) != Z_OK) {
            return Error("deflate: cannot start the compressor");
        }
        started_ = true;
        return {};
    }

    // One call of the compressor: takes what it can of `in` (all of the rest of
    // the data with `last`) and writes up to `capacity` bytes to `out`. Returns
    // the bytes written; `ended` tells whether the stream is complete.
    Result<size_t> step(std::string_view& in, bool last, unsigned char* out, size_t capacity,
                        bool& ended) {
        z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
        z_.avail_in = static_cast<uInt>(in.size());
        z_.next_out = out;
        z_.avail_out = static_cast<uInt>(capacity);
        const int status = deflate(&z_, last ? Z_FINISH : Z_NO_FLUSH);
        if (status == Z_STREAM_ERROR) return Error("deflate: compressor failed");
        in.remove_prefix(in.size() - z_.avail_in);
        ended = status == Z_STREAM_END;
        return capacity - z_.avail_out;
    }

    // The compressed size of `data` (all of it with `last`), the output dropped.
    Result<std::uint64_t> count(std::string_view data, bool last) {
        std::uint64_t total = 0;
        for (;;) {
            bool ended = false;
            auto n = step(data, last, buffer_.get(), kBlockSize, ended);
            if (!n) return n.error();
            total += *n;
            // Without `last`, room left over means nothing more is ready.
            if (last ? ended : data.empty() && *n < kBlockSize) return total;
        }
    }

    // Whether `data` shrinks meaningfully when deflated: by a sixteenth or more.
    Result<bool> shrinks(std::string_view data) {
        const std::uint64_t limit = data.size() - data.size() / 16;
        std::uint64_t total = 0;
        // Once the output reaches the limit the answer is known.
        for (bool ended = false; !ended && total < limit;) {
            auto n = step(data, true, buffer_.get(), kBlockSize, ended);
            if (!n) return n.error();
            total += *n;
        }
        if (auto r = start(); !r) return r.error();
        return total < limit;
    }

    // Compresses `data` (all of it with `last`) and writes what is ready to `out`.
    Result<void> compress(std::string_view data, bool last, platform::OutputFile& out) {
        z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
        z_.avail_in = static_cast<uInt>(data.size());
        for (;;) {
            z_.next_out = buffer_.get();
            z_.avail_out = static_cast<uInt>(kBlockSize);
            const int status = deflate(&z_, last ? Z_FINISH : Z_NO_FLUSH);
            if (status == Z_STREAM_ERROR) return Error("deflate: compressor failed");
            const size_t ready = kBlockSize - z_.avail_out;
            if (ready > 0) {
                const auto* p = reinterpret_cast<const char*>(buffer_.get());
                if (auto r = out.write(std::string_view(p, ready)); !r) return r;
            }
            if (last ? status == Z_STREAM_END : z_.avail_out != 0) return {};
        }
    }

  private:
    z_stream z_{};
    bool started_ = false;
    std::unique_ptr<unsigned char[]> buffer_;
};

// Central directory headers are gathered up to this size before they go to the
// spool, so that many small entries cost few writes.
constexpr size_t kSpoolBlockSize = 64 * 1024;

}  // namespace

class ZipWriter::Workspace {
  public:
    Deflater deflater;
    std::unique_ptr<char[]> readBuffer{new char[kBlockSize]};
};

ZipWriter::ZipWriter(platform::OutputFile out, std::string path, DosTime time)
    : out_(std::move(out)),
      path_(std::move(path)),
      time_(time),
      workspace_(std::make_unique<Workspace>()) {}

ZipWriter::ZipWriter(ZipWriter&&) noexcept = default;
ZipWriter::~ZipWriter() = default;

Result<ZipWriter> ZipWriter::create(const std::string& path, DosTime time) {
    auto out = platform::OutputFile::create(path);
    if (!out) return out.error();
    return ZipWriter(std::move(*out), path, time);
}

Result<ZipWriter> ZipWriter::create(const std::string& path, DosTime time,
                                    const std::string& directorySpoolPath) {
    auto spool = platform::OutputFile::create(directorySpoolPath);
    if (!spool) return spool.error();
    auto writer = create(path, time);
    if (!writer) return writer.error();
    writer->spool_.emplace(Spool{std::move(*spool), directorySpoolPath, {}, 0, 0});
    return writer;
}

Result<void> ZipWriter::addFile(const std::string& name, const std::string& sourcePath,
                                Method method) {
    auto file = platform::InputFile::open(sourcePath);
    if (!file) return file.error();
    return addFile(name, std::move(*file), method, time_);
}

Result<void> ZipWriter::addBytes(const std::string& name, std::string_view data, Method method) {
    return addBytes(name, data, method, time_);
}

Result<void> ZipWriter::addFile(const std::string& name, platform::InputFile file, Method method,
                                DosTime time) {
    FileSource source(std::move(file), workspace_->readBuffer.get());
    return addEntry(name, method, time, source);
}

Result<void> ZipWriter::addBytes(const std::string& name, std::string_view data, Method method,
                                 DosTime time) {
    BytesSource source(data);
    return addEntry(name, method, time, source);
}

Result<EntryRecord> ZipWriter::startEntry(const std::string& name, Method method, DosTime time,
                                          std::uint64_t expectedSize) {
    if (name.empty() || name.size() > kMax16) {
        return Error("cannot add " + name + " to " + path_ + ": name is empty or too long");
    }
    EntryRecord entry;
    entry.name = name;
    entry.method = method;
    entry.time = time;
    entry.localHeaderOffset = out_.position();
    entry.zip64 = needsZip64(expectedSize);
    if (auto r = out_.write(localHeader(entry)); !r) return r.error();
    return entry;
}

Result<void> ZipWriter::endEntry(EntryRecord entry, std::uint64_t dataStart) {
    entry.compressedSize = out_.position() - dataStart;
    if (!entry.zip64 && (entry.uncompressedSize >= kMax32 || entry.compressedSize >= kMax32)) {
        // Only data that grew past what was expected while it was read gets here.
        return Error("cannot add " + entry.name + " to " + path_ +
                     ": its data grew past 4 GiB while it was written");
    }
    if (auto r = out_.writeAt(entry.localHeaderOffset, localHeader(entry)); !r) return r;
    return recordEntry(std::move(entry));
}

Result<void> ZipWriter::addEntry(const std::string& name, Method method, DosTime time,
                                 Source& source) {
    auto started = startEntry(name, method, time, source.expectedSize());
    if (!started) return started.error();
    EntryRecord& entry = *started;
    const std::uint64_t dataStart = out_.position();

    Deflater& deflater = workspace_->deflater;
    if (method == Method::deflated) {
        if (auto r = deflater.start(); !r) return r;
    }
    uLong crc = crc32(0, nullptr, 0);
    for (;;) {
        auto block = source.next();
        if (!block) return block.error();
        const std::string_view data = *block;
        if (!data.empty()) {
            crc = crc32(crc, reinterpret_cast<const Bytef*>(data.data()),
                        static_cast<uInt>(data.size()));
        }
        entry.uncompressedSize += data.size();
        if (method == Method::deflated) {
            if (auto r = deflater.compress(data, data.empty(), out_); !r) return r;
        } else if (auto r = out_.write(data); !r) {
            return r;
        }
        if (data.empty()) break;
    }
    entry.crc32 = static_cast<std::uint32_t>(crc);
    return endEntry(std::move(entry), dataStart);
}

Result<void> ZipWriter::recordEntry(EntryRecord entry) {
    if (!spool_) {
        entries_.push_back(std::move(entry));
        return {};
    }
    const std::string header = centralDirectoryHeader(entry);
    spool_->pending += header;
    spool_->size += header.size();
    ++spool_->entries;
    if (spool_->pending.size() < kSpoolBlockSize) return {};
    if (auto r = spool_->file.write(spool_->pending); !r) return r;
    spool_->pending.clear();
    return {};
}

Result<ZipWriter::StoredEntry> ZipWriter::beginStored(const std::string& name,
                                                      std::uint64_t expectedSize, size_t headSize) {
    auto entry = startEntry(name, Method::stored, time_, expectedSize);
    if (!entry) return entry.error();
    const std::uint64_t dataStart = out_.position();
    if (auto r = out_.write(std::string(headSize, '\0')); !r) return r.error();
    entry->uncompressedSize = headSize;
    return StoredEntry(*this, std::move(*entry), dataStart, headSize);
}

Result<void> ZipWriter::StoredEntry::write(std::string_view data) {
    entry_.uncompressedSize += data.size();
    return writer_->out_.write(data);
}

Result<void> ZipWriter::StoredEntry::finish(std::string_view head, std::uint32_t crcAfterHead) {
    if (head.size() != headSize_) {
        return Error("cannot add " + entry_.name + " to " + writer_->path_ +
                     ": its head has the wrong size");
    }
    if (auto r = writer_->out_.writeAt(dataStart_, head); !r) return r;
    entry_.crc32 =
        crc32Combine(crc32Update(0, head), crcAfterHead, entry_.uncompressedSize - headSize_);
    return writer_->endEntry(std::move(entry_), dataStart_);
}

Result<void> ZipWriter::finish() {
    const std::uint64_t offset = out_.position();
    std::uint64_t count = entries_.size();
    std::uint64_t size = 0;
    if (spool_) {
        // The spool is copied in blocks, then removed.
        if (auto r = spool_->file.write(spool_->pending); !r) return r;
        if (auto r = spool_->file.close(); !r) return r;
        auto in = platform::InputFile::open(spool_->path);
        if (!in) return in.error();
        char* buffer = workspace_->readBuffer.get();
        for (;;) {
            auto n = in->read(buffer, kBlockSize);
            if (!n) return n.error();
            if (*n == 0) break;
            if (auto r = out_.write(std::string_view(buffer, *n)); !r) return r;
        }
        count = spool_->entries;
        size = spool_->size;
        if (out_.position() - offset != size) {
            return Error("write " + path_ + ": the central directory changed while it was copied");
        }
    } else {
        std::string directory;
        for (const EntryRecord& entry : entries_) directory += centralDirectoryHeader(entry);
        if (auto r = out_.write(directory); !r) return r;
        size = directory.size();
    }
    if (auto r = out_.write(endOfCentralDirectory(count, offset, size)); !r) return r;
    if (auto r = out_.close(); !r) return r;
    if (spool_) (void)platform::removeFile(spool_->path);
    return {};
}

// --- a folder's ZIP, made as it is read ---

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
                auto compressed = deflater.count(data, data.empty());
                if (!compressed) return compressed.error();
                record.compressedSize += *compressed;
            }
            if (data.empty()) break;
            if (progress) progress(data.size());
        }
        if (record.method == Method::stored) record.compressedSize = record.uncompressedSize;
        if (auto r = deflater.start(); !r) return r.error();
        record.crc32 = crc;
        record.zip64 = needsZip64(std::max(record.uncompressedSize, record.compressedSize));
        return record;
    }

    Error changed() const {
        return Error("cannot archive " + current->path + ": it changed while it was read");
    }
};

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
            if (name.size() > kMax16) {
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
        e.record.localHeaderOffset = offset;
        offset += localHeader(e.record).size() + e.record.compressedSize;
        directory += centralDirectoryHeader(e.record);
    }
    state->tail =
        directory + endOfCentralDirectory(state->entries.size(), offset, directory.size());
    state->size = offset + state->tail.size();
    return ZipFolderReader(std::move(state));
}

Result<size_t> ZipFolderReader::read(char* buffer, size_t capacity) {
    State& s = *state_;
    size_t filled = 0;
    while (filled < capacity) {
        if (s.pendingOffset < s.pending.size()) {
            const size_t n = std::min(capacity - filled, s.pending.size() - s.pendingOffset);
            std::copy_n(s.pending.data() + s.pendingOffset, n, buffer + filled);
            s.pendingOffset += n;
            filled += n;
        } else if (s.current) {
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
            if (s.handedOut != record.compressedSize || s.fromFile != record.uncompressedSize) {
                return s.changed();
            }
            if (auto r = s.deflater.start(); !r) return r.error();
            s.file.reset();
            s.current = nullptr;
            break;
        }
    }
    return filled;
}

}  // namespace veskalpkg::archive
