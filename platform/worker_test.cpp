#include "platform/worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sched.h>
#endif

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

// Jobs end in any order; each ticket gives its own job's outcome, a failure
// included, and the jobs run on the pool's threads, each told which.
TEST(WorkerPool, EachTicketGivesItsOwnJobsOutcome) {
    WorkerPool pool(4);
    ASSERT_EQ(pool.workers(), 4u);
    std::vector<std::uint64_t> tickets;
    std::vector<size_t> workers(40, SIZE_MAX);
    std::vector<std::thread::id> threads(40);
    for (int i = 0; i < 40; ++i) {
        tickets.push_back(pool.submit([&, i](size_t worker) -> Result<void> {
            // The early jobs take longest, so that later ones overtake them.
            std::this_thread::sleep_for(std::chrono::microseconds(40 - i) * 50);
            workers[i] = worker;
            threads[i] = std::this_thread::get_id();
            if (i % 7 == 3) return Error("job " + std::to_string(i) + " failed");
            return {};
        }));
    }
    // Waited for from the last: its outcome does not wait for the others'.
    for (int i = 39; i >= 0; --i) {
        const Result<void> r = pool.wait(tickets[i]);
        EXPECT_EQ(r.ok(), i % 7 != 3) << i;
        if (!r) {
            EXPECT_EQ(r.error().message(), "job " + std::to_string(i) + " failed");
        }
        EXPECT_LT(workers[i], 4u);
        EXPECT_NE(threads[i], std::this_thread::get_id());
    }
    // Each worker number is one thread.
    std::set<std::pair<size_t, std::thread::id>> pairs;
    std::set<size_t> numbers;
    for (int i = 0; i < 40; ++i) {
        pairs.insert({workers[i], threads[i]});
        numbers.insert(workers[i]);
    }
    EXPECT_EQ(pairs.size(), numbers.size());
}

// One thread would only make the caller wait: the jobs run on the caller's own.
TEST(WorkerPool, OneThreadRunsTheJobsOnTheCallersThread) {
    WorkerPool pool(1);
    EXPECT_EQ(pool.workers(), 1u);
    std::thread::id ranOn;
    size_t worker = 7;
    const std::uint64_t ticket = pool.submit([&](size_t w) -> Result<void> {
        ranOn = std::this_thread::get_id();
        worker = w;
        return Error("done");
    });
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_EQ(worker, 0u);
    EXPECT_EQ(pool.wait(ticket).error().message(), "done");
}

// Leaving early (an error, an interrupt) must not leave a thread running jobs
// on data that is gone: the destructor ends them, dropping what is queued.
template <class Workers, class Submit>
void expectNoJobRunsOnceTheyAreGone(Submit submit) {
    std::atomic<int> ran{0};
    {
        Workers workers;
        for (int i = 0; i < 10000; ++i) {
            submit(workers, [&ran] {
                std::this_thread::sleep_for(std::chrono::microseconds(100));
                ++ran;
            });
        }
    }
    const int atTheEnd = ran;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(ran, atTheEnd);
    EXPECT_LT(atTheEnd, 10000) << "the queued jobs were run, not dropped";
}

struct ThreePool : WorkerPool {
    ThreePool() : WorkerPool(3) {}
};

TEST(Workers, NoJobRunsOnceTheyAreGone) {
    expectNoJobRunsOnceTheyAreGone<Worker>([](Worker& worker, auto job) {
        worker.submit([job]() -> Result<void> {
            job();
            return {};
        });
    });
    expectNoJobRunsOnceTheyAreGone<ThreePool>([](ThreePool& pool, auto job) {
        pool.submit([job](size_t) -> Result<void> {
            job();
            return {};
        });
    });
}

#ifndef _WIN32
// A build agent that gives the build two of its cores (a CPU set, taskset) must
// get two threads, not one per core of the machine.
TEST(ProcessorCount, CountsTheProcessorsTheProcessMayRunOn) {
    cpu_set_t saved;
    ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
    EXPECT_EQ(processorCount(), static_cast<size_t>(CPU_COUNT(&saved)));
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &saved)) {
            CPU_SET(cpu, &one);
            break;
        }
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    const size_t count = processorCount();
    ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
    EXPECT_EQ(count, 1u);
}
#endif

}  // namespace
}  // namespace veskalpkg::platform
