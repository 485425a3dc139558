#include "signing/sign_scripts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fs.h"
#include "platform/process_rules.h"
#include "tests/standin/standin_setup.h"
#include "tests/testutil.h"
#include "util/paths.h"
#include "util/text.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/win32_util.h"
#else
#include <unistd.h>
#endif

namespace veskalpkg::signing {
namespace {

using testing::makeDirs;
using testing::native;
using testing::TempDir;
using testing::writeFile;

// The part of the command after $cert is set. The paths stand in a literal here-string, where an
// apostrophe needs no doubling, so it's.ps1 appears as it is; only '@ at the start of a line ends
// the list. A failed file adds to $unsigned and the loop goes on, so one run names each bad file
// before it exits with 1.
const char kTail[] =
    "\n"
    "$unsigned = 0\n"
    "foreach ($f in @(@'\n"
    "C:\\p\\payload\\Setup.ps1\n"
    "C:\\p\\tools\\it's.ps1\n"
    "'@.Trim().Split(\"\n"
    "\"))) {\n"
    "    $signature = Set-AuthenticodeSignature -LiteralPath $f -Certificate $cert "
    "-HashAlgorithm SHA256 -TimestampServer 'http://timestamp.digicert.com'\n"
    "    if (-not $signature -or $signature.Status -ne 'Valid') {\n"
    "        Write-Error \"Failed to sign ${f}: $($signature.StatusMessage)\"\n"
    "        $unsigned++\n"
    "    } elseif (-not $signature.TimeStamperCertificate) {\n"
    "        Write-Error \"Failed to sign ${f}: the signature has no time stamp\"\n"
    "        $unsigned++\n"
    "    }\n"
    "}\n"
    "if ($unsigned -gt 0) { exit 1 }\n";

// The candidates are code-signing certificates with their private key, valid
// now; the newest of them is taken.
std::string certificateLines(const std::string& match, const std::string& by) {
    // match goes in as PowerShell source, so the caller passes its literals already quoted and
    // doubled; by only names the criterion in the error message.
    return "$now = Get-Date\n"
           "$cert = Get-ChildItem Cert:\\CurrentUser\\My -CodeSigningCert |\n"
           "         Where-Object { " +
           match +
           " -and $_.HasPrivateKey -and $_.NotBefore -le $now -and $_.NotAfter -gt $now } |\n"
           "         Sort-Object NotBefore -Descending | Select-Object -First 1\n"
           "if (-not $cert) { Write-Error 'Signing cert not found by " +
           by + "'; exit 1 }\n";
}

// A relative target is resolved from the folder that holds the link, not from the current
// directory. Returns false when the system refuses to create the link.
bool makeLink(const std::string& target, const std::string& link, bool directory) {
#ifdef _WIN32
    // Without this flag Windows wants the symbolic-link privilege; with it, Developer Mode is
    // enough.
    DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
    if (directory) flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
    return CreateSymbolicLinkW(platform::win32::widen(link).c_str(),
                               platform::win32::widen(target).c_str(), flags) != 0;
#else
    (void)directory;
    return symlink(target.c_str(), link.c_str()) == 0;
#endif
}

// The same two paths, in the same order, as the list inside kTail; change them together.
const std::vector<std::string> kPaths = {"C:\\p\\payload\\Setup.ps1", "C:\\p\\tools\\it's.ps1"};

SigningSetup store(const std::string& subject, const std::string& thumbprint) {
    return {"", subject, thumbprint, "http://timestamp.digicert.com"};
}

// Both criteria are given, yet the expected text holds no trace of the subject. The apostrophe in
// AB'CD is doubled because the thumbprint stands in a single-quoted string, unlike the paths.
TEST(SigningCommand, ThumbprintWinsOverSubject) {
    EXPECT_EQ(signingCommand(kPaths, store("CN=Ignored", "AB'CD")),
              "\n$thumb = 'AB''CD'\n" + certificateLines("$_.Thumbprint -eq $thumb", "thumbprint") +
                  kTail);
}

// The escapes are U+2019 and U+201B in UTF-8, three bytes each; doubling repeats the whole
// sequence.
TEST(SigningCommand, SubjectWithQuotesDoubled) {
    // PowerShell also takes the typographic single quotes as quotes, so they are
    // doubled like the ASCII one.
    EXPECT_EQ(signingCommand(kPaths, store("CN=O'Brien \xE2\x80\x99s \xE2\x80\x9Bx Tools", "")),
              "\n" +
                  certificateLines("$_.Subject -eq 'CN=O''Brien "
                                   "\xE2\x80\x99\xE2\x80\x99s \xE2\x80\x9B\xE2\x80\x9Bx Tools'",
                                   "subject") +
                  kTail);
}

// A certificate file is loaded with the password PowerShell reads from the
// environment it inherits: the command, a command-line argument, holds only
// the variable's name. The project's time-stamp server stamps.
TEST(SigningCommand, CertificateFileWithThePasswordFromTheEnvironment) {
    // The same list and checks, stamped by the project's server, and the
    // certificate disposed of before the end so that its key container goes.
    std::string fileTail = kTail;
    // 31 is the length of the replaced literal with its two quotes: 29 characters of address plus
    // 2.
    fileTail.replace(fileTail.find("'http://timestamp.digicert.com'"), 31,
                     "'https://tsa.example/x?y=1'");
    // Disposal goes ahead of the final check because exit 1 there would skip it whenever a file
    // had failed.
    fileTail.insert(fileTail.find("if ($unsigned -gt 0)"),
                    "if ($cert -is [IDisposable]) { $cert.Dispose() }\n");
    const SigningSetup setup{"C:\\ci\\it's.pfx", "CN=Ignored", "AB", "https://tsa.example/x?y=1"};
    // Subject and thumbprint are set too but must not show up: the file takes precedence. An unset
    // variable becomes an empty password. A failed load only writes its error and leaves $cert at
    // $null, so the check after it is what ends the command with 1.
    EXPECT_EQ(
        signingCommand(kPaths, setup),
        "\n"
        "$password = $env:VESKALPKG_CERTIFICATE_PASSWORD\n"
        "if ($null -eq $password) { $password = '' }\n"
        "$cert = $null\n"
        "try {\n"
        "    $cert = New-Object System.Security.Cryptography.X509Certificates.X509Certificate2 "
        "-ArgumentList @('C:\\ci\\it''s.pfx', $password)\n"
        "} catch {\n"
        "    Write-Error \"Signing cert could not be loaded from its file: "
        "$($_.Exception.Message)\"\n"
        "}\n"
        "Remove-Variable password\n"
        "if (-not $cert -or -not $cert.HasPrivateKey) { Write-Error 'Signing cert from file "
        "has no private key'; exit 1 }\n" +
            fileTail);
}

// Each batch's command stays far below Windows' 32,767 characters, and no path
// is lost or split however many there are.
TEST(SigningBatches, CutLongListsInOrder) {
    // The paths are 50 to 53 characters long, about 131,000 in all, so no single Windows command
    // line could hold them.
    std::vector<std::string> paths;
    for (int i = 0; i < 2500; ++i) {
        paths.push_back("C:\\agent\\work\\project\\payload\\scripts\\script-" + std::to_string(i) +
                        ".ps1");
    }
    const auto batches = signingBatches(paths);
    ASSERT_GT(batches.size(), 1u);
    std::vector<std::string> joined;
    for (const auto& batch : batches) {
        EXPECT_LT(signingCommand(batch, store("CN=x", "")).size(), 16000u);
        joined.insert(joined.end(), batch.begin(), batch.end());
    }
    EXPECT_EQ(joined, paths);
    EXPECT_EQ(signingBatches({"a"}), (std::vector<std::vector<std::string>>{{"a"}}));
    // No paths give no batch, not one empty batch, which would start PowerShell for nothing.
    EXPECT_TRUE(signingBatches({}).empty());
}

TEST(OsslsigncodeVersion, NeedsTheFirstThatSignsScripts) {
    EXPECT_TRUE(checkOsslsigncodeVersion("osslsigncode 2.9, using:\n\tOpenSSL 3.0.13\n").ok());
    EXPECT_TRUE(checkOsslsigncodeVersion("osslsigncode 2.8\n").ok());
    EXPECT_TRUE(checkOsslsigncodeVersion("osslsigncode 3.0, using:\n").ok());
    EXPECT_EQ(checkOsslsigncodeVersion("osslsigncode 2.5, using:\n").error().message(),
              "osslsigncode is 2.5: osslsigncode 2.8 or later is needed to sign PowerShell "
              "scripts (Debian 12 has it in its backports)");
    EXPECT_EQ(checkOsslsigncodeVersion("something else").error().message(),
              "cannot tell osslsigncode's version from its --version output: osslsigncode 2.8 "
              "or later is needed to sign PowerShell scripts");
}

// The plan of the project in `dir` (a build description is added when missing).
project::BuildPlan planOf(const std::string& dir) {
    // A description the test wrote itself is kept, so a test that needs other settings writes
    // build-info.yaml before it calls this.
    if (!testing::fileExists(joinPath({dir, "build-info.yaml"}))) {
        writeFile(joinPath({dir, "build-info.yaml"}),
                  "product:\n  name: Tool\n  version: '1.0'\n  developer: Acme\n"
                  "  identifier: Acme.Tool\ninstall_location: C:\\Apps\n"
                  "signing_certificate: CN=x\npostinstall_action: restart\n");
    }
    testing::makeDirs(joinPath({dir, "scripts"}));
    project::BuildRequest request;
    request.projectDir = dir;
    auto plan = project::makeBuildPlan(request);
    EXPECT_TRUE(plan.ok()) << plan.error().message();
    return std::move(*plan);
}

// The hooks the build would have written before signing, empty.
void writeHooks(const project::BuildPlan& plan) {
    // The plan names the hooks without their files being there; signing works on files, so a test
    // that signs has to create them first.
    for (const std::string& name : plan.toolsFiles) writeFile(plan.paths.inTools(name), "");
}

// The example project: the scripts of the payload, the lifecycle scripts and the
// generated hooks, in tree-walk order; directories named *.ps1 and other files
// not, nor what is not packed.
TEST(PlannedScripts, ExampleProjectInWalkOrder) {
    TempDir dir;
    writeFile(dir / "payload/Setup.ps1", "");
    writeFile(dir / "payload/a.ps1", "");
    writeFile(dir / "payload/sub/b.ps1", "");
    // An upper-case extension counts, so SETUP.PS1 is expected below; SETUP.PS1.txt merely
    // contains it and is not.
    writeFile(dir / "payload/sub/deep/er/SETUP.PS1", "");
    writeFile(dir / "payload/sub/SETUP.PS1.txt", "");
    writeFile(dir / "payload/x.ps1/inner.txt", "");
    writeFile(dir / "scripts/postinstall.ps1", "");
    writeFile(dir / "scripts/PreInstall.ps1", "");
    writeFile(dir / "scripts/helpers/not-packed.ps1", "");
    writeFile(dir / "elsewhere.ps1", "");

    // A trailing separator and a "." element do not reach the paths.
    auto paths = plannedScripts(planOf(dir.path() + native("/./")));
    ASSERT_TRUE(paths.ok()) << paths.error().message();
    // Capitals come first: Setup.ps1 before a.ps1, PreInstall.ps1 before postinstall.ps1. The
    // hooks are expected though nothing wrote them to tools, as they come from the plan.
    // chocolateyBeforeModify.ps1 is among them because the project has a pre-install script; the
    // project of the next test has none and expects only the other two hooks.
    EXPECT_EQ(*paths,
              (std::vector<std::string>{
                  dir / "payload/Setup.ps1", dir / "payload/a.ps1", dir / "payload/sub/b.ps1",
                  dir / "payload/sub/deep/er/SETUP.PS1", dir / "scripts/PreInstall.ps1",
                  dir / "scripts/postinstall.ps1", dir / "tools/chocolateyBeforeModify.ps1",
                  dir / "tools/chocolateyInstall.ps1", dir / "tools/chocolateyUninstall.ps1"}));
}

// A link named like a script is signed as an entry of its own, whatever it points
// to; a link to a directory is never entered.
// A link is an entry of its own, judged by its name: one named *.ps1 is signed
// (through to the script it leads to, which is in scripts), another is not.
TEST(PlannedScripts, LinksAreEntriesOfTheirOwn) {
    if (!testing::canCreateSymlinks()) GTEST_SKIP() << "symbolic links cannot be created here";
    TempDir dir;
    writeFile(dir / "scripts/shared.ps1", "");
    writeFile(dir / "payload/real.ps1", "");
    ASSERT_TRUE(makeLink("../scripts/shared.ps1", dir / "payload/linked.ps1", false));
    ASSERT_TRUE(makeLink("../scripts/shared.ps1", dir / "payload/plainlink", false));
    auto paths = plannedScripts(planOf(dir.path()));
    ASSERT_TRUE(paths.ok()) << paths.error().message();
    // scripts/shared.ps1 itself is not expected, since its name makes it no lifecycle script; it
    // is reached only through linked.ps1.
    EXPECT_EQ(*paths,
              (std::vector<std::string>{dir / "payload/linked.ps1", dir / "payload/real.ps1",
                                        dir / "tools/chocolateyInstall.ps1",
                                        dir / "tools/chocolateyUninstall.ps1"}));
}

struct RefusalCase {
    const char* name;
    std::string projectDir;
    std::vector<std::string> paths;
    std::string message;
};

std::string pathRefusal(const std::string& path, const std::string& why) {
    return "refusing to sign scripts: the path " + quote(path) + why;
}

std::string dirRefusal(const std::string& dir, const std::string& start) {
    return "refusing to sign scripts: the project directory " + quote(dir) + " begins with " +
           start + ", which would end the list of paths in the signing command";
}

TEST(CheckScriptPaths, RefusesWhatWouldEndTheHereString) {
    const std::string sep(1, kPathSeparator);
    const std::string lineBreak =
        " holds a line break, which would split it in the signing command";
    // After the line feed this name begins with '@, which would close the here-string in the
    // middle of the list and leave the rest of the name to be read as PowerShell.
    const std::string lf = "proj" + sep + "b\n'@;calc;#.ps1";
    const std::string cr = "proj" + sep + "b\r.ps1";
    const std::string lsq = "\xE2\x80\x98";  // left single quotation mark
    // The project directory is judged in its cleaned form but quoted as given: ./'@x is refused
    // because its paths come out as '@x/a.ps1. With the directory "." nothing precedes the file
    // name, so there the message names the path itself. The typographic quotes are refused like
    // the ASCII one because PowerShell takes them as quotes too.
    const std::vector<RefusalCase> cases = {
        {"line feed in a name", "proj", {"proj" + sep + "a.ps1", lf}, pathRefusal(lf, lineBreak)},
        {"carriage return in a name", "proj", {cr}, pathRefusal(cr, lineBreak)},
        {"project directory beginning with '@",
         "'@x",
         {"'@x" + sep + "a.ps1"},
         dirRefusal("'@x", "'@")},
        {"project directory cleaned to '@",
         "." + sep + "'@x",
         {"'@x" + sep + "a.ps1"},
         dirRefusal("." + sep + "'@x", "'@")},
        {"typographic quote before @",
         lsq + "@x",
         {lsq + "@x" + sep + "a.ps1"},
         dirRefusal(lsq + "@x", lsq + "@")},
        {"reversed typographic quote before @ (U+201B)",
         "\xE2\x80\x9B@x",
         {"\xE2\x80\x9B@x" + sep + "a.ps1"},
         dirRefusal("\xE2\x80\x9B@x", "\xE2\x80\x9B@")},
        {"name at the top of the current directory",
         ".",
         {"'@a.ps1"},
         pathRefusal("'@a.ps1",
                     " begins with '@, which would end the list of paths in the signing command")},
    };
    for (const RefusalCase& c : cases) {
        const Result<void> r = checkScriptPaths(c.projectDir, c.paths);
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error().message(), c.message) << c.name;
    }
    // What only looks similar is fine: '@ later in a line, a quote without @.
    const Result<void> laterInLine =
        checkScriptPaths("proj", {"proj" + sep + "'@.ps1", "proj" + sep + "x'.ps1"});
    EXPECT_TRUE(laterInLine.ok()) << laterInLine.error().message();
    const Result<void> withoutAt = checkScriptPaths("'proj", {"'proj" + sep + "a.ps1"});
    EXPECT_TRUE(withoutAt.ok()) << withoutAt.error().message();
}

// With the stand-in powershell on PATH: what PowerShell receives.
class SignWithStandinTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fx.install("powershell");
        fx.env.set("PATH", fx.bin());
        fx.env.unset("STANDIN_EXIT_POWERSHELL");
    }

    // Fills in the signer by hand instead of calling findScriptSigner; with the tools fixed to
    // windows, the PowerShell route is tested on other systems too.
    ScriptSigner signerOf(const project::BuildPlan& plan) {
        return {SigningTools::windows, joinPath({fx.bin(), testing::programFileName("powershell")}),
                signingSetup(plan)};
    }

    testing::StandinFixture fx;
};

TEST_F(SignWithStandinTest, CommandTextArrivesAsOneArgument) {
    TempDir dir;
    writeFile(dir / "payload/Setup.ps1", "");
    writeFile(dir / "payload/a b.ps1", "");
    writeFile(dir / "scripts/postinstall.ps1", "");
    writeFile(dir / "build-info.yaml",
              "product:\n  name: Tool\n  version: '1.0'\n  developer: Acme\n  identifier: Tool\n"
              "install_location: C:\\Apps\n");

    project::BuildPlan plan = planOf(dir.path());
    // Double quotes, an apostrophe and a space: each can break an argument on its way through a
    // command line.
    plan.scriptSigning = {"CN=\"Quoted\" O'Neil", ""};
    writeHooks(plan);
    const Result<void> r = signPlannedScripts(signerOf(plan), plan);
    ASSERT_TRUE(r.ok()) << r.error().message();

    const std::vector<std::string> paths = {
        dir / "payload/Setup.ps1", dir / "payload/a b.ps1", dir / "scripts/postinstall.ps1",
        dir / "tools/chocolateyInstall.ps1", dir / "tools/chocolateyUninstall.ps1"};
    // The whole command, line breaks included, is the one argument after -Command.
    const std::vector<std::string> args = {"-NoLogo", "-NoProfile", "-NonInteractive", "-Command",
                                           signingCommand(paths, signingSetup(plan))};
    const auto runs = fx.invocations();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].program, "powershell");
    EXPECT_TRUE(runs[0].stdinNull);
    EXPECT_EQ(runs[0].args, args);
#ifdef _WIN32
    // A Windows program gets one string and splits it itself, so the quoting is compared as well
    // as the resulting arguments.
    EXPECT_EQ(runs[0].cmdline, platform::windowsCommandLine("powershell", args));
#endif
}

// The project has no scripts of its own, so only its hooks are there to sign. The single run shows
// that a failure is not retried.
TEST_F(SignWithStandinTest, PowerShellFailureReturnedUnchanged) {
    TempDir dir;
    project::BuildPlan plan = planOf(dir.path());
    plan.scriptSigning = {"", "ABCD"};
    writeHooks(plan);
    fx.env.set("STANDIN_EXIT_POWERSHELL", "1");
    const Result<void> r = signPlannedScripts(signerOf(plan), plan);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "exit status 1");
    EXPECT_EQ(fx.invocations().size(), 1u);
}

TEST_F(SignWithStandinTest, RefusedProjectIsRefusedBeforeAnythingRuns) {
    TempDir dir;
    makeDirs(dir / "'@proj/scripts");
    // The project has to be named relative to the current directory: an absolute path would begin
    // with a drive or a slash, not with '@.
    const testing::ScopedCurrentDirectory cwd(dir.path());
    const project::BuildPlan plan = planOf("'@proj");
    const auto r = findScriptSigner(plan);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(startsWith(r.error().message(), "refusing to sign scripts: the project directory "))
        << r.error().message();
    EXPECT_TRUE(fx.invocations().empty());
}

}  // namespace
}  // namespace veskalpkg::signing
