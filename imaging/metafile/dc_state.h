#pragma once

#include "object_table.h"
#include "raster_ops.h"

#include <QPointF>
#include <QRect>
#include <QRegion>
#include <QSizeF>
#include <QTransform>

#include <cmath>
#include <memory>
#include <utility>
#include <deque>
#include <optional>
#include <vector>

namespace imaging::metafile {

constexpr double MillimetresPerInch = 25.4;

enum MapMode {
    MM_TEXT = 1,
    MM_LOMETRIC,
    MM_HIMETRIC,
    MM_LOENGLISH,
    MM_HIENGLISH,
    MM_TWIPS,
    MM_ISOTROPIC,
    MM_ANISOTROPIC
};
enum BkMode { TRANSPARENT = 1, OPAQUE = 2 };
enum StretchBltMode { BLACKONWHITE = 1, WHITEONBLACK, COLORONCOLOR, HALFTONE };
enum LayoutBits : uint32_t { LAYOUT_RTL = 1, LAYOUT_BITMAPORIENTATIONPRESERVED = 8 };
enum PolyFillMode { ALTERNATE = 1, WINDING = 2 };
enum ArcDirection { AD_COUNTERCLOCKWISE = 1, AD_CLOCKWISE = 2 };
enum TextAlignBits : uint32_t {
    TA_UPDATECP = 1,
    TA_RIGHT = 2,
    TA_CENTER = 6,
    TA_HORIZONTAL_MASK = 6,
    TA_BOTTOM = 8,
    TA_BASELINE = 24,
    TA_VERTICAL_MASK = 24,
};

// Rectangles still to be cut from the clip, newest first. The states saved
// along the way share the links they have in common: a save copies no
// rectangle and an exclusion adds one link, where a run of exclusions and
// saves cost every state a copy of all the rectangles before it.
class ExclusionList {
public:
    ExclusionList() = default;
    ExclusionList(const ExclusionList &) = default;
    ExclusionList(ExclusionList &&other) noexcept
        : newest_(std::move(other.newest_)), size_(std::exchange(other.size_, 0))
    {
    }
    ExclusionList &operator=(const ExclusionList &other)
    {
        ExclusionList copy(other);
        swap(copy);
        return *this;
    }
    ExclusionList &operator=(ExclusionList &&other) noexcept
    {
        ExclusionList moved(std::move(other));
        swap(moved);
        return *this;
    }
    ~ExclusionList() { clear(); }

    bool empty() const { return !newest_; }
    void add(const QRect &r);
    void clear();
    std::vector<QRect> rects() const;

private:
    struct Link {
        QRect rect;
        std::shared_ptr<const Link> before;
    };
    void swap(ExclusionList &other) noexcept
    {
        std::swap(newest_, other.newest_);
        std::swap(size_, other.size_);
    }
    std::shared_ptr<const Link> newest_;
    size_t size_ = 0;
};

// Everything SaveDC keeps and RestoreDC brings back.
struct DcState {
    int mapMode = MM_TEXT;
    QPointF windowOrg{0, 0}, viewportOrg{0, 0};
    QSizeF windowExt{1, 1}, viewportExt{1, 1};
    QTransform world;

    Pen pen;
    Brush brush;
    Font font;
    int bkMode = OPAQUE;
    QColor bkColor = Qt::white;
    QColor textColor = Qt::black;
    uint32_t textAlign = 0;
    // Extra space for text, logical units: after every character, and
    // justification's total spread over the break characters of text
    // drawn without advances.
    int charExtra = 0;
    int breakExtra = 0, breakCount = 0;
    int polyFillMode = ALTERNATE;
    int rop2 = R2_COPYPEN;
    int arcDirection = AD_COUNTERCLOCKWISE;
    uint32_t layout = 0; // LAYOUT_RTL mirrors the device's x axis
    double miterLimit = 10;
    int stretchBltMode = BLACKONWHITE; // how a shrinking blit merges source pixels
    QPointF position;                  // current position, logical units
    std::optional<QRegion> clip;       // target pixels; none means the whole target
    // Rectangles still to be cut from the clip: a run of exclusions (saves
    // between them too) is cut in one go, as cutting each from a clip of many
    // bands costs its whole size.
    ExclusionList excluded;
    QPointF brushOrigin;
};

// The device context of a playback: the state, its saved copies, and the
// mapping from logical units to the pixels of the target rectangle.
class DeviceContext {
public:
    static constexpr size_t MaxSavedStates = 4096;

    // `deviceToTarget` places the metafile's device space on the raster;
    // `pixelsPerMm` of the reference device gives the metric map modes their scale.
    // A right-to-left layout mirrors the device about the middle of `picture`,
    // the whole rectangle the picture is drawn into (by default the target).
    DeviceContext(const QTransform &deviceToTarget, QPointF pixelsPerMm, const QRect &target, QRect picture = {});

    DcState &state() { return state_; }
    const DcState &state() const { return state_; }
    const QRect &target() const { return target_; }

    void save();
    // Negative: that many states back; positive: the state of that save number.
    void restore(int which);

    void setMapMode(int mode);
    void setWindowOrg(QPointF p) { state_.windowOrg = p; }
    void setViewportOrg(QPointF p) { state_.viewportOrg = p; }
    void setWindowExt(QSizeF s);
    void setViewportExt(QSizeF s);
    void scaleWindowExt(double xNum, double xDenom, double yNum, double yDenom);
    void scaleViewportExt(double xNum, double xDenom, double yNum, double yDenom);

    // Page units to device units under the current map mode.
    QTransform pageToDevice() const;
    // Logical units all the way to target pixels.
    QTransform logicalToTarget() const { return state_.world * pageToDevice() * deviceToTarget(); }
    // Page (post-world) to target, for records given in device-independent page space.
    QTransform pageToTarget() const { return pageToDevice() * deviceToTarget(); }
    // Device units to target pixels, mirrored under a right-to-left layout.
    QTransform deviceToTarget() const { return mirrored() ? deviceToTarget_ * mirror_ : deviceToTarget_; }
    bool mirrored() const { return (state_.layout & LAYOUT_RTL) != 0; }
    // The layout's mirror in target pixels: x to (width - 1) - x across the
    // picture, as the classic interface mirrors a device of that width.
    const QTransform &mirror() const { return mirror_; }
    // How many target pixels one logical unit spans, on average over both axes.
    double logicalScale() const;

    // The clip in force: the saved clip within the target rectangle.
    QRegion effectiveClip() const;
    void intersectClip(const QRegion &r);
    void excludeClip(const QRegion &r);
    // The same, put off until the clip is next needed or settled.
    void excludeClipLater(const QRegion &r);
    // Cuts the exclusions put off; each record that is no exclusion calls it first.
    void settleClip();
    void combineClip(const QRegion &r, int mode);
    void resetClip()
    {
        state_.clip.reset();
        state_.excluded.clear();
    }

private:
    bool extentsSettable() const { return state_.mapMode == MM_ISOTROPIC || state_.mapMode == MM_ANISOTROPIC; }

    DcState state_;
    // The newest saved states; the oldest go first when a file saves without end.
    std::deque<DcState> saved_;
    size_t dropped_ = 0; // states saved before the oldest one kept
    QTransform deviceToTarget_;
    QTransform mirror_;
    QPointF pixelsPerMm_;
    QRect target_;
};

// Whether a mapping turns or slants: shapes then leave the pixel-exact ways
// for the painter's.
inline bool rotatedOrSheared(const QTransform &t) { return std::fabs(t.m12()) > 1e-12 || std::fabs(t.m21()) > 1e-12; }

enum RegionMode { RGN_AND = 1, RGN_OR = 2, RGN_XOR = 3, RGN_DIFF = 4, RGN_COPY = 5 };

// Makes a pen, brush or font the state's current one; false for other objects.
bool selectIntoState(const GdiObject &object, DcState &state);

// The union of rectangles given in any order, overlapping or not, as a
// proper region: halves are joined pairwise, so a long list costs n log n.
QRegion regionOfRects(const QRect *rects, size_t count);

} // namespace imaging::metafile
