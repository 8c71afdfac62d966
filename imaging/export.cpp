#include "export.h"

#include "compose.h"
#include "jpeg_export.h"

namespace imaging {

void exportComposition(const PictureHolder &holder, TColor color, const std::string &path,
                       const SystemColorProvider &colors)
{
    const Picture *picture = holder.picture();
    const Image *image = picture ? picture->pixels() : nullptr;
    if (image && image->width() > 0 && image->width() == holder.width() && image->height() == holder.height()) {
        const Rgb colour = resolveColor(color, colors);
        const EncodedFile file =
            encodeJpeg(image->width(), image->height() + TopBandHeight,
                       [&](int y, uint8_t *scratch) { return compositionRow(*image, y, colour, scratch); });
        writeFileReplacing(path, file.data(), file.size);
        return;
    }
    Raster raster;
    ComposeInto(raster, holder, color, colors);
    saveJpeg(raster, path);
}

} // namespace imaging
