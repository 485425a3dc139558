// The package written by the built-in writer instead of the NuGet client: the
// same checks and files, no client started, the same bytes for the same inputs.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "tests/build_fixture.h"
#include "tests/golden.h"
#include "tests/own_console.h"
#include "tests/standin/standin_setup.h"
#include "tests/testutil.h"
#include "tests/zip_reader.h"
#include "util/paths.h"
#include "util/text.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#endif

namespace veskalpkg::testing {
namespace {

// The built-in writer: the client path's messages less the client's own lines
// and the manifest, which only the client reads; no client started, and a
// package holding the listed files; wrapped like any.
TEST(BuiltinWriter, NupkgBuiltinPacksWithoutTheClient) {
    TempDir t;
    StandinFixture standins;  // no nuget on PATH
    const Project p(t);

    const RunResult r = veskalpkg({"-nupkg-builtin", "-intunewin-builtin", p.dir});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err,
              stepsOfTheBuiltinWriter(p) + "No signing certificate provided. Skipping signing.\n" +
                  G + "Tools directory removed successfully." + Y + "\n" + G +
                  "Package created successfully: " + p.path("build/Tool-1.0.0.nupkg") + Y + "\n" +
                  "User requested .intunewin generation. Wrapping .nupkg into "
                  ".intunewin ...\n"
                  "Created Tool-1.0.0.intunewin in " +
                  p.path("build") + "\n" + intuneSettings(p) + G + "Done." + Y + "\n");
    EXPECT_TRUE(standins.invocations().empty());
    EXPECT_EQ(entryNames(p.path("build")),
              (std::vector<std::string>{"Tool-1.0.0.detect.ps1", "Tool-1.0.0.intune.json",
                                        "Tool-1.0.0.intunewin", "Tool-1.0.0.nupkg"}));
    EXPECT_EQ(entryNames(p.dir),
              (std::vector<std::string>{"build", "build-info.yaml", "payload", "scripts"}));

    std::vector<std::string> names;
    std::string installHook;
    for (const ReadEntry& e : readArchive(readFile(p.path("build/Tool-1.0.0.nupkg")))) {
        names.push_back(e.name);
        if (e.name == "tools/chocolateyInstall.ps1") installHook = e.data;
    }
    ASSERT_EQ(names.size(), 11u);
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 10),
              (std::vector<std::string>{"_rels/.rels", "Acme.Tool.nuspec", "payload/setup.exe",
                                        "payload/sub/readme.txt", "tools/chocolateyInstall.ps1",
                                        "tools/chocolateyBeforeModify.ps1",
                                        "tools/preinstall-a.ps1", "tools/PostInstall-A.ps1",
                                        "tools/postinstall-b.ps1", "[Content_Types].xml"}));
    EXPECT_EQ(installHook, kInstallHook);
}

// With a certificate the built-in package is signed by the client, as any.
TEST(BuiltinWriter, NupkgBuiltinIsSignedByTheClient) {
    TempDir t;
    StandinFixture standins;
    standins.install("nuget");
    standins.install("powershell");
    const Project p(t, "signing_certificate: CN=Acme\n");

    const RunResult r = veskalpkg({"-nupkg-builtin", p.dir});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::string pkg = p.path("build/Tool-1.0.0.nupkg");
    EXPECT_NE(r.err.find("\nSigning NuGet package: " + pkg + " with certificate: CN=Acme\n"),
              std::string::npos)
        << r.err;
    const auto calls = standins.invocations();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].program, "powershell");
    EXPECT_EQ(calls[1].args[0], "sign");
    EXPECT_EQ(calls[1].args[1], pkg);
}

// What NuGet's readers would refuse stops the build before anything is written.
TEST(BuiltinWriter, NupkgBuiltinRefusesAnIdNuGetCannotRead) {
    TempDir t;
    StandinFixture standins;
    Project p(t);
    writeFile(p.path("build-info.yaml"),
              "product:\n  name: Tool\n  version: '1.0'\n  developer: Acme\n"
              "  identifier: Acme Tool\n");
    const auto before = snapshot(p.dir);

    const RunResult r = veskalpkg({"-nupkg-builtin", p.dir});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(endsWith(r.err, R +
                                    "Error reading build-info.yaml: invalid package id \"Acme "
                                    "Tool\": NuGet takes letters, digits and \"_\", with single "
                                    "\".\" or \"-\" between them, at most 100 characters" +
                                    Y + "\n"))
        << r.err;
    EXPECT_EQ(snapshot(p.dir), before);
}

// "$Labs$" would be blanked by the NuGet client: its path refuses the value before
// anything is written, naming the built-in writer, which packs it as written.
TEST(BuiltinWriter, ADollarTokenIsPackedAsWrittenOrRefused) {
    TempDir t;
    StandinFixture standins;
    standins.install("nuget");
    Project p(t);
    writeFile(p.path("build-info.yaml"),
              "product:\n  name: Tool\n  version: '1.0'\n  developer: ACME $Labs$ GmbH\n"
              "  identifier: Acme.Tool\n");
    const auto before = snapshot(p.dir);

    const RunResult client = veskalpkg({p.dir});
    EXPECT_EQ(client.exitCode, 1);
    EXPECT_TRUE(endsWith(client.err, R +
                                         "Error generating .nuspec: the NuGet client would replace "
                                         "\"$Labs$\" in the package's authors (\"ACME $Labs$ "
                                         "GmbH\") with the value of a property of that name, or "
                                         "with nothing: build with -nupkg-builtin, which packs it "
                                         "as written, or write it without the dollar signs" +
                                         Y + "\n"))
        << client.err;
    EXPECT_TRUE(standins.invocations().empty());
    EXPECT_EQ(snapshot(p.dir), before);

    const RunResult builtin = veskalpkg({"-nupkg-builtin", p.dir});
    ASSERT_EQ(builtin.exitCode, 0) << builtin.err;
    EXPECT_NE(
        packedManifest(p.path("build/Tool-1.0.0.nupkg")).find("<authors>ACME $Labs$ GmbH</authors>"),
        std::string::npos);
}

// Reproducible builds: with SOURCE_DATE_EPOCH two builds give the same bytes,
// hooks written anew included, on one thread or several, in any time zone; a
// value that is no time stops the build.
TEST(BuiltinWriter, NupkgBuiltinIsReproducible) {
    TempDir t;
    StandinFixture standins;
    const Project p(t);
    // Files compressed in chunks and one stored: the work that threads share.
    std::string text;
    while (text.size() < 700000) text += "line " + std::to_string(text.size()) + "\n";
    writeFile(p.path("payload/sub/notes.txt"), text);
    writeFile(p.path("payload/sub/data.bin"), incompressibleBytes(300000));
    RunOptions options;
    options.env["SOURCE_DATE_EPOCH"] = "1700000000";
    options.env["TZ"] = "UTC";
    ASSERT_EQ(veskalpkg({"-nupkg-builtin", "-jobs", "1", p.dir}, options).exitCode, 0);
    const std::string first = readFile(p.path("build/Tool-1.0.0.nupkg"));
    writeFile(p.path("payload/sub/readme.txt"), "hello");  // the same bytes, a new time
    options.env["TZ"] = "XYZ-9";                           // nine hours east of UTC
    ASSERT_EQ(veskalpkg({"-nupkg-builtin", "-jobs", "4", p.dir}, options).exitCode, 0);
    EXPECT_EQ(readFile(p.path("build/Tool-1.0.0.nupkg")), first);

    options.env["SOURCE_DATE_EPOCH"] = "yesterday";
    const auto before = snapshot(p.dir);
    const RunResult r = veskalpkg({"-nupkg-builtin", p.dir}, options);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(snapshot(p.dir), before) << "refused before anything is written";
    EXPECT_TRUE(endsWith(r.err, R +
                                    "Error creating package: invalid SOURCE_DATE_EPOCH "
                                    "\"yesterday\": not a number of seconds since 1970" +
                                    Y + "\n"))
        << r.err;
}

#ifndef _WIN32
// SIGINT while the built-in writer compresses on its threads: the run stops at
// the next block it reads, removes what it began and exits as an interrupted
// program does.
TEST(BuiltinWriter, AnInterruptDuringThePackLeavesNoPackage) {
    for (const size_t size : {size_t(32) << 20, size_t(128) << 20}) {
        TempDir t;
        StandinFixture standins;
        const Project p(t);
        std::string text;
        while (text.size() < size) text += "line " + std::to_string(text.size()) + " of a text\n";
        writeFile(p.path("payload/big.txt"), text);
        const std::string err = t / "stderr";
        const pid_t pid =
            startWithErrorsTo(veskalpkgBinary(), {"-nupkg-builtin", "-jobs", "2", p.dir}, err);
        ASSERT_GT(pid, 0);
        int status = 0;
        bool ended = false;
        // The writer's scratch files in build show that it has begun.
        const bool packing = waitFor([&] {
                                 ended = waitpid(pid, &status, WNOHANG) == pid;
                                 const auto build = platform::listDirectory(p.path("build"));
                                 return ended || (build.ok() && !build->empty());
                             }) &&
                             !ended;
        if (!ended) {
            kill(pid, packing ? SIGINT : SIGKILL);
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
        }
        if (!packing && WIFEXITED(status) && WEXITSTATUS(status) == 0) continue;  // bigger
        ASSERT_TRUE(packing) << "the pack never started: " << readFile(err);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 130);
        EXPECT_TRUE(entryNames(p.path("build")).empty());
        const std::string log = readFile(err);
        EXPECT_EQ(lastLine(log), "Error creating package: interrupted\n") << log;
        return;
    }
    FAIL() << "every pack ended before it could be interrupted";
}
#endif

}  // namespace
}  // namespace veskalpkg::testing
