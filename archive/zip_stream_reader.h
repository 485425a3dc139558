#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/zip_records.h"
#include "util/error.h"

namespace veskalpkg::archive {

// Told the size of each block of file data read.
using ReadProgress = std::function<void(std::uint64_t bytes)>;

// A file for ZipStreamReader.
struct ContentFile {
    std::string name;  // its entry's name, with forward slashes
    std::string path;
    // The file's size and CRC-32, when the caller knows them (it has just
    // written the file): a stored file is then read only once, when its data is
    // handed out.
    std::optional<FileCrc> known;
};

// A ZIP of a list of files, made as it is read: for a consumer that takes the
// archive in one pass and cannot seek back (data encrypted as it is made), with
// no file of the archive's size written anywhere. Every local header is
// complete before its data, so what the headers hold is found when the reader
// is opened: each file's first chunk is deflated to judge whether its entry is
// deflated or stored (worthDeflating in deflater.h: a package, a ZIP of
// compressed entries, is stored); a deflated entry is compressed then, once,
// into a scratch file its data is later handed out from; a stored one is read
// for its CRC-32 unless the caller knows it. A stored entry's data is read from
// its file as it is handed out; a file that does not give what its header
// promised (its size and CRC-32) ends the reading with an error. Anything that
// is not a plain file (a link, a device) is refused.
class ZipStreamReader {
  public:
    // Reads what the headers need; `progress` hears of each block read. Deflated
    // data goes to a scratch file at `spoolPath`, removed with the reader, and
    // is compressed on `threads` threads, as compressionThreads takes it.
    static Result<ZipStreamReader> open(const std::vector<ContentFile>& files, DosTime time,
                                        const std::string& spoolPath, size_t threads,
                                        const ReadProgress& progress = nullptr);
    ZipStreamReader(ZipStreamReader&&) noexcept;
    ZipStreamReader& operator=(ZipStreamReader&&) = delete;
    ~ZipStreamReader();

    // The size of the whole archive.
    std::uint64_t size() const;
    // Fills `buffer` with the next bytes of the archive, as many as `capacity`
    // unless the archive ends first; 0 only at its end.
    Result<size_t> read(char* buffer, size_t capacity);

  private:
    struct State;
    explicit ZipStreamReader(std::unique_ptr<State> state);
    Result<size_t> readData(char* buffer, size_t capacity);
    std::unique_ptr<State> state_;
};

}  // namespace veskalpkg::archive
