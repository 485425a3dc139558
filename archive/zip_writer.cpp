#include "archive/zip_writer.h"

#include <memory>
#include <utility>

#include "archive/deflater.h"
#include "archive/zip_format.h"

namespace veskalpkg::archive {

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
    if (name.empty() || name.size() > zip::kMax16) {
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
    if (!entry.zip64 &&
        (entry.uncompressedSize >= zip::kMax32 || entry.compressedSize >= zip::kMax32)) {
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
    std::uint32_t crc = 0;
    for (;;) {
        auto block = source.next();
        if (!block) return block.error();
        const std::string_view data = *block;
        crc = crc32Update(crc, data);
        entry.uncompressedSize += data.size();
        if (method == Method::deflated) {
            if (auto r = deflater.compress(data, data.empty(), out_); !r) return r;
        } else if (auto r = out_.write(data); !r) {
            return r;
        }
        if (data.empty()) break;
    }
    entry.crc32 = crc;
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

}  // namespace veskalpkg::archive
