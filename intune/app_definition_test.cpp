/*
 * Pins both descriptions of an Intune app, the Graph body and the form's lines, against one small
 * hand-made plan. The tests take the plan from a shared helper and change only the fields whose
 * effect they check. Most work on values in memory, while one goes through real files in a
 * temporary directory to cover the path from detection script to written definition.
 */
#include "intune/app_definition.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fs.h"
#include "tests/golden.h"
#include "tests/testutil.h"
#include "util/paths.h"

namespace veskalpkg::intune {
namespace {

// The wrapped plan of Tool 1.0 by Acme, its outputs in `build`.
project::BuildPlan planOf(const std::string& build) {
    // Fields not set here keep their defaults, and the tests rely on that: the settings test
    // expects architecture x64, release 1607, no script signing and no Chocolatey source.
    project::BuildPlan plan;
    plan.description.Product = {"Acme.Tool", "1.0", "Tool", "Acme", ""};
    // Dereferenced without a check, so the text must be a version that parses. It comes out as
    // 1.0.0 in normal form, which the file names below spell out by hand.
    plan.version = *project::parseVersion("1.0");
    plan.wrapper = project::Wrapper::builtin;
    plan.paths.baseName = "Tool-1.0.0";
    plan.paths.intunewin = joinPath({build, "Tool-1.0.0.intunewin"});
    plan.paths.detection = joinPath({build, "Tool-1.0.0.detect.ps1"});
    plan.paths.intuneApp = joinPath({build, "Tool-1.0.0.intune.json"});
    return plan;
}

// The v1.0 win32LobApp body, whole: every property and value Intune takes, the
// detection script as base64 of its bytes.
TEST(AppDefinition, TheWin32LobAppBodyForMicrosoftGraph) {
    const project::BuildPlan plan = planOf("C:\\p\\build");
    // Comparing the whole text also fixes key order and spacing, so a new return code or property
    // needs the golden file updated as well.
    EXPECT_EQ(appDefinitionJson(plan, testing::golden("detect.ps1")),
              testing::golden("intune-app.json"));
}

// What changes with the project: a signed detection script must pass Intune's
// signature check; the requirements come from the description.
TEST(AppDefinition, SigningAndRequirementsReachTheBody) {
    project::BuildPlan plan = planOf("C:\\p\\build");
    // The first field alone is enough to make the plan sign its scripts; the settings test below
    // covers the second one alone.
    plan.scriptSigning = {"CN=Acme", ""};
    plan.intuneArchitectures = "x86,x64";
    plan.intuneMinimumWindows = "Windows11_23H2";
    const std::string json = appDefinitionJson(plan, "x");
    EXPECT_NE(json.find("\"enforceSignatureCheck\": true,"), std::string::npos) << json;
    // The one byte x is 0x78, or 01111000. Its first six bits are 30, which is e, the remaining
    // two padded with zeros are 0, which is A, and two equals signs fill the group.
    EXPECT_NE(json.find("\"scriptContent\": \"eA==\","), std::string::npos) << json;
    EXPECT_NE(json.find("\"applicableArchitectures\": \"x86,x64\","), std::string::npos) << json;
    EXPECT_NE(json.find("\"minimumSupportedWindowsRelease\": \"Windows11_23H2\","),
              std::string::npos)
        << json;
}

TEST(AppDefinition, WrittenBesideThePackageFromTheDetectionScriptAsWritten) {
    testing::TempDir dir;
    const project::BuildPlan plan = planOf(dir / "build");
    // The byte order mark and the CRLF are there to be lost: a read that dropped the mark or
    // converted line ends would change the base64 and fail the comparison.
    const std::string script = "\xEF\xBB\xBFWrite-Output 'x'\r\n";
    testing::writeFile(plan.paths.detection, script);
    ASSERT_TRUE(writeAppDefinition(plan).ok());
    EXPECT_EQ(testing::readFile(plan.paths.intuneApp), appDefinitionJson(plan, script));
}

// The paths are only printed, so none of these files has to exist. Later steps modify the same
// plan, and each change stays in force for the checks after it.
TEST(IntuneAppSettings, WhatToEnterInIntunesForm) {
    project::BuildPlan plan = planOf("C:\\p\\build");
    EXPECT_EQ(
        intuneAppSettings(plan),
        (std::vector<std::string>{
            "Intune app settings:",
            "  Name: Tool",
            "  Publisher: Acme",
            "  Version: 1.0.0",
            "  Install command: %SystemRoot%\\sysnative\\WindowsPowerShell\\v1.0\\powershell.exe "
            "-NoProfile -ExecutionPolicy Bypass -File .\\Install.ps1",
            "  Uninstall command: %SystemRoot%\\sysnative\\WindowsPowerShell\\v1.0\\powershell.exe "
            "-NoProfile -ExecutionPolicy Bypass -File .\\Uninstall.ps1",
            "  Install behavior: System",
            "  Device restart behavior: Determine behavior based on return codes",
            "  Return codes: 0 success, 1707 success, 3010 soft reboot, 1641 hard reboot, "
            "1618 retry",
            "  Detection rule: custom script " + plan.paths.detection,
            "  Run script as 32-bit process on 64-bit clients: No",
            "  Enforce script signature check and run script silently: No",
            "  Requirements: architecture x64, minimum Windows release 1607",
            "  App definition for Microsoft Graph: " + plan.paths.intuneApp,
            "  Package sources on the device: the app's content folder",
            "  Chocolatey installer, on a device without Chocolatey: "
            "https://community.chocolatey.org/install.ps1",
        }));
    plan.scriptSigning = {"", "AB12"};
    // Index 11 is the signature line, counting the heading as 0. Adding or moving a line in the
    // settings shifts this index and the two below.
    EXPECT_EQ(intuneAppSettings(plan)[11],
              "  Enforce script signature check and run script silently: Yes");
    // The two values act differently: the source is appended after the app's content folder,
    // whereas the install script replaces the default address altogether.
    plan.description.Chocolatey = {"https://repo.example.com/choco/", "\\\\fs01\\install.ps1"};
    const std::vector<std::string> settings = intuneAppSettings(plan);
    EXPECT_EQ(settings[14],
              "  Package sources on the device: the app's content folder, then "
              "https://repo.example.com/choco/");
    EXPECT_EQ(settings[15],
              "  Chocolatey installer, on a device without Chocolatey: \\\\fs01\\install.ps1");
}

}  // namespace
}  // namespace veskalpkg::intune
