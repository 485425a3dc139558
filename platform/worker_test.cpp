#include "platform/worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <vector>

namespace veskalpkg::platform {
namespace {

TEST(Worker, RunsJobsInTheirOrderAndWaitsForATicket) {
    int next = 0;  // touched by the jobs alone, one after the other
    std::vector<int> position(5, -1);
    Worker worker;
    std::uint64_t third = 0;
    for (int i = 0; i < 5; ++i) {
        const std::uint64_t ticket = worker.submit([&next, &position, i]() -> Result<void> {
            position[i] = next++;
            return {};
        });
        if (i == 2) third = ticket;
    }
    ASSERT_TRUE(worker.wait(third).ok());
    // The job of the ticket and all before it have ended; what they wrote is seen.
    for (int i = 0; i <= 2; ++i) EXPECT_EQ(position[i], i);
    ASSERT_TRUE(worker.waitAll().ok());
    EXPECT_EQ(position, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(Worker, TheFirstFailureStopsTheJobsAfterIt) {
    std::vector<int> ran;
    Worker worker;
    for (int i = 0; i < 4; ++i) {
        worker.submit([&ran, i]() -> Result<void> {
            ran.push_back(i);
            if (i >= 1) return Error("job " + std::to_string(i) + " failed");
            return {};
        });
    }
    const Result<void> r = worker.waitAll();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "job 1 failed");
    EXPECT_EQ(ran, (std::vector<int>{0, 1}));
    EXPECT_EQ(worker.wait(1).error().message(), "job 1 failed");
}

// Leaving early (an error, an interrupt) must not leave the thread running jobs
// on data that is gone: the destructor ends it.
TEST(Worker, NoJobRunsOnceTheWorkerIsGone) {
    std::atomic<int> ran{0};
    {
        Worker worker;
        for (int i = 0; i < 10000; ++i) {
            worker.submit([&ran]() -> Result<void> {
                std::this_thread::sleep_for(std::chrono::microseconds(100));
                ++ran;
                return {};
            });
        }
    }
    const int atTheEnd = ran;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(ran, atTheEnd);
    EXPECT_LT(atTheEnd, 10000) << "the queued jobs were run, not dropped";
}

}  // namespace
}  // namespace veskalpkg::platform
