#pragma once

class QWidget;

// The width a window needs for a window manager to show its caption whole
// beside the title bar's icon and buttons.
int captionRoomWidth(const QWidget &window);
