#include "standard_streams.h"

#include "buffer.h"
#include "error.h"
#include "formats.h"
#include "readers.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <csignal>
#include <cstring>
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

// Reads into `bytes` until it holds `want` bytes or the stream ends.
void fill(int fd, std::vector<uint8_t> &bytes, size_t &used, uint64_t want)
{
    while (used < want) {
        if (used == bytes.size()) {
            const uint64_t grown = std::min<uint64_t>(std::max<size_t>(bytes.size() * 2, 1 << 16), want);
            checkAllocation(grown - bytes.size());
            bytes.resize(grown);
        }
        const ssize_t n = ::read(fd, bytes.data() + used, bytes.size() - used);
        if (n == 0)
            return;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw Error(format("Cannot read standard input. %s", systemErrorText(errno).c_str()));
        }
        used += static_cast<size_t>(n);
    }
}

} // namespace

std::unique_ptr<Picture> readPictureFromStream(int fd)
{
    std::vector<uint8_t> bytes;
    size_t used = 0;
    fill(fd, bytes, used, SignatureBytes);
    const std::vector<uint8_t> head(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(used));
    const PictureFormat *content = recogniseContent(MemorySource(head.data(), head.size()));
    if (!content)
        throw Error("Unknown picture format");
    if (used == SignatureBytes)
        fill(fd, bytes, used, formatCeiling(content->pictureClass, head));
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
    while (size > 0) {
        const ssize_t n = ::write(STDOUT_FILENO, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EPIPE && pipeSignalWasDefault) {
                std::signal(SIGPIPE, SIG_DFL);
                std::raise(SIGPIPE);
            }
            throw Error(format("Cannot write standard output. %s", systemErrorText(errno).c_str()));
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
}
