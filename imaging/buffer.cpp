#include "buffer.h"

#include "error.h"

#include <sys/mman.h>
#include <sys/sysinfo.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

namespace imaging {

namespace {

// Blocks from this size on are mapped directly instead of coming from malloc.
constexpr uint64_t MapThreshold = 1u << 20;

// Leave this much for the program itself, the encoder and the rest of the system.
constexpr uint64_t Reserve = 256ull << 20;

uint64_t meminfoField(const char *name)
{
    FILE *f = std::fopen("/proc/meminfo", "r");
    if (!f)
        return 0;
    char line[256];
    uint64_t kib = 0;
    const size_t len = std::strlen(name);
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, name, len) == 0 && line[len] == ':') {
            kib = std::strtoull(line + len + 1, nullptr, 10);
            break;
        }
    }
    std::fclose(f);
    return kib * 1024;
}

} // namespace

uint64_t availableMemory()
{
    uint64_t avail = meminfoField("MemAvailable");
    if (avail == 0) {
        struct sysinfo si {};
        if (sysinfo(&si) == 0)
            avail = static_cast<uint64_t>(si.freeram + si.bufferram) * si.mem_unit;
    }
    return avail + meminfoField("SwapFree");
}

void checkAllocation(uint64_t bytes)
{
    const uint64_t avail = availableMemory();
    if (bytes > avail || avail - bytes < Reserve)
        throw OutOfResources();
}

uint64_t pixelBytes(int64_t width, int64_t height, int channels)
{
    if (width < 0 || height < 0 || channels <= 0)
        throw OutOfResources();
    constexpr int64_t maxSide = std::numeric_limits<int32_t>::max();
    if (width > maxSide || height > maxSide)
        throw OutOfResources();
    int64_t bytes = 0;
    if (__builtin_mul_overflow(width, height, &bytes) || __builtin_mul_overflow(bytes, int64_t{channels}, &bytes))
        throw OutOfResources();
    return static_cast<uint64_t>(bytes);
}

PixelBuffer::PixelBuffer(uint64_t bytes)
{
    if (bytes == 0)
        return;
    checkAllocation(bytes);
    if (bytes >= MapThreshold) {
        void *p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            throw OutOfResources();
#ifdef MADV_HUGEPAGE
        madvise(p, bytes, MADV_HUGEPAGE);
#endif
        data_ = static_cast<uint8_t *>(p);
        mapped_ = true;
    } else {
        data_ = static_cast<uint8_t *>(std::malloc(bytes));
        if (!data_)
            throw OutOfResources();
    }
    size_ = bytes;
}

PixelBuffer::~PixelBuffer() { release(); }

PixelBuffer::PixelBuffer(PixelBuffer &&other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, false))
{
}

PixelBuffer &PixelBuffer::operator=(PixelBuffer &&other) noexcept
{
    if (this != &other) {
        release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        mapped_ = std::exchange(other.mapped_, false);
    }
    return *this;
}

void PixelBuffer::release()
{
    if (!data_)
        return;
    if (mapped_)
        munmap(data_, size_);
    else
        std::free(data_);
    data_ = nullptr;
    size_ = 0;
    mapped_ = false;
}

} // namespace imaging
