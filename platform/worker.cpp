/*
 * Runs jobs on other threads and hands their results back by ticket, numbered from 1 upward.
 * Worker needs just a count of ended jobs and the first failure, since its one thread works in
 * order; WorkerPool keeps an outcome per ticket, since its threads finish in any order. What those
 * threads share with the caller is used under the mutex, which is released while a job runs.
 * Without threads, submit finishes the job before it returns.
 */
#include "platform/worker.h"

#include <algorithm>
#include <exception>
#include <system_error>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <sched.h>
#include <signal.h>
#endif

namespace veskalpkg::platform {

namespace {

// Starts a thread that runs `body`, or returns none where no thread can be
// started.
std::optional<std::thread> startThread(const std::function<void()>& body) {
#ifndef _WIN32
    // The thread inherits the signal mask of the one that starts it: all blocked,
    // so that signals go to the caller's thread.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
#endif
    std::optional<std::thread> started;
    try {
        started.emplace(body);
    } catch (const std::system_error&) {
    }
#ifndef _WIN32
    // Reached after a failed start too, because the exception is caught above; otherwise the
    // caller would go on with its signals blocked.
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
#endif
    return started;
}

// Runs a job, so that nothing leaves the thread: a failure goes to whoever waits.
template <class Job, class... Args>
Result<void> runJob(Job& job, Args... args) {
    try {
        return job(args...);
    } catch (const std::exception& e) {
        return Error(e.what());
    }
}

}  // namespace

Worker::Worker() {
    // No thread: submit runs each job itself.
    if (auto started = startThread([this] { run(); })) thread_ = std::move(*started);
}

Worker::~Worker() {
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
        // Dropped jobs count as ended, so their tickets are still reached.
        ended_ += jobs_.size();
        jobs_.clear();
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

std::uint64_t Worker::submit(Job job) {
    if (!thread_.joinable()) {
        if (!failure_) {
            if (auto r = job(); !r) failure_ = r.error();
        }
        ++ended_;
        return ++submitted_;
    }
    std::uint64_t ticket = 0;
    {
        std::lock_guard lock(mu_);
        jobs_.push_back(std::move(job));
        ticket = ++submitted_;
    }
    // changed_ serves both the thread and waiting callers, so waking just one could wake the wrong
    // side.
    changed_.notify_all();
    return ticket;
}

Result<void> Worker::wait(std::uint64_t ticket) {
    std::unique_lock lock(mu_);
    // Jobs end in ticket order, so a count is enough: ended_ at 3 means that tickets 1 to 3 are
    // done.
    changed_.wait(lock, [&] { return ended_ >= ticket; });
    return failure();
}

Result<void> Worker::waitAll() {
    std::uint64_t last = 0;
    {
        std::lock_guard lock(mu_);
        last = submitted_;
    }
    return wait(last);
}

Result<void> Worker::failure() const {
    if (failure_) return *failure_;
    return {};
}

void Worker::run() {
    std::unique_lock lock(mu_);
    for (;;) {
        changed_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) return;
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        // If job 2 of 3 fails, job 3 is skipped and leaves r a success, so the error of job 2
        // stays and ended_ still reaches 3.
        const bool skip = failure_.has_value();
        lock.unlock();
        Result<void> r;
        if (!skip) r = runJob(job);
        lock.lock();
        if (!r && !failure_) failure_ = r.error();
        ++ended_;
        changed_.notify_all();
    }
}

size_t processorCount() {
#ifdef _WIN32
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
        size_t count = 0;
        // Each step clears the lowest set bit: 1011 becomes 1010, then 1000, then 0, which counts
        // 3.
        for (; process != 0; process &= process - 1) ++count;
        return count;
    }
#else
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
        return static_cast<size_t>(CPU_COUNT(&set));
    }
#endif
    // hardware_concurrency may return 0 when the number is unknown.
    return std::max(1u, std::thread::hardware_concurrency());
}

WorkerPool::WorkerPool(size_t threads) {
    if (threads <= 1) return;
    for (size_t i = 0; i < threads; ++i) {
        auto started = startThread([this, i] { run(i); });
        // Stopping at the first failure keeps the worker numbers without gaps: if the third of 4
        // starts fails, workers 0 and 1 remain.
        if (!started) break;
        threads_.push_back(std::move(*started));
    }
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
        jobs_.clear();
    }
    queued_.notify_all();
    for (std::thread& thread : threads_) thread.join();
}

std::uint64_t WorkerPool::submit(Job job) {
    if (threads_.empty()) {
        outcomes_.emplace(++submitted_, runJob(job, size_t{0}));
        return submitted_;
    }
    std::uint64_t ticket = 0;
    {
        std::lock_guard lock(mu_);
        ticket = ++submitted_;
        jobs_.emplace_back(ticket, std::move(job));
    }
    queued_.notify_one();
    return ticket;
}

Result<void> WorkerPool::wait(std::uint64_t ticket) {
    std::unique_lock lock(mu_);
    ended_.wait(lock, [&] { return outcomes_.count(ticket) != 0; });
    const auto found = outcomes_.find(ticket);
    Result<void> outcome = std::move(found->second);
    // An outcome leaves the map once collected, so a second wait for the same ticket would never
    // return.
    outcomes_.erase(found);
    return outcome;
}

void WorkerPool::run(size_t worker) {
    std::unique_lock lock(mu_);
    for (;;) {
        queued_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
        if (stopping_) return;
        auto [ticket, job] = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        Result<void> outcome = runJob(job, worker);
        lock.lock();
        outcomes_.emplace(ticket, std::move(outcome));
        // Callers may wait for different tickets, so each must check for its own.
        ended_.notify_all();
    }
}

}  // namespace veskalpkg::platform
