#include "desktop_colors.h"

imaging::Rgb DesktopSystemColors::systemColor(int index) const
{
    auto role = [&](QPalette::ColorRole r, QPalette::ColorGroup g = QPalette::Active) {
        const QColor c = palette_.color(g, r);
        return imaging::Rgb{static_cast<uint8_t>(c.red()), static_cast<uint8_t>(c.green()),
                            static_cast<uint8_t>(c.blue())};
    };
    switch (index) {
    case 0: return role(QPalette::Mid);                           // scroll bar
    case 2: return role(QPalette::Highlight);                     // active caption
    case 3: return role(QPalette::Highlight, QPalette::Inactive); // inactive caption
    case 4: return role(QPalette::Window);                        // menu
    case 5: return role(QPalette::Base);                          // window
    case 6: return role(QPalette::Shadow);                        // window frame
    case 7: return role(QPalette::WindowText);                    // menu text
    case 8: return role(QPalette::Text);                          // window text
    case 9: return role(QPalette::HighlightedText);               // caption text
    case 10:
    case 11:
    case 30: return role(QPalette::Window); // borders, menu bar
    case 12: return role(QPalette::Dark);   // workspace
    case 13:
    case 29: return role(QPalette::Highlight); // highlight, menu highlight
    case 14: return role(QPalette::HighlightedText);
    case 15: return role(QPalette::Button);
    case 16: return role(QPalette::Dark);                     // button shadow
    case 17: return role(QPalette::Text, QPalette::Disabled); // grey text
    case 18: return role(QPalette::ButtonText);
    case 19: return role(QPalette::HighlightedText, QPalette::Inactive);
    case 20: return role(QPalette::Light);    // button highlight
    case 21: return role(QPalette::Shadow);   // 3D dark shadow
    case 22: return role(QPalette::Midlight); // 3D light
    case 23: return role(QPalette::ToolTipText);
    case 24: return role(QPalette::ToolTipBase);
    case 26: return role(QPalette::Link);                              // hot light
    default: return imaging::defaultSystemColors().systemColor(index); // desktop, caption gradients
    }
}
