#include "platform/worker.h"

#include <exception>
#include <system_error>
#include <utility>

#ifndef _WIN32
#include <signal.h>
#endif

namespace veskalpkg::platform {

Worker::Worker() {
#ifndef _WIN32
    // The thread inherits the signal mask of the one that starts it: all blocked,
    // so that signals go to the caller's thread.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
#endif
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        // No thread: submit runs each job itself.
    }
#ifndef _WIN32
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
#endif
}

Worker::~Worker() {
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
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
    changed_.notify_all();
    return ticket;
}

Result<void> Worker::wait(std::uint64_t ticket) {
    std::unique_lock lock(mu_);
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
        const bool skip = failure_.has_value();
        lock.unlock();
        Result<void> r;
        if (!skip) {
            try {
                r = job();
            } catch (const std::exception& e) {
                // Nothing may leave the thread: the failure goes to whoever waits.
                r = Error(e.what());
            }
        }
        lock.lock();
        if (!r && !failure_) failure_ = r.error();
        ++ended_;
        changed_.notify_all();
    }
}

}  // namespace veskalpkg::platform
