#include "window_caption.h"

#include <QFontMetrics>
#include <QWidget>

int captionRoomWidth(const QWidget &window)
{
    QFont bold = window.font();
    bold.setBold(true);
    // Title bars put an icon and up to three buttons beside the caption.
    return QFontMetrics(bold).horizontalAdvance(window.windowTitle()) + 4 * 24 + 32;
}
