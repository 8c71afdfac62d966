// Playback of placeable Windows metafiles, record by record.
#include "embedded_dib.h"
#include "flood_fill.h"
#include "playback.h"
#include "polygon_fill.h"
#include "surface.h"

#include <cmath>

namespace imaging::metafile {

namespace {

enum WmfFunction : uint16_t {
    META_EOF = 0x0000,
    META_SAVEDC = 0x001E,
    META_REALIZEPALETTE = 0x0035,
    META_SETPALENTRIES = 0x0037,
    META_CREATEPALETTE = 0x00F7,
    META_SETBKMODE = 0x0102,
    META_SETMAPMODE = 0x0103,
    META_SETROP2 = 0x0104,
    META_SETRELABS = 0x0105,
    META_SETPOLYFILLMODE = 0x0106,
    META_SETSTRETCHBLTMODE = 0x0107,
    META_SETTEXTCHAREXTRA = 0x0108,
    META_RESTOREDC = 0x0127,
    META_INVERTREGION = 0x012A,
    META_PAINTREGION = 0x012B,
    META_SELECTCLIPREGION = 0x012C,
    META_SELECTOBJECT = 0x012D,
    META_SETTEXTALIGN = 0x012E,
    META_RESIZEPALETTE = 0x0139,
    META_DIBCREATEPATTERNBRUSH = 0x0142,
    META_SETLAYOUT = 0x0149,
    META_DELETEOBJECT = 0x01F0,
    META_CREATEPATTERNBRUSH = 0x01F9,
    META_SETBKCOLOR = 0x0201,
    META_SETTEXTCOLOR = 0x0209,
    META_SETTEXTJUSTIFICATION = 0x020A,
    META_SETWINDOWORG = 0x020B,
    META_SETWINDOWEXT = 0x020C,
    META_SETVIEWPORTORG = 0x020D,
    META_SETVIEWPORTEXT = 0x020E,
    META_OFFSETWINDOWORG = 0x020F,
    META_OFFSETVIEWPORTORG = 0x0211,
    META_LINETO = 0x0213,
    META_MOVETO = 0x0214,
    META_OFFSETCLIPRGN = 0x0220,
    META_FILLREGION = 0x0228,
    META_SETMAPPERFLAGS = 0x0231,
    META_SELECTPALETTE = 0x0234,
    META_CREATEPENINDIRECT = 0x02FA,
    META_CREATEFONTINDIRECT = 0x02FB,
    META_CREATEBRUSHINDIRECT = 0x02FC,
    META_POLYGON = 0x0324,
    META_POLYLINE = 0x0325,
    META_SCALEWINDOWEXT = 0x0410,
    META_SCALEVIEWPORTEXT = 0x0412,
    META_EXCLUDECLIPRECT = 0x0415,
    META_INTERSECTCLIPRECT = 0x0416,
    META_ELLIPSE = 0x0418,
    META_FLOODFILL = 0x0419,
    META_FRAMEREGION = 0x0429,
    META_ANIMATEPALETTE = 0x0436,
    META_RECTANGLE = 0x041B,
    META_SETPIXEL = 0x041F,
    META_TEXTOUT = 0x0521,
    META_POLYPOLYGON = 0x0538,
    META_EXTFLOODFILL = 0x0548,
    META_ROUNDRECT = 0x061C,
    META_PATBLT = 0x061D,
    META_ESCAPE = 0x0626,
    META_CREATEREGION = 0x06FF,
    META_ARC = 0x0817,
    META_PIE = 0x081A,
    META_CHORD = 0x0830,
    META_BITBLT = 0x0922,
    META_DIBBITBLT = 0x0940,
    META_EXTTEXTOUT = 0x0A32,
    META_STRETCHBLT = 0x0B23,
    META_DIBSTRETCHBLT = 0x0B41,
    META_SETDIBTODEV = 0x0D33,
    META_STRETCHDIB = 0x0F43,
};

constexpr size_t P = 6; // parameters start after the size and the function number
// Windows metafiles have no reference device: their metric units map at screen resolution.
const QPointF ScreenPixelsPerMm(ScreenPixelsPerInch / MillimetresPerInch, ScreenPixelsPerInch / MillimetresPerInch);

class WmfPlayer {
public:
    WmfPlayer(const Header &header, Raster &raster, const Rect &rect)
        : surface_(raster),
          dc_(frameToTarget(QRectF(QPointF(0, 0), header.boundingBox.size()), rect), ScreenPixelsPerMm,
              drawableArea(raster, rect), QRect(rect.left, rect.top, rect.width(), rect.height())),
          objects_(ObjectTable::MaxSlots), maxPixels_(maxRecordPixels(raster))
    {
        // The bounding box is the device space: the window starts out covering
        // it one to one, and whatever window the records set is mapped onto it.
        DcState &st = dc_.state();
        st.mapMode = MM_ANISOTROPIC;
        st.windowOrg = header.boundingBox.topLeft();
        st.windowExt = header.boundingBox.size();
        st.viewportExt = header.boundingBox.size();
        if (st.windowExt.width() == 0 || st.windowExt.height() == 0)
            st.windowExt = st.viewportExt = QSizeF(1, 1);
    }

    void play(const std::vector<uint8_t> &bytes, size_t start)
    {
        WmfRecordReader reader(bytes.data(), bytes.size(), start);
        playRecords(
            reader, [this](const Record &r) { return play(r); }, [this] { return surface_.budgetSpent(); });
    }

private:
    // Points are stored y first in most records.
    QPointF pointYX(const Record &r, size_t off) const { return QPointF(r.i16(off + 2), r.i16(off)); }
    // bottom, right, top, left
    QRectF rectBRTL(const Record &r, size_t off) const
    {
        return QRectF(QPointF(r.i16(off + 6), r.i16(off + 4)), QPointF(r.i16(off + 2), r.i16(off)));
    }

    QPolygonF points(const Record &r, size_t off, uint32_t count) const
    {
        const uint8_t *p = r.array(off, count, 4);
        QPolygonF poly;
        poly.reserve(static_cast<qsizetype>(count));
        for (uint32_t i = 0; i < count; ++i, p += 4)
            poly.append(QPointF(static_cast<int16_t>(readU16(p)), static_cast<int16_t>(readU16(p + 2))));
        return poly;
    }

    void add(GdiObject object) { objects_.addToLowestFree(std::move(object)); }

    void select(uint32_t index)
    {
        const GdiObject *object = objects_.get(index);
        if (!object)
            return;
        if (selectIntoState(*object, dc_.state())) {
            resolvePalette(dc_.state().brush, palettes_.current());
            return;
        }
        if (const auto *region = std::get_if<RegionObject>(object))
            selectClipRegion(*region);
    }

    QRegion toTarget(const QRegion &logical) const
    {
        std::vector<QRect> out;
        const QTransform t = dc_.logicalToTarget();
        for (const QRect &r : logical) {
            QPainterPath box;
            box.addRect(QRectF(r.left(), r.top(), r.width(), r.height()));
            const QRegion mapped = regionFromPolygon(t.map(box).toFillPolygon(), dc_.target());
            out.insert(out.end(), mapped.begin(), mapped.end());
        }
        return regionOfRects(out.data(), out.size());
    }

    void selectClipRegion(const RegionObject &region) { dc_.combineClip(toTarget(region.region), RGN_COPY); }

    RegionObject region(const Record &r) const
    {
        // nextInChain, objectType, objectCount, regionSize, scanCount, maxScan, bounds, then the scans.
        const uint16_t scans = r.u16(P + 10);
        size_t at = P + 22;
        QList<QRect> rects;
        for (uint32_t s = 0; s < scans; ++s) {
            const uint16_t count = r.u16(at);
            const int top = r.i16(at + 2), bottom = r.i16(at + 4);
            const uint8_t *p = r.array(at + 6, count / 2, 4);
            for (uint32_t i = 0; i < count / 2u; ++i) {
                const int left = static_cast<int16_t>(readU16(p + 4 * i)),
                          right = static_cast<int16_t>(readU16(p + 4 * i + 2));
                if (right > left && bottom > top)
                    rects.append(QRect(QPoint(left, top), QPoint(right - 1, bottom - 1)));
            }
            at += 6 + size_t{count} * 2 + 2;
        }
        RegionObject out;
        // Scans of a damaged file may overlap or come out of order.
        out.region = regionOfRects(rects.constData(), static_cast<size_t>(rects.size()));
        return out;
    }

    std::optional<Image> packedDib(const Record &r, size_t off, std::optional<DibBytes> *parts = nullptr,
                                   std::optional<uint64_t> maxPixels = std::nullopt) const
    {
        if (off > r.size())
            return std::nullopt;
        const auto dib = splitPackedDib(r.bytes(off, r.size() - off), r.size() - off);
        if (!dib)
            return std::nullopt;
        if (parts)
            *parts = dib;
        return decodeEmbeddedDib(*dib, maxPixels.value_or(maxPixels_));
    }

    void dibBlit(const Record &r, const QRectF &dest, double xSrc, double ySrc, double wSrc, double hSrc, uint32_t rop,
                 size_t dibAt, BlitSource::UnderRtl underRtl = BlitSource::UnderRtl::Mirrors)
    {
        std::optional<DibBytes> parts;
        const auto image = packedDib(r, dibAt, &parts);
        if (!image)
            return;
        BlitSource s{&*image, xSrc, ySrc, wSrc, hSrc, underRtl};
        if (!dibIsTopDown(*parts)) {
            s.y = image->height() - ySrc - hSrc;
            s.bottomUp = true;
        }
        surface_.blit(dc_, dest, s, rop);
    }

    // An old device-dependent bitmap whose header is at `off` and pixels at
    // `pixelsAt`: rows top-down, each padded to 16 bits whatever its
    // WidthBytes field says. Monochrome ones take `clear` for clear bits and
    // `set` for set bits; colour ones of 24 and 32 bits are blue, green, red.
    std::optional<Image> bitmap16(const Record &r, size_t off, size_t pixelsAt, QColor clear, QColor set,
                                  uint64_t maxPixels) const
    {
        const int width = r.i16(off + 2), height = r.i16(off + 4);
        const int bits = r.u8(off + 9);
        if (width <= 0 || height <= 0 || (bits != 1 && bits != 24 && bits != 32))
            return std::nullopt;
        if (uint64_t(width) * uint64_t(height) > maxPixels)
            return std::nullopt;
        const size_t widthBytes = ((static_cast<size_t>(width) * static_cast<size_t>(bits) + 15) >> 4) << 1;
        const uint8_t *data = r.array(pixelsAt, uint64_t(height) * widthBytes, 1);
        Image image(width, height, 3);
        for (int y = 0; y < height; ++y) {
            const uint8_t *src = data + static_cast<size_t>(y) * widthBytes;
            uint8_t *dst = image.row(y);
            for (int x = 0; x < width; ++x, dst += 3) {
                if (bits == 1) {
                    const QColor c = (src[x / 8] >> (7 - x % 8)) & 1 ? set : clear;
                    dst[0] = static_cast<uint8_t>(c.red());
                    dst[1] = static_cast<uint8_t>(c.green());
                    dst[2] = static_cast<uint8_t>(c.blue());
                } else {
                    const uint8_t *p = src + static_cast<size_t>(x) * static_cast<size_t>(bits / 8);
                    dst[0] = p[2];
                    dst[1] = p[1];
                    dst[2] = p[0];
                }
            }
        }
        return image;
    }

    void bitmap16Blit(const Record &r, const QRectF &dest, double xSrc, double ySrc, double wSrc, double hSrc,
                      uint32_t rop, size_t at)
    {
        // Blits take the text colour for clear bits and the background colour for set ones.
        const DcState &st = dc_.state();
        if (const auto image = bitmap16(r, at, at + 10, st.textColor, st.bkColor, maxPixels_))
            surface_.blit(dc_, dest,
                          BlitSource{&*image, xSrc, ySrc, wSrc, hSrc, BlitSource::UnderRtl::MirrorsUnlessPreserved},
                          rop);
    }

    void text(QPointF ref, const QString &string, const std::vector<double> &dx, uint32_t options,
              std::optional<QRectF> rect)
    {
        if (dc_.state().textAlign & TA_UPDATECP)
            ref = dc_.state().position;
        surface_.text(dc_, ref, string, dx, options, rect);
    }

    // Mapping records: the viewport is the bounding box; a scalable map mode keeps it.
    void setMapMode(int mode)
    {
        if (mode != MM_ANISOTROPIC && mode != MM_ISOTROPIC)
            dc_.setMapMode(mode);
        else
            dc_.state().mapMode = mode;
    }

    QSizeF extent(const Record &r) const
    {
        const QPointF e = pointYX(r, P);
        return QSizeF(e.x(), e.y());
    }

    void selectClipObject(const Record &r)
    {
        const GdiObject *o = objects_.get(r.u16(P));
        if (const auto *region = o ? std::get_if<RegionObject>(o) : nullptr)
            selectClipRegion(*region);
        else
            dc_.resetClip();
    }

    Font font(const Record &r) const
    {
        Font f;
        f.height = r.i16(P);
        f.width = r.i16(P + 2);
        f.escapement = r.i16(P + 4);
        f.orientation = r.i16(P + 6);
        f.weight = r.i16(P + 8);
        f.italic = r.u8(P + 10) != 0;
        f.underline = r.u8(P + 11) != 0;
        f.strikeOut = r.u8(P + 12) != 0;
        f.charset = r.u8(P + 13);
        f.quality = r.has(P + 16, 1) ? r.u8(P + 16) : 0;
        f.pitchAndFamily = r.has(P + 17, 1) ? r.u8(P + 17) : 0;
        QByteArray face;
        for (size_t i = P + 18; i < r.size() && i < P + 18 + 32; ++i) {
            const uint8_t c = r.u8(i);
            if (c == 0)
                break;
            face.append(static_cast<char>(c));
        }
        // The face name itself is never in symbol codes.
        const uint8_t faceCharset = f.charset == SYMBOL_CHARSET ? 0 : f.charset;
        f.face = decodeAnsi(reinterpret_cast<const uint8_t *>(face.constData()), static_cast<size_t>(face.size()),
                            faceCharset);
        return f;
    }

    Brush dibPatternBrush(const Record &r) const
    {
        constexpr uint16_t DibPalColors = 1;
        if (r.u16(P + 2) == DibPalColors && r.size() > P + 4) {
            const auto dib = splitPackedPaletteDib(r.bytes(P + 4, r.size() - P - 4), r.size() - P - 4);
            return dib ? paletteIndexBrush(*dib, palettes_.current()) : plainBrush(BS_NULL, Qt::black, 0);
        }
        Brush b;
        b.style = BS_DIBPATTERNPT;
        b.pattern = patternImage(packedDib(r, P + 4, nullptr, MaxPatternPixels));
        return b;
    }

    void paletteRecord(const Record &r)
    {
        // A palette object: version, count, then red, green, blue and flags
        // for each. Changes go to the palette selected.
        const Palette selected = palettes_.selected();
        switch (r.type()) {
        case META_CREATEPALETTE: add(palettes_.make(r.array(P + 4, r.u16(P + 2), 4), r.u16(P + 2))); break;
        case META_SELECTPALETTE: {
            const GdiObject *o = objects_.get(r.u16(P));
            if (const auto *p = o ? std::get_if<Palette>(o) : nullptr)
                palettes_.select(*p);
            break;
        }
        case META_SETPALENTRIES:
            if (selected.entries)
                palettes_.setEntries(selected, r.u16(P), r.array(P + 4, r.u16(P + 2), 4), r.u16(P + 2));
            break;
        case META_RESIZEPALETTE:
            if (selected.entries)
                palettes_.resize(selected, r.u16(P));
            break;
        default: break;
        }
        resolvePalette(dc_.state().brush, palettes_.current());
    }

    // A brush of an old device-dependent bitmap: its header, 18 unused bytes,
    // then the pixels. A monochrome one takes the text and background colours
    // of the moment it fills, as blits of such bitmaps do; one that cannot be
    // read fills mid grey.
    Brush oldPatternBrush(const Record &r) const
    {
        Brush b;
        b.style = BS_PATTERN;
        try {
            b.pattern = patternImage(bitmap16(r, P, P + 32, Qt::black, Qt::white, MaxPatternPixels));
            b.monochrome = r.u8(P + 9) == 1;
        } catch (const DamagedRecord &) {
        }
        if (b.pattern.isNull())
            return plainBrush(BS_SOLID, QColor(128, 128, 128), 0);
        return b;
    }

    RegionObject regionOrEmpty(const Record &r) const
    {
        try {
            return region(r);
        } catch (const DamagedRecord &) {
            return {}; // the slot is taken even when the region cannot be read
        }
    }

    void arc(const Record &r, ArcKind kind)
    {
        surface_.arc(dc_, rectBRTL(r, P + 8), pointYX(r, P + 4), pointYX(r, P), kind);
    }

    void polyPolygon(const Record &r)
    {
        const uint16_t polys = r.u16(P);
        const uint8_t *counts = r.array(P + 2, polys, 2);
        size_t at = P + 2 + size_t{polys} * 2;
        std::vector<QPolygonF> all;
        for (uint16_t i = 0; i < polys; ++i) {
            const uint16_t n = readU16(counts + 2 * i);
            all.push_back(points(r, at, n));
            at += size_t{n} * 4;
        }
        surface_.polyPolygon(dc_, all);
    }

    QRegion clipRect(const Record &r) const
    {
        QPainterPath box;
        box.addRect(rectBRTL(r, P).normalized());
        // Mirrored pixel for pixel under a right-to-left layout, as blits land.
        return regionFromPolygon(dc_.logicalToTarget().map(box).translated(dc_.mirrored() ? 1 : 0, 0).toFillPolygon(),
                                 dc_.target());
    }

    // FILLREGION and FRAMEREGION: a region object and a brush object.
    void regionWithBrush(const Record &r, bool frame)
    {
        const GdiObject *regionObject = objects_.get(r.u16(P));
        const GdiObject *brushObject = objects_.get(r.u16(P + 2));
        const auto *region = regionObject ? std::get_if<RegionObject>(regionObject) : nullptr;
        const auto *brush = brushObject ? std::get_if<Brush>(brushObject) : nullptr;
        if (!region || !brush)
            return;
        Brush now = *brush;
        resolvePalette(now, palettes_.current());
        if (frame)
            surface_.frameRegion(dc_, toTarget(region->region), now, QSizeF(r.i16(P + 6), r.i16(P + 4)));
        else
            surface_.fillRegion(dc_, toTarget(region->region), now);
    }

    // PAINTREGION and INVERTREGION: a region object alone.
    void regionAlone(const Record &r, bool invert)
    {
        const GdiObject *o = objects_.get(r.u16(P));
        const auto *region = o ? std::get_if<RegionObject>(o) : nullptr;
        if (!region)
            return;
        if (invert)
            surface_.invertRegion(dc_, toTarget(region->region));
        else
            surface_.fillRegion(dc_, toTarget(region->region), dc_.state().brush);
    }

    void textOut(const Record &r)
    {
        const uint16_t length = r.u16(P);
        const uint8_t *s = r.array(P + 2, length, 1);
        const size_t after = P + 2 + (size_t{length} + 1) / 2 * 2;
        text(pointYX(r, after), decodeAnsi(s, length, dc_.state().font), {}, 0, std::nullopt);
    }

    void extTextOut(const Record &r)
    {
        const QPointF ref = pointYX(r, P);
        const uint16_t length = r.u16(P + 4);
        const uint16_t options = r.u16(P + 6);
        size_t at = P + 8;
        std::optional<QRectF> rect;
        if (options & (ETO_OPAQUE | ETO_CLIPPED)) {
            rect = QRectF(QPointF(r.i16(at), r.i16(at + 2)), QPointF(r.i16(at + 4), r.i16(at + 6)));
            at += 8;
        }
        const uint8_t *s = r.array(at, length, 1);
        at += (size_t{length} + 1) / 2 * 2;
        std::vector<double> dx;
        if (length > 0 && r.has(at, size_t{length} * 2))
            for (uint16_t i = 0; i < length; ++i)
                dx.push_back(r.i16(at + 2 * size_t{i}));
        text(ref, (options & ETO_GLYPH_INDEX) ? QString() : decodeAnsi(s, length, dc_.state().font), dx, options, rect);
    }

    // The source of a blit without a bitmap: none, but placed under a
    // right-to-left layout as the blits between device contexts are.
    static BlitSource patternOnly()
    {
        BlitSource none;
        none.underRtl = BlitSource::UnderRtl::MirrorsUnlessPreserved;
        return none;
    }

    void patBlt(const Record &r)
    {
        const QRectF dest(r.i16(P + 10), r.i16(P + 8), r.i16(P + 6), r.i16(P + 4));
        surface_.blit(dc_, dest, patternOnly(), r.u32(P));
    }

    // BITBLT, DIBBITBLT, STRETCHBLT and DIBSTRETCHBLT: the stretched ones give
    // the source size first. Without a bitmap, a pattern operation over the destination.
    void blt(const Record &r, bool dib, bool stretch)
    {
        const size_t s = stretch ? 4 : 0;
        const uint32_t rop = r.u32(P);
        const size_t noBitmapSize = stretch ? 30 : 24;
        if (r.size() == noBitmapSize) {
            surface_.blit(dc_, QRectF(r.i16(P + 16 + s), r.i16(P + 14 + s), r.i16(P + 12 + s), r.i16(P + 10 + s)),
                          patternOnly(), rop);
            return;
        }
        const double ySrc = r.i16(P + 4 + s), xSrc = r.i16(P + 6 + s);
        const QRectF dest(r.i16(P + 14 + s), r.i16(P + 12 + s), r.i16(P + 10 + s), r.i16(P + 8 + s));
        const double wSrc = stretch ? r.i16(P + 6) : dest.width(), hSrc = stretch ? r.i16(P + 4) : dest.height();
        if (dib)
            dibBlit(r, dest, xSrc, ySrc, wSrc, hSrc, rop, P + 16 + s, BlitSource::UnderRtl::MirrorsUnlessPreserved);
        else
            bitmap16Blit(r, dest, xSrc, ySrc, wSrc, hSrc, rop, P + 16 + s);
    }

    void stretchDib(const Record &r)
    {
        const double hSrc = r.i16(P + 6), wSrc = r.i16(P + 8), ySrc = r.i16(P + 10), xSrc = r.i16(P + 12);
        const QRectF dest(r.i16(P + 20), r.i16(P + 18), r.i16(P + 16), r.i16(P + 14));
        dibBlit(r, dest, xSrc, ySrc, wSrc, hSrc, r.u32(P), P + 22);
    }

    void setDibToDevice(const Record &r)
    {
        const double h = r.i16(P + 10), w = r.i16(P + 12), ySrc = r.i16(P + 6), xSrc = r.i16(P + 8);
        dibBlit(r, QRectF(r.i16(P + 16), r.i16(P + 14), w, h), xSrc, ySrc, w, h, SRCCOPY, P + 18,
                BlitSource::UnderRtl::KeepsOrientation);
    }

    bool play(const Record &r)
    {
        // Saves keep the exclusions put off as they are; a restore replaces them.
        if (r.type() != META_EXCLUDECLIPRECT && r.type() != META_SAVEDC && r.type() != META_RESTOREDC)
            dc_.settleClip();
        DcState &st = dc_.state();
        switch (r.type()) {
        case META_EOF: return false;
        case META_SETWINDOWORG: dc_.setWindowOrg(pointYX(r, P)); break;
        case META_SETWINDOWEXT: dc_.setWindowExt(extent(r)); break;
        case META_SETVIEWPORTORG: dc_.setViewportOrg(pointYX(r, P)); break;
        case META_SETVIEWPORTEXT: dc_.setViewportExt(extent(r)); break;
        case META_OFFSETWINDOWORG: dc_.setWindowOrg(st.windowOrg + pointYX(r, P)); break;
        case META_OFFSETVIEWPORTORG: dc_.setViewportOrg(st.viewportOrg + pointYX(r, P)); break;
        case META_SCALEWINDOWEXT: dc_.scaleWindowExt(r.i16(P + 6), r.i16(P + 4), r.i16(P + 2), r.i16(P)); break;
        case META_SCALEVIEWPORTEXT: dc_.scaleViewportExt(r.i16(P + 6), r.i16(P + 4), r.i16(P + 2), r.i16(P)); break;
        case META_SETMAPMODE: setMapMode(r.u16(P)); break;
        case META_SETBKMODE: st.bkMode = r.u16(P); break;
        case META_SETPOLYFILLMODE: st.polyFillMode = r.u16(P); break;
        case META_SETROP2: st.rop2 = r.u16(P); break;
        case META_SETSTRETCHBLTMODE: st.stretchBltMode = r.u16(P); break;
        case META_SETLAYOUT: st.layout = r.u16(P); break;
        case META_SETTEXTALIGN: st.textAlign = r.u16(P); break;
        case META_SETBKCOLOR: st.bkColor = colorRef(r.u32(P)); break;
        case META_SETTEXTCOLOR: st.textColor = colorRef(r.u32(P)); break;
        case META_SETTEXTCHAREXTRA: st.charExtra = r.i16(P); break;
        case META_SETTEXTJUSTIFICATION:
            st.breakCount = r.u16(P);
            st.breakExtra = r.i16(P + 2);
            break;
        case META_SAVEDC: dc_.save(); break;
        case META_RESTOREDC:
            dc_.restore(r.i16(P));
            resolvePalette(st.brush, palettes_.current());
            break;
        case META_MOVETO: surface_.moveTo(dc_, pointYX(r, P)); break;
        case META_LINETO: surface_.lineTo(dc_, pointYX(r, P)); break;

        case META_SELECTOBJECT: select(r.u16(P)); break;
        case META_DELETEOBJECT: objects_.remove(r.u16(P)); break;
        case META_SELECTCLIPREGION: selectClipObject(r); break;
        case META_CREATEPENINDIRECT: add(penWithWidth(r.u16(P), r.i16(P + 2), colorRef(r.u32(P + 6)))); break;
        case META_CREATEBRUSHINDIRECT: add(plainBrush(r.u16(P), colorRef(r.u32(P + 2)), r.u16(P + 6))); break;
        case META_CREATEFONTINDIRECT: add(font(r)); break;
        case META_DIBCREATEPATTERNBRUSH: add(dibPatternBrush(r)); break;
        case META_CREATEPATTERNBRUSH: add(oldPatternBrush(r)); break;
        case META_CREATEPALETTE:
        case META_SELECTPALETTE:
        case META_SETPALENTRIES:
        case META_RESIZEPALETTE: paletteRecord(r); break;
        case META_CREATEREGION: add(regionOrEmpty(r)); break;

        case META_RECTANGLE: surface_.rectangle(dc_, rectBRTL(r, P)); break;
        case META_ELLIPSE: surface_.ellipse(dc_, rectBRTL(r, P)); break;
        case META_ROUNDRECT: surface_.roundRect(dc_, rectBRTL(r, P + 4), QSizeF(r.i16(P + 2), r.i16(P))); break;
        case META_ARC: arc(r, ArcKind::Arc); break;
        case META_CHORD: arc(r, ArcKind::Chord); break;
        case META_PIE: arc(r, ArcKind::Pie); break;
        case META_POLYGON: surface_.polygon(dc_, points(r, P + 2, r.u16(P))); break;
        case META_POLYLINE: surface_.polyline(dc_, points(r, P + 2, r.u16(P))); break;
        case META_POLYPOLYGON: polyPolygon(r); break;
        case META_SETPIXEL: surface_.setPixel(dc_, pointYX(r, P + 4), colorRef(r.u32(P))); break;

        case META_INTERSECTCLIPRECT: dc_.intersectClip(clipRect(r)); break;
        case META_EXCLUDECLIPRECT: dc_.excludeClipLater(clipRect(r)); break;
        case META_OFFSETCLIPRGN: offsetClip(st, dc_.logicalToTarget(), pointYX(r, P)); break;
        case META_FILLREGION: regionWithBrush(r, false); break;
        case META_FRAMEREGION: regionWithBrush(r, true); break;
        case META_PAINTREGION: regionAlone(r, false); break;
        case META_INVERTREGION: regionAlone(r, true); break;

        case META_FLOODFILL: surface_.floodFill(dc_, pointYX(r, P + 4), colorRef(r.u32(P)), FLOODFILLBORDER); break;
        case META_EXTFLOODFILL: surface_.floodFill(dc_, pointYX(r, P + 6), colorRef(r.u32(P + 2)), r.u16(P)); break;

        case META_TEXTOUT: textOut(r); break;
        case META_EXTTEXTOUT: extTextOut(r); break;

        case META_PATBLT: patBlt(r); break;
        case META_BITBLT: blt(r, false, false); break;
        case META_DIBBITBLT: blt(r, true, false); break;
        case META_STRETCHBLT: blt(r, false, true); break;
        case META_DIBSTRETCHBLT: blt(r, true, true); break;
        case META_STRETCHDIB: stretchDib(r); break;
        case META_SETDIBTODEV: setDibToDevice(r); break;

        default: break; // escapes, palettes and the rest
        }
        return true;
    }

    Surface surface_;
    DeviceContext dc_;
    ObjectTable objects_;
    Palettes palettes_;
    uint64_t maxPixels_;
};

} // namespace

void playPlaceable(const std::vector<uint8_t> &bytes, const Header &header, Raster &raster, const Rect &rect)
{
    WmfPlayer player(header, raster, rect);
    player.play(bytes, header.firstRecord);
}

} // namespace imaging::metafile
