#pragma once

// The payload entries a package will hold, gathered by the one walk of the
// payload and read by every step that needs them (the manifest, the built-in
// writer, the check of the packed entries, signing). A payload may hold
// hundreds of thousands of files: past a small buffer the list goes to a
// scratch file in a private folder of the system's temporary directory, so its
// memory does not grow with the payload.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/fs.h"
#include "util/error.h"

namespace veskalpkg::project {

// One payload entry that is not a directory.
struct PayloadFile {
    // The path below payload with forward slashes ("sub/app.exe"); empty for
    // a payload that is itself a file or a link.
    std::string_view relative;
    bool isPlainFile = false;  // by the rules of platform::DirEntry
    bool isLink = false;       // a link, packed as what it points to
};

class PayloadFileList {
  public:
    PayloadFileList() = default;
    PayloadFileList(PayloadFileList&&) noexcept;
    PayloadFileList& operator=(PayloadFileList&&) = delete;
    PayloadFileList(const PayloadFileList&) = delete;
    PayloadFileList& operator=(const PayloadFileList&) = delete;
    ~PayloadFileList();

    // Adds an entry at the end; its relative path holds no NUL.
    Result<void> add(const PayloadFile& file);
    // Ends the adding: what is still buffered goes to the scratch file, if any.
    Result<void> finish();

    std::uint64_t size() const { return count_; }

    // Hands every entry to `visit` in the order added; the first error `visit`
    // returns ends the reading and is returned. The view passed is valid for
    // the call only.
    Result<void> forEach(const std::function<Result<void>(const PayloadFile&)>& visit) const;

    // The largest buffer the list holds before it spools.
    static constexpr size_t kBufferLimit = 256 * 1024;

  private:
    Result<void> spool();

    std::uint64_t count_ = 0;
    std::string buffer_;         // records not yet in the scratch file: kind byte, path, NUL
    std::string scratchFolder_;  // empty until the list spools
    std::string scratchFile_;
    std::optional<platform::OutputFile> spoolFile_;  // open while adding
};

}  // namespace veskalpkg::project
