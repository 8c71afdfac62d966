#include "standard_streams.h"

#include "buffer.h"
#include "error.h"
#include "formats.h"
#include "readers.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

using namespace imaging;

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
    const MemorySource source(bytes.data(), bytes.size());
    const PictureFormat *content = recogniseContent(source);
    if (!content)
        throw Error("Unknown picture format");
    return readPicture(content->pictureClass, source);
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
