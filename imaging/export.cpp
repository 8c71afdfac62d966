#include "export.h"

#include "compose.h"
#include "inputfile.h"
#include "file_replace.h"
#include "jpeg_export.h"
#include "readers.h"

#include <vector>

namespace imaging {

namespace {

// A composition that can never be saved is refused before it is built.
void checkCompositionFitsJpeg(int64_t width, int64_t height) { checkFitsJpeg(width, height + TopBandHeight); }

// The encodings below go into `sink` when one is given, else into memory.

EncodedFile encodeHeld(const PictureHolder &holder, TColor color, const SystemColorProvider &colors,
                       const ByteSink *sink)
{
    checkCompositionFitsJpeg(holder.width(), holder.height());
    const Picture *picture = holder.picture();
    const Image *image = picture ? picture->pixels() : nullptr;
    if (image && image->width() > 0 && image->width() == holder.width() && image->height() == holder.height()) {
        const Rgb colour = resolveColor(color, colors);
        return encodeJpeg(
            image->width(), image->height() + TopBandHeight,
            [&](int y, uint8_t *scratch) { return compositionRow(*image, y, colour, scratch); }, sink);
    }
    Raster raster;
    ComposeInto(raster, holder, color, colors);
    return encodeJpeg(raster.width(), raster.height(), [&](int y, uint8_t *) { return raster.row(y); }, sink);
}

EncodedFile encodeSource(PictureClass cls, const ByteSource &source, TColor color, const SystemColorProvider &colors,
                         bool *streamed, const ByteSink *sink)
{
    const std::unique_ptr<PictureDecoder> decoder = openDecoder(cls, source);
    if (decoder) // a composition that can never be saved is refused before decoding
        checkCompositionFitsJpeg(decoder->width(), decoder->height());
    if (!decoder || !decoder->streams() || decoder->width() == 0 || decoder->height() == 0) {
        PictureHolder holder;
        holder.assign(decoder ? decodePicture(*decoder) : readPicture(cls, source));
        if (streamed)
            *streamed = false;
        return encodeHeld(holder, color, colors, sink);
    }
    if (streamed)
        *streamed = true;
    const Rgb colour = resolveColor(color, colors);
    const int width = decoder->width(), height = decoder->height();
    const bool alpha = decoder->channels() == 4;
    std::vector<uint8_t> pictureRow(alpha ? static_cast<size_t>(width) * 4 : 0);
    return encodeJpeg(
        width, height + TopBandHeight,
        [&](int y, uint8_t *scratch) -> const uint8_t * {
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
        },
        sink);
}

EncodedFile encodeInput(const std::string &input, TColor color, const SystemColorProvider &colors, bool *streamed,
                        const ByteSink *sink)
{
    const PictureClass cls = pictureClassOf(input);
    const InputFile file(input);
    return encodeSource(cls, FileSource(file), color, colors, streamed, sink);
}

} // namespace

bool compositionFitsJpeg(const PictureHolder &holder)
{
    return fitsJpeg(holder.width(), int64_t{holder.height()} + TopBandHeight);
}

EncodedFile encodeComposition(const PictureHolder &holder, TColor color, const SystemColorProvider &colors)
{
    return encodeHeld(holder, color, colors, nullptr);
}

void exportComposition(const PictureHolder &holder, TColor color, const std::string &path,
                       const SystemColorProvider &colors)
{
    saveEncoded(path, [&](const ByteSink *sink) { return encodeHeld(holder, color, colors, sink); });
}

EncodedFile encodeFileComposition(const std::string &input, TColor color, const SystemColorProvider &colors,
                                  bool *streamed)
{
    return encodeInput(input, color, colors, streamed, nullptr);
}

EncodedFile encodeSourceComposition(PictureClass cls, const ByteSource &source, TColor color,
                                    const SystemColorProvider &colors, bool *streamed)
{
    return encodeSource(cls, source, color, colors, streamed, nullptr);
}

bool exportFile(const std::string &input, TColor color, const std::string &path, const SystemColorProvider &colors)
{
    bool streamed = false;
    saveEncoded(path, [&](const ByteSink *sink) { return encodeInput(input, color, colors, &streamed, sink); });
    return streamed;
}

} // namespace imaging
