// Standard input as the command line reads it: the bytes come as a stream,
// the format is told by their signature, then the picture is read and drawn.
#include "formats.h"
#include "raster.h"
#include "readers.h"
#include "standard_streams.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <sys/mman.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const int fd = ::memfd_create("stdin", MFD_CLOEXEC);
    if (fd < 0)
        return 0;
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    if (done == size && ::lseek(fd, 0, SEEK_SET) == 0) {
        try {
            auto picture = readPictureFromStream(fd);
            // Draw a bounded part so that drawing is exercised without huge rasters.
            const int w = picture->width() < 512 ? picture->width() : 512;
            const int h = picture->height() < 512 ? picture->height() : 512;
            if (w > 0 && h > 0) {
                imaging::Raster raster(w, h + imaging::TopBandHeight);
                raster.fill({255, 0, 255});
                picture->draw(
                    raster, {0, imaging::TopBandHeight, picture->width(), picture->height() + imaging::TopBandHeight});
            }
        } catch (const std::exception &) {
            // Refusing a damaged or unknown stream is the expected outcome.
        }
    }
    ::close(fd);
    return 0;
}
