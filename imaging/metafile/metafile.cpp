// Metafile pictures: recognition by content, the picture size from the
// headers, and playback of the records when the picture is drawn.
#include "metafile.h"

#include "buffer.h"
#include "error.h"
#include "readers.h"
#include "record_reader.h"

#include <cmath>
#include <cstdlib>
#include <limits>

namespace imaging {

namespace metafile {

namespace {

const char *const Invalid = "Metafile is not valid";
constexpr uint32_t EmrHeader = 1;
constexpr uint32_t EmfSignature = 0x464D4520; // " EMF"
constexpr size_t EmfHeaderSize = 108;
constexpr uint32_t PlaceableKey = 0x9AC6CDD7;
constexpr size_t PlaceableHeaderSize = 22;

__extension__ typedef __int128 Wide;

// num / den rounded half away from zero, exactly; den != 0.
Wide roundedQuotient(Wide num, Wide den)
{
    if (den < 0) {
        num = -num;
        den = -den;
    }
    const Wide twice = 2 * num;
    return twice >= 0 ? (twice + den) / (2 * den) : -((-twice + den) / (2 * den));
}

int pictureDimension(Wide value)
{
    const Wide magnitude = value < 0 ? -value : value;
    if (magnitude > std::numeric_limits<int>::max() - TopBandHeight)
        throw OutOfResources();
    return static_cast<int>(magnitude);
}

Header readEnhancedHeader(const uint8_t *data, size_t size)
{
    ByteCursor in(data, size, Invalid);
    in.seek(8);
    in.skip(16); // bounds
    const int32_t frame[4] = {in.i32(), in.i32(), in.i32(), in.i32()};
    in.seek(48);
    in.u32(); // nBytes: often wrong, the records decide
    in.u32(); // nRecords
    const uint16_t handles = in.u16();
    in.seek(72);
    const int32_t deviceCx = in.i32(), deviceCy = in.i32();
    const int32_t mmCx = in.i32(), mmCy = in.i32();
    if (mmCx == 0 || mmCy == 0)
        throw Error(Invalid);

    Header h;
    h.kind = Header::Kind::Enhanced;
    // One rounding of the final figure: frame (0.01 mm) x device pixels / (device mm x 100).
    h.width = pictureDimension(roundedQuotient(Wide{int64_t{frame[2]} - frame[0]} * deviceCx, Wide{mmCx} * 100));
    h.height = pictureDimension(roundedQuotient(Wide{int64_t{frame[3]} - frame[1]} * deviceCy, Wide{mmCy} * 100));
    h.pixelsPerMm = QPointF(static_cast<double>(deviceCx) / mmCx, static_cast<double>(deviceCy) / mmCy);
    h.frame = QRectF(QPointF(frame[0] * h.pixelsPerMm.x() / 100, frame[1] * h.pixelsPerMm.y() / 100),
                     QPointF(frame[2] * h.pixelsPerMm.x() / 100, frame[3] * h.pixelsPerMm.y() / 100));
    h.handles = handles;
    return h;
}

Header readPlaceableHeader(const uint8_t *data, size_t size)
{
    ByteCursor in(data, size, Invalid);
    if (size < PlaceableHeaderSize || in.u32() != PlaceableKey)
        throw Error(Invalid);
    uint16_t checksum = 0;
    for (size_t i = 0; i < 10; ++i)
        checksum ^= readU16(data + 2 * i);
    in.u16(); // handle, always 0
    const int16_t left = in.i16(), top = in.i16(), right = in.i16(), bottom = in.i16();
    uint16_t unitsPerInch = in.u16();
    in.u32(); // reserved
    if (in.u16() != checksum)
        throw Error(Invalid);
    if (unitsPerInch == 0)
        unitsPerInch = ScreenPixelsPerInch;

    // The Windows metafile header that follows.
    const uint16_t type = in.u16();
    const uint16_t headerWords = in.u16();
    if ((type != 1 && type != 2) || headerWords < 9)
        throw Error(Invalid);
    in.u16(); // version
    in.u32(); // size in words
    const uint16_t objects = in.u16();
    in.u32(); // largest record
    in.u16(); // unused

    Header h;
    h.kind = Header::Kind::Placeable;
    // Hundredths of a millimetre first, each step rounded, then screen pixels.
    const Wide hmmX = roundedQuotient(Wide{int32_t{right} - left} * 2540, unitsPerInch);
    const Wide hmmY = roundedQuotient(Wide{int32_t{bottom} - top} * 2540, unitsPerInch);
    h.width = pictureDimension(roundedQuotient(hmmX * ScreenPixelsPerInch, 2540));
    h.height = pictureDimension(roundedQuotient(hmmY * ScreenPixelsPerInch, 2540));
    h.boundingBox = QRectF(QPointF(left, top), QPointF(right, bottom));
    h.firstRecord = PlaceableHeaderSize + size_t{headerWords} * 2;
    if (h.firstRecord > size)
        throw Error(Invalid);
    h.objects = objects;
    return h;
}

} // namespace

Header readHeader(const uint8_t *data, size_t size)
{
    if (size > EmfHeaderSize && readU32(data) == EmrHeader && readU32(data + 40) == EmfSignature)
        return readEnhancedHeader(data, size);
    return readPlaceableHeader(data, size);
}

} // namespace metafile

namespace {

class MetafilePicture final : public Picture {
public:
    MetafilePicture(std::vector<uint8_t> bytes, const metafile::Header &header)
        : bytes_(std::move(bytes)), header_(header)
    {
    }
    int width() const override { return header_.width; }
    int height() const override { return header_.height; }
    void draw(Raster &target, const Rect &rect) const override
    {
        if (target.isEmpty() || rect.width() <= 0 || rect.height() <= 0)
            return;
        if (header_.kind == metafile::Header::Kind::Enhanced)
            metafile::playEnhanced(bytes_, header_, target, rect);
        else
            metafile::playPlaceable(bytes_, header_, target, rect);
    }

private:
    std::vector<uint8_t> bytes_;
    metafile::Header header_;
};

} // namespace

std::unique_ptr<Picture> readMetafile(const ByteSource &source)
{
    if (source.size() > metafile::MaxFileSize)
        throw OutOfResources();
    checkAllocation(source.size());
    std::vector<uint8_t> bytes(static_cast<size_t>(source.size()));
    bytes.resize(source.readAt(0, bytes.data(), bytes.size()));
    const metafile::Header header = metafile::readHeader(bytes.data(), bytes.size());
    return std::make_unique<MetafilePicture>(std::move(bytes), header);
}

} // namespace imaging
