#include "archive/zip_writer.h"

#include <zlib.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <utility>

#include "util/paths.h"
#include "util/text.h"

namespace veskalpkg::archive {

namespace {

constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr std::uint32_t kCentralHeaderSignature = 0x02014b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint16_t kZip64ExtraId = 0x0001;
constexpr std::uint16_t kUtf8NameFlag = 1 << 11;
// The versions of the format a reader needs: 2.0 for deflate, 4.5 for ZIP64.
constexpr std::uint16_t kVersionDeflate = 20;
constexpr std::uint16_t kVersionZip64 = 45;
constexpr std::uint32_t kMax32 = 0xFFFFFFFF;
constexpr std::uint16_t kMax16 = 0xFFFF;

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

Result<void> ZipWriter::addEntry(const std::string& name, Method method, DosTime time,
                                 Source& source) {
    if (name.empty() || name.size() > kMax16) {
        return Error("cannot add " + name + " to " + path_ + ": name is empty or too long");
    }
    EntryRecord entry;
    entry.name = name;
    entry.method = method;
    entry.time = time;
    entry.localHeaderOffset = out_.position();
    entry.zip64 = needsZip64(source.expectedSize());
    if (auto r = out_.write(localHeader(entry)); !r) return r;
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
    entry.compressedSize = out_.position() - dataStart;
    if (!entry.zip64 && (entry.uncompressedSize >= kMax32 || entry.compressedSize >= kMax32)) {
        // Only a file that grew while it was read gets here.
        return Error("cannot add " + name + " to " + path_ +
                     ": its data grew past 4 GiB while it was written");
    }
    if (auto r = out_.writeAt(entry.localHeaderOffset, localHeader(entry)); !r) return r;
    return recordEntry(std::move(entry));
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

Result<void> zipFolder(const std::string& folder, const std::string& zipPath, DosTime time) {
    auto writer = ZipWriter::create(zipPath, time);
    if (!writer) return writer.error();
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
                added = Error("cannot add " + path + " to " + zipPath + ": not a plain file");
                return platform::WalkAction::stop;
            }
            std::string name = path.substr(prefix);
            std::replace(name.begin(), name.end(), kPathSeparator, '/');
            added = writer->addFile(name, path, Method::deflated);
            return added ? platform::WalkAction::next : platform::WalkAction::stop;
        });
    if (!walked) return walked.error();
    if (!added) return added.error();
    return writer->finish();
}

}  // namespace veskalpkg::archive
