#include "dc_state.h"

#include <algorithm>
#include <cmath>

namespace imaging::metafile {

namespace {
constexpr double TwipsPerInch = 1440;
} // namespace

DeviceContext::DeviceContext(const QTransform &deviceToTarget, QPointF pixelsPerMm, const QRect &target, QRect picture)
    : deviceToTarget_(deviceToTarget), pixelsPerMm_(pixelsPerMm), target_(target)
{
    if (picture.isEmpty())
        picture = target;
    mirror_ = QTransform(-1, 0, 0, 1, 2.0 * picture.left() + picture.width() - 1, 0);
}

void DeviceContext::save()
{
    // A file that saves without end keeps only the newest states it can use;
    // dropping the oldest costs the same at any depth.
    if (saved_.size() >= MaxSavedStates) {
        saved_.pop_front();
        ++dropped_;
    }
    saved_.push_back(state_);
}

void DeviceContext::restore(int which)
{
    // Negative: that many states back. Positive: the state of that save, counted
    // from the first; one that was dropped brings back the oldest kept.
    size_t index;
    if (which < 0) {
        const size_t back = static_cast<size_t>(-static_cast<int64_t>(which));
        if (back > saved_.size())
            return;
        index = saved_.size() - back;
    } else {
        const size_t number = static_cast<size_t>(which);
        if (number == 0 || number > dropped_ + saved_.size())
            return;
        index = number > dropped_ ? number - 1 - dropped_ : 0;
    }
    state_ = saved_[index];
    saved_.resize(index);
}

void DeviceContext::setMapMode(int mode)
{
    if (mode < MM_TEXT || mode > MM_ANISOTROPIC)
        return;
    const int old = state_.mapMode;
    state_.mapMode = mode;
    // Metric modes fix the extents (their y axis points up); the scalable
    // modes start from whatever the previous mode had.
    double mmPerUnit = 0;
    switch (mode) {
    case MM_TEXT:
        state_.windowExt = {1, 1};
        state_.viewportExt = {1, 1};
        return;
    case MM_LOMETRIC: mmPerUnit = 0.1; break;
    case MM_HIMETRIC: mmPerUnit = 0.01; break;
    case MM_LOENGLISH: mmPerUnit = 0.254; break;
    case MM_HIENGLISH: mmPerUnit = 0.0254; break;
    case MM_TWIPS: mmPerUnit = MillimetresPerInch / TwipsPerInch; break;
    case MM_ISOTROPIC:
        if (old == MM_TEXT) { // the isotropic defaults: a unit per 0.1 mm
            state_.windowExt = {1, 1};
            state_.viewportExt = {0.1 * pixelsPerMm_.x(), -0.1 * pixelsPerMm_.y()};
        }
        return;
    default: return;
    }
    state_.windowExt = {1, 1};
    state_.viewportExt = {mmPerUnit * pixelsPerMm_.x(), -mmPerUnit * pixelsPerMm_.y()};
}

void DeviceContext::setWindowExt(QSizeF s)
{
    if (extentsSettable() && s.width() != 0 && s.height() != 0)
        state_.windowExt = s;
}

void DeviceContext::setViewportExt(QSizeF s)
{
    if (extentsSettable() && s.width() != 0 && s.height() != 0)
        state_.viewportExt = s;
}

void DeviceContext::scaleWindowExt(double xNum, double xDenom, double yNum, double yDenom)
{
    if (xDenom != 0 && yDenom != 0)
        setWindowExt({state_.windowExt.width() * xNum / xDenom, state_.windowExt.height() * yNum / yDenom});
}

void DeviceContext::scaleViewportExt(double xNum, double xDenom, double yNum, double yDenom)
{
    if (xDenom != 0 && yDenom != 0)
        setViewportExt({state_.viewportExt.width() * xNum / xDenom, state_.viewportExt.height() * yNum / yDenom});
}

QTransform DeviceContext::pageToDevice() const
{
    double sx = state_.viewportExt.width() / state_.windowExt.width();
    double sy = state_.viewportExt.height() / state_.windowExt.height();
    if (state_.mapMode == MM_ISOTROPIC) {
        // Both axes take the smaller scale, keeping their own directions.
        const double s = std::min(std::fabs(sx), std::fabs(sy));
        sx = std::copysign(s, sx);
        sy = std::copysign(s, sy);
    }
    if (!std::isfinite(sx) || !std::isfinite(sy))
        sx = sy = 1;
    return QTransform(sx, 0, 0, sy, state_.viewportOrg.x() - state_.windowOrg.x() * sx,
                      state_.viewportOrg.y() - state_.windowOrg.y() * sy);
}

double DeviceContext::logicalScale() const
{
    const QTransform t = logicalToTarget();
    const double det = std::fabs(t.m11() * t.m22() - t.m12() * t.m21());
    const double s = std::sqrt(det);
    return std::isfinite(s) ? s : 0;
}

void ExclusionList::add(const QRect &r)
{
    newest_ = std::make_shared<const Link>(Link{r, newest_});
    ++size_;
}

void ExclusionList::clear()
{
    // Link by link: a long list let go at once would unwind one call a link.
    std::shared_ptr<const Link> link = std::move(newest_);
    size_ = 0;
    while (link && link.use_count() == 1) {
        std::shared_ptr<const Link> before = link->before;
        link = std::move(before);
    }
}

std::vector<QRect> ExclusionList::rects() const
{
    std::vector<QRect> all;
    all.reserve(size_);
    for (const Link *link = newest_.get(); link; link = link->before.get())
        all.push_back(link->rect);
    return all;
}

QRegion DeviceContext::effectiveClip() const
{
    const QRegion clip = state_.clip ? *state_.clip & target_ : QRegion(target_);
    if (state_.excluded.empty())
        return clip;
    const std::vector<QRect> rects = state_.excluded.rects();
    return clip - regionOfRects(rects.data(), rects.size());
}

void DeviceContext::settleClip()
{
    if (state_.excluded.empty())
        return;
    state_.clip = effectiveClip();
    state_.excluded.clear();
}

void DeviceContext::intersectClip(const QRegion &r)
{
    state_.clip = effectiveClip() & r;
    state_.excluded.clear();
}

void DeviceContext::excludeClip(const QRegion &r)
{
    state_.clip = effectiveClip() - r;
    state_.excluded.clear();
}

void DeviceContext::excludeClipLater(const QRegion &r)
{
    for (const QRect &rect : r)
        state_.excluded.add(rect);
}

void DeviceContext::combineClip(const QRegion &r, int mode)
{
    switch (mode) {
    case RGN_AND: intersectClip(r); break;
    case RGN_OR: state_.clip = effectiveClip() | r; break;
    case RGN_XOR: state_.clip = effectiveClip() ^ r; break;
    case RGN_DIFF: excludeClip(r); break;
    case RGN_COPY: state_.clip = r & target_; break;
    default: return;
    }
    state_.excluded.clear();
}

QRegion regionOfRects(const QRect *rects, size_t count)
{
    if (count == 0)
        return {};
    if (count == 1)
        return QRegion(rects[0]);
    const size_t half = count / 2;
    return regionOfRects(rects, half) | regionOfRects(rects + half, count - half);
}

bool selectIntoState(const GdiObject &object, DcState &state)
{
    if (const auto *pen = std::get_if<Pen>(&object))
        state.pen = *pen;
    else if (const auto *brush = std::get_if<Brush>(&object))
        state.brush = *brush;
    else if (const auto *font = std::get_if<Font>(&object))
        state.font = *font;
    else
        return false;
    return true;
}

} // namespace imaging::metafile
