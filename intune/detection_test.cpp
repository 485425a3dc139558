/*
 * Compares the generated detection script with one golden text, both as a string and as the file
 * written for a plan, and checks the quoting of the id.
 */
#include "intune/detection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/golden.h"
#include "tests/testutil.h"
#include "util/paths.h"

namespace veskalpkg::intune {
namespace {

TEST(DetectionScript, WholeTextForAPackage) {
    EXPECT_EQ(detectionScriptText("Acme.Tool", "1.0.0"), testing::golden("detect.ps1"));
}

TEST(DetectionScript, TheIdIsQuotedForPowerShell) {
    // PowerShell also takes U+2019 as a single quote, so it is doubled like the ASCII one; left
    // single, it would end the string early.
    const std::string text = detectionScriptText("O'Neil\u2019s.Tool", "2.0");
    EXPECT_NE(text.find("\n$id = 'O''Neil\u2019\u2019s.Tool'\n$version = '2.0'\n"),
              std::string::npos);
}

TEST(DetectionScript, WrittenWhereThePlanSays) {
    testing::TempDir dir;
    project::BuildPlan plan;
    plan.description.Product = {"Acme.Tool", "1.0", "Tool", "Acme", ""};
    // The plan's 1.0 must reach the script as 1.0.0, because the golden text is the one expected
    // for that version above.
    plan.version = *project::parseVersion("1.0");
    plan.paths.detection = dir / "build/Tool-1.0.0.detect.ps1";
    testing::makeDirs(dir / "build");
    const auto written = writeDetectionScript(plan, nullptr);
    ASSERT_TRUE(written.ok()) << written.error().message();
    EXPECT_EQ(testing::readFile(plan.paths.detection), testing::golden("detect.ps1"));
}

}  // namespace
}  // namespace veskalpkg::intune
