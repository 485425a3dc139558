#include "platform/interrupt.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>

#include "platform/fs.h"
#include "tests/testutil.h"
#include "util/paths.h"

#ifndef _WIN32
#include <csignal>
#endif

namespace veskalpkg::platform {
namespace {

using testing::TempDir;

// Ends a death test's child with 0 when `ok`, else with 1 and the reason.
void expectIn(bool ok, const char* what) {
    if (ok) return;
    std::cerr << "expected: " << what << std::endl;
    std::exit(1);
}

bool isInterrupted(const Result<void>& r) {
    return !r.ok() && r.error().message() == "interrupted";
}

// Records an interrupt, then runs each kind of long loop over the files in `dir`
// and ends the process with 0 when each stopped with "interrupted".
void interruptTheLoops(const std::string& dir) {
    expectIn(checkInterrupt().ok() && !interruptRequested(), "no interrupt at first");
    requestInterrupt();
    expectIn(interruptRequested(), "the interrupt is recorded");
    expectIn(isInterrupted(checkInterrupt()), "checkInterrupt fails");
    auto in = InputFile::open(joinPath({dir, "big"}));
    expectIn(in.ok(), "the file opens");
    char buffer[16];
    const auto n = in->read(buffer, sizeof buffer);
    expectIn(!n.ok() && n.error().message() == "interrupted", "a block read fails");
    expectIn(isInterrupted(copyFile(joinPath({dir, "big"}), joinPath({dir, "copy"}))),
             "a copy fails");
    expectIn(listDirectory(dir)->size() == 2, "no copy, whole or half, is left");
    size_t visits = 0;
    const Result<void> walked =
        walkTree(joinPath({dir, "tree"}), [&](const std::string&, const DirEntry&) {
            ++visits;
            return WalkAction::next;
        });
    expectIn(isInterrupted(walked) && visits == 1, "a walk ends after the root");
    expectIn(isInterrupted(
                 readFileBlocks(joinPath({dir, "big"}), [](std::string_view) { return true; })),
             "a block read fails");
    expectIn(interruptedExitStatus().has_value(), "an interrupted status");
    std::exit(0);
}

// Once an interrupt is recorded, every long loop ends at its next block or entry
// with "interrupted" (and leaves no half-written file), so the run goes down the
// clean-up of a failure. Run in a child process: the record is for the rest of
// the process.
TEST(InterruptDeathTest, BlockReadsCopiesAndWalksEndWithInterrupted) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempDir t;
    testing::writeFile(t / "big", std::string(3 << 20, 'b'));
    testing::writeFile(t / "tree/a/b", "");
    EXPECT_EXIT(interruptTheLoops(t.path()), ::testing::ExitedWithCode(0), "");
}

#ifndef _WIN32

void ignoredSignalStaysIgnored() {
    std::signal(SIGTERM, SIG_IGN);
    watchInterrupts();
    std::raise(SIGTERM);
    expectIn(!interruptRequested(), "an ignored SIGTERM stays ignored");
    std::raise(SIGINT);
    expectIn(interruptRequested(), "SIGINT is recorded, not fatal");
    expectIn(interruptedExitStatus() == 130, "the status of an interrupted program");
    std::exit(0);
}

void firstSignalCounts() {
    watchInterrupts();
    std::raise(SIGTERM);
    std::raise(SIGINT);
    expectIn(interruptedExitStatus() == 143, "128 + SIGTERM, the first");
    std::exit(0);
}

// SIGINT and SIGTERM are recorded once watched, with the status of an
// interrupted program; one the parent ignored (nohup, a background job) stays
// ignored.
TEST(InterruptDeathTest, WatchedSignalsAreRecordedIgnoredOnesStayIgnored) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(ignoredSignalStaysIgnored(), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(firstSignalCounts(), ::testing::ExitedWithCode(0), "");
}

#endif

}  // namespace
}  // namespace veskalpkg::platform
