/*
 * runInOrder hands out indices through a shared atomic counter; workers mark each finished item
 * under a mutex and wake the calling thread, which reports strictly by index. Turns tracks running
 * shared items and which of them overlapped; a pending alone request holds back new shared turns.
 */
#include "ordered_jobs.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <sched.h>
#include <system_error>
#include <thread>
#include <vector>

unsigned availableProcessors()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    // The affinity mask counts only processors this process may use, for example 4 under taskset
    // on an 8-core machine; failing that, hardware_concurrency, at least 1.
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

void runInOrder(size_t count, unsigned jobs, const std::function<void(size_t)> &work,
                const std::function<void(size_t)> &report)
{
    // For example, jobs 8 and count 3 give 3 threads; jobs 0 counts as 1. With one thread no pool
    // starts and the caller does everything.
    const size_t threads = std::min<size_t>(std::max(jobs, 1u), count);
    std::atomic<size_t> next{0};
    std::vector<char> done(count, 0);
    std::mutex mutex;
    std::condition_variable finished;
    std::vector<std::thread> pool;
    pool.reserve(threads);
    for (size_t t = 0; threads > 1 && t < threads; ++t) {
        try {
            pool.emplace_back([&] {
                // fetch_add gives each index to exactly one thread.
                for (size_t i; (i = next.fetch_add(1)) < count;) {
                    work(i);
                    const std::lock_guard lock(mutex);
                    done[i] = 1;
                    finished.notify_all();
                }
            });
        } catch (const std::system_error &) {
            break; // no room for another thread (a memory limit): go on with those we have
        }
    }
    if (pool.empty()) {
        for (size_t i = 0; i < count; ++i) {
            work(i);
            report(i);
        }
        return;
    }
    for (size_t i = 0; i < count; ++i) {
        {
            std::unique_lock lock(mutex);
            // Waiting index by index keeps reports in order even when later items finish first.
            finished.wait(lock, [&] { return done[i] != 0; });
        }
        report(i);
    }
    for (std::thread &t : pool)
        t.join();
}

void Turns::enterShared(size_t item)
{
    std::unique_lock lock(mutex_);
    // A pending alone request blocks new shared turns, so it is not starved.
    changed_.wait(lock, [&] { return waitingAlone_ == 0 && !alone_; });
    if (!running_.empty()) {
        // Every item already running is recorded as overlapped, as is the newcomer; duplicates do
        // no harm, since leaveShared erases every copy.
        overlapped_.insert(overlapped_.end(), running_.begin(), running_.end());
        overlapped_.push_back(item);
    }
    running_.push_back(item);
}

bool Turns::leaveShared(size_t item)
{
    const std::lock_guard lock(mutex_);
    std::erase(running_, item);
    const bool overlapped = std::erase(overlapped_, item) > 0;
    changed_.notify_all();
    return overlapped;
}

void Turns::enterAlone()
{
    std::unique_lock lock(mutex_);
    ++waitingAlone_;
    changed_.wait(lock, [&] { return running_.empty() && !alone_; });
    --waitingAlone_;
    alone_ = true;
}

void Turns::leaveAlone()
{
    const std::lock_guard lock(mutex_);
    alone_ = false;
    changed_.notify_all();
}
