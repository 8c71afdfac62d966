#pragma once

#include <cstddef>
#include <cstdint>

namespace imaging {

// Bytes we can still get, read when asked: the smallest of the machine's
// (MemAvailable plus free swap), our control group's (memory.max minus
// memory.current, or v1 limit minus usage, up the hierarchy) and our own
// limits' (RLIMIT_AS, RLIMIT_DATA) minus what the process already uses.
uint64_t availableMemory();

// Throws OutOfResources unless `bytes` more can be held without risking the
// out-of-memory killer. Every pixel buffer goes through this check.
void checkAllocation(uint64_t bytes);

// Jobs running side by side in one process share one budget: while it is set
// (above 0), every pixel buffer must also fit, beside all the others alive in
// the process, within `bytes` by checkAllocation's own rule. Measured once
// before the jobs start, it sees memory their untouched buffers do not yet use.
void setSharedMemoryBudget(uint64_t bytes);

// Bytes for width x height pixels of `channels` bytes, or throws OutOfResources
// when the product overflows or cannot be held.
uint64_t pixelBytes(int64_t width, int64_t height, int channels);

// A block of pixel memory. Large blocks come straight from mmap so that pages
// are only touched when written, and may use transparent huge pages.
class PixelBuffer {
public:
    PixelBuffer() = default;
    explicit PixelBuffer(uint64_t bytes);
    ~PixelBuffer();
    PixelBuffer(PixelBuffer &&other) noexcept;
    PixelBuffer &operator=(PixelBuffer &&other) noexcept;
    PixelBuffer(const PixelBuffer &) = delete;
    PixelBuffer &operator=(const PixelBuffer &) = delete;

    uint8_t *data() { return data_; }
    const uint8_t *data() const { return data_; }
    uint64_t size() const { return size_; }

private:
    void release();
    uint8_t *data_ = nullptr;
    uint64_t size_ = 0;
    bool mapped_ = false;
};

} // namespace imaging
