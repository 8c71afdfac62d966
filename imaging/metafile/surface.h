#pragma once

#include "dc_state.h"
#include "raster.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include <array>
#include <functional>
#include <optional>
#include <vector>

namespace imaging::metafile {

enum ExtTextOptions : uint32_t {
    ETO_OPAQUE = 2,
    ETO_CLIPPED = 4,
    ETO_GLYPH_INDEX = 0x10,
    ETO_NO_RECT = 0x100,
    ETO_SMALL_CHARS = 0x200,
    ETO_PDY = 0x2000,
};
enum class ArcKind { Arc, ArcTo, Chord, Pie };

// Source pixels of a blit: a decoded picture and the rectangle taken from it.
struct BlitSource {
    const Image *image = nullptr; // rows top-down, RGB
    double x = 0, y = 0, width = 0, height = 0;
    // What a right-to-left layout does to the bitmap besides mirroring where
    // it lands: blits between device contexts mirror it unless the layout
    // preserves bitmaps, SETDIBITSTODEVICE never does, STRETCHDIBITS always.
    enum class UnderRtl { Mirrors, MirrorsUnlessPreserved, KeepsOrientation };
    UnderRtl underRtl = UnderRtl::Mirrors;
    bool bottomUp = false; // the bitmap's rows were stored from the bottom
};

// The drawing side of playback, with the behaviour of the classic graphics
// interface: shapes are given in logical units, filled with the brush and
// outlined with the pen of the device context, clipped to its clip region.
// Between BeginPath and EndPath the shapes collect into the path instead.
// Everything lands on the raster through QPainter, except raster operations,
// which work on the raster's bytes because they combine real pixel values.
class Surface {
public:
    // Draws on `raster`, each call within the clip of the device context it
    // is given (itself within that context's target rectangle).
    explicit Surface(Raster &raster);
    ~Surface();
    Surface(const Surface &) = delete;
    Surface &operator=(const Surface &) = delete;

    void moveTo(DeviceContext &dc, QPointF p);
    void lineTo(DeviceContext &dc, QPointF p);
    void polyline(DeviceContext &dc, const QPolygonF &points);
    void polylineTo(DeviceContext &dc, const QPolygonF &points);
    void polyBezier(DeviceContext &dc, const QPolygonF &points);
    void polyBezierTo(DeviceContext &dc, const QPolygonF &points);
    void polygon(DeviceContext &dc, const QPolygonF &points);
    void polyPolygon(DeviceContext &dc, const std::vector<QPolygonF> &polygons);
    void polyPolyline(DeviceContext &dc, const std::vector<QPolygonF> &polylines);
    // `inclusive`: an outlined rectangle takes its right and bottom edges too,
    // as in the advanced graphics mode enhanced metafiles play in.
    void rectangle(DeviceContext &dc, const QRectF &box, bool inclusive = false);
    // `inclusive` as for rectangles: corners too small to round leave a rectangle.
    void roundRect(DeviceContext &dc, const QRectF &box, QSizeF corner, bool inclusive = false);
    void ellipse(DeviceContext &dc, const QRectF &box, bool inclusive = false);
    void arc(DeviceContext &dc, const QRectF &box, QPointF start, QPointF end, ArcKind kind);
    void angleArc(DeviceContext &dc, QPointF centre, double radius, double startDeg, double sweepDeg);
    // One pixel at a logical point, within the clip, charged to the budget.
    void setPixel(DeviceContext &dc, QPointF p, QColor colour);

    void beginPath();
    void endPath() { pathOpen_ = false; }
    // Between BeginPath and EndPath: shapes go into the path.
    bool pathOpen() const { return pathOpen_; }
    void abortPath();
    void closeFigure();
    void fillPath(DeviceContext &dc);
    void strokePath(DeviceContext &dc);
    void strokeAndFillPath(DeviceContext &dc);
    // The path becomes the outline of what the pen would stroke.
    void widenPath(DeviceContext &dc);
    void selectClipPath(DeviceContext &dc, int mode);

    // Regions in target pixels.
    void fillRegion(DeviceContext &dc, const QRegion &region, const Brush &brush);
    void frameRegion(DeviceContext &dc, const QRegion &region, const Brush &brush, QSizeF strokeLogical);
    void invertRegion(DeviceContext &dc, const QRegion &region);
    // EXTFLOODFILL: from a logical point over the picture drawn so far, with
    // the brush; `mode` is FLOODFILLBORDER or FLOODFILLSURFACE.
    void floodFill(DeviceContext &dc, QPointF from, QColor colour, int mode);

    // Text at `reference` (logical), with optional advances in logical units
    // and, for ETO_PDY, vertical ones.
    void text(DeviceContext &dc, QPointF reference, const QString &text, const std::vector<double> &dx,
              uint32_t options, std::optional<QRectF> rect, const std::vector<double> &dy = {});

    // A raster operation over the destination rectangle (logical units).
    void blit(DeviceContext &dc, const QRectF &dest, const BlitSource &source, uint32_t rop);
    // MASKBLT: where `mask`'s pixel is white (set) the foreground operation,
    // elsewhere the background one; source and mask are not stretched. The
    // mask's `underRtl` places them under a right-to-left layout.
    void maskBlit(DeviceContext &dc, const QRectF &dest, const BlitSource &source, const BlitSource &mask,
                  uint8_t foreRop3, uint8_t backRop3);
    // `source` over the destination at `constantAlpha` (0-255), times the
    // source's own alpha where its format has one. A blit between device contexts.
    void alphaBlend(DeviceContext &dc, const QRectF &dest, const QImage &source, QRectF sourceRect, int constantAlpha);
    // Gouraud-shaded rectangles or triangles given in target pixels.
    void gradientRect(DeviceContext &dc, const QRectF &rect, QColor a, QColor b, bool vertical);
    void gradientTriangle(DeviceContext &dc, const QPointF p[3], const QColor c[3]);

    // True once this playback has done all the drawing work it may: a file
    // cannot keep the program busy without end, and what was drawn stays.
    bool budgetSpent() const { return spent_; }

private:
    void draw(DeviceContext &dc, const QPainterPath &logical, bool fill, bool stroke);
    // Fills the path: a widened one by the winding rule, whatever the fill mode.
    // `sampleAtCorners`: pixel (x, y) is filled when the point (x, y) is inside,
    // as polygons and paths fill; box shapes keep their pixel boxes.
    // Pixels in `except` are left alone.
    void fillTarget(DeviceContext &dc, const QPainterPath &path, bool sampleAtCorners = false,
                    const QRegion &except = {});
    // Fills exactly `pixels` (device pixels) with the brush.
    void fillPixels(DeviceContext &dc, const QRegion &pixels);
    // `throughCentres`: the path already runs where an odd-width pen's centre goes.
    void strokeTarget(DeviceContext &dc, const QPainterPath &path, bool throughCentres = false);
    // `fill` filled as fillTarget does, then `outline` stroked as strokeTarget does.
    void fillAndStroke(DeviceContext &dc, const QPainterPath &fill, bool sampleAtCorners, const QPainterPath &outline,
                       bool throughCentres);
    // What a pen more than a pixel wide strokes: the outline on the target,
    // charged, with the pen for it and, when the background shows between
    // dashes, the pen for the gaps. False when nothing is to be drawn.
    struct WideOutline {
        QPainterPath path;
        QPen pen;
        std::optional<QPen> gaps;
    };
    bool wideOutline(DeviceContext &dc, const QPainterPath &original, bool throughCentres, QColor colour,
                     WideOutline &out);
    // Whether the pen is more than a pixel wide and its raster operation
    // reads the destination: its stroke is then found as pixels before any
    // is drawn, so that each takes the operation once.
    bool wideStrokeReadsDestination(const DeviceContext &dc) const;
    struct StrokeCover {
        MemoryBlock block;
        QImage mask;  // over `bounds`, on `block`: 0 not stroked, else what the pixel takes
        QRect bounds; // target pixels, within the clip's bounds
    };
    // False when nothing is to be drawn (the budget spent, no memory for the mask).
    bool coverStroke(DeviceContext &dc, const QPainterPath &original, bool throughCentres, StrokeCover &cover);
    static QRegion coverRegion(const StrokeCover &cover);
    // The pen's raster operation on each pixel of the cover, within the clip.
    void paintCover(DeviceContext &dc, const StrokeCover &cover);
    // One pixel wide outlines, pixel by pixel as the classic interface lights them.
    void strokeHairline(DeviceContext &dc, const QPainterPath &path, QColor colour, const std::vector<double> &dashes);
    int penPixels(const DeviceContext &dc) const;
    // The painter's pen for an outline `width` pixels wide: the caps, joins
    // and miter limit of the device context's pen.
    QPen outlinePen(const DeviceContext &dc, int width, QColor colour) const;
    // Wide outlines are filled as polygons, which take the pixels whose centres
    // are inside: an odd width moves by half a pixel to be centred on the pixels
    // of its points.
    static double centreOffset(int penWidth);
    std::vector<double> penDashes(const DeviceContext &dc, int width) const;
    // A shape inscribed in a box; `shape` builds it in the space that `toSpace` maps logical units into.
    using BoxShape = std::function<QPainterPath(const QRectF &box, const QTransform &toSpace)>;
    // `grow`: pixels added at the right and bottom of the box. `rectangular`:
    // the brush fills only the pixels the pen leaves inside, as GDI fills a
    // rectangle, which shows under raster operations that read the destination.
    void boxShape(DeviceContext &dc, const QRectF &box, const BoxShape &shape, bool fill, int grow = 0,
                  bool rectangular = false);
    // The device pixel box of a box shape drawn GDI's way (one-pixel pen or
    // none, upright, outside a path); false when the shape takes the general way.
    bool pixelBox(const DeviceContext &dc, const QRectF &box, QRect *pixels) const;
    // A closed run of outline pixels, each next to the one before: the pixels
    // between them on each row are filled, then the run is stroked.
    void pixelFigure(DeviceContext &dc, const std::vector<QPoint> &loop);
    // The ETO_OPAQUE box in the background colour; false once the budget is spent.
    bool opaqueBox(DeviceContext &dc, const QRectF &rect);
    // A blit under a rotating mapping, MASKBLT's (with `mask`) too: the
    // bitmaps turned through the painter, then each pixel through the
    // operation its mask pixel chooses (the foreground one without a mask);
    // `underRtl` as for blitPixels.
    void turnedBlit(DeviceContext &dc, const QRectF &dest, const BlitSource *source, const BlitSource *mask,
                    uint8_t foreRop3, uint8_t backRop3, BlitSource::UnderRtl underRtl);
    // A blit pixel by pixel through the raster operation; `underRtl` is the
    // record's, with or without a source.
    void blitPixels(DeviceContext &dc, const QRectF &dest, const BlitSource *source, uint8_t rop3,
                    BlitSource::UnderRtl underRtl);
    class BlitBrush;
    // Pixels `left` to `right` of row `y` of such a blit; `srow` is the source
    // row and `cols` the source column of each pixel (none without a source).
    void blitRun(int y, int left, int right, const uint8_t *srow, const int *cols, uint8_t rop3,
                 const BlitBrush &brush);
    // A hatched brush given the gaps' colour paints them too (transparent: left out of the tile).
    QBrush makeBrush(const DeviceContext &dc, const Brush &brush, std::optional<QColor> hatchGaps = {}) const;
    // The current brush in `colour` as a fill draws it, the gaps of an opaque hatch included.
    QBrush fillBrush(const DeviceContext &dc, QColor colour) const;

    // Takes `pixels` of drawing work from the budget; false, and nothing is
    // to be drawn, once that would overdraw it.
    bool charge(double pixels);
    bool affordable(double pixels) const { return !spent_ && work_ + pixels <= budget_; }
    // Raw access to the pixels drawn on, for raster operations: no clip, no
    // budget, no mapping (unlike the SetPixel record's setPixel).
    using Pixel = std::array<uint8_t, 3>;
    Pixel readPixel(int x, int y) const;
    void writePixel(int x, int y, Pixel c);

    Raster &raster_;
    double budget_;
    double work_ = 0;
    bool spent_ = false;
    MemoryBlock wideBlock_; // the 32-bit copy's pixels, counted like the raster's
    QImage image_;          // the raster itself, or its 32-bit copy
    bool wide_ = false;
    QPainter painter_;
    QPainterPath path_; // target pixels
    bool pathOpen_ = false;
    bool pathEnded_ = false;
    double widened_ = 0;        // path points widened so far
    bool widenRefused_ = false; // the path is too large to widen
};

} // namespace imaging::metafile
