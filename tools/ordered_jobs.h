#pragma once

#include <cstddef>
#include <functional>

// The number of processors this process may run on.
unsigned availableProcessors();

// Runs work(i) for every i below `count` on up to `jobs` threads, each
// thread taking the next i when it is free, so that at most `jobs` items are
// in progress at once. report(i) runs on the calling thread in the order of
// i, as soon as item i and all before it are done. `work` must not throw.
void runInOrder(size_t count, unsigned jobs, const std::function<void(size_t)> &work,
                const std::function<void(size_t)> &report);
