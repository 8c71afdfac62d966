#include "buffer.h"

#include "error.h"

#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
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

constexpr uint64_t Unlimited = std::numeric_limits<uint64_t>::max();

uint64_t machineMemory()
{
    uint64_t avail = meminfoField("MemAvailable");
    if (avail == 0) {
        struct sysinfo si {};
        if (sysinfo(&si) == 0)
            avail = static_cast<uint64_t>(si.freeram + si.bufferram) * si.mem_unit;
    }
    return avail + meminfoField("SwapFree");
}

// A number from a cgroup file; "max" (or a missing file) is no limit.
uint64_t cgroupValue(const std::string &path)
{
    std::ifstream in(path);
    std::string text;
    if (!(in >> text) || text == "max")
        return Unlimited;
    char *end = nullptr;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
    return end && *end == '\0' ? v : Unlimited;
}

uint64_t headroom(uint64_t limit, uint64_t used)
{
    if (limit == Unlimited)
        return Unlimited;
    return limit > used ? limit - used : 0;
}

// A field of a cgroup's memory.stat ("name value" lines), 0 when absent.
uint64_t statField(const std::string &path, std::string_view name)
{
    std::ifstream in(path);
    std::string key;
    uint64_t value = 0;
    while (in >> key >> value)
        if (key == name)
            return value;
    return 0;
}

// Where the cgroup file systems are mounted: v2 at /sys/fs/cgroup alone, or
// beside v1 (often at /sys/fs/cgroup/unified), v1's memory controller at
// /sys/fs/cgroup/memory, unless /proc/self/mountinfo says otherwise.
struct CgroupMounts {
    std::string v2, v1Memory;
};

const CgroupMounts &cgroupMounts()
{
    static const CgroupMounts mounts = [] {
        CgroupMounts found;
        std::ifstream in("/proc/self/mountinfo");
        std::string line;
        while (std::getline(in, line)) {
            // "id parent major:minor root mount-point options ... - type source super-options"
            std::istringstream fields(line);
            std::string id, parent, device, root, point, word;
            fields >> id >> parent >> device >> root >> point;
            while (fields >> word && word != "-") {
            }
            std::string type, source, options;
            fields >> type >> source >> options;
            if (type == "cgroup2" && found.v2.empty())
                found.v2 = point;
            else if (type == "cgroup" && found.v1Memory.empty()
                     && ("," + options + ",").find(",memory,") != std::string::npos)
                found.v1Memory = point;
        }
        if (found.v2.empty())
            found.v2 = "/sys/fs/cgroup";
        if (found.v1Memory.empty())
            found.v1Memory = "/sys/fs/cgroup/memory";
        return found;
    }();
    return mounts;
}

// What a control group still allows: its limit minus what it uses, where the
// page cache the kernel would drop before it kills (inactive file pages)
// counts as free, as container runtimes count it.
uint64_t groupHeadroom(const std::string &dir, bool v2)
{
    if (v2) {
        const uint64_t limit = cgroupValue(dir + "/memory.max");
        if (limit == Unlimited)
            return Unlimited;
        const uint64_t used = cgroupValue(dir + "/memory.current");
        return headroom(limit, used - std::min(used, statField(dir + "/memory.stat", "inactive_file")));
    }
    const uint64_t limit = cgroupValue(dir + "/memory.limit_in_bytes");
    if (limit == Unlimited)
        return Unlimited;
    const uint64_t used = cgroupValue(dir + "/memory.usage_in_bytes");
    return headroom(limit, used - std::min(used, statField(dir + "/memory.stat", "total_inactive_file")));
}

// What our control group (and each group above it) still allows, by
// groupHeadroom: cgroup v2 memory.max, v1 memory.limit_in_bytes.
uint64_t cgroupMemory()
{
    std::ifstream in("/proc/self/cgroup");
    std::string line;
    uint64_t least = Unlimited;
    while (std::getline(in, line)) {
        // "hierarchy:controllers:path"
        const size_t first = line.find(':'), second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos)
            continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        std::string path = line.substr(second + 1);
        const bool v2 = line.compare(0, first, "0") == 0 && controllers.empty();
        bool v1 = false;
        for (size_t at = 0; !v2 && at <= controllers.size();) {
            const size_t comma = std::min(controllers.find(',', at), controllers.size());
            v1 = v1 || controllers.compare(at, comma - at, "memory") == 0;
            at = comma + 1;
        }
        if (!v2 && !v1)
            continue;
        const std::string &root = v2 ? cgroupMounts().v2 : cgroupMounts().v1Memory;
        for (;;) {
            least = std::min(least, groupHeadroom(root + (path == "/" ? "" : path), v2));
            if (path.empty() || path == "/")
                break;
            const size_t slash = path.find_last_of('/');
            path = slash == 0 ? "/" : path.substr(0, slash);
        }
    }
    return least;
}

// What RLIMIT_AS and RLIMIT_DATA leave beside what the process already uses.
uint64_t processLimitMemory()
{
    uint64_t size = 0, resident = 0, shared = 0, text = 0, lib = 0, data = 0;
    {
        std::ifstream statm("/proc/self/statm");
        statm >> size >> resident >> shared >> text >> lib >> data;
    }
    const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    uint64_t least = Unlimited;
    struct rlimit rl {};
    if (getrlimit(RLIMIT_AS, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY)
        least = std::min(least, headroom(rl.rlim_cur, size * page));
    if (getrlimit(RLIMIT_DATA, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY)
        least = std::min(least, headroom(rl.rlim_cur, data * page));
    return least;
}

} // namespace

uint64_t availableMemory() { return std::min({machineMemory(), cgroupMemory(), processLimitMemory()}); }

namespace {

bool fits(uint64_t bytes, uint64_t avail)
{
    // Under a tight limit (a container, ulimit -v) the reserve shrinks with it.
    const uint64_t reserve = std::min(Reserve, avail / 4);
    return bytes <= avail && avail - bytes >= reserve;
}

std::mutex budgetMutex;
uint64_t sharedBudget = 0;
uint64_t pixelBytesAlive = 0;

void claimPixelBytes(uint64_t bytes)
{
    const std::lock_guard lock(budgetMutex);
    if (sharedBudget > 0 && !fits(pixelBytesAlive + bytes, sharedBudget))
        throw OutOfResources();
    pixelBytesAlive += bytes;
}

void returnPixelBytes(uint64_t bytes)
{
    const std::lock_guard lock(budgetMutex);
    pixelBytesAlive -= bytes;
}

} // namespace

void checkAllocation(uint64_t bytes)
{
    if (!fits(bytes, availableMemory()))
        throw OutOfResources();
}

void setSharedMemoryBudget(uint64_t bytes)
{
    const std::lock_guard lock(budgetMutex);
    sharedBudget = bytes;
}

void returnFreedMemoryToTheSystem()
{
    mallopt(M_MMAP_THRESHOLD, static_cast<int>(MapThreshold));
    mallopt(M_TRIM_THRESHOLD, static_cast<int>(MapThreshold));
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

MemoryBlock::MemoryBlock(uint64_t bytes)
{
    if (bytes == 0)
        return;
    checkAllocation(bytes);
    claimPixelBytes(bytes);
    if (bytes >= MapThreshold) {
        void *p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) {
            returnPixelBytes(bytes);
            throw OutOfResources();
        }
#ifdef MADV_HUGEPAGE
        madvise(p, bytes, MADV_HUGEPAGE);
#endif
        data_ = static_cast<uint8_t *>(p);
        mapped_ = true;
    } else {
        data_ = static_cast<uint8_t *>(std::malloc(bytes));
        if (!data_) {
            returnPixelBytes(bytes);
            throw OutOfResources();
        }
    }
    size_ = bytes;
}

MemoryBlock::~MemoryBlock() { release(); }

MemoryBlock::MemoryBlock(MemoryBlock &&other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, false))
{
}

MemoryBlock &MemoryBlock::operator=(MemoryBlock &&other) noexcept
{
    if (this != &other) {
        release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        mapped_ = std::exchange(other.mapped_, false);
    }
    return *this;
}

void MemoryBlock::release()
{
    if (!data_)
        return;
    if (mapped_)
        munmap(data_, size_);
    else
        std::free(data_);
    returnPixelBytes(size_);
    data_ = nullptr;
    size_ = 0;
    mapped_ = false;
}

MemoryCharge::MemoryCharge(uint64_t bytes)
{
    checkAllocation(bytes);
    claimPixelBytes(bytes);
    size_ = bytes;
}

MemoryCharge::~MemoryCharge() { returnPixelBytes(size_); }

MemoryCharge::MemoryCharge(MemoryCharge &&other) noexcept : size_(std::exchange(other.size_, 0)) {}

MemoryCharge &MemoryCharge::operator=(MemoryCharge &&other) noexcept
{
    if (this != &other) {
        returnPixelBytes(size_);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

} // namespace imaging
