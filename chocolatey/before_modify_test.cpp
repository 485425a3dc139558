/*
 * Compares the whole generated hook text with a golden file.
 */
#include "chocolatey/before_modify.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/golden.h"

namespace veskalpkg::chocolatey {
namespace {

using testing::golden;

// 10 is given before 2, so sorting by number would fail; the apostrophe needs care in PowerShell
// quoting.
TEST(BeforeModifyTest, RunsEachScriptByNameInTheOrderGiven) {
    EXPECT_EQ(beforeModifyScriptText({"PreInstall-10.PS1", "preinstall-2 O'Neil.ps1"}),
              golden("before-modify-hook.ps1"));
}

}  // namespace
}  // namespace veskalpkg::chocolatey
