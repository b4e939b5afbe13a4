#pragma once

#include <QtGlobal>

// The system's colour value: high byte 0 = red, green and blue in the low three bytes (red lowest); high byte 0xFF
// = a system colour whose index is the lowest byte. Stored in files as a signed decimal (clWindow is -16777211).
using TColor = quint32;

constexpr TColor clWindow = 0xFF000005; // the window background colour, the default event colour
constexpr TColor clRed = 0x000000FF;
constexpr TColor clYellow = 0x0000FFFF;

constexpr bool isSystemColor(TColor c) {
    return (c & 0xFF000000u) == 0xFF000000u;
}
constexpr qint32 colorToInt(TColor c) {
    return static_cast<qint32>(c);
}
constexpr TColor colorFromInt(qint32 v) {
    return static_cast<TColor>(v);
}
