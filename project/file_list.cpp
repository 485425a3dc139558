/*
 * Keeps a list of payload entries as compact byte records, in memory while it is small and in a
 * scratch file once it grows. Entries are appended to a buffer that is written out and emptied
 * whenever it reaches its limit. After the last one, finish() must run before forEach(), so that
 * the file is complete and closed. Reading replays the file first and then the buffer, which keeps
 * the order of adding.
 */
#include "project/file_list.h"

#include <utility>

#include "util/paths.h"

namespace veskalpkg::project {

namespace {

constexpr char kPlainFile = 'f';
constexpr char kLink = 'l';
constexpr char kOther = 'o';

char kindByte(const PayloadFile& file) {
    // The link test comes first, so an entry with both flags set is stored as a link and reads
    // back with isPlainFile false.
    if (file.isLink) return kLink;
    return file.isPlainFile ? kPlainFile : kOther;
}

// Reads the records of `bytes`, which end with whole records; returns the part
// of a record cut by the block's end, to be read with the next block.
Result<void> readRecords(std::string_view bytes,
                         const std::function<Result<void>(const PayloadFile&)>& visit,
                         size_t& consumed) {
    consumed = 0;
    for (;;) {
        const size_t end = bytes.find('\0', consumed);
        if (end == std::string_view::npos) return {};
        PayloadFile file;
        file.isLink = bytes[consumed] == kLink;
        file.isPlainFile = bytes[consumed] == kPlainFile;
        // For "fa/b" and its NUL at offset 0, end is 4 and the path is the 3 bytes from offset 1.
        // An empty path gives a record of two bytes.
        file.relative = bytes.substr(consumed + 1, end - consumed - 1);
        TRY(visit(file));
        consumed = end + 1;
    }
}

}  // namespace

// Emptying the source's folder name leaves its destructor nothing to delete; the scratch folder
// now belongs to the new list.
PayloadFileList::PayloadFileList(PayloadFileList&& other) noexcept
    : count_(std::exchange(other.count_, 0)),
      buffer_(std::move(other.buffer_)),
      scratchFolder_(std::exchange(other.scratchFolder_, {})),
      scratchFile_(std::exchange(other.scratchFile_, {})) {
    if (other.spoolFile_) spoolFile_.emplace(std::move(*other.spoolFile_));
    other.spoolFile_.reset();
}

PayloadFileList::~PayloadFileList() {
    // Reset here because members are destroyed only after this body, when the folder would already
    // have been removed.
    spoolFile_.reset();  // an unfinished scratch file removes itself
    if (!scratchFolder_.empty()) (void)platform::removeTree(scratchFolder_);
}

Result<void> PayloadFileList::add(const PayloadFile& file) {
    buffer_ += kindByte(file);
    buffer_.append(file.relative);
    buffer_ += '\0';
    ++count_;
    // The limit is tested after the append, so the buffer can pass 262144 bytes by part of one
    // record.
    if (buffer_.size() < kBufferLimit) return {};
    return spool();
}

Result<void> PayloadFileList::spool() {
    if (!spoolFile_) {
        if (scratchFolder_.empty()) {
            auto folder = platform::createUniqueDirectory(platform::tempDirectory(), "veskalpkg_");
            if (!folder) return Error::wrap("failed to create a scratch folder", folder.error());
            scratchFolder_ = std::move(*folder);
            scratchFile_ = joinPath({scratchFolder_, "payload-files"});
        }
        auto created = platform::OutputFile::create(scratchFile_, 0600);
        if (!created) return Error::wrap("failed to create " + scratchFile_, created.error());
        spoolFile_.emplace(std::move(*created));
    }
    TRY(spoolFile_->write(buffer_).wrapError("failed to write " + scratchFile_));
    buffer_.clear();
    return {};
}

Result<void> PayloadFileList::finish() {
    if (!spoolFile_) return {};  // everything fits the buffer
    // Writes the tail that never reached the limit, and leaves the buffer empty.
    TRY(spool());
    auto closed = spoolFile_->close();
    spoolFile_.reset();
    return std::move(closed).wrapError("failed to write " + scratchFile_);
}

Result<void> PayloadFileList::forEach(
    const std::function<Result<void>(const PayloadFile&)>& visit) const {
    if (!scratchFile_.empty()) {
        std::string pending;  // a record cut by the end of a block
        Result<void> visited;
        Result<void> read = platform::readFileBlocks(scratchFile_, [&](std::string_view block) {
            size_t consumed = 0;
            if (pending.empty()) {
                visited = readRecords(block, visit, consumed);
                if (visited) pending.assign(block.substr(consumed));
            } else {
                // A block ending in "fa/" followed by one starting with "b" and NUL joins into one
                // whole record.
                pending.append(block);
                visited = readRecords(pending, visit, consumed);
                if (visited) pending.erase(0, consumed);
            }
            return visited.ok();
        });
        // Checked before the read result, so an error from the visitor is returned unwrapped, not
        // as a read failure.
        TRY(visited);
        TRY(std::move(read).wrapError("failed to read " + scratchFile_));
    }
    // Holds the whole list if nothing was spooled, and nothing after a spooled list is finished.
    size_t consumed = 0;
    return readRecords(buffer_, visit, consumed);
}

}  // namespace veskalpkg::project
