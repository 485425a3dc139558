#include "runner/run_command.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "logging/logging.h"
#include "platform/fs.h"
#include "platform/process_rules.h"
#include "tests/captured_log.h"
#include "tests/current_directory.h"
#include "tests/standin/standin_setup.h"
#include "tests/testutil.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/win32_util.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace veskalpkg::runner {
namespace {

using testing::ScopedCurrentDirectory;
using testing::StandinFixture;

using testing::CapturedLog;

// Gives the test process a pipe as its standard input, so that a child that saw
// the null device can only have been given it by the runner.
class PipeAsStdin {
  public:
    // The original input is kept in saved_ so that the destructor can put it back. The write end
    // stays open with nothing written to it, so a child that read from this pipe would wait
    // instead of seeing the end of its input.
    PipeAsStdin() {
#ifdef _WIN32
        saved_ = GetStdHandle(STD_INPUT_HANDLE);
        CreatePipe(&read_, &write_, nullptr, 0);
        SetStdHandle(STD_INPUT_HANDLE, read_);
#else
        saved_ = dup(STDIN_FILENO);
        // If pipe fails, standard input stays as it was and both descriptors remain -1, which the
        // destructor's close calls merely reject.
        if (pipe(fds_) == 0) dup2(fds_[0], STDIN_FILENO);
#endif
    }
    ~PipeAsStdin() {
#ifdef _WIN32
        SetStdHandle(STD_INPUT_HANDLE, saved_);
        CloseHandle(read_);
        CloseHandle(write_);
#else
        dup2(saved_, STDIN_FILENO);
        close(saved_);
        close(fds_[0]);
        close(fds_[1]);
#endif
    }
    PipeAsStdin(const PipeAsStdin&) = delete;
    PipeAsStdin& operator=(const PipeAsStdin&) = delete;

  private:
#ifdef _WIN32
    HANDLE saved_ = nullptr;
    HANDLE read_ = nullptr;
    HANDLE write_ = nullptr;
#else
    int saved_ = -1;
    int fds_[2] = {-1, -1};
#endif
};

// Points one of the test process's standard streams at a file until
// destruction, as the system sees it (the descriptor, or the Windows handle).
class StreamToFile {
  public:
    StreamToFile(bool errorStream, const std::string& path) : error_(errorStream) {
        // Flushing before the switch sends text that is already buffered to the old destination.
        // Left in the buffer, it would come out in the file and upset the exact comparison.
        std::fflush(nullptr);
#ifdef _WIN32
        which_ = error_ ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE;
        saved_ = GetStdHandle(which_);
        file_ = CreateFileW(platform::win32::widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                            nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        // This changes the handle the system reports for the stream. The C runtime's stdout stays
        // bound to the one it started with, so printf text does not follow it into the file.
        SetStdHandle(which_, file_);
#else
        const int fd = error_ ? STDERR_FILENO : STDOUT_FILENO;
        saved_ = dup(fd);
        const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Once the stream's descriptor refers to the file, the one from open is surplus and can be
        // closed without ending the redirection.
        dup2(file, fd);
        close(file);
#endif
    }
    ~StreamToFile() {
        // Flushed while the stream still points at the file, so that text printed during the
        // redirection lands there and not on the restored stream.
        std::fflush(nullptr);
#ifdef _WIN32
        SetStdHandle(which_, saved_);
        CloseHandle(file_);
#else
        dup2(saved_, error_ ? STDERR_FILENO : STDOUT_FILENO);
        close(saved_);
#endif
    }
    StreamToFile(const StreamToFile&) = delete;
    StreamToFile& operator=(const StreamToFile&) = delete;

  private:
    bool error_;
#ifdef _WIN32
    DWORD which_ = 0;
    HANDLE saved_ = nullptr;
    HANDLE file_ = nullptr;
#else
    int saved_ = -1;
#endif
};

// The C runtime of the Windows stand-in writes line ends as CR LF.
std::string withoutCarriageReturns(std::string text) {
    std::erase(text, '\r');
    return text;
}

const std::string kBlue = "\033[34m";
const std::string kReset = "\033[0m";

// The arguments after the first are awkward cases for a command line built as one string, as on
// Windows: empty, with spaces, quotes, backslashes at the end, control characters or non-ASCII
// letters. Under the usual Windows rules the two characters \" have to be written \\\" to come
// back unchanged.
TEST(RunCommand, ArgumentsReachTheProgramUnchanged) {
    StandinFixture standin;
    standin.install("powershell");
    const std::vector<std::string> args = {"-Command",   "",         "two words", R"(say "hi")",
                                           R"(C:\dir\)", R"(end\\)", R"(\")",     "line\nfeed",
                                           "tab\there",  "ünï"};
    CapturedLog log;
    PipeAsStdin pipe;
    const auto cwd = testing::currentDirectory();
    ASSERT_TRUE(cwd.ok());

    ASSERT_TRUE(runCommand("powershell", args).ok()) << log.text;

    const auto calls = standin.invocations();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].program, "powershell");
    EXPECT_EQ(calls[0].args, args);
    EXPECT_TRUE(calls[0].stdinNull);
    EXPECT_EQ(calls[0].cwd, *cwd);
#ifdef _WIN32
    // The command as named, not the resolved path, then the quoted arguments.
    EXPECT_EQ(calls[0].cmdline, platform::windowsCommandLine("powershell", args));
#endif
    // The announcement joins the arguments with single spaces and quotes nothing, so the empty
    // second argument shows only as two spaces after -Command.
    EXPECT_EQ(log.text,
              kBlue +
                  "Running: powershell [-Command  two words say \"hi\" C:\\dir\\ end\\\\ \\\" "
                  "line\nfeed tab\there ünï]" +
                  kReset + "\n");
}

// A secret for a tool goes through a pipe to its standard input, never onto its
// command line, and a tool's output can be read instead of shown.
TEST(RunCommand, InputThroughAPipeAndOutputRead) {
    StandinFixture standin;
    const std::string program = standin.install("nuget");
    standin.env.set("STANDIN_READ_STDIN", "1");
    CapturedLog log;
    PipeAsStdin pipe;
    std::string output;
    platform::ChildStreams streams;
    // The space, the two-byte UTF-8 letter and the CR LF must all arrive byte for byte, without
    // any line-end translation.
    streams.input = std::string_view("p@ss w\xC3\xB6rd\r\n");
    streams.output = &output;
    ASSERT_TRUE(runFound(program, "nuget", {"locals", "all", "-list"}, streams).ok()) << log.text;
    const auto calls = standin.invocations();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_FALSE(calls[0].stdinNull);
    EXPECT_EQ(calls[0].stdinText, "p@ss w\xC3\xB6rd\r\n");
#ifdef _WIN32
    const std::string lineEnd = "\r\n";  // the stand-in's standard output is in text mode
#else
    const std::string lineEnd = "\n";
#endif
    EXPECT_EQ(output, "http-cache: /standin/http-cache" + lineEnd +
                          "global-packages: /standin/packages" + lineEnd);
    EXPECT_EQ(log.text, kBlue + "Running: nuget [locals all -list]" + kReset + "\n");
    // More than a pipe holds before the child reads is refused, not half sent.
    const std::string tooLong(platform::kMaxChildInput + 1, 'x');
    streams.input = tooLong;
    EXPECT_FALSE(runFound(program, "nuget", {"locals"}, streams).ok());
    EXPECT_EQ(standin.invocations().size(), 1u);
}

TEST(RunCommand, ChildStartsInTheCurrentDirectory) {
    StandinFixture standin;
    standin.install("powershell");
    testing::makeDirs(standin.dir / "some folder");
    ScopedCurrentDirectory cd(standin.dir / "some folder");
    CapturedLog log;
    // Read back after the switch instead of being built from standin.dir, so the expected value is
    // the system's own spelling of the path even where the folder is reached through a link.
    const auto cwd = testing::currentDirectory();
    ASSERT_TRUE(cwd.ok());
    ASSERT_TRUE(runCommand("powershell", {"-NoLogo"}).ok());
    const auto calls = standin.invocations();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].cwd, *cwd);
    EXPECT_EQ(calls[0].program, "powershell");
}

TEST(RunCommand, ChildWritesToOurOwnStreamsAfterWhatWeBuffered) {
    StandinFixture standin;
    standin.install("nuget");
    CapturedLog log;
    const std::string out = standin.dir / "stdout.txt";
    const std::string err = standin.dir / "stderr.txt";
    {
        StreamToFile outToFile(false, out);
        StreamToFile errToFile(true, err);
#ifndef _WIN32
        // Still in our buffer when the child starts, unless the runner flushes.
        std::printf("ours first\n");
#endif
        EXPECT_TRUE(runCommand("nuget", {"locals", "all", "-list"}).ok());
        EXPECT_FALSE(runCommand("nuget", {"pack"}).ok());  // complains on stderr
    }
#ifdef _WIN32
    const std::string ours;
#else
    const std::string ours = "ours first\n";
#endif
    // The order matters here: our line was printed first, so it has to precede the child's two
    // lines in the file.
    EXPECT_EQ(withoutCarriageReturns(testing::readFile(out)),
              ours + "http-cache: /standin/http-cache\nglobal-packages: /standin/packages\n");
    EXPECT_EQ(withoutCarriageReturns(testing::readFile(err)), "standin: pack: no manifest\n");
}

TEST(RunCommand, NonZeroExitStatus) {
    StandinFixture standin;
    standin.install("nuget");
    standin.env.set("STANDIN_EXIT_NUGET", "3");
    CapturedLog log;
    const Result<void> r = runCommand("nuget", {"locals", "all", "-list"});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "exit status 3");
    EXPECT_EQ(log.text, kBlue + "Running: nuget [locals all -list]" + kReset + "\n");
}

TEST(RunCommand, LargeExitCodeIsWrittenInHex) {
#ifndef _WIN32
    // 65536 is 0x10000, whose low 8 bits are zero, so a POSIX parent would see status 0 and take
    // the run for a success.
    GTEST_SKIP() << "POSIX exit statuses have 8 bits; codes from 65536 exist only on Windows";
#else
    StandinFixture standin;
    standin.install("nuget");
    standin.env.set("STANDIN_EXIT_NUGET", "65536");
    const Result<void> r = runCommand("nuget", {"pack"});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "exit status 0x10000");
#endif
}

TEST(RunCommand, ProgramNotFoundIsAnnouncedAndReported) {
    StandinFixture standin;
    standin.env.set("PATH", standin.bin());
    CapturedLog log;
    const Result<void> r = runCommand("nuget", {"locals", "all", "-list"});
    ASSERT_FALSE(r.ok());
#ifdef _WIN32
    EXPECT_EQ(r.error().message(), R"(exec: "nuget": executable file not found in %PATH%)");
#else
    EXPECT_EQ(r.error().message(), R"(exec: "nuget": executable file not found in $PATH)");
#endif
    EXPECT_EQ(log.text, kBlue + "Running: nuget [locals all -list]" + kReset + "\n");
    EXPECT_TRUE(standin.invocations().empty());
}

TEST(RunCommand, CopyInTheCurrentDirectoryIsNeverRun) {
    StandinFixture standin;
    standin.install("nuget");
    // A copy in the working folder that would fail to start if it were chosen.
    const std::string planted = standin.dir / ("work/" + testing::programFileName("nuget"));
    testing::writeFile(planted, "not a program");
#ifndef _WIN32
    // Without the execute bit the search would pass over the planted file, and the refusal below
    // would go untested.
    chmod(planted.c_str(), 0755);
#endif
    ScopedCurrentDirectory cd(standin.dir / "work");
    CapturedLog log;
#ifdef _WIN32
    // With the variable unset, the lookup considers the current folder ahead of the path, meets
    // the planted copy and reports an error instead of going on to the installed one.
    standin.env.unset("NoDefaultCurrentDirectoryInExePath");
    Result<void> r = runCommand("nuget", {"locals"});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(),
              R"(exec: "nuget": cannot run executable found relative to current directory)");
    EXPECT_TRUE(standin.invocations().empty());

    standin.env.set("NoDefaultCurrentDirectoryInExePath", "");
    r = runCommand("nuget", {"locals"});
    EXPECT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(standin.invocations().size(), 1u);
#else
    // POSIX never searches the current folder unless PATH names it.
    EXPECT_TRUE(runCommand("nuget", {"locals"}).ok());
    EXPECT_EQ(standin.invocations().size(), 1u);
    // An empty entry in PATH, here the one before the colon, means the current folder on POSIX.
    // The planted copy is then found first and refused, with no fallback to the installed one, so
    // the count stays at 1.
    standin.env.set("PATH", ":" + standin.bin());
    const Result<void> r = runCommand("nuget", {"locals"});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(),
              R"(exec: "nuget": cannot run executable found relative to current directory)");
    EXPECT_EQ(standin.invocations().size(), 1u);
#endif
}

}  // namespace
}  // namespace veskalpkg::runner
