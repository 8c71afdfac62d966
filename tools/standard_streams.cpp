#include "standard_streams.h"

#include "buffer.h"
#include "error.h"
#include "file_replace.h"
#include "formats.h"
#include "readers.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <csignal>
#include <cstring>
#include <span>
#include <vector>
#include <sys/mman.h>
#include <unistd.h>

using namespace imaging;

namespace {

constexpr uint64_t GiB = uint64_t{1} << 30;
constexpr uint64_t NoCeiling = UINT64_MAX;

// The most bytes a file of the class can be made of, where the format's own
// offsets and sizes say: bytes past it can belong to no picture.
uint64_t formatCeiling(PictureClass cls, const std::vector<uint8_t> &head)
{
    switch (cls) {
    case PictureClass::TWICImage: // classic TIFF has 32-bit offsets, BigTIFF 64-bit ones
        return head.size() > 2 && (head[2] == 43 || head[3] == 43) ? NoCeiling : 4 * GiB;
    case PictureClass::TMetafile: // EMF: a 32-bit byte count; WMF: a 32-bit count of 16-bit words
        return head[0] == 1 ? 4 * GiB : 8 * GiB;
    case PictureClass::TBitmap: // a 32-bit pixel offset and a 32-bit image size
    case PictureClass::TIcon:   // a 32-bit offset and a 32-bit size per image
        return 8 * GiB;
    case PictureClass::TPngImage:
    case PictureClass::TJPEGImage: break;
    }
    return NoCeiling;
}

// Whether SIGPIPE was left at its default action when the program started.
bool pipeSignalWasDefault = false;

// The bytes read so far, in one mapping that grows in place or moves without
// a copy (mremap), so that the old and the new buffer never exist side by
// side. Each growth asks for the whole new size, though it only adds half:
// the picture in the bytes still has to be decoded, so the buffer stops
// while as much memory again is left, well before any limit.
class StreamBuffer {
public:
    StreamBuffer() = default;
    ~StreamBuffer()
    {
        if (data_)
            ::munmap(data_, capacity_);
    }
    StreamBuffer(const StreamBuffer &) = delete;
    StreamBuffer &operator=(const StreamBuffer &) = delete;

    uint8_t *data() { return data_; }
    size_t capacity() const { return capacity_; }

    // Grows to at least `bytes`, or throws OutOfResources.
    void grow(uint64_t bytes)
    {
        const uint64_t page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
        if (bytes > SIZE_MAX / 2)
            throw OutOfResources();
        const uint64_t rounded = (bytes + page - 1) / page * page;
        if (rounded <= capacity_)
            return;
        checkAllocation(rounded);
        void *p = data_ ? ::mremap(data_, capacity_, rounded, MREMAP_MAYMOVE)
                        : ::mmap(nullptr, rounded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            throw OutOfResources();
        data_ = static_cast<uint8_t *>(p);
        capacity_ = static_cast<size_t>(rounded);
    }

private:
    uint8_t *data_ = nullptr;
    size_t capacity_ = 0;
};

// One read into `bytes`, growing it toward `want` (doubling, from 64 KiB);
// false once the stream has ended.
bool readSome(int fd, StreamBuffer &bytes, size_t &used, uint64_t want)
{
    if (used == bytes.capacity())
        bytes.grow(std::min<uint64_t>(std::max<uint64_t>(uint64_t{bytes.capacity()} * 2, 1 << 16), want));
    const size_t room = static_cast<size_t>(std::min<uint64_t>(bytes.capacity(), want) - used);
    for (;;) {
        const ssize_t n = ::read(fd, bytes.data() + used, room);
        if (n > 0) {
            used += static_cast<size_t>(n);
            return true;
        }
        if (n == 0)
            return false;
        if (errno != EINTR)
            throw Error(format("Cannot read standard input. %s", systemErrorText(errno).c_str()));
    }
}

} // namespace

std::unique_ptr<Picture> readPictureFromStream(int fd)
{
    StreamBuffer bytes;
    size_t used = 0;
    // The first bytes, until they name a format or can begin none.
    bool more = true;
    while (used < SignatureBytes && (more = readSome(fd, bytes, used, SignatureBytes))) {
        if (!mayBeginPicture(std::span<const uint8_t>(bytes.data(), used)))
            throw Error("Unknown picture format");
    }
    const std::vector<uint8_t> head(bytes.data(), bytes.data() + used);
    const PictureFormat *content = recogniseContent(MemorySource(head.data(), head.size()));
    if (!content)
        throw Error("Unknown picture format");
    const uint64_t ceiling = formatCeiling(content->pictureClass, head);
    while (more && used < ceiling)
        more = readSome(fd, bytes, used, ceiling);
    return readPicture(content->pictureClass, MemorySource(bytes.data(), used));
}

void ignoreBrokenPipes()
{
    struct sigaction ignore {};
    struct sigaction previous {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    pipeSignalWasDefault = ::sigaction(SIGPIPE, &ignore, &previous) == 0 && !(previous.sa_flags & SA_SIGINFO)
                           && previous.sa_handler == SIG_DFL;
}

void writeStandardOutput(const uint8_t *data, size_t size)
{
    if (writeAll(STDOUT_FILENO, data, size))
        return;
    if (errno == EPIPE && pipeSignalWasDefault) {
        std::signal(SIGPIPE, SIG_DFL);
        std::raise(SIGPIPE);
    }
    throw Error(format("Cannot write standard output. %s", systemErrorText(errno).c_str()));
}
