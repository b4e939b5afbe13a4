#pragma once

#include <QPoint>
#include <QRect>
#include <QString>
#include <QVector>

// The DockingSetting section of param.xml: the docking layer's own layout text as the element's text, and per card
// window k the attributes Window{k} ("left:top" of the window on the screen) and WindowSplit{k} (height of its
// protocol grid part). This file holds what does not need widgets: names, value formats and the placement rule
// that keeps a restored window reachable.
namespace dockingsettings {

constexpr const char* SectionName = "DockingSetting";

// "Window" + k and "WindowSplit" + k, k in decimal without leading zeros.
QByteArray windowKey(int k);
QByteArray splitKey(int k);

// "left:top". Parsing splits at the first ':' and takes two decimal integers; anything else raises
// settingsxml::ESettingsError naming the attribute.
QString formatPosition(QPoint p);
QPoint parsePosition(const QString& text, const char* attribute);

// A window is reachable when the strip along its top (the title bar the operator drags it by, TitleStrip pixels
// high) shows at least MinVisibleWidth pixels, or its whole width if narrower, on one screen.
constexpr int TitleStrip = 24;
constexpr int MinVisibleWidth = 80;

// Where a window with frame rectangle frame goes on screens (their available areas): unchanged when reachable;
// otherwise moved, and shrunk to fit when larger, onto the screen it overlaps most (the first screen when it
// overlaps none), as near to where it was as that screen allows. Without screens the frame is unchanged.
QRect fitOnScreens(const QRect& frame, const QVector<QRect>& screens);

} // namespace dockingsettings
