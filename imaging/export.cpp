#include "export.h"

#include "compose.h"
#include "inputfile.h"
#include "file_replace.h"
#include "jpeg_export.h"
#include "readers.h"

#include <vector>

namespace imaging {

EncodedFile encodeComposition(const PictureHolder &holder, TColor color, const SystemColorProvider &colors)
{
    checkCompositionFitsJpeg(holder);
    const Picture *picture = holder.picture();
    const Image *image = picture ? picture->pixels() : nullptr;
    if (image && image->width() > 0 && image->width() == holder.width() && image->height() == holder.height()) {
        const Rgb colour = resolveColor(color, colors);
        return encodeJpeg(image->width(), image->height() + TopBandHeight,
                          [&](int y, uint8_t *scratch) { return compositionRow(*image, y, colour, scratch); });
    }
    Raster raster;
    ComposeInto(raster, holder, color, colors);
    return encodeJpeg(raster);
}

void exportComposition(const PictureHolder &holder, TColor color, const std::string &path,
                       const SystemColorProvider &colors)
{
    const EncodedFile file = encodeComposition(holder, color, colors);
    replaceFileContents(path, file.data(), file.size);
}

EncodedFile encodeFileComposition(const std::string &input, TColor color, const SystemColorProvider &colors,
                                  bool *streamed)
{
    const PictureClass cls = pictureClassOf(input);
    const InputFile file(input);
    return encodeSourceComposition(cls, FileSource(file), color, colors, streamed);
}

EncodedFile encodeSourceComposition(PictureClass cls, const ByteSource &source, TColor color,
                                    const SystemColorProvider &colors, bool *streamed)
{
    const std::unique_ptr<PictureDecoder> decoder = openDecoder(cls, source);
    if (decoder) // a composition that can never be saved is refused before decoding
        checkCompositionFitsJpeg(decoder->width(), decoder->height());
    if (!decoder || !decoder->streams() || decoder->width() == 0 || decoder->height() == 0) {
        PictureHolder holder;
        holder.assign(decoder ? decodePicture(*decoder) : readPicture(cls, source));
        if (streamed)
            *streamed = false;
        return encodeComposition(holder, color, colors);
    }
    if (streamed)
        *streamed = true;
    const Rgb colour = resolveColor(color, colors);
    const int width = decoder->width(), height = decoder->height();
    const bool alpha = decoder->channels() == 4;
    std::vector<uint8_t> pictureRow(alpha ? static_cast<size_t>(width) * 4 : 0);
    return encodeJpeg(width, height + TopBandHeight, [&](int y, uint8_t *scratch) -> const uint8_t * {
        if (y < TopBandHeight) {
            composeRow(scratch, nullptr, 3, width, colour);
            return scratch;
        }
        // An opaque row is its own composition: it is decoded where the encoder reads it.
        decoder->readRow(alpha ? pictureRow.data() : scratch);
        if (alpha)
            composeRow(scratch, pictureRow.data(), 4, width, colour);
        if (y == height + TopBandHeight - 1)
            decoder->finish();
        return scratch;
    });
}

bool exportFile(const std::string &input, TColor color, const std::string &path, const SystemColorProvider &colors)
{
    bool streamed = false;
    const EncodedFile file = encodeFileComposition(input, color, colors, &streamed);
    replaceFileContents(path, file.data(), file.size);
    return streamed;
}

} // namespace imaging
