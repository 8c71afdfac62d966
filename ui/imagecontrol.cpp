/*
 * Provides the image widget. It keeps a loaded picture in a PictureHolder and, separately, a
 * raster that compositions write into; only the raster is painted. Screen readers see the widget
 * as a graphic.
 */
#include "imagecontrol.h"

#include "formats.h"

#include <QAccessibleWidget>
#include <QPainter>

namespace {

// Screen readers announce an image control as a picture, not as a bare panel.
QAccessibleInterface *imageAccessible(const QString &className, QObject *object)
{
    if (className == QLatin1String("TImage") && object && object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget *>(object), QAccessible::Graphic);
    return nullptr;
}

} // namespace

TImage::TImage(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    // The static is initialised once, so the factory is installed by the first control only.
    static const bool registered = (QAccessible::installFactory(imageAccessible), true);
    (void)registered;
}

void TImage::loadPicture(const QString &path) { assignPicture(imaging::loadPictureFile(path.toStdString())); }

void TImage::assignPicture(std::unique_ptr<imaging::Picture> picture)
{
    holder_.assign(std::move(picture));
    // AutoSize resizes only to a positive size, so an empty picture leaves the control's size as
    // it was.
    if (AutoSize && holder_.width() > 0 && holder_.height() > 0)
        resize(holder_.width(), holder_.height());
}

imaging::Raster &TImage::bitmap()
{
    // Asking for the bitmap is what marks the control as showing one; paintEvent draws nothing
    // until then.
    hasBitmap_ = true;
    return bitmap_;
}

void TImage::bitmapChanged()
{
    // Clearing the wrapper makes the next paint rebuild it from the raster's current size and
    // rows.
    shown_ = QImage();
    update();
}

void TImage::paintEvent(QPaintEvent *)
{
    if (!hasBitmap_ || bitmap_.isEmpty() || !isVisible())
        return; // nothing held: the parent's background shows
    if (shown_.isNull())
        shown_ = QImage(bitmap_.row(0), bitmap_.width(), bitmap_.height(), static_cast<qsizetype>(bitmap_.stride()),
                        QImage::Format_RGB888);
    QPainter painter(this);
    // No smoothing: stretched pixels stay nearest-neighbour blocks.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    if (Stretch)
        painter.drawImage(rect(), shown_);
    else
        painter.drawImage(QPoint(0, 0), shown_);
}
