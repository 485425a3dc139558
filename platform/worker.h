#pragma once

// A second thread for work that can run beside the caller's own, such as a
// digest of data the caller is encrypting. Jobs run one at a time in the order
// they were given; the caller waits for a job before it reuses what the job
// reads. The thread never outlives its Worker: whatever way the caller leaves
// (an error, an interrupt), the destructor drops the jobs not yet begun, waits
// for the one running and joins the thread. Signals are left to the caller's
// thread, so a Ctrl+C is seen where the program looks for it.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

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

}  // namespace veskalpkg::platform
