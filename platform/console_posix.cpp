/*
 * Sends bytes to the process's standard streams with plain POSIX calls. Each write or terminal
 * query first maps its Stream to a descriptor through fdOf; only `result` can change, when
 * setStandardOutputAside points resultFd at a duplicate of the original standard output.
 */
#include "platform/console.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace veskalpkg::platform {

namespace {

int resultFd = STDOUT_FILENO;

int fdOf(Stream stream) {
    switch (stream) {
        case Stream::out: return STDOUT_FILENO;
        case Stream::err: return STDERR_FILENO;
        case Stream::result: return resultFd;
    }
    return STDERR_FILENO;
}

std::string nameOf(Stream stream) {
    return stream == Stream::err ? "standard error" : "standard output";
}

}  // namespace

void enableVirtualTerminal() {}

void setStandardOutputAside() {
    // The duplicate must exist before dup2 replaces descriptor 1. It lands at 3 or above, clear of
    // the standard three, and closes on exec, so started programs do not inherit it. On failure
    // `result` stays on descriptor 1.
    const int saved = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (saved < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) return;
    resultFd = saved;
}

void writeStream(Stream stream, std::string_view data) { (void)writeStreamChecked(stream, data); }

Result<void> writeStreamChecked(Stream stream, std::string_view data) {
    const int fd = fdOf(stream);
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            // An interrupted write has taken no bytes, so the same data is tried again.
            if (errno == EINTR) continue;
            return Error("write " + nameOf(stream) + ": " + std::strerror(errno));
        }
        // A pipe may take only part: 4 of 10 bytes leaves 6 for the next turn.
        data.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

bool isTerminal(Stream stream) { return ::isatty(fdOf(stream)) == 1; }

}  // namespace veskalpkg::platform
