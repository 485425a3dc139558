#include "platform/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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
            const ssize_t n = ::read(output.fds[0], buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            streams.output->append(buffer, static_cast<size_t>(n));
        }
    }

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return Error(std::string("wait: ") + std::strerror(errno));
    }
    if (auto r = checkInterrupt(); !r) return r;
    if (WIFSIGNALED(status)) return Error(std::string("signal: ") + strsignal(WTERMSIG(status)));
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
        return Error("exit status " + std::to_string(WEXITSTATUS(status)));
    }
    return {};
}

}  // namespace veskalpkg::platform
