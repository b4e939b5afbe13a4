/*
 * Builds the attribute names and the "left:top" text of the per-window docking settings, and
 * decides where a restored window frame goes. parsePosition hands each half of the text to
 * settingsxml::toInt. fitOnScreens first checks whether the frame is reachable on any screen. Only
 * when it is reachable on none does it pick the screen the frame overlaps most and clamp the frame
 * into it.
 */
#include "app/uDockingSettings.h"

#include <algorithm>

#include "settings/uSettingsXml.h"

namespace dockingsettings {

QByteArray windowKey(int k) {
    return "Window" + QByteArray::number(k);
}

QByteArray splitKey(int k) {
    return "WindowSplit" + QByteArray::number(k);
}

QString formatPosition(QPoint p) {
    return QStringLiteral("%1:%2").arg(p.x()).arg(p.y());
}

// Splits at the first colon only: "10:-5" gives (10, -5), while "10:20:30" hands "20:30" to toInt
// as the top value.
QPoint parsePosition(const QString& text, const char* attribute) {
    const int colon = text.indexOf(QLatin1Char(':'));
    if (colon < 0) {
        throw settingsxml::ESettingsError(
            QStringLiteral("'%1' is not a valid position value (attribute %2)").arg(text, QLatin1String(attribute)));
    }
    return {settingsxml::toInt(text.left(colon), attribute), settingsxml::toInt(text.mid(colon + 1), attribute)};
}

namespace {

// The strip is the top min(height, 24) pixels of the frame. Its visible part must keep the strip's
// full height and be at least min(width, 80) wide. Example: a 300x200 frame at (-250, 0) on screen
// (0, 0, 1920, 1080) shows a strip only 50 pixels wide, so it is not reachable.
bool reachable(const QRect& frame, const QRect& screen) {
    const QRect strip(frame.left(), frame.top(), frame.width(), std::min(frame.height(), TitleStrip));
    const QRect seen = strip.intersected(screen);
    return !seen.isEmpty() && seen.height() == strip.height() &&
           seen.width() >= std::min(frame.width(), MinVisibleWidth);
}

// A screen the frame does not touch scores 0, so it can never beat the starting choice.
int overlapArea(const QRect& a, const QRect& b) {
    const QRect i = a.intersected(b);
    return i.isEmpty() ? 0 : i.width() * i.height();
}

} // namespace

QRect fitOnScreens(const QRect& frame, const QVector<QRect>& screens) {
    if (screens.isEmpty() ||
        std::any_of(screens.begin(), screens.end(), [&](const QRect& s) { return reachable(frame, s); })) {
        return frame;
    }
    // The comparison below is strictly greater, so ties keep the earlier screen, and a frame
    // overlapping nothing goes to the first screen.
    const QRect* target = &screens.first();
    int best = 0;
    for (const QRect& s : screens) {
        const int area = overlapArea(frame, s);
        if (area > best) {
            best = area;
            target = &s;
        }
    }
    const int width = std::min(frame.width(), target->width());
    const int height = std::min(frame.height(), target->height());
    // width is at most the target's width, so the upper bound is never below the lower one. In the
    // example above, left = clamp(-250, 0, 1620) = 0.
    const int left = std::clamp(frame.left(), target->left(), target->left() + target->width() - width);
    const int top = std::clamp(frame.top(), target->top(), target->top() + target->height() - height);
    return {left, top, width, height};
}

} // namespace dockingsettings
