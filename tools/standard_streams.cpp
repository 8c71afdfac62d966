#include "standard_streams.h"

#include "buffer.h"
#include "error.h"
#include "formats.h"
#include "readers.h"

#include <algorithm>
#include <cerrno>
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

} // namespace

std::vector<uint8_t> readStandardInput()
{
    std::vector<uint8_t> bytes;
    size_t used = 0;
    for (;;) {
        if (used == bytes.size()) {
            const size_t grown = std::max<size_t>(bytes.size() * 2, 1 << 16);
            checkAllocation(grown - bytes.size());
            bytes.resize(grown);
        }
        const ssize_t n = ::read(STDIN_FILENO, bytes.data() + used, bytes.size() - used);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw Error(format("Cannot open file \"-\". %s", systemErrorText(errno).c_str()));
        }
        used += static_cast<size_t>(n);
    }
    bytes.resize(used);
    return bytes;
}

std::unique_ptr<Picture> readPictureByContent(const std::vector<uint8_t> &bytes)
{
    const auto cls = recognise(bytes);
    if (!cls)
        throw Error("Unknown picture format");
    return readPicture(*cls, MemorySource(bytes.data(), bytes.size()));
}

void writeStandardOutput(const uint8_t *data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(STDOUT_FILENO, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw Error(format("Cannot create file \"-\". %s", systemErrorText(errno).c_str()));
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
}
