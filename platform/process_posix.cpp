#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "platform/env.h"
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

volatile std::sig_atomic_t interruptSignal = 0;

void recordInterrupt(int signal) { interruptSignal = signal; }

// While a child runs, SIGINT and SIGTERM are recorded instead of ending the
// packager, which must outlive the child to clean up after it. A signal the
// packager's parent chose to ignore stays ignored, for the child too; a caught
// one gets its default action back in the child when the child's program starts.
class InterruptsDeferred {
  public:
    InterruptsDeferred() {
        struct sigaction record {};
        record.sa_handler = recordInterrupt;
        sigemptyset(&record.sa_mask);
        for (size_t i = 0; i < kSignals.size(); ++i) {
            sigaction(kSignals[i], nullptr, &saved_[i]);
            if (saved_[i].sa_handler != SIG_IGN) sigaction(kSignals[i], &record, nullptr);
        }
    }
    ~InterruptsDeferred() {
        for (size_t i = 0; i < kSignals.size(); ++i) sigaction(kSignals[i], &saved_[i], nullptr);
    }
    InterruptsDeferred(const InterruptsDeferred&) = delete;
    InterruptsDeferred& operator=(const InterruptsDeferred&) = delete;

  private:
    static constexpr std::array<int, 2> kSignals = {SIGINT, SIGTERM};
    std::array<struct sigaction, 2> saved_{};
};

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

Result<void> runProgram(const std::string& resolvedPath, const std::string& command,
                        const std::vector<std::string>& args) {
    // The child writes to the same descriptors: whatever we buffered must reach
    // them first so that the lines appear in the order they were made.
    std::fflush(nullptr);

    SpawnActions actions;
    if (int err = posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null",
                                                   O_RDONLY, 0)) {
        return Error("fork/exec " + resolvedPath + ": " + std::strerror(err));
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(command.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    const InterruptsDeferred deferred;
    if (interruptSignal != 0) return Error("interrupted");
    pid_t pid = 0;
    if (int err =
            posix_spawn(&pid, resolvedPath.c_str(), actions.get(), nullptr, argv.data(), environ)) {
        return Error("fork/exec " + resolvedPath + ": " + std::strerror(err));
    }

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return Error(std::string("wait: ") + std::strerror(errno));
    }
    if (interruptSignal != 0) return Error("interrupted");
    if (WIFSIGNALED(status)) return Error(std::string("signal: ") + strsignal(WTERMSIG(status)));
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
        return Error("exit status " + std::to_string(WEXITSTATUS(status)));
    }
    return {};
}

std::optional<int> interruptedExitStatus() {
    if (interruptSignal == 0) return std::nullopt;
    return 128 + interruptSignal;
}

}  // namespace veskalpkg::platform
