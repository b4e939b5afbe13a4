#include "display/uDisplayColor.h"

#include <QGuiApplication>
#include <QPalette>

namespace displaycolor {
namespace {

// Classic desktop colours by system colour index, used when no palette role corresponds or no GUI exists.
constexpr QRgb kClassic[] = {
    0xC8C8C8, 0x000000, 0x99B4D1, 0xBFCDDB, 0xF0F0F0, 0xFFFFFF, 0x646464, 0x000000, 0x000000, 0x000000, 0xB4B4B4,
    0xF4F7FC, 0xABABAB, 0x0078D7, 0xFFFFFF, 0xF0F0F0, 0xA0A0A0, 0x6D6D6D, 0x000000, 0x000000, 0xFFFFFF, 0x696969,
    0xE3E3E3, 0x000000, 0xFFFFE1, 0x000000, 0x0066CC, 0xB9D1EA, 0xD7E4F2, 0x3399FF, 0xF0F0F0,
};

bool paletteRole(int index, QPalette::ColorRole* role) {
    switch (index) {
    case 4:  // menu
    case 15: // button face
    case 30: // menu bar
        *role = QPalette::Button;
        return true;
    case 5: // window background
        *role = QPalette::Base;
        return true;
    case 7: // menu text
    case 8: // window text
        *role = QPalette::Text;
        return true;
    case 13: // highlight
        *role = QPalette::Highlight;
        return true;
    case 14: // highlighted text
        *role = QPalette::HighlightedText;
        return true;
    case 18: // button text
        *role = QPalette::ButtonText;
        return true;
    case 23: // tooltip text
        *role = QPalette::ToolTipText;
        return true;
    case 24: // tooltip background
        *role = QPalette::ToolTipBase;
        return true;
    default:
        return false;
    }
}

} // namespace

QRgb toRgb(TColor color) {
    if (isSystemColor(color)) {
        const int index = static_cast<int>(color & 0xFFu);
        QPalette::ColorRole role;
        if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) && paletteRole(index, &role)) {
            return QGuiApplication::palette().color(QPalette::Active, role).rgb() & 0xFFFFFFu;
        }
        return index < static_cast<int>(sizeof(kClassic) / sizeof(kClassic[0])) ? kClassic[index] : 0;
    }
    // Stored as 0x00BBGGRR.
    return qRgb(static_cast<int>(color & 0xFF), static_cast<int>((color >> 8) & 0xFF),
                static_cast<int>((color >> 16) & 0xFF)) &
           0xFFFFFFu;
}

QColor background(TColor color) {
    return QColor(toRgb(color));
}

QColor inverted(TColor color) {
    return QColor((toRgb(color) ^ 0xFFFFFFu) & 0xFFFFFFu);
}

} // namespace displaycolor
