#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "platform/env.h"
#include "platform/interrupt.h"
#include "platform/process_rules.h"

extern char** environ;

namespace veskalpkg::platform {

namespace {

Result<void> checkExecutable(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return Error(std::strerror(errno));
    if (S_ISDIR(st.st_mode) || (st.st_mode & 0111) == 0) return Error(std::strerror(EACCES));
    return {};
}

bool sameFile(const std::string& a, const std::string& b) {
    struct stat sa;
    struct stat sb;
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

class SpawnActions {
  public:
    SpawnActions() { posix_spawn_file_actions_init(&actions_); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

  private:
    posix_spawn_file_actions_t actions_;
};

}  // namespace

Result<std::string> lookPath(const std::string& name) {
    LookupEnvironment env;
    env.path = getEnv("PATH");
    return lookPathPosix(name, env, LookupProbes{checkExecutable, sameFile});
}

namespace {

// A pipe's two ends, closed on every way out; both are close-on-exec, so the
// child keeps only the end dup2 gives it.
struct Pipe {
    int fds[2] = {-1, -1};
    ~Pipe() {
        closeEnd(0);
        closeEnd(1);
    }
    bool open() { return ::pipe2(fds, O_CLOEXEC) == 0; }
    void closeEnd(int i) {
        if (fds[i] >= 0) ::close(fds[i]);
        fds[i] = -1;
    }
};

// The wait for a child, with the packager's interrupts passed on to it. A Ctrl+C
// on a terminal reaches the child with the packager (they share the process
// group), but a SIGINT or SIGTERM sent to the packager alone (a CI runner
// cancelling the job, `kill` of its pid) would not: the run would wait for a
// client that hangs. So the signal is sent on to the child, and SIGKILL follows
// when the child has not ended after a grace.
//
// SIGINT, SIGTERM and SIGCHLD are blocked while it lives and let through only
// inside ppoll, so a signal that arrives between the look at the interrupt flag
// and the wait still ends the wait.
class ChildWait {
  public:
    static constexpr auto kGrace = std::chrono::seconds(5);

    explicit ChildWait(pid_t pid) : pid_(pid) {
        // SIGCHLD's default is to discard it; a handler makes it end ppoll.
        struct sigaction wake {};
        wake.sa_handler = [](int) {};
        sigemptyset(&wake.sa_mask);
        wake.sa_flags = SA_NOCLDSTOP;
        sigaction(SIGCHLD, &wake, &oldChild_);
        sigset_t blocked;
        sigemptyset(&blocked);
        for (const int signal : {SIGINT, SIGTERM, SIGCHLD}) sigaddset(&blocked, signal);
        sigprocmask(SIG_BLOCK, &blocked, &waitMask_);
        for (const int signal : {SIGINT, SIGTERM, SIGCHLD}) sigdelset(&waitMask_, signal);
    }
    ~ChildWait() {
        sigprocmask(SIG_SETMASK, &waitMask_, nullptr);
        sigaction(SIGCHLD, &oldChild_, nullptr);
    }
    ChildWait(const ChildWait&) = delete;
    ChildWait& operator=(const ChildWait&) = delete;

    // Waits until one of `fds` is ready (none: until a signal), passing an
    // interrupt on first. The result of ppoll; -1 with EINTR after a signal.
    int wait(pollfd* fds, nfds_t count) {
        const auto now = std::chrono::steady_clock::now();
        const int signal = interruptSignalNumber();
        if (signal != 0 && !signalled_) {
            ::kill(pid_, signal);
            signalled_ = true;
            killAt_ = now + kGrace;
        } else if (signalled_ && !killed_ && now >= killAt_) {
            ::kill(pid_, SIGKILL);
            killed_ = true;
        }
        timespec timeout{};
        const timespec* until = nullptr;
        if (signalled_ && !killed_) {
            const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::max(killAt_ - now, std::chrono::steady_clock::duration::zero()));
            timeout.tv_sec = static_cast<time_t>(left.count() / 1000000000);
            timeout.tv_nsec = static_cast<long>(left.count() % 1000000000);
            until = &timeout;
        }
        return ::ppoll(fds, count, until, &waitMask_);
    }

    // Whether the child has ended; its status then in `status`.
    bool ended(int& status) {
        for (;;) {
            const pid_t got = ::waitpid(pid_, &status, WNOHANG);
            if (got == pid_) return true;
            if (got == 0) return false;
            if (errno != EINTR) {
                status = 0;
                return true;  // not ours to wait for any longer
            }
        }
    }

  private:
    pid_t pid_;
    sigset_t waitMask_;
    struct sigaction oldChild_ {};
    bool signalled_ = false;
    bool killed_ = false;
    std::chrono::steady_clock::time_point killAt_;
};

}  // namespace

Result<void> runProgram(const std::string& resolvedPath, const std::string& command,
                        const std::vector<std::string>& args, const ChildStreams& streams) {
    // The child writes to the same descriptors: whatever we buffered must reach
    // them first so that the lines appear in the order they were made.
    std::fflush(nullptr);

    const auto failed = [&](int err) {
        return Error("fork/exec " + resolvedPath + ": " + std::strerror(err));
    };
    if (streams.input && streams.input->size() > kMaxChildInput) return failed(E2BIG);
    SpawnActions actions;
    Pipe input;
    Pipe output;
    if (streams.input) {
        if (!input.open()) return failed(errno);
        if (int err = posix_spawn_file_actions_adddup2(actions.get(), input.fds[0], STDIN_FILENO)) {
            return failed(err);
        }
    } else if (int err = posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null",
                                                          O_RDONLY, 0)) {
        return failed(err);
    }
    if (streams.output) {
        if (!output.open()) return failed(errno);
        if (int err =
                posix_spawn_file_actions_adddup2(actions.get(), output.fds[1], STDOUT_FILENO)) {
            return failed(err);
        }
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(command.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    // An interrupt that arrived before the child starts ends the call here; one
    // that arrives while it runs is the child's to take (it shares the terminal),
    // and the packager waits for it to end before it cleans up.
    if (auto r = checkInterrupt(); !r) return r;
    pid_t pid = 0;
    if (int err =
            posix_spawn(&pid, resolvedPath.c_str(), actions.get(), nullptr, argv.data(), environ)) {
        return Error("fork/exec " + resolvedPath + ": " + std::strerror(err));
    }
    ChildWait child(pid);
    if (streams.input) {
        input.closeEnd(0);
        // The pipe holds the whole input (it is small), so this never waits for
        // the child; a child that does not read it does not block us.
        for (std::string_view rest = *streams.input; !rest.empty();) {
            const ssize_t n = ::write(input.fds[1], rest.data(), rest.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            rest.remove_prefix(static_cast<size_t>(n));
        }
        input.closeEnd(1);
    }
    if (streams.output) {
        output.closeEnd(1);
        char buffer[4096];
        for (;;) {
            pollfd ready{output.fds[0], POLLIN, 0};
            if (child.wait(&ready, 1) <= 0) continue;  // a signal, or the grace is over
            const ssize_t n = ::read(output.fds[0], buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            streams.output->append(buffer, static_cast<size_t>(n));
        }
    }

    int status = 0;
    while (!child.ended(status)) child.wait(nullptr, 0);
    if (auto r = checkInterrupt(); !r) return r;
    if (WIFSIGNALED(status)) return Error(std::string("signal: ") + strsignal(WTERMSIG(status)));
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
        return Error("exit status " + std::to_string(WEXITSTATUS(status)));
    }
    return {};
}

}  // namespace veskalpkg::platform
