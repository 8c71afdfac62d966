#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace imaging {

// Bytes we can still get, read when asked: the smallest of the machine's
// (MemAvailable plus free swap), our control group's (memory.max minus
// memory.current, or v1 limit minus usage, up the hierarchy, the inactive
// page cache counted as free since the kernel drops it before it kills) and
// our own limits' (RLIMIT_AS, RLIMIT_DATA) minus what the process already uses.
uint64_t availableMemory();

// Throws OutOfResources unless `bytes` more can be held without risking the
// out-of-memory killer. Every memory block goes through this check.
void checkAllocation(uint64_t bytes);

// Jobs running side by side in one process share one budget: while it is set
// (above 0), every pixel buffer must also fit, beside all the others alive in
// the process, within `bytes` by checkAllocation's own rule. Measured once
// before the jobs start, it sees memory their untouched buffers do not yet use.
void setSharedMemoryBudget(uint64_t bytes);

// Makes memory given back to malloc go back to the system: blocks from 1 MiB
// on are mapped on their own (no threshold that grows with what was freed)
// and the heap's free top is trimmed from 1 MiB. Without it a batch keeps
// what its earlier jobs used while the budget counts that as free.
void returnFreedMemoryToTheSystem();

// Bytes for width x height pixels of `channels` bytes, or throws OutOfResources
// when the product overflows or cannot be held.
uint64_t pixelBytes(int64_t width, int64_t height, int channels);

// A block of memory for pixels or encoded bytes. Large blocks come straight
// from mmap so that pages are only touched when written, and may use
// transparent huge pages.
class MemoryBlock {
public:
    MemoryBlock() = default;
    explicit MemoryBlock(uint64_t bytes);
    ~MemoryBlock();
    MemoryBlock(MemoryBlock &&other) noexcept;
    MemoryBlock &operator=(MemoryBlock &&other) noexcept;
    MemoryBlock(const MemoryBlock &) = delete;
    MemoryBlock &operator=(const MemoryBlock &) = delete;

    uint8_t *data() { return data_; }
    const uint8_t *data() const { return data_; }
    uint64_t size() const { return size_; }

private:
    void release();
    uint8_t *data_ = nullptr;
    uint64_t size_ = 0;
    bool mapped_ = false;
};

// Memory a library allocates for itself (libjpeg's coefficients), counted
// in the shared budget beside the pixel buffers while the charge lives:
// throws OutOfResources where a MemoryBlock of that size would.
class MemoryCharge {
public:
    MemoryCharge() = default;
    explicit MemoryCharge(uint64_t bytes);
    ~MemoryCharge();
    MemoryCharge(MemoryCharge &&other) noexcept;
    MemoryCharge &operator=(MemoryCharge &&other) noexcept;
    MemoryCharge(const MemoryCharge &) = delete;
    MemoryCharge &operator=(const MemoryCharge &) = delete;

private:
    uint64_t size_ = 0;
};

// Takes bytes as they are made, in order. It must not throw (it may be
// called from inside libjpeg, or on the encoder's own thread): a failed
// write is kept and reported once the bytes are complete.
using ByteSink = std::function<void(const uint8_t *data, size_t size)>;

} // namespace imaging
