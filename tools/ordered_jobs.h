#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

// The number of processors this process may run on.
unsigned availableProcessors();

// Runs work(i) for every i below `count` on up to `jobs` threads, each
// thread taking the next i when it is free, so that at most `jobs` items are
// in progress at once. report(i) runs on the calling thread in the order of
// i, as soon as item i and all before it are done. `work` must not throw.
// Threads the system refuses to start are done without.
void runInOrder(size_t count, unsigned jobs, const std::function<void(size_t)> &work,
                const std::function<void(size_t)> &report);

// Lets work items run side by side or one alone: an item that could not get
// what it needed beside others asks for a turn alone; from then on no item
// starts until every running one has finished and that turn is over.
class Turns {
public:
    // A turn beside others, waiting while one alone is asked for or runs.
    void enterShared(size_t item);
    // Whether another item ran at any moment of `item`'s shared turn; ends it.
    bool leaveShared(size_t item);
    void enterAlone();
    void leaveAlone();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<size_t> running_;
    std::vector<size_t> overlapped_;
    unsigned waitingAlone_ = 0;
    bool alone_ = false;
};
