#pragma once

#include <QColor>
#include <QRgb>

#include "platform/Color.h"

// Event colours as the grids paint them. System colours (high byte 0xFF) resolve to the application palette
// where one exists and to the classic desktop defaults otherwise.
namespace displaycolor {

// The RGB value of a colour, system colours converted first.
QRgb toRgb(TColor color);
// The row background of an event.
QColor background(TColor color);
// The text on that background: its RGB value with every bit inverted.
QColor inverted(TColor color);

} // namespace displaycolor
