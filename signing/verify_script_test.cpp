/*
 * Feeds two unsigned scripts to checkScriptSignature and pins which error each gets.
 */
#include "signing/verify_script.h"

#include <gtest/gtest.h>

namespace veskalpkg::signing {
namespace {

TEST(CheckScriptSignature, RefusesWhatHoldsNoSignature) {
    EXPECT_EQ(checkScriptSignature("a\r\n", TimeStamp::required).error().message(),
              "it holds no signature block");
    // This input holds no block either, yet gets the encoding error, because that check comes
    // first.
    EXPECT_EQ(checkScriptSignature("\xC5\x82\r\n", TimeStamp::required).error().message(),
              "it holds non-ASCII text without a byte-order mark, which Windows PowerShell reads "
              "in the machine's ANSI code page, not as it was signed");
}

}  // namespace
}  // namespace veskalpkg::signing
