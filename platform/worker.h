#pragma once

// Threads beside the caller's own: Worker, a second thread for work that can
// run beside the caller's, such as a digest of data the caller is encrypting,
// and WorkerPool, a thread per core for work that splits into many jobs.
//
// Worker runs jobs one at a time in the order they were given; the caller waits
// for a job before it reuses what the job reads. The thread never outlives its
// Worker: whatever way the caller leaves (an error, an interrupt), the
// destructor drops the jobs not yet begun, waits for the one running and joins
// the thread. Signals are left to the caller's thread, so a Ctrl+C is seen where
// the program looks for it.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "util/error.h"

namespace veskalpkg::platform {

class Worker {
  public:
    using Job = std::function<Result<void>()>;

    // Starts the thread. Where no thread can be started, every job runs at once
    // on the caller's thread instead: slower, never wrong.
    Worker();
    ~Worker();
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // Queues `job` behind those given before and returns its ticket.
    std::uint64_t submit(Job job);
    // Waits until the job of `ticket` and every job before it have ended, and
    // returns the first failure of any job so far. After a failure the jobs
    // still queued are not run.
    Result<void> wait(std::uint64_t ticket);
    // Waits for every job given so far.
    Result<void> waitAll();

  private:
    void run();
    Result<void> failure() const;

    std::mutex mu_;
    std::condition_variable changed_;
    std::deque<Job> jobs_;
    std::uint64_t submitted_ = 0;
    std::uint64_t ended_ = 0;
    std::optional<Error> failure_;
    bool stopping_ = false;
    std::thread thread_;
};

// The processors this process may run on: those of its affinity (a CPU set,
// `taskset`, a job object), not all of the machine's.
size_t processorCount();

// Threads for work that splits into independent jobs, such as compressing the
// chunks of many files: each job runs on whichever thread is free, so they end
// in any order, and the caller waits for each by its ticket. Like Worker, the
// threads never outlive the pool (the destructor drops the jobs not yet begun
// and waits for those running) and leave signals to the caller's thread.
class WorkerPool {
  public:
    // `worker` tells the job which thread runs it (0 to workers() - 1), so that
    // each thread can keep state of its own, such as a compressor.
    using Job = std::function<Result<void>(size_t worker)>;

    // Starts `threads` threads (as many as can be started). With one or none, or
    // where no thread can be started, every job runs at once on the caller's
    // thread, as worker 0: there is nothing to gain from handing all the work to
    // one other thread.
    explicit WorkerPool(size_t threads);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    size_t workers() const { return threads_.empty() ? 1 : threads_.size(); }
    // Whether the jobs run on the caller's thread.
    bool onCallersThread() const { return threads_.empty(); }

    std::uint64_t submit(Job job);
    // Waits until the job of `ticket` has ended and returns its own outcome. Each
    // ticket is waited for once.
    Result<void> wait(std::uint64_t ticket);

  private:
    void run(size_t worker);

    std::mutex mu_;
    std::condition_variable queued_;
    std::condition_variable ended_;
    std::deque<std::pair<std::uint64_t, Job>> jobs_;
    std::map<std::uint64_t, Result<void>> outcomes_;  // of the jobs ended, not yet waited for
    std::uint64_t submitted_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace veskalpkg::platform
