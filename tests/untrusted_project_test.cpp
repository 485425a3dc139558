// End-to-end tests of what a project folder written by someone else (a pull
// request on a build agent) can make a build do: the built veskalpkg on hostile
// fixture projects, with the stand-in programs first on PATH.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <thread>

#include "platform/fs.h"
#include "tests/own_console.h"
#include "tests/standin/standin_setup.h"
#include "tests/testutil.h"
#include "tests/zip_reader.h"
#include "util/paths.h"
#include "util/text.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/process_rules.h"
#include "platform/win32_util.h"
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#endif

namespace veskalpkg::testing {
namespace {

const std::string R = "\033[31m";
const std::string G = "\033[32m";
const std::string Y = "\033[0m";  // reset

// An installer-mode project: an installer and a nested file in payload, and a
// post-install script.
struct Project {
    explicit Project(const TempDir& t, const std::string& extraYaml = "") : dir(t / "proj") {
        writeFile(path("payload/setup.exe"), "MZ");
        writeFile(path("payload/sub/readme.txt"), "hello");
        writeFile(path("scripts/postinstall.ps1"), "Write-Host 'post'\n");
        writeFile(path("build-info.yaml"),
                  "product:\n"
                  "  name: Tool\n"
                  "  version: '1.0'\n"
                  "  developer: Acme\n"
                  "  identifier: Acme.Tool\n" +
                      extraYaml);
    }
    std::string path(const std::string& relative) const {
        return dir + std::string(1, kPathSeparator) + native(relative);
    }
    std::string package() const { return path("build/Tool-1.0.0.nupkg"); }

    std::string dir;
};

#ifndef _WIN32
// Runs veskalpkg with a time limit: a build that waits on a FIFO must end a test,
// not hang it.
RunResult veskalpkgWithin60s(const std::vector<std::string>& args) {
    std::vector<std::string> line = {"60", veskalpkgBinary()};
    line.insert(line.end(), args.begin(), args.end());
    RunOptions coloured;  // as veskalpkg() runs it: the lines are compared coloured
    coloured.env["FORCE_COLOR"] = "1";
    return runProgram("/usr/bin/timeout", line, coloured);
}
#endif

// A link in payload to a file outside the project would put that file into the
// package (the agent's secrets, the build's environment); one in scripts would be
// handed to the signing command, which rewrites what it points to. Refused
// before anything is written: build keeps what it held, nothing is generated,
// no program runs.
TEST(UntrustedProject, ALinkOutOfPayloadOrScriptsStopsTheBuildBeforeAnythingIsWritten) {
    if (!canCreateSymlinks()) {
        GTEST_SKIP() << "symbolic links cannot be created here (Wine creates none)";
    }
    const std::string outside = ", outside the project directory";
    const std::string elsewhere =
        ", which is in the project but outside payload and scripts: a link may lead only into "
        "them";
    const struct {
        const char* link;
        std::string target;  // below the test's folder, or absolute
        std::string why;
    } cases[] = {
        {"payload/secrets.txt", "outside/secret.txt", outside},
        {"payload/sub/all", "outside", outside},
        {"scripts/postinstall-z.ps1", "outside/evil.ps1", outside},
#ifdef __linux__
        {"payload/environ", "/proc/self/environ", outside},
#endif
        // A pull request's link to the token a CI checkout keeps.
        {"payload/notes.txt", "proj/.git/config", elsewhere},
        {"payload/info.yaml", "proj/build-info.yaml", elsewhere},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        TempDir t;
        StandinFixture standins;
        standins.install("nuget");
        standins.install("powershell");
        const Project p(t, "signing_certificate: CN=Acme\n");
        writeFile(p.path("build/old.nupkg"), "old");
        writeFile(t / "outside/secret.txt", "secret");
        writeFile(t / "outside/evil.ps1", "evil");
        writeFile(p.path(".git/config"), "[http]\n\textraheader = AUTHORIZATION: basic c2VjcmV0\n");
        const bool absolute = c.target.front() == '/';
        ASSERT_TRUE(createSymlink(absolute ? c.target : t / c.target, p.path(c.link),
                                  c.target == "outside"));
        const auto resolved = platform::resolvePath(p.path(c.link));
        ASSERT_TRUE(resolved.ok()) << resolved.error().message();

        const RunResult r = veskalpkg({"-intunewin-builtin", p.dir});
        EXPECT_EQ(r.exitCode, 1) << r.err;
        const std::string refusal = R + "Error verifying project structure: refusing " +
                                    quote(p.path(c.link)) + ": a link to ";
        const std::string why = c.why + Y + "\n";
        if (startsWith(c.target, "/proc/self/")) {
            // /proc/self is the process that looks: the packager names its own.
            EXPECT_TRUE(startsWith(lastLine(r.err), refusal + "\"/proc/")) << r.err;
            EXPECT_TRUE(endsWith(r.err, why)) << r.err;
        } else {
            EXPECT_EQ(lastLine(r.err), refusal + quote(*resolved) + why);
        }
        EXPECT_EQ(entryNames(p.path("build")), std::vector<std::string>{"old.nupkg"});
        EXPECT_FALSE(fileExists(p.path("tools")));
        EXPECT_FALSE(fileExists(p.path("Tool.nuspec")));
        EXPECT_TRUE(standins.invocations().empty());
        EXPECT_EQ(readFile(t / "outside/secret.txt"), "secret");
        EXPECT_EQ(readFile(t / "outside/evil.ps1"), "evil");
    }
}

// The signing command rewrites every file it signs: it is given the scripts the
// package holds or runs and nothing else, so a .ps1 elsewhere in the project (a
// link to a file outside it, say) is never signed.
TEST(UntrustedProject, ALinkedScriptOutsideTheProjectIsNeverSigned) {
    if (!canCreateSymlinks()) {
        GTEST_SKIP() << "symbolic links cannot be created here (Wine creates none)";
    }
    TempDir t;
    StandinFixture standins;
    standins.install("nuget");
    standins.install("powershell");
    const Project p(t, "signing_thumbprint: 0123\n");
    writeFile(t / "outside/profile.ps1", "precious");
    makeDirs(p.path("docs"));
    ASSERT_TRUE(createSymlink(t / "outside/profile.ps1", p.path("docs/helper.ps1"), false));
    const auto resolved = platform::resolvePath(p.path("docs/helper.ps1"));
    ASSERT_TRUE(resolved.ok());

    const RunResult r = veskalpkg({p.dir});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const auto calls = standins.invocations();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[1].program, "powershell");
    EXPECT_EQ(calls[1].args.back().find("docs"), std::string::npos) << calls[1].args.back();
    EXPECT_EQ(readFile(t / "outside/profile.ps1"), "precious");
}

#ifndef _WIN32

// Opening a FIFO waits for a writer: one in payload or scripts would hang the
// build (the client reads the payload; signing reads every .ps1). Refused
// without being opened.
TEST(UntrustedProject, AFifoInPayloadOrScriptsIsRefusedNotWaitedOn) {
    for (const char* fifo : {"payload/sub/pipe", "scripts/postinstall-z.ps1"}) {
        SCOPED_TRACE(fifo);
        TempDir t;
        StandinFixture standins;
        standins.install("nuget");
        standins.install("powershell");
        const Project p(t, "signing_thumbprint: 0123\n");
        ASSERT_EQ(mkfifo(p.path(fifo).c_str(), 0644), 0);

        const RunResult r = veskalpkgWithin60s({p.dir});
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_EQ(lastLine(r.err),
                  R + "Error verifying project structure: refusing " + quote(p.path(fifo)) +
                      ": a device, FIFO or socket, which the build never opens" + Y + "\n");
        EXPECT_TRUE(standins.invocations().empty());
    }
}

// A payload name Windows cannot hold makes a package Chocolatey cannot unpack,
// and NuGet reads * and ? in the manifest's paths as wildcards (packing the
// siblings again, under other names). Refused before the client runs.
TEST(UntrustedProject, APayloadNameWindowsCannotHoldIsRefusedBeforePacking) {
    const struct {
        const char* file;
        const char* why;
    } cases[] = {
        {"payload/*", "Windows cannot hold \"*\" in a file name"},
        {"payload/sub/a?.txt", "Windows cannot hold \"?\" in a file name"},
        {"payload/sub/CON.", "Windows cannot hold a file name that ends in a dot"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        TempDir t;
        StandinFixture standins;
        standins.install("nuget");
        const Project p(t);
        writeFile(p.path(c.file), "x");

        const RunResult r = veskalpkg({p.dir});
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_EQ(lastLine(r.err), R + "Error verifying project structure: refusing " +
                                       quote(p.path(c.file)) + ": " + c.why + Y + "\n");
        EXPECT_TRUE(standins.invocations().empty());
    }
}

// Names Windows holds as one entry: Chocolatey would unpack one of each pair over
// the other, or open the device. Refused before anything is written, by either
// writer, naming both.
TEST(UntrustedProject, PayloadNamesWindowsHoldsAsOneAreRefusedNamingBoth) {
    const struct {
        std::vector<std::string> files;
        std::string refused;
        std::string why;
    } cases[] = {
        {{"payload/README.txt", "payload/readme.txt"},
         "payload/readme.txt",
         "Windows takes it and \"<payload/README.txt>\" for one entry, as their names differ "
         "only in letter case: rename one of them"},
        {{"payload/Bin/x.dll", "payload/bin/x.dll"},
         "payload/bin",
         "Windows takes it and \"<payload/Bin>\" for one entry, as their names differ only in "
         "letter case: rename one of them"},
        {{"payload/include/aux.h"},
         "payload/include/aux.h",
         "Windows takes the name \"aux.h\" for the device AUX: rename it"},
    };
    for (const auto& c : cases) {
#ifdef _WIN32
        if (c.files.size() > 1) continue;  // Windows itself cannot create the pair
#endif
        for (const bool builtin : {false, true}) {
            SCOPED_TRACE(c.refused + (builtin ? " (built-in writer)" : " (NuGet client)"));
            TempDir t;
            StandinFixture standins;
            standins.install("nuget");
            const Project p(t);
            for (const std::string& file : c.files) writeFile(p.path(file), "x");
            std::vector<std::string> args;
            if (builtin) args.push_back("-nupkg-builtin");
            args.push_back(p.dir);

            const RunResult r = veskalpkg(args);
            EXPECT_EQ(r.exitCode, 1) << r.err;
            std::string why = c.why;
            if (const size_t at = why.find("<"); at != std::string::npos) {
                const size_t end = why.find(">", at);
                why.replace(at, end - at + 1, p.path(why.substr(at + 1, end - at - 1)));
            }
            EXPECT_EQ(lastLine(r.err), R + "Error verifying project structure: refusing " +
                                           quote(p.path(c.refused)) + ": " + why + Y + "\n");
            EXPECT_TRUE(standins.invocations().empty());
            EXPECT_FALSE(fileExists(p.path("tools")));
            EXPECT_FALSE(fileExists(p.path("build")));
        }
    }
}

// Whatever stands at the name of a generated file is replaced: a hard link to a
// file of the user's keeps that file's bytes, a FIFO is neither opened nor waited
// on.
TEST(UntrustedProject, WhatStandsAtAGeneratedNameIsReplacedNeverWrittenThrough) {
    const struct {
        const char* at;
        const char* hardLinkTo;  // null: a FIFO
    } cases[] = {
        {"Tool.nuspec", "build-info.yaml"},
        {"tools/chocolateyInstall.ps1", "scripts/postinstall.ps1"},
        {"Tool.nuspec", nullptr},
        {"tools/chocolateyInstall.ps1", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.at) + (c.hardLinkTo ? " as a hard link" : " as a FIFO"));
        TempDir t;
        StandinFixture standins;
        standins.install("nuget");
        const Project p(t);
        makeDirs(p.path("tools"));
        std::string kept;
        if (c.hardLinkTo) {
            kept = readFile(p.path(c.hardLinkTo));
            ASSERT_EQ(::link(p.path(c.hardLinkTo).c_str(), p.path(c.at).c_str()), 0);
        } else {
            ASSERT_EQ(mkfifo(p.path(c.at).c_str(), 0644), 0);
        }

        const RunResult r = veskalpkgWithin60s({p.dir});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(endsWith(r.err, G + "Done." + Y + "\n")) << r.err;
        if (c.hardLinkTo) {
            EXPECT_EQ(readFile(p.path(c.hardLinkTo)), kept);
        }
        EXPECT_NE(archiveEntry(p.package(), "Acme.Tool.nuspec").find("<id>Acme.Tool</id>"),
                  std::string::npos);
    }
}

// build is emptied at the start; a link that appears in it afterwards (made by
// any process that can write there) is replaced by the .intunewin written at its
// name, and what it points to keeps its bytes.
TEST(UntrustedProject, ALinkPlacedInBuildAfterTheCleanIsReplacedNotWrittenThrough) {
    TempDir t;
    StandinFixture standins;
    standins.install("nuget");
    const Project p(t);
    writeFile(t / "outside/precious.txt", "precious");
    standins.env.set("STANDIN_SYMLINK_NUGET_PACK",
                     p.path("build/Install.intunewin") + "|" + (t / "outside/precious.txt"));

    const RunResult r = veskalpkg({"-intunewin-builtin", p.dir});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(readFile(t / "outside/precious.txt"), "precious");
    EXPECT_EQ(entryNames(p.path("build")),
              (std::vector<std::string>{"Tool-1.0.0.detect.ps1", "Tool-1.0.0.intune.json",
                                        "Tool-1.0.0.intunewin", "Tool-1.0.0.nupkg"}));
}

// A build folder on a file system of its own (a mount point) cannot be removed:
// it is emptied and kept, and the build goes on.
TEST(UntrustedProject, AMountPointAtBuildIsEmptiedAndKept) {
#ifndef __linux__
    GTEST_SKIP() << "mount namespaces are Linux's";
#else
    if (geteuid() != 0) GTEST_SKIP() << "mounting a file system needs root";
    TempDir t;
    StandinFixture standins;
    standins.install("nuget");
    const Project p(t);
    makeDirs(p.path("build"));
    // In a mount namespace of its own, so that the mount ends with the test.
    const std::string script =
        "mount -t tmpfs veskalpkg-test \"$1\" || exit 99\n"
        "echo old > \"$1/Acme.Tool.0.9.nupkg\"\n"
        "\"$2\" \"$3\" >&2; status=$?\n"
        "mountpoint -q \"$1\" || exit 98\n"
        "ls -A \"$1\"\n"
        "exit $status\n";
    const RunResult r =
        runProgram("/usr/bin/unshare", {"--mount", "--propagation", "private", "sh", "-c", script,
                                        "sh", p.path("build"), veskalpkgBinary(), p.dir});
    if (r.exitCode == 99 || startsWith(r.err, "unshare:")) {
        GTEST_SKIP() << "cannot mount here: " << r.err;
    }
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "Tool-1.0.0.nupkg\n");
#endif
}

// A file system mounted inside build (not on build itself) would lose its files
// to the emptying and then fail every run, as its folder cannot be removed: the
// build is refused naming it, before anything is written.
TEST(UntrustedProject, AMountPointInsideBuildIsRefusedAndLeftAlone) {
#ifndef __linux__
    GTEST_SKIP() << "mount namespaces are Linux's";
#else
    if (geteuid() != 0) GTEST_SKIP() << "mounting a file system needs root";
    TempDir t;
    StandinFixture standins;
    standins.install("nuget");
    const Project p(t);
    makeDirs(p.path("build/cache"));
    writeFile(p.path("build/old.nupkg"), "old");
    const std::string script =
        "mount -t tmpfs veskalpkg-test \"$1\" || exit 99\n"
        "echo kept > \"$1/cached.bin\"\n"
        "\"$2\" \"$3\"; status=$?\n"
        "cat \"$1/cached.bin\" >&2\n"
        "exit $status\n";
    const RunResult r =
        runProgram("/usr/bin/unshare", {"--mount", "--propagation", "private", "sh", "-c", script,
                                        "sh", p.path("build/cache"), veskalpkgBinary(), p.dir});
    if (r.exitCode == 99 || startsWith(r.err, "unshare:")) {
        GTEST_SKIP() << "cannot mount here: " << r.err;
    }
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(
        r.err.find("Error verifying project structure: refusing " + quote(p.path("build/cache")) +
                   ": another file system is mounted there, and the build empties build "
                   "before each run; unmount it or mount it outside build"),
        std::string::npos)
        << r.err;
    EXPECT_TRUE(endsWith(r.err, "kept\n")) << r.err;
    EXPECT_EQ(readFile(p.path("build/old.nupkg")), "old");
    EXPECT_TRUE(standins.invocations().empty());
#endif
}

// -create never writes over a description: one standing there, even as a hard
// link to a file elsewhere, is left as it is, and so is that file.
TEST(UntrustedProject, TheScaffoldLeavesAHardLinkedDescription) {
    TempDir t;
    writeFile(t / "elsewhere.yaml", "precious");
    makeDirs(t / "p");
    ASSERT_EQ(::link((t / "elsewhere.yaml").c_str(), (t / "p/build-info.yaml").c_str()), 0);
    const RunResult r = veskalpkg({"-create", t / "p"});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(readFile(t / "elsewhere.yaml"), "precious");
    EXPECT_EQ(readFile(t / "p/build-info.yaml"), "precious");
}

#endif

// The client's exit status is not the verdict alone: a package that does not hold
// exactly the files the manifest lists fails the build, naming the difference.
TEST(UntrustedProject, APackageThatDoesNotHoldTheListedFilesFailsTheBuild) {
    const struct {
        const char* variable;
        const char* value;
        const char* difference;
    } cases[] = {
        {"STANDIN_NUGET_PACK_EXTRA", "payload/setup.exe", "\"payload/setup.exe\" is in it 2 times"},
        {"STANDIN_NUGET_PACK_EXTRA", "payload/sub",
         "\"payload/sub\" is in it, but not in the list"},
        {"STANDIN_NUGET_PACK_SKIP", "payload/sub/readme.txt",
         "\"payload/sub/readme.txt\" is missing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        TempDir t;
        StandinFixture standins;
        standins.install("nuget");
        standins.env.set(c.variable, c.value);
        const Project p(t);

        const RunResult r = veskalpkg({p.dir});
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_EQ(lastLine(r.err), R + "Error checking package " + p.package() +
                                       ": the package does not hold what the manifest lists: " +
                                       c.difference + Y + "\n");
        EXPECT_EQ(r.err.find("Done."), std::string::npos);
    }
}

// A client (or a wrapper of it) that exits with 0 without signing has not signed.
TEST(UntrustedProject, SigningThatLeftNoSignatureFailsTheBuild) {
    TempDir t;
    StandinFixture standins;
    standins.install("nuget");
    standins.install("powershell");
    standins.env.set("STANDIN_NUGET_SIGN_NOTHING", "1");
    const Project p(t, "signing_certificate: CN=Acme\n");

    const RunResult r = veskalpkg({p.dir});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(lastLine(r.err), R + "Failed to sign package " + p.package() +
                                   ": package signing failed: " + p.package() +
                                   " holds no signature (.signature.p7s)" + Y + "\n");
}

// A build with -intunewin-builtin of a payload of `size` bytes that do not
// compress, with its temporary folders in `tmp`: the built-in wrap takes long
// enough to be interrupted in the middle.
struct BuiltinWrap {
    BuiltinWrap(const TempDir& t, size_t size) : p(t), tmp(t / "tmp"), err(t / "stderr") {
        standins.install("nuget");
        standins.env.set("FORCE_COLOR", "1");  // the lines are compared coloured
        makeDirs(tmp);
        standins.env.setTempDirectory(tmp);
        std::string bytes(size, '\0');
        std::uint64_t x = 0x9E3779B97F4A7C15ULL;
        for (char& c : bytes) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            c = static_cast<char>(x >> 56);
        }
        writeFile(p.path("payload/big.bin"), bytes);
    }
    // The wrap has begun: the package and the scripts are staged (Uninstall.ps1
    // is written last, right before the wrap).
    bool wrapping() const {
        const auto entries = platform::listDirectory(tmp);
        return entries.ok() && entries->size() == 1 &&
               fileExists(joinPath({tmp, entries->front().name, "Uninstall.ps1"}));
    }
    // Everything the build made on the way is gone but the package.
    void expectCleanedUp() const {
        EXPECT_TRUE(entryNames(tmp).empty()) << "a temporary folder was left behind";
        EXPECT_EQ(entryNames(p.path("build")), std::vector<std::string>{"Tool-1.0.0.nupkg"});
        const std::string log = readFile(err);
        EXPECT_TRUE(startsWith(lastLine(log), R + "Failed to build .intunewin: ")) << log;
        EXPECT_TRUE(endsWith(log, ": interrupted" + Y + "\n")) << log;
        EXPECT_EQ(log.find("Done."), std::string::npos);
    }

    StandinFixture standins;
    const Project p;
    const std::string tmp;
    const std::string err;
};

#ifdef _WIN32

// Ctrl+C during the built-in wrap, after the client has ended and with no child
// running: the packager stops its own work, removes its temporary folders and
// the partial .intunewin, and exits as an interrupted program does.
TEST(UntrustedProject, CtrlCDuringTheBuiltinWrapLeavesNothingBehind) {
    for (const size_t size : {size_t(24) << 20, size_t(96) << 20}) {
        TempDir t;
        const BuiltinWrap wrap(t, size);
        std::optional<OwnConsole> console(std::in_place);
        ASSERT_TRUE(console->made()) << platform::win32::errorMessage(GetLastError());

        const platform::win32::Handle process =
            startWithErrorsTo(veskalpkgBinary(), {"-intunewin-builtin", wrap.p.dir}, wrap.err);
        ASSERT_TRUE(process.valid()) << platform::win32::errorMessage(GetLastError());

        bool ended = false;
        const bool wrapping = waitFor([&] {
                                  ended = WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0;
                                  return ended || wrap.wrapping();
                              }) &&
                              !ended;
        if (wrapping) {
            EXPECT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
        }
        const DWORD waited = WaitForSingleObject(process.get(), 60000);
        if (waited != WAIT_OBJECT_0) TerminateProcess(process.get(), 1);
        DWORD code = 0;
        GetExitCodeProcess(process.get(), &code);
        console.reset();

        ASSERT_EQ(waited, WAIT_OBJECT_0);
        if (!wrapping && code == 0) continue;  // done before it could be stopped: bigger
        ASSERT_TRUE(wrapping) << "the wrap never started: " << readFile(wrap.err);
        EXPECT_EQ(code, static_cast<DWORD>(STATUS_CONTROL_C_EXIT));
        wrap.expectCleanedUp();
        return;
    }
    FAIL() << "every wrap ended before it could be interrupted";
}

#else

// SIGINT or SIGTERM to the packager during the built-in wrap, after the client
// has ended and with no child running: the packager stops its own work, removes
// its temporary folders and the partial .intunewin, and exits with 128 + the
// signal's number.
TEST(UntrustedProject, AnInterruptDuringTheBuiltinWrapLeavesNothingBehind) {
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(signal));
        bool interrupted = false;
        for (const size_t size : {size_t(24) << 20, size_t(96) << 20}) {
            TempDir t;
            const BuiltinWrap wrap(t, size);
            const pid_t pid =
                startWithErrorsTo(veskalpkgBinary(), {"-intunewin-builtin", wrap.p.dir}, wrap.err);
            ASSERT_GT(pid, 0);
            int status = 0;
            bool ended = false;
            const bool wrapping = waitFor([&] {
                                      ended = waitpid(pid, &status, WNOHANG) == pid;
                                      return ended || wrap.wrapping();
                                  }) &&
                                  !ended;
            if (!ended) {
                kill(pid, wrapping ? signal : SIGKILL);
                ASSERT_EQ(waitpid(pid, &status, 0), pid);
            }
            if (!wrapping && WIFEXITED(status) && WEXITSTATUS(status) == 0) continue;  // bigger
            ASSERT_TRUE(wrapping) << "the wrap never started: " << readFile(wrap.err);
            ASSERT_TRUE(WIFEXITED(status))
                << "the packager was ended by " << strsignal(WTERMSIG(status));
            EXPECT_EQ(WEXITSTATUS(status), 128 + signal);
            wrap.expectCleanedUp();
            interrupted = true;
            break;
        }
        EXPECT_TRUE(interrupted) << "every wrap ended before it could be interrupted";
    }
}

// SIGINT or SIGTERM to the packager alone (a CI runner cancelling the job), not
// to its process group, while the NuGet client packs: the packager passes the
// signal on, and a client that ignores it is killed after a short grace. Either
// way the run ends as interrupted, with the usual clean-up.
TEST(UntrustedProject, ASignalToThePackagerAloneReachesTheClient) {
    const struct {
        int signal;
        bool clientIgnoresIt;
    } cases[] = {{SIGTERM, false}, {SIGINT, false}, {SIGTERM, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.signal)) + (c.clientIgnoresIt ? ", ignored" : ""));
        TempDir t;
        StandinFixture standins;
        standins.install("nuget");
        standins.env.set("STANDIN_CREATE_NUGET_PACK", t / "packing");
        standins.env.set("STANDIN_WAIT_NUGET_PACK", "120");
        if (c.clientIgnoresIt) standins.env.set("STANDIN_IGNORE_SIGNALS", "1");
        const Project p(t);
        const std::string err = t / "stderr";
        const pid_t pid = startWithErrorsTo(veskalpkgBinary(), {p.dir}, err);
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(waitFor([&] { return fileExists(t / "packing"); })) << readFile(err);

        const auto sent = std::chrono::steady_clock::now();
        kill(pid, c.signal);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        const auto took = std::chrono::steady_clock::now() - sent;
        ASSERT_TRUE(WIFEXITED(status))
            << "the packager was ended by " << strsignal(WTERMSIG(status));
        EXPECT_EQ(WEXITSTATUS(status), 128 + c.signal) << readFile(err);
        EXPECT_LT(took, std::chrono::seconds(60)) << "the client was never told";
        if (c.clientIgnoresIt) {
            EXPECT_GE(took, std::chrono::seconds(5)) << "killed without grace";
        }
        EXPECT_FALSE(fileExists(p.path("tools")));
        EXPECT_FALSE(fileExists(p.path("Tool.nuspec")));
        EXPECT_TRUE(entryNames(p.path("build")).empty());
    }
}

#endif

}  // namespace
}  // namespace veskalpkg::testing
