#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "archive/zip_records.h"
#include "util/error.h"

namespace veskalpkg::archive {

// Told the size of each block of file data read.
using ReadProgress = std::function<void(std::uint64_t bytes)>;

// A ZIP of every file below a folder, named by their paths relative to it, in
// the order of a walk of the folder, made as it is read: for a consumer that
// takes the archive in one pass and cannot seek back (data encrypted as it is
// made), with no file of the archive's size written anywhere. An entry is
// deflated, or stored when its data does not shrink meaningfully (already
// compressed data, such as a package that is itself a ZIP of compressed entries:
// deflating it again costs much time and gains nothing), as its first block
// shows. Every local header is complete before its data, so each file is read
// twice: once when the reader is opened, for its CRC-32 and sizes (deflated to
// be measured where it compresses), and again when its data is read; a file
// whose second reading does not give what the first promised in size ends the
// reading with an error. Anything that is neither a directory nor a plain file
// (a link, a device) is refused.
class ZipFolderReader {
  public:
    // Reads every file the first time; `progress` hears of each block.
    static Result<ZipFolderReader> open(const std::string& folder, DosTime time,
                                        const ReadProgress& progress = nullptr);
    ZipFolderReader(ZipFolderReader&&) noexcept;
    ZipFolderReader& operator=(ZipFolderReader&&) = delete;
    ~ZipFolderReader();

    // The size of the whole archive.
    std::uint64_t size() const;
    // Fills `buffer` with the next bytes of the archive, as many as `capacity`
    // unless the archive ends first; 0 only at its end.
    Result<size_t> read(char* buffer, size_t capacity);

  private:
    struct State;
    explicit ZipFolderReader(std::unique_ptr<State> state);
    Result<size_t> readData(char* buffer, size_t capacity);
    std::unique_ptr<State> state_;
};

}  // namespace veskalpkg::archive
