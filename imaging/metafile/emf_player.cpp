// Playback of enhanced metafiles, record by record.
#include "embedded_dib.h"
#include "emf_records.h"
#include "flood_fill.h"
#include "playback.h"
#include "polygon_fill.h"
#include "surface.h"

#include <cmath>
#include <cstring>

namespace imaging::metafile {

namespace {

enum WorldTransformMode { MWT_IDENTITY = 1, MWT_LEFTMULTIPLY, MWT_RIGHTMULTIPLY, MWT_SET };

class EmfPlayer {
public:
    EmfPlayer(const Header &header, Raster &raster, const Rect &rect)
        : surface_(raster), dc_(frameToTarget(header.frame, rect), header.pixelsPerMm, drawableArea(raster, rect),
                                QRect(rect.left, rect.top, rect.width(), rect.height())),
          objects_(ObjectTable::MaxSlots), maxPixels_(maxRecordPixels(raster))
    {
    }

    void play(const std::vector<uint8_t> &bytes)
    {
        EmfRecordReader reader(bytes.data(), bytes.size());
        playRecords(
            reader, [this](const Record &r) { return play(r); }, [this] { return surface_.budgetSpent(); });
    }

private:
    QPointF pointL(const Record &r, size_t off) const { return QPointF(r.i32(off), r.i32(off + 4)); }
    QRectF rectL(const Record &r, size_t off) const { return QRectF(pointL(r, off), pointL(r, off + 8)); }
    QSizeF sizeL(const Record &r, size_t off) const { return QSizeF(r.i32(off), r.i32(off + 4)); }

    QPolygonF points(const Record &r, size_t off, uint32_t count, bool small) const
    {
        const size_t item = small ? 4 : 8;
        const uint8_t *p = r.array(off, count, item);
        QPolygonF poly;
        poly.reserve(static_cast<qsizetype>(count));
        for (uint32_t i = 0; i < count; ++i, p += item) {
            if (small)
                poly.append(QPointF(static_cast<int16_t>(readU16(p)), static_cast<int16_t>(readU16(p + 2))));
            else
                poly.append(QPointF(static_cast<int32_t>(readU32(p)), static_cast<int32_t>(readU32(p + 4))));
        }
        return poly;
    }

    // POLYGON, POLYLINE and friends: bounds, count, points.
    QPolygonF polyRecord(const Record &r, bool small) const { return points(r, 28, r.u32(24), small); }

    std::vector<QPolygonF> polyPolyRecord(const Record &r, bool small) const
    {
        const uint32_t polys = r.u32(24);
        const uint32_t total = r.u32(28);
        const uint8_t *counts = r.array(32, polys, 4);
        const size_t pointsAt = 32 + size_t{polys} * 4;
        const QPolygonF all = points(r, pointsAt, total, small);
        std::vector<QPolygonF> out;
        qsizetype used = 0;
        for (uint32_t i = 0; i < polys; ++i) {
            const uint32_t n = readU32(counts + 4 * i);
            if (n > all.size() - used)
                throw DamagedRecord{};
            out.push_back(all.mid(used, n));
            used += n;
        }
        return out;
    }

    QTransform xform(const Record &r, size_t off) const
    {
        const double m[6] = {r.f32(off),      r.f32(off + 4),  r.f32(off + 8),
                             r.f32(off + 12), r.f32(off + 16), r.f32(off + 20)};
        for (double v : m)
            if (!std::isfinite(v))
                throw DamagedRecord{};
        return QTransform(m[0], m[1], m[2], m[3], m[4], m[5]);
    }

    std::optional<DibBytes> dibAt(const Record &r, size_t offBmiField) const
    {
        const uint32_t offBmi = r.u32(offBmiField), cbBmi = r.u32(offBmiField + 4);
        const uint32_t offBits = r.u32(offBmiField + 8), cbBits = r.u32(offBmiField + 12);
        if (cbBmi == 0 || !r.has(offBmi, cbBmi) || !r.has(offBits, cbBits))
            return std::nullopt;
        return DibBytes{r.bytes(offBmi, cbBmi), cbBmi, r.bytes(offBits, cbBits), cbBits};
    }

    // Source rectangle of a bottom-up bitmap counts its rows from the bottom.
    BlitSource sourceRect(const Image &image, const DibBytes &dib, double x, double y, double w, double h) const
    {
        BlitSource s{&image, x, y, w, h};
        if (!dibIsTopDown(dib)) {
            s.y = image.height() - y - h;
            s.bottomUp = true;
        }
        return s;
    }

    void select(uint32_t index)
    {
        const GdiObject *object = objects_.get(index);
        if (!object)
            return;
        if (selectIntoState(*object, dc_.state()))
            resolvePalette(dc_.state().brush, palettes_.current());
    }

    Brush brushFromDib(const Record &r, bool mono)
    {
        constexpr uint32_t DibPalColors = 1;
        Brush b;
        b.style = BS_DIBPATTERNPT;
        b.monochrome = mono;
        if (const auto dib = dibAt(r, 16)) {
            if (!mono && r.u32(12) == DibPalColors)
                return paletteIndexBrush(*dib, palettes_.current());
            b.pattern = patternImage(decodeEmbeddedDib(*dib, MaxPatternPixels));
        }
        return b;
    }

    // A brush object as it fills now: a palette brush takes the palette selected.
    Brush brushNow(const Brush &b) const
    {
        Brush out = b;
        resolvePalette(out, palettes_.current());
        return out;
    }

    void paletteRecord(const Record &r)
    {
        switch (r.type()) {
        case EMR_CREATEPALETTE: {
            // LOGPALETTE: version, count, then red, green, blue and flags for each.
            const uint16_t count = r.u16(14);
            objects_.set(r.u32(8), palettes_.make(r.array(16, count, 4), count));
            break;
        }
        case EMR_SELECTPALETTE: {
            const GdiObject *o = objects_.get(r.u32(8));
            if (const auto *p = o ? std::get_if<Palette>(o) : nullptr)
                palettes_.select(*p);
            break;
        }
        case EMR_SETPALETTEENTRIES: {
            const GdiObject *o = (r.u32(8) & ObjectTable::StockFlag) ? nullptr : objects_.get(r.u32(8));
            if (const auto *p = o ? std::get_if<Palette>(o) : nullptr)
                palettes_.setEntries(*p, r.u32(12), r.array(20, r.u32(16), 4), r.u32(16));
            break;
        }
        case EMR_RESIZEPALETTE: {
            const GdiObject *o = (r.u32(8) & ObjectTable::StockFlag) ? nullptr : objects_.get(r.u32(8));
            if (const auto *p = o ? std::get_if<Palette>(o) : nullptr)
                palettes_.resize(*p, r.u32(12));
            break;
        }
        default: break;
        }
        resolvePalette(dc_.state().brush, palettes_.current());
    }

    QRegion regionData(const Record &r, size_t off, uint32_t cb) const
    {
        // RGNDATAHEADER: size, type, count, bytes, bounds; then the rectangles, in device units.
        if (cb < 32)
            return {};
        r.require(off, cb);
        const uint32_t count = r.u32(off + 8);
        const uint8_t *rects = r.array(off + 32, count, 16);
        if (uint64_t{count} * 16 > cb - 32)
            throw DamagedRecord{};
        QList<QRect> list;
        const QTransform t = dc_.deviceToTarget();
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t *p = rects + 16 * size_t{i};
            const QRectF rect(QPointF(static_cast<int32_t>(readU32(p)), static_cast<int32_t>(readU32(p + 4))),
                              QPointF(static_cast<int32_t>(readU32(p + 8)), static_cast<int32_t>(readU32(p + 12))));
            QPainterPath box;
            box.addRect(rect.normalized());
            const QRect mapped = regionFromPolygon(t.map(box).toFillPolygon(), dc_.target()).boundingRect();
            if (!mapped.isEmpty())
                list.append(mapped);
        }
        // The rectangles need not come in bands: two may share rows.
        return regionOfRects(list.constData(), static_cast<size_t>(list.size()));
    }

    // Clip rectangles mirror pixel for pixel under a right-to-left layout, as blits land.
    QRegion logicalRectRegion(const QRectF &rect) const
    {
        QPainterPath box;
        box.addRect(rect.normalized());
        return regionFromPolygon(dc_.logicalToTarget().map(box).translated(dc_.mirrored() ? 1 : 0, 0).toFillPolygon(),
                                 dc_.target());
    }

    // EXTTEXTOUT's one EMRTEXT, POLYTEXTOUT's several, each drawn alike.
    void text(const Record &r, bool wide) { emrText(r, 36, wide); }

    void polyText(const Record &r, bool wide)
    {
        const uint32_t strings = r.u32(36);
        for (uint32_t i = 0; i < strings && !surface_.budgetSpent(); ++i)
            emrText(r, 40 + size_t{i} * 40, wide); // a string past the record's end stops it
    }

    // An EMRTEXT at `at`; its offsets count from the record's start.
    void emrText(const Record &r, size_t at, bool wide)
    {
        const QPointF ref = pointL(r, at);
        const uint32_t chars = r.u32(at + 8), offString = r.u32(at + 12), options = r.u32(at + 16);
        const QRectF rect = rectL(r, at + 20);
        const uint32_t offDx = r.u32(at + 36);
        QString string;
        if (chars > 0) {
            const uint8_t *p = r.array(offString, chars, wide ? 2 : 1);
            if (wide) {
                string.resize(static_cast<qsizetype>(chars));
                for (uint32_t i = 0; i < chars; ++i)
                    string[i] = QChar(readU16(p + 2 * i));
                string = fontText(string, dc_.state().font);
            } else {
                string = decodeAnsi(p, chars, dc_.state().font);
            }
        }
        if (options & ETO_GLYPH_INDEX)
            string.clear(); // glyph numbers of a font we do not have
        std::vector<double> dx, dy;
        const uint32_t perChar = (options & ETO_PDY) ? 2 : 1;
        if (chars > 0 && offDx != 0 && r.has(offDx, uint64_t{chars} * perChar * 4)) {
            for (uint32_t i = 0; i < chars; ++i) {
                dx.push_back(r.i32(offDx + size_t{i} * perChar * 4));
                if (perChar == 2)
                    dy.push_back(r.i32(offDx + size_t{i} * 8 + 4));
            }
        }
        drawText(ref, string, dx, options, rect, dy);
    }

    void drawText(QPointF ref, const QString &string, const std::vector<double> &dx, uint32_t options, QRectF rect,
                  const std::vector<double> &dy = {})
    {
        if (dc_.state().textAlign & TA_UPDATECP)
            ref = dc_.state().position;
        std::optional<QRectF> box;
        if ((options & (ETO_OPAQUE | ETO_CLIPPED)) && !rect.isNull())
            box = rect;
        surface_.text(dc_, ref, string, dx, options, box, dy);
    }

    void smallText(const Record &r)
    {
        const QPointF ref = pointL(r, 8);
        const uint32_t chars = r.u32(16), options = r.u32(20);
        size_t at = 36;
        QRectF rect;
        if (!(options & ETO_NO_RECT)) {
            rect = rectL(r, 36);
            at += 16;
        }
        const uint8_t *p = r.array(at, chars, (options & ETO_SMALL_CHARS) ? 1 : 2);
        QString string;
        if (options & ETO_SMALL_CHARS) {
            string = decodeAnsi(p, chars, dc_.state().font);
        } else {
            for (uint32_t i = 0; i < chars; ++i)
                string.append(QChar(readU16(p + 2 * i)));
            string = fontText(string, dc_.state().font);
        }
        drawText(ref, string, {}, options & ~ETO_GLYPH_INDEX, rect);
    }

    void blt(const Record &r, bool stretch)
    {
        const QRectF dest(r.i32(24), r.i32(28), r.i32(32), r.i32(36));
        const uint32_t rop = r.u32(40);
        const double xSrc = r.i32(44), ySrc = r.i32(48);
        const auto dib = dibAt(r, 84);
        if (!dib) {
            BlitSource none;
            none.underRtl = BlitSource::UnderRtl::MirrorsUnlessPreserved;
            surface_.blit(dc_, dest, none, rop);
            return;
        }
        const auto image = decodeEmbeddedDib(*dib, maxPixels_);
        if (!image)
            return;
        double w = dest.width(), h = dest.height();
        if (stretch) {
            w = r.i32(100);
            h = r.i32(104);
        } else {
            // An unstretched source keeps its size in device pixels.
            const QTransform s = xform(r, 52);
            if (!s.isIdentity() && s.isInvertible()) {
                w = dest.width() * s.m11();
                h = dest.height() * s.m22();
            }
        }
        BlitSource source = sourceRect(*image, *dib, xSrc, ySrc, w, h);
        source.underRtl = BlitSource::UnderRtl::MirrorsUnlessPreserved;
        surface_.blit(dc_, dest, source, rop);
    }

    void maskBlt(const Record &r)
    {
        const QRectF dest(r.i32(24), r.i32(28), r.i32(32), r.i32(36));
        const uint32_t rop4 = r.u32(40);
        const double w = dest.width(), h = dest.height();
        const auto dib = dibAt(r, 84);
        const auto maskDib = dibAt(r, 112);
        const auto image = dib ? decodeEmbeddedDib(*dib, maxPixels_) : std::nullopt;
        // A blit between device contexts: a right-to-left layout may keep its bitmaps' orientation.
        constexpr auto underRtl = BlitSource::UnderRtl::MirrorsUnlessPreserved;
        BlitSource source = image ? sourceRect(*image, *dib, r.i32(44), r.i32(48), w, h) : BlitSource{};
        source.underRtl = underRtl;
        if (!maskDib) { // without a mask, the foreground operation alone
            if (image || !dib)
                surface_.blit(dc_, dest, source, rop4 & 0xFFFFFF);
            return;
        }
        const auto mask = decodeEmbeddedDib(*maskDib, maxPixels_);
        if (!mask || (dib && !image))
            return;
        BlitSource bits = sourceRect(*mask, *maskDib, r.i32(100), r.i32(104), w, h);
        bits.underRtl = underRtl;
        surface_.maskBlit(dc_, dest, source, bits, static_cast<uint8_t>(rop4 >> 16), static_cast<uint8_t>(rop4 >> 24));
    }

    void stretchDibits(const Record &r)
    {
        const QRectF dest(r.i32(24), r.i32(28), r.i32(72), r.i32(76));
        const double xSrc = r.i32(32), ySrc = r.i32(36), cxSrc = r.i32(40), cySrc = r.i32(44);
        const uint32_t rop = r.u32(68);
        const auto dib = dibAt(r, 48);
        if (!dib) {
            surface_.blit(dc_, dest, {}, rop);
            return;
        }
        const auto image = decodeEmbeddedDib(*dib, maxPixels_);
        if (image)
            surface_.blit(dc_, dest, sourceRect(*image, *dib, xSrc, ySrc, cxSrc, cySrc), rop);
    }

    void setDibitsToDevice(const Record &r)
    {
        const double xSrc = r.i32(32), ySrc = r.i32(36), cx = r.i32(40), cy = r.i32(44);
        const QRectF dest(r.i32(24), r.i32(28), cx, cy);
        const auto dib = dibAt(r, 48);
        if (!dib)
            return;
        const auto image = decodeEmbeddedDib(*dib, maxPixels_);
        if (!image)
            return;
        BlitSource source = sourceRect(*image, *dib, xSrc, ySrc, cx, cy);
        source.underRtl = BlitSource::UnderRtl::KeepsOrientation;
        surface_.blit(dc_, dest, source, SRCCOPY);
    }

    void alphaBlend(const Record &r)
    {
        const QRectF dest(r.i32(24), r.i32(28), r.i32(32), r.i32(36));
        const uint32_t blend = r.u32(40);
        const double xSrc = r.i32(44), ySrc = r.i32(48), cxSrc = r.i32(100), cySrc = r.i32(104);
        const auto dib = dibAt(r, 84);
        if (!dib)
            return;
        constexpr uint32_t AcSrcAlpha = 1;
        QImage image;
        if ((blend >> 24) & AcSrcAlpha) {
            image = decodeDibWithAlpha(*dib, maxPixels_);
        } else if (const auto rgb = decodeEmbeddedDib(*dib, maxPixels_); rgb && rgb->width() > 0 && rgb->height() > 0) {
            image = QImage(rgb->row(0), rgb->width(), rgb->height(), static_cast<qsizetype>(rgb->stride()),
                           QImage::Format_RGB888)
                        .copy();
        }
        if (image.isNull())
            return;
        const double top = dibIsTopDown(*dib) ? ySrc : image.height() - ySrc - cySrc;
        surface_.alphaBlend(dc_, dest, image, QRectF(xSrc, top, cxSrc, cySrc), static_cast<int>((blend >> 16) & 0xFF));
    }

    void transparentBlt(const Record &r)
    {
        // Approximated as a copy: the transparent colour keeps what is below.
        const QRectF dest(r.i32(24), r.i32(28), r.i32(32), r.i32(36));
        const QColor transparent = colorRef(r.u32(40));
        const double xSrc = r.i32(44), ySrc = r.i32(48), cxSrc = r.i32(100), cySrc = r.i32(104);
        const auto dib = dibAt(r, 84);
        if (!dib)
            return;
        const auto rgb = decodeEmbeddedDib(*dib, maxPixels_);
        if (!rgb || rgb->width() == 0 || rgb->height() == 0)
            return;
        QImage image = QImage(rgb->row(0), rgb->width(), rgb->height(), static_cast<qsizetype>(rgb->stride()),
                              QImage::Format_RGB888)
                           .convertToFormat(QImage::Format_ARGB32);
        const QRgb key = transparent.rgb();
        for (int y = 0; y < image.height(); ++y) {
            auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x)
                if ((line[x] & 0xFFFFFF) == (key & 0xFFFFFF))
                    line[x] = 0;
        }
        const double top = dibIsTopDown(*dib) ? ySrc : image.height() - ySrc - cySrc;
        surface_.alphaBlend(dc_, dest, image, QRectF(xSrc, top, cxSrc, cySrc), 255);
    }

    void gradientFill(const Record &r)
    {
        const uint32_t vertices = r.u32(24), count = r.u32(28), mode = r.u32(32);
        const uint8_t *v = r.array(36, vertices, 16);
        const size_t meshAt = 36 + size_t{vertices} * 16;
        const QTransform t = dc_.logicalToTarget();
        auto vertex = [&](uint32_t i, QPointF &p, QColor &c) {
            if (i >= vertices)
                return false;
            const uint8_t *q = v + 16 * size_t{i};
            p = t.map(QPointF(static_cast<int32_t>(readU32(q)), static_cast<int32_t>(readU32(q + 4))));
            c = QColor(readU16(q + 8) >> 8, readU16(q + 10) >> 8, readU16(q + 12) >> 8);
            return true;
        };
        constexpr uint32_t RectH = 0, RectV = 1, Triangle = 2;
        if (mode == RectH || mode == RectV) {
            const uint8_t *m = r.array(meshAt, count, 8);
            for (uint32_t i = 0; i < count; ++i) {
                QPointF a, b;
                QColor ca, cb;
                if (vertex(readU32(m + 8 * i), a, ca) && vertex(readU32(m + 8 * i + 4), b, cb))
                    surface_.gradientRect(dc_, QRectF(a, b).normalized(), ca, cb, mode == RectV);
            }
        } else if (mode == Triangle) {
            const uint8_t *m = r.array(meshAt, count, 12);
            for (uint32_t i = 0; i < count; ++i) {
                QPointF p[3];
                QColor c[3];
                bool ok = true;
                for (int k = 0; k < 3; ++k)
                    ok = ok && vertex(readU32(m + 12 * i + 4 * k), p[k], c[k]);
                if (ok)
                    surface_.gradientTriangle(dc_, p, c);
            }
        }
    }

    void polyDraw(const Record &r, bool small)
    {
        const uint32_t count = r.u32(24);
        const QPolygonF pts = points(r, 28, count, small);
        const uint8_t *types = r.array(28 + size_t{count} * (small ? 4 : 8), count, 1);
        constexpr uint8_t CloseFigure = 1, LineTo = 2, BezierTo = 4, MoveTo = 6;
        const bool own = !surface_.pathOpen();
        if (own)
            surface_.beginPath();
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t type = types[i] & ~CloseFigure;
            if (type == MoveTo) {
                surface_.moveTo(dc_, pts[i]);
            } else if (type == LineTo) {
                surface_.lineTo(dc_, pts[i]);
            } else if (type == BezierTo && i + 2 < count) {
                surface_.polyBezierTo(dc_, QPolygonF({pts[i], pts[i + 1], pts[i + 2]}));
                i += 2;
            }
            if (types[i] & CloseFigure)
                surface_.closeFigure();
        }
        if (own) {
            surface_.endPath();
            surface_.strokePath(dc_);
        }
    }

    Pen extPen(const Record &r)
    {
        Pen pen;
        pen.style = r.u32(28);
        pen.width = r.u32(32);
        pen.cosmetic = !(pen.style & PS_GEOMETRIC);
        const uint32_t brushStyle = r.u32(36);
        pen.color = colorRef(r.u32(40));
        if (brushStyle == BS_NULL)
            pen.style = (pen.style & ~PS_STYLE_MASK) | PS_NULL;
        const uint32_t entries = r.u32(48);
        if ((pen.style & PS_STYLE_MASK) == PS_USERSTYLE) {
            const uint8_t *p = r.array(52, std::min<uint32_t>(entries, 16), 4);
            for (uint32_t i = 0; i < std::min<uint32_t>(entries, 16); ++i)
                pen.dashes.push_back(readU32(p + 4 * i));
        }
        return pen;
    }

    bool play(const Record &r)
    {
        // Saves keep the exclusions put off as they are; a restore replaces them.
        if (r.type() != EMR_EXCLUDECLIPRECT && r.type() != EMR_SAVEDC && r.type() != EMR_RESTOREDC)
            dc_.settleClip();
        DcState &st = dc_.state();
        switch (r.type()) {
        case EMR_HEADER: break;
        case EMR_EOF: return false;

        case EMR_SETWINDOWEXTEX: dc_.setWindowExt(sizeL(r, 8)); break;
        case EMR_SETWINDOWORGEX: dc_.setWindowOrg(pointL(r, 8)); break;
        case EMR_SETVIEWPORTEXTEX: dc_.setViewportExt(sizeL(r, 8)); break;
        case EMR_SETVIEWPORTORGEX: dc_.setViewportOrg(pointL(r, 8)); break;
        case EMR_SCALEVIEWPORTEXTEX: dc_.scaleViewportExt(r.i32(8), r.i32(12), r.i32(16), r.i32(20)); break;
        case EMR_SCALEWINDOWEXTEX: dc_.scaleWindowExt(r.i32(8), r.i32(12), r.i32(16), r.i32(20)); break;
        case EMR_SETMAPMODE: dc_.setMapMode(static_cast<int>(r.u32(8))); break;
        case EMR_SETBRUSHORGEX: st.brushOrigin = pointL(r, 8); break;
        case EMR_SETBKMODE: st.bkMode = static_cast<int>(r.u32(8)); break;
        case EMR_SETPOLYFILLMODE: st.polyFillMode = static_cast<int>(r.u32(8)); break;
        case EMR_SETROP2: st.rop2 = static_cast<int>(r.u32(8)); break;
        case EMR_SETSTRETCHBLTMODE: st.stretchBltMode = static_cast<int>(r.u32(8)); break;
        case EMR_SETTEXTALIGN: st.textAlign = r.u32(8); break;
        case EMR_SETTEXTCOLOR: st.textColor = colorRef(r.u32(8)); break;
        case EMR_SETTEXTJUSTIFICATION:
            st.breakExtra = r.i32(8);
            st.breakCount = r.i32(12);
            break;
        case EMR_SETBKCOLOR: st.bkColor = colorRef(r.u32(8)); break;
        case EMR_SETARCDIRECTION: st.arcDirection = static_cast<int>(r.u32(8)); break;
        case EMR_SETLAYOUT: st.layout = r.u32(8); break;
        case EMR_SETMITERLIMIT: {
            // Written as an integer by some and as a float by others.
            const uint32_t raw = r.u32(8);
            const float f = r.f32(8);
            st.miterLimit = raw < 0x10000 ? raw : (std::isfinite(f) ? f : 10.0);
            break;
        }
        case EMR_MOVETOEX: surface_.moveTo(dc_, pointL(r, 8)); break;
        case EMR_LINETO: surface_.lineTo(dc_, pointL(r, 8)); break;
        case EMR_SAVEDC: dc_.save(); break;
        case EMR_RESTOREDC:
            dc_.restore(r.i32(8));
            resolvePalette(st.brush, palettes_.current());
            break;
        case EMR_SETWORLDTRANSFORM: st.world = xform(r, 8); break;
        case EMR_MODIFYWORLDTRANSFORM: {
            const QTransform m = xform(r, 8);
            switch (r.u32(32)) {
            case MWT_IDENTITY: st.world = QTransform(); break;
            case MWT_LEFTMULTIPLY: st.world = m * st.world; break;
            case MWT_RIGHTMULTIPLY: st.world = st.world * m; break;
            case MWT_SET: st.world = m; break;
            default: break;
            }
            break;
        }

        case EMR_SELECTOBJECT: select(r.u32(8)); break;
        case EMR_DELETEOBJECT: objects_.remove(r.u32(8)); break;
        case EMR_CREATEPEN: objects_.set(r.u32(8), penWithWidth(r.u32(12), r.i32(16), colorRef(r.u32(24)))); break;
        case EMR_EXTCREATEPEN: objects_.set(r.u32(8), extPen(r)); break;
        case EMR_CREATEBRUSHINDIRECT:
            objects_.set(r.u32(8), plainBrush(r.u32(12), colorRef(r.u32(16)), r.u32(20)));
            break;
        case EMR_CREATEDIBPATTERNBRUSHPT: objects_.set(r.u32(8), brushFromDib(r, false)); break;
        case EMR_CREATEMONOBRUSH: objects_.set(r.u32(8), brushFromDib(r, true)); break;
        case EMR_EXTCREATEFONTINDIRECTW: {
            Font f;
            f.height = r.i32(12);
            f.width = r.i32(16);
            f.escapement = r.i32(20);
            f.orientation = r.i32(24);
            f.weight = r.i32(28);
            f.italic = r.u8(32) != 0;
            f.underline = r.u8(33) != 0;
            f.strikeOut = r.u8(34) != 0;
            f.charset = r.u8(35);
            f.quality = r.u8(38);
            f.pitchAndFamily = r.u8(39);
            const size_t chars = std::min<size_t>(32, (r.size() - std::min<size_t>(r.size(), 40)) / 2);
            for (size_t i = 0; i < chars; ++i) {
                const uint16_t c = r.u16(40 + 2 * i);
                if (c == 0)
                    break;
                f.face.append(QChar(c));
            }
            objects_.set(r.u32(8), f);
            break;
        }
        case EMR_CREATEPALETTE:
        case EMR_SELECTPALETTE:
        case EMR_SETPALETTEENTRIES:
        case EMR_RESIZEPALETTE: paletteRecord(r); break;
        case EMR_CREATECOLORSPACE:
        case EMR_CREATECOLORSPACEW: objects_.set(r.u32(8), OtherObject{}); break;

        case EMR_RECTANGLE: surface_.rectangle(dc_, rectL(r, 8), true); break;
        case EMR_ROUNDRECT: surface_.roundRect(dc_, rectL(r, 8), sizeL(r, 24), true); break;
        case EMR_ELLIPSE: surface_.ellipse(dc_, rectL(r, 8), true); break;
        case EMR_ARC: surface_.arc(dc_, rectL(r, 8), pointL(r, 24), pointL(r, 32), ArcKind::Arc); break;
        case EMR_ARCTO: surface_.arc(dc_, rectL(r, 8), pointL(r, 24), pointL(r, 32), ArcKind::ArcTo); break;
        case EMR_CHORD: surface_.arc(dc_, rectL(r, 8), pointL(r, 24), pointL(r, 32), ArcKind::Chord); break;
        case EMR_PIE: surface_.arc(dc_, rectL(r, 8), pointL(r, 24), pointL(r, 32), ArcKind::Pie); break;
        case EMR_ANGLEARC: surface_.angleArc(dc_, pointL(r, 8), r.u32(16), r.f32(20), r.f32(24)); break;

        case EMR_POLYGON: surface_.polygon(dc_, polyRecord(r, false)); break;
        case EMR_POLYGON16: surface_.polygon(dc_, polyRecord(r, true)); break;
        case EMR_POLYLINE: surface_.polyline(dc_, polyRecord(r, false)); break;
        case EMR_POLYLINE16: surface_.polyline(dc_, polyRecord(r, true)); break;
        case EMR_POLYBEZIER: surface_.polyBezier(dc_, polyRecord(r, false)); break;
        case EMR_POLYBEZIER16: surface_.polyBezier(dc_, polyRecord(r, true)); break;
        case EMR_POLYBEZIERTO: surface_.polyBezierTo(dc_, polyRecord(r, false)); break;
        case EMR_POLYBEZIERTO16: surface_.polyBezierTo(dc_, polyRecord(r, true)); break;
        case EMR_POLYLINETO: surface_.polylineTo(dc_, polyRecord(r, false)); break;
        case EMR_POLYLINETO16: surface_.polylineTo(dc_, polyRecord(r, true)); break;
        case EMR_POLYPOLYGON: surface_.polyPolygon(dc_, polyPolyRecord(r, false)); break;
        case EMR_POLYPOLYGON16: surface_.polyPolygon(dc_, polyPolyRecord(r, true)); break;
        case EMR_POLYPOLYLINE: surface_.polyPolyline(dc_, polyPolyRecord(r, false)); break;
        case EMR_POLYPOLYLINE16: surface_.polyPolyline(dc_, polyPolyRecord(r, true)); break;
        case EMR_POLYDRAW: polyDraw(r, false); break;
        case EMR_POLYDRAW16: polyDraw(r, true); break;
        case EMR_SETPIXELV: surface_.setPixel(dc_, pointL(r, 8), colorRef(r.u32(16))); break;

        case EMR_BEGINPATH: surface_.beginPath(); break;
        case EMR_ENDPATH: surface_.endPath(); break;
        case EMR_CLOSEFIGURE: surface_.closeFigure(); break;
        case EMR_ABORTPATH: surface_.abortPath(); break;
        case EMR_WIDENPATH: surface_.widenPath(dc_); break;
        case EMR_FILLPATH: surface_.fillPath(dc_); break;
        case EMR_STROKEPATH: surface_.strokePath(dc_); break;
        case EMR_STROKEANDFILLPATH: surface_.strokeAndFillPath(dc_); break;
        case EMR_SELECTCLIPPATH: surface_.selectClipPath(dc_, static_cast<int>(r.u32(8))); break;

        case EMR_INTERSECTCLIPRECT: dc_.intersectClip(logicalRectRegion(rectL(r, 8))); break;
        case EMR_EXCLUDECLIPRECT: dc_.excludeClipLater(logicalRectRegion(rectL(r, 8))); break;
        case EMR_EXTSELECTCLIPRGN: {
            const uint32_t cb = r.u32(8);
            const int mode = static_cast<int>(r.u32(12));
            if (cb == 0 && mode == RGN_COPY)
                dc_.resetClip();
            else
                dc_.combineClip(regionData(r, 16, cb), mode);
            break;
        }
        case EMR_OFFSETCLIPRGN: offsetClip(st, dc_.pageToTarget(), pointL(r, 8)); break;

        case EMR_FILLRGN: {
            const GdiObject *o = objects_.get(r.u32(28));
            if (const auto *b = o ? std::get_if<Brush>(o) : nullptr)
                surface_.fillRegion(dc_, regionData(r, 32, r.u32(24)), brushNow(*b));
            break;
        }
        case EMR_FRAMERGN: {
            const GdiObject *o = objects_.get(r.u32(28));
            if (const auto *b = o ? std::get_if<Brush>(o) : nullptr)
                surface_.frameRegion(dc_, regionData(r, 40, r.u32(24)), brushNow(*b), sizeL(r, 32));
            break;
        }
        case EMR_PAINTRGN: surface_.fillRegion(dc_, regionData(r, 28, r.u32(24)), st.brush); break;
        case EMR_EXTFLOODFILL:
            surface_.floodFill(dc_, pointL(r, 8), colorRef(r.u32(16)), static_cast<int>(r.u32(20)));
            break;
        case EMR_INVERTRGN: surface_.invertRegion(dc_, regionData(r, 28, r.u32(24))); break;

        case EMR_EXTTEXTOUTW: text(r, true); break;
        case EMR_EXTTEXTOUTA: text(r, false); break;
        case EMR_POLYTEXTOUTW: polyText(r, true); break;
        case EMR_POLYTEXTOUTA: polyText(r, false); break;
        case EMR_SMALLTEXTOUT: smallText(r); break;

        case EMR_BITBLT: blt(r, false); break;
        case EMR_STRETCHBLT: blt(r, true); break;
        case EMR_MASKBLT: maskBlt(r); break;
        case EMR_STRETCHDIBITS: stretchDibits(r); break;
        case EMR_SETDIBITSTODEVICE: setDibitsToDevice(r); break;
        case EMR_ALPHABLEND: alphaBlend(r); break;
        case EMR_TRANSPARENTBLT: transparentBlt(r); break;
        case EMR_GRADIENTFILL: gradientFill(r); break;

        default: break; // comments (EMF+ included), palettes, colour management and the rest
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

void playEnhanced(const std::vector<uint8_t> &bytes, const Header &header, Raster &raster, const Rect &rect)
{
    EmfPlayer player(header, raster, rect);
    player.play(bytes);
}

} // namespace imaging::metafile
