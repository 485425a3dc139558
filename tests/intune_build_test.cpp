// Wrapping for Intune in a whole build: the flags, the tool and the built-in
// writer, a wrap that fails or is interrupted, and the progress a person sees on
// a terminal.

#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "tests/build_fixture.h"
#include "tests/own_console.h"
#include "tests/standin/standin_setup.h"
#include "tests/testutil.h"
#include "util/json.h"
#include "util/paths.h"
#include "util/text.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/win32_util.h"
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#endif

namespace veskalpkg::testing {
namespace {

// The wrapping is the last step; an administrator's deployment script sees only
// the exit status, so its failure must not end in "Done." and status 0.
TEST(IntuneWrap, AFailedIntuneWrapEndsTheRunWithStatusOne) {
    // The tool is looked for with the other checks: without it nothing is written.
    {
        TempDir t;
        StandinFixture standins;
        standins.install("nuget");
        const Project p(t);
        const auto lookup = platform::lookPath("IntuneWinAppUtil.exe");
        ASSERT_FALSE(lookup.ok()) << "an IntuneWinAppUtil.exe is on this machine's PATH";
        const auto before = snapshot(p.dir);
        const RunResult r = veskalpkg({"-intunewin", p.dir});
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_EQ(lastLine(r.err), R +
                                       "Failed to build .intunewin: IntuneWinAppUtil.exe not "
                                       "found in PATH: " +
                                       lookup.error().message() +
                                       "; or let veskalpkg wrap the package itself, without it: "
                                       "-intunewin-builtin" +
                                       Y + "\n");
        EXPECT_EQ(snapshot(p.dir), before);
        EXPECT_EQ(standins.invocations().size(), 1u) << "the client's probe alone";
    }
    // A tool that fails leaves the finished package, and nothing of the wrap.
    TempDir t;
    StandinFixture standins;
    standins.install("nuget");
    standins.install("IntuneWinAppUtil.exe");
    standins.env.set("STANDIN_EXIT_INTUNEWINAPPUTIL", "3");
    const Project p(t);
    const RunResult r = veskalpkg({"-intunewin", p.dir});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    const std::string pkg = p.path("build/Tool-1.0.0.nupkg");
    EXPECT_NE(r.err.find(G + "Package created successfully: " + pkg + Y + "\n" +
                         "User requested .intunewin generation. Wrapping .nupkg into "
                         ".intunewin ...\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(
        lastLine(r.err),
        R + "Failed to build .intunewin: IntuneWinAppUtil.exe failed: exit status 3" + Y + "\n");
    EXPECT_EQ(entryNames(p.path("build")), std::vector<std::string>{"Tool-1.0.0.nupkg"});
    EXPECT_FALSE(fileExists(p.path("Tool.nuspec")));
    EXPECT_FALSE(fileExists(p.path("tools")));
}

TEST(IntuneWrap, IntunewinBeforeTheProjectWrapsAfterItIsRefused) {
    TempDir t;
    StandinFixture standins;
    standins.install("nuget");
    standins.install("IntuneWinAppUtil.exe");
    const Project p(t);

    RunResult r = veskalpkg({"-intunewin", p.dir});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(entryNames(p.path("build")),
              (std::vector<std::string>{"Tool-1.0.0.detect.ps1", "Tool-1.0.0.intune.json",
                                        "Tool-1.0.0.intunewin", "Tool-1.0.0.nupkg"}));
    const std::string wrapLines =
        "User requested .intunewin generation. Wrapping .nupkg into .intunewin ...\n"
        "Running IntuneWinAppUtil.exe with args: \\[-c .*intunewin_[0-9]+ -s Install.ps1 -o " +
        std::regex_replace(p.path("build"), std::regex(R"([\\^$.|?*+()\[\]{}])"), R"(\$&)") +
        "\\]\nCreated Tool-1.0.0.intunewin in " +
        std::regex_replace(p.path("build"), std::regex(R"([\\^$.|?*+()\[\]{}])"), R"(\$&)") + "\n";
    EXPECT_TRUE(std::regex_search(r.err, std::regex(wrapLines))) << r.err;
    EXPECT_TRUE(endsWith(r.err, intuneSettings(p) + G + "Done." + Y + "\n")) << r.err;

    // Written after the project directory, the flag would be lost: refused.
    const auto before = snapshot(p.dir);
    r = veskalpkg({p.dir, "-intunewin"});
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_TRUE(startsWith(r.err, quote("-intunewin") + " follows the project directory " +
                                      quote(p.dir) + ": flags come first"))
        << r.err;
    EXPECT_EQ(snapshot(p.dir), before);
}

// The built-in writer wraps without IntuneWinAppUtil.exe on PATH, and the flag
// alone asks for the wrapping.
TEST(IntuneWrap, IntunewinBuiltinWrapsWithoutTheTool) {
    TempDir t;
    StandinFixture standins;
    standins.install("nuget");
    const Project p(t);

    const RunResult r = veskalpkg({"-intunewin-builtin", p.dir});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(entryNames(p.path("build")),
              (std::vector<std::string>{"Tool-1.0.0.detect.ps1", "Tool-1.0.0.intune.json",
                                        "Tool-1.0.0.intunewin", "Tool-1.0.0.nupkg"}));
    EXPECT_TRUE(endsWith(
        r.err, G + "Package created successfully: " + p.path("build/Tool-1.0.0.nupkg") + Y + "\n" +
                   "User requested .intunewin generation. Wrapping .nupkg into "
                   ".intunewin ...\n"
                   "Created Tool-1.0.0.intunewin in " +
                   p.path("build") + "\n" + intuneSettings(p) + G + "Done." + Y + "\n"))
        << r.err;
    for (const auto& call : standins.invocations()) EXPECT_EQ(call.program, "nuget");
}

// A build with -intunewin whose IntuneWinAppUtil.exe writes part of its output and
// then waits to be interrupted. The staging folders go to `tmp`.
struct InterruptedWrap {
    explicit InterruptedWrap(const TempDir& t) : p(t), tmp(t / "tmp"), err(t / "stderr") {
        standins.install("nuget");
        standins.install("IntuneWinAppUtil.exe");
        makeDirs(tmp);
        standins.env.setTempDirectory(tmp);
        standins.env.set("STANDIN_CREATE_INTUNEWINAPPUTIL", p.path("build/Install.intunewin"));
        standins.env.set("STANDIN_WAIT_INTUNEWINAPPUTIL", "10");
        standins.env.set("FORCE_COLOR", "1");  // the lines are compared coloured
    }
    bool toolIsRunning() const {
        return waitFor([&] { return fileExists(p.path("build/Install.intunewin")); });
    }
    // Everything the build made on the way is gone but the package.
    void expectCleanedUp() const {
        EXPECT_TRUE(entryNames(tmp).empty()) << "staging folder left behind";
        EXPECT_EQ(entryNames(p.path("build")), std::vector<std::string>{"Tool-1.0.0.nupkg"});
        EXPECT_TRUE(endsWith(readFile(err), R +
                                                "Failed to build .intunewin: IntuneWinAppUtil.exe "
                                                "failed: interrupted" +
                                                Y + "\n"))
            << readFile(err);
    }

    StandinFixture standins;
    const Project p;
    const std::string tmp;
    const std::string err;
};

#ifdef _WIN32

// Ctrl+C while IntuneWinAppUtil.exe runs: the packager waits for the tool, removes
// the staging folder and the tool's partial output, and exits as an interrupted
// program does.
TEST(IntuneWrap, CtrlCDuringTheWrapLeavesNothingBehind) {
    TempDir t;
    const InterruptedWrap wrap(t);
    std::optional<OwnConsole> console(std::in_place);
    ASSERT_TRUE(console->made()) << platform::win32::errorMessage(GetLastError());

    const platform::win32::Handle process =
        startWithErrorsTo(veskalpkgBinary(), {"-intunewin", wrap.p.dir}, wrap.err);
    ASSERT_TRUE(process.valid()) << platform::win32::errorMessage(GetLastError());

    const bool running = wrap.toolIsRunning();
    if (running) {
        EXPECT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
    }
    const DWORD waited = WaitForSingleObject(process.get(), 60000);
    if (waited != WAIT_OBJECT_0) TerminateProcess(process.get(), 1);
    DWORD code = 0;
    GetExitCodeProcess(process.get(), &code);
    console.reset();

    ASSERT_TRUE(running) << "the tool never started: " << readFile(wrap.err);
    ASSERT_EQ(waited, WAIT_OBJECT_0);
    EXPECT_EQ(code, static_cast<DWORD>(STATUS_CONTROL_C_EXIT));
    wrap.expectCleanedUp();
}

#else

// Ctrl+C in a terminal, or SIGTERM to the process group, while IntuneWinAppUtil.exe
// runs: the tool takes it and ends, and the packager removes the staging folder
// and the tool's partial output, then exits with 128 + the signal's number.
TEST(IntuneWrap, AnInterruptDuringTheWrapLeavesNothingBehind) {
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(signal));
        TempDir t;
        const InterruptedWrap wrap(t);
        const pid_t pid = startWithErrorsTo(veskalpkgBinary(), {"-intunewin", wrap.p.dir}, wrap.err,
                                            /*ownGroup=*/true);
        ASSERT_GT(pid, 0);

        const bool running = wrap.toolIsRunning();
        kill(-pid, running ? signal : SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(running) << "the tool never started: " << readFile(wrap.err);
        ASSERT_TRUE(WIFEXITED(status))
            << "the packager was ended by " << strsignal(WTERMSIG(status));
        EXPECT_EQ(WEXITSTATUS(status), 128 + signal);
        wrap.expectCleanedUp();
    }
}

#endif

// --- progress on a terminal ---

// A project whose package is large enough for progress lines and does not
// compress: its payload does not, and the stand-in NuGet client stores it. The
// staging folders go to `tmp`.
struct LargeWrap {
    explicit LargeWrap(const TempDir& t) : p(t) {
        standins.install("nuget");
        standins.install("IntuneWinAppUtil.exe");
        writeFile(p.path("payload/big.bin"), incompressibleBytes(kSize));
        makeDirs(t / "tmp");
        standins.env.setTempDirectory(t / "tmp");
    }
    static constexpr size_t kSize = 12 << 20;

    StandinFixture standins;
    const Project p;
};

// A log or pipe never receives what is redrawn in place: no carriage return, the
// lines of every earlier build and nothing else.
TEST(IntuneWrap, NoProgressWithoutATerminal) {
    TempDir t;
    const LargeWrap wrap(t);
    for (const char* flag : {"-intunewin-builtin", "-intunewin"}) {
        const RunResult r = veskalpkg({flag, wrap.p.dir});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err.find('\r'), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("\nCreated Tool-1.0.0.intunewin in " + wrap.p.path("build") + "\n"),
                  std::string::npos)
            << r.err;
        EXPECT_TRUE(endsWith(r.err, G + "Done." + Y + "\n")) << r.err;
    }
}

#ifdef _WIN32

// Progress is shown where standard error is a console, and only there.
TEST(Console, OnlyAConsoleIsATerminal) {
    // Whether standard error is a terminal, with it set to `handle` meanwhile.
    const auto isTerminalWith = [](HANDLE handle) {
        const HANDLE saved = GetStdHandle(STD_ERROR_HANDLE);
        SetStdHandle(STD_ERROR_HANDLE, handle);
        const bool terminal = platform::isTerminal(platform::Stream::err);
        SetStdHandle(STD_ERROR_HANDLE, saved);
        return terminal;
    };
    TempDir t;
    platform::win32::Handle file(CreateFileW(platform::win32::widen(t / "err").c_str(),
                                             GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                             FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(file.valid()) << platform::win32::errorMessage(GetLastError());
    EXPECT_FALSE(isTerminalWith(file.get()));

    if (underWine()) {
        GTEST_SKIP() << "a console Wine makes without a display has no screen buffer: console "
                        "mode calls fail on it (a Wine console on a terminal is seen as one)";
    }
    const OwnConsole console;
    ASSERT_TRUE(console.made()) << platform::win32::errorMessage(GetLastError());
    platform::win32::Handle screen(CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                               OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(screen.valid()) << platform::win32::errorMessage(GetLastError());
    EXPECT_TRUE(isTerminalWith(screen.get()));
}

#else

// The lines a log gets, with the staging folder's random name made constant.
std::string withoutStagingNames(const std::string& text) {
    return std::regex_replace(text, std::regex("intunewin_[0-9]+"), "intunewin_N");
}

struct TerminalRun {
    int exitCode = -1;
    std::string output;
};

// Runs veskalpkg with standard error on a pseudo-terminal, in raw mode so that
// line feeds arrive as written, and standard input and output on the null
// device. Returns everything written to the terminal.
TerminalRun runOnTerminal(const std::vector<std::string>& args) {
    TerminalRun run;
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        ADD_FAILURE() << "no pseudo-terminal: " << std::strerror(errno);
        if (master >= 0) close(master);
        return run;
    }
    const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
    termios mode{};
    if (terminal < 0 || tcgetattr(terminal, &mode) != 0) {
        ADD_FAILURE() << "cannot open the pseudo-terminal: " << std::strerror(errno);
        close(master);
        return run;
    }
    cfmakeraw(&mode);
    tcsetattr(terminal, TCSANOW, &mode);

    const std::string binary = veskalpkgBinary();
    std::vector<std::string> argv = {binary};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> pointers;
    for (std::string& a : argv) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(terminal, 2);
        execv(binary.c_str(), pointers.data());
        _exit(127);
    }
    close(terminal);
    // Reading ends with EIO once no process holds the terminal open any more.
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n > 0) {
            run.output.append(buffer, static_cast<size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    close(master);
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
        run.exitCode = WEXITSTATUS(status);
    }
    return run;
}

// What a terminal shows once all of `output` is written: a carriage return goes
// back to the start of the line, and what follows is written over what is there.
std::string screen(const std::string& output) {
    std::string shown;
    std::string line;
    size_t column = 0;
    for (const char c : output) {
        if (c == '\r') {
            column = 0;
        } else if (c == '\n') {
            line.erase(line.find_last_not_of(' ') + 1);
            shown += line + "\n";
            line.clear();
            column = 0;
        } else {
            if (column < line.size()) {
                line[column] = c;
            } else {
                line += c;
            }
            ++column;
        }
    }
    return shown + line;
}

// The lines drawn in place: what lies between two carriage returns (a line a
// log also gets ends in a line feed), blanks (the clearings) left out.
std::vector<std::string> drawnLines(const std::string& output) {
    std::vector<std::string> drawn;
    for (size_t at = output.find('\r'); at != std::string::npos;) {
        const size_t end = output.find_first_of("\r\n", at + 1);
        if (end == std::string::npos) break;
        std::string text = output.substr(at + 1, end - at - 1);
        text.erase(text.find_last_not_of(' ') + 1);
        if (output[end] == '\r' && !text.empty()) drawn.push_back(text);
        at = output.find('\r', end);
    }
    return drawn;
}

// On a terminal a person sees how far the staging copy and the built-in wrap
// are, on one line redrawn in place and cleared at the end: the screen then
// holds exactly the lines a log gets. Each step shows the package's size once.
// The built-in wrap copies nothing, and reads a package the built-in writer has
// just written only once, to encrypt it; one the client packed it first reads
// for its checksum. With NO_COLOR no escape sequence at all is written.
TEST(IntuneWrap, ProgressOnATerminal) {
    TempDir t;
    LargeWrap wrap(t);
    const struct {
        std::vector<std::string> flags;
        std::vector<std::string> steps;  // what the lines show, in order
    } cases[] = {
        {{"-intunewin"}, {"Copying"}},
        {{"-intunewin-builtin"}, {"Reading", "Wrapping"}},
        {{"-nupkg-builtin", "-intunewin-builtin"}, {"Wrapping"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(listString(c.flags));
        std::vector<std::string> args = c.flags;
        args.push_back(wrap.p.dir);
        const TerminalRun shown = runOnTerminal(args);
        ASSERT_EQ(shown.exitCode, 0) << shown.output;
        const RunResult logged = veskalpkg(args);
        ASSERT_EQ(logged.exitCode, 0) << logged.err;
        EXPECT_EQ(withoutStagingNames(screen(shown.output)),
                  withoutStagingNames(screen(logged.err)));

        std::vector<std::string> steps;
        for (const std::string& line : drawnLines(shown.output)) {
            EXPECT_LE(line.size(), 79u) << line;
            const size_t space = line.find(' ');
            const std::string step = line.substr(0, space);
            EXPECT_TRUE(startsWith(line.substr(space), " Tool-1.0.0.nupkg: ")) << line;
            EXPECT_NE(line.find("% of 12 MiB"), std::string::npos) << line;
            if (steps.empty() || steps.back() != step) steps.push_back(step);
        }
        EXPECT_EQ(steps, c.steps) << shown.output;
    }

    wrap.standins.env.set("NO_COLOR", "1");
    const TerminalRun plain = runOnTerminal({"-intunewin-builtin", wrap.p.dir});
    ASSERT_EQ(plain.exitCode, 0) << plain.output;
    EXPECT_EQ(plain.output.find('\033'), std::string::npos) << plain.output;
    EXPECT_NE(plain.output.find("\rWrapping Tool-1.0.0.nupkg: "), std::string::npos) << plain.output;
}

#endif
// For pipelines: -json ends the run with one JSON object on standard output, and
// nothing else goes there; a failed run's object holds its error.
TEST(IntuneWrap, JsonTellsAPipelineWhatWasBuilt) {
    TempDir t;
    StandinFixture standins;
    const Project p(t);
    const RunResult r =
        veskalpkg({"-json", "-verbose", "-nupkg-builtin", "-intunewin-builtin", p.dir});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const auto path = [&](const std::string& relative) {
        std::string quoted = jsonQuoted(p.path(relative));
        return quoted;
    };
    EXPECT_EQ(r.out,
              "{\n"
              "  \"project\": " +
                  jsonQuoted(p.dir) +
                  ",\n"
                  "  \"id\": \"Acme.Tool\",\n"
                  "  \"version\": \"1.0.0\",\n"
                  "  \"mode\": \"installer\",\n"
                  "  \"files\": [\n"
                  "    " +
                  path("build/Tool-1.0.0.nupkg") +
                  ",\n"
                  "    " +
                  path("build/Tool-1.0.0.intunewin") +
                  ",\n"
                  "    " +
                  path("build/Tool-1.0.0.detect.ps1") +
                  ",\n"
                  "    " +
                  path("build/Tool-1.0.0.intune.json") +
                  "\n"
                  "  ],\n"
                  "  \"intune\": {\n"
                  "    \"intunewin\": " +
                  path("build/Tool-1.0.0.intunewin") +
                  ",\n"
                  "    \"detectionScript\": " +
                  path("build/Tool-1.0.0.detect.ps1") +
                  ",\n"
                  "    \"appDefinition\": " +
                  path("build/Tool-1.0.0.intune.json") +
                  ",\n"
                  "    \"architectures\": \"x64\",\n"
                  "    \"minimumWindows\": \"1607\"\n"
                  "  }\n"
                  "}\n");
    EXPECT_TRUE(endsWith(r.err, G + "Done." + Y + "\n")) << "messages stay on standard error";

    writeFile(p.path("build-info.yaml"), "product:\n  name: Tool\n");
    const RunResult failed = veskalpkg({"-json", "-nupkg-builtin", p.dir});
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_EQ(failed.out,
              "{\n  \"error\": " +
                  jsonQuoted("Error reading build-info.yaml: missing under \"product\": "
                             "\"version\", \"identifier\", \"developer\" (each must "
                             "be given, and not empty)") +
                  "\n}\n");
}

}  // namespace
}  // namespace veskalpkg::testing
