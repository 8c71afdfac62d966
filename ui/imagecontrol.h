#pragma once

#include "picture_holder.h"
#include "raster.h"

#include <QWidget>

#include <memory>

// The image control: holds either a picture (the loaded one) or a bitmap
// (a composition). With Stretch it shows its bitmap scaled to its whole
// area, nearest-neighbour; with AutoSize it takes the size of its picture.
class TImage : public QWidget {
    Q_OBJECT
public:
    explicit TImage(QWidget *parent = nullptr);

    bool AutoSize = false;
    bool Stretch = false;

    // The held picture and the holder's size rule.
    imaging::PictureHolder &picture() { return holder_; }
    void loadPicture(const QString &path);
    // Holds `picture` (read elsewhere) as loadPicture would.
    void assignPicture(std::unique_ptr<imaging::Picture> picture);

    // The bitmap a composition goes into; created empty on first use.
    imaging::Raster &bitmap();
    bool hasBitmap() const { return hasBitmap_; }
    // Marks the bitmap as changed so that the next paint shows it.
    void bitmapChanged();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    imaging::PictureHolder holder_;
    imaging::Raster bitmap_;
    bool hasBitmap_ = false;
    QImage shown_; // the bitmap as painted, made once per change
};
