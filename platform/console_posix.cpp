#include "platform/console.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace veskalpkg::platform {

void enableVirtualTerminal() {}

void writeStream(Stream stream, std::string_view data) { (void)writeStreamChecked(stream, data); }

Result<void> writeStreamChecked(Stream stream, std::string_view data) {
    const int fd = stream == Stream::out ? STDOUT_FILENO : STDERR_FILENO;
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return Error(std::string("write ") +
                         (stream == Stream::out ? "standard output" : "standard error") + ": " +
                         std::strerror(errno));
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

bool isTerminal(Stream stream) {
    return ::isatty(stream == Stream::out ? STDOUT_FILENO : STDERR_FILENO) == 1;
}

}  // namespace veskalpkg::platform
