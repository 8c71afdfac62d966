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

// The composition of a held picture, encoded into `sink`.
void encodeHeld(const PictureHolder &holder, TColor color, const SystemColorProvider &colors, const JpegSink &sink)
{
    checkCompositionFitsJpeg(holder.width(), holder.height());
    const Picture *picture = holder.picture();
    const Image *image = picture ? picture->pixels() : nullptr;
    if (fillsComposition(image, holder)) {
        const Rgb colour = resolveColor(color, colors);
        encodeJpeg(
            image->width(), image->height() + TopBandHeight,
            [&](int y, uint8_t *scratch) { return compositionRow(*image, y, colour, scratch); }, sink);
        return;
    }
    Raster raster;
    ComposeInto(raster, holder, color, colors);
    encodeJpeg(
        raster.width(), raster.height(), [&](int y, uint8_t *) { return raster.row(y); }, sink);
}

// The composition of a picture of class `cls` in `source`, encoded into
// `sink`; whether its rows streamed from the decoder.
bool encodeSource(PictureClass cls, const ByteSource &source, TColor color, const SystemColorProvider &colors,
                  const JpegSink &sink)
{
    const std::unique_ptr<PictureDecoder> decoder = openDecoder(cls, source);
    if (decoder) // a composition that can never be saved is refused before decoding
        checkCompositionFitsJpeg(decoder->width(), decoder->height());
    if (!decoder || !decoder->streams() || decoder->width() == 0 || decoder->height() == 0) {
        PictureHolder holder;
        holder.assign(decoder ? decodePicture(*decoder) : readPicture(cls, source));
        encodeHeld(holder, color, colors, sink);
        return false;
    }
    const Rgb colour = resolveColor(color, colors);
    const int width = decoder->width(), height = decoder->height();
    const bool alpha = decoder->channels() == 4;
    std::vector<uint8_t> pictureRow(alpha ? static_cast<size_t>(width) * 4 : 0);
    encodeJpeg(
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
    return true;
}

// The composition of the source encoded into `sink`; whether it streamed.
bool encodeInto(const ExportSource &source, TColor color, const SystemColorProvider &colors, const JpegSink &sink)
{
    if (const auto *held = std::get_if<HeldPicture>(&source)) {
        encodeHeld(held->holder, color, colors, sink);
        return false;
    }
    if (const auto *bytes = std::get_if<PictureBytes>(&source))
        return encodeSource(bytes->pictureClass, bytes->source, color, colors, sink);
    const std::string &path = std::get<PictureFile>(source).path;
    const PictureClass cls = pictureClassOf(path);
    const InputFile file(path);
    return encodeSource(cls, FileSource(file), color, colors, sink);
}

} // namespace

bool compositionFitsJpeg(const PictureHolder &holder)
{
    return fitsJpeg(holder.width(), int64_t{holder.height()} + TopBandHeight);
}

bool exportComposition(const ExportSource &source, TColor color, const ExportSink &sink,
                       const SystemColorProvider &colors)
{
    if (const ToMemory *memory = std::get_if<ToMemory>(&sink))
        return encodeInto(source, color, colors, *memory);
    bool streamed = false;
    EncodedFile whole;
    const ToFile &file = std::get<ToFile>(sink);
    saveEncoded(
        file.path, [&](const ByteSink &bytes) { streamed = encodeInto(source, color, colors, ToStream{bytes}); },
        [&] {
            streamed = encodeInto(source, color, colors, ToMemory{whole});
            return std::span<const uint8_t>(whole.data(), whole.size);
        },
        file.kept);
    return streamed;
}

} // namespace imaging
