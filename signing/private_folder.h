#pragma once

#include <string>
#include <utility>

#include "platform/fs.h"
#include "util/error.h"

namespace veskalpkg::signing {

// A folder of the system's temporary folder that only this user can enter
// (mode 0700), for what a signing tool reads besides its input: a password
// file, a copy of the certificate. It is removed with everything in it on every
// way out, right after the tool has run.
class PrivateFolder {
  public:
    static Result<PrivateFolder> create() {
        auto made = platform::createUniqueDirectory(platform::tempDirectory(), "signing_");
        if (!made) return Error::wrap("failed to create a private temp folder", made.error());
        return PrivateFolder(std::move(*made));
    }
    PrivateFolder(PrivateFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
    PrivateFolder& operator=(PrivateFolder&&) = delete;
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;
    ~PrivateFolder() {
        if (!path_.empty()) (void)platform::removeTree(path_);
    }
    const std::string& path() const { return path_; }

  private:
    explicit PrivateFolder(std::string path) : path_(std::move(path)) {}
    std::string path_;
};

}  // namespace veskalpkg::signing
