// One libFuzzer entry per picture class: the class is chosen at compile time.
#include "formats.h"
#include "readers.h"

#include <cstddef>
#include <cstdint>
#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    try {
        const imaging::MemorySource source(data, size);
        auto picture = imaging::readPicture(imaging::PictureClass::ZANQUIL_FUZZ_CLASS, source);
        // Draw a bounded part so that drawing is exercised without huge rasters.
        const int w = picture->width() < 512 ? picture->width() : 512;
        const int h = picture->height() < 512 ? picture->height() : 512;
        if (w > 0 && h > 0) {
            imaging::Raster raster(w, h + imaging::TopBandHeight);
            raster.fill({255, 0, 255});
            picture->draw(raster,
                          {0, imaging::TopBandHeight, picture->width(), picture->height() + imaging::TopBandHeight});
        }
    } catch (const std::exception &) {
        // Refusing a damaged file is the expected outcome.
    }
    return 0;
}
