#include "standard_streams.h"

#include "buffer.h"
#include "error.h"
#include "formats.h"
#include "readers.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <cstring>
#include <unistd.h>

using namespace imaging;

namespace {

bool startsWith(const std::vector<uint8_t> &bytes, std::span<const uint8_t> head, size_t at = 0)
{
    if (bytes.size() < at + head.size())
        return false;
    return std::equal(head.begin(), head.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
}

bool startsWith(const std::vector<uint8_t> &bytes, std::initializer_list<uint8_t> head, size_t at = 0)
{
    return startsWith(bytes, std::span<const uint8_t>(head.begin(), head.size()), at);
}

std::optional<PictureClass> recognise(const std::vector<uint8_t> &b)
{
    if (startsWith(b, PngSignature))
        return PictureClass::TPngImage;
    if (startsWith(b, {0xFF, 0xD8, 0xFF}))
        return PictureClass::TJPEGImage;
    if (startsWith(b, {'B', 'M'}))
        return PictureClass::TBitmap;
    if (startsWith(b, {'I', 'I', 42, 0}) || startsWith(b, {'M', 'M', 0, 42}) || startsWith(b, {'I', 'I', 43, 0})
        || startsWith(b, {'M', 'M', 0, 43}))
        return PictureClass::TWICImage;
    // Icon directory: reserved 0, type 1, at least one image.
    if (startsWith(b, {0, 0, 1, 0}) && b.size() >= 6 && (b[4] | b[5]) != 0)
        return PictureClass::TIcon;
    // EMF: a header record (type 1) carrying " EMF" at byte 40; placeable WMF: its key.
    if ((startsWith(b, {1, 0, 0, 0}) && startsWith(b, {' ', 'E', 'M', 'F'}, 40))
        || startsWith(b, {0xD7, 0xCD, 0xC6, 0x9A}))
        return PictureClass::TMetafile;
    return std::nullopt;
}

// Enough of a stream's first bytes to tell every format above by its
// signature (the EMF one ends at byte 44).
constexpr size_t SignatureBytes = 64;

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
    case PictureClass::TJPEGImage:
        break;
    }
    return NoCeiling;
}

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
    const auto cls = recognise(head);
    if (!cls)
        throw Error("Unknown picture format");
    if (used == SignatureBytes)
        fill(fd, bytes, used, formatCeiling(*cls, head));
    return readPicture(*cls, MemorySource(bytes.data(), used));
}

void writeStandardOutput(const uint8_t *data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(STDOUT_FILENO, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw Error(format("Cannot write standard output. %s", systemErrorText(errno).c_str()));
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
}
