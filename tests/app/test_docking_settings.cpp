/*
 * Checks the docking settings helpers: the key names of window and splitter entries, the "x:y"
 * position text in both directions, and how a saved window frame is brought back onto the screens
 * that exist. Text that is not exactly two integers must throw a settings error that names the
 * entry being read.
 */
#include <gtest/gtest.h>

#include "app/uDockingSettings.h"
#include "settings/uSettingsXml.h"

using namespace dockingsettings;

TEST(DockingSettings, KeysAndPositions) {
    EXPECT_EQ(windowKey(0), QByteArray("Window0"));
    EXPECT_EQ(splitKey(11), QByteArray("WindowSplit11"));
    EXPECT_EQ(formatPosition(QPoint(-8, 1200)), QStringLiteral("-8:1200"));
    const struct {
        const char* text;
        QPoint expected;
    } good[] = {{"10:20", {10, 20}}, {"-1600:-5", {-1600, -5}}, {"0:0", {0, 0}}};
    for (const auto& c : good) {
        // The key given here only goes into an error message, so any name serves when the text is
        // valid.
        EXPECT_EQ(parsePosition(QString::fromLatin1(c.text), "Window1"), c.expected) << c.text;
    }
    // Covers empty text, a missing half, letters, a third field and a decimal; reaching
    // ADD_FAILURE means parsePosition returned instead of throwing.
    for (const char* bad : {"", "10", "10:", ":5", "a:b", "10:20:30", "1.5:2"}) {
        try {
            parsePosition(QString::fromLatin1(bad), "Window7");
            ADD_FAILURE() << bad;
        } catch (const settingsxml::ESettingsError& e) {
            // The error must name the key, so the broken entry can be found in the file.
            EXPECT_TRUE(e.text().contains(QStringLiteral("Window7"))) << bad;
        }
    }
}

TEST(DockingSettings, AWindowOffTheScreensComesBackNearWhereItWas) {
    const QVector<QRect> one = {QRect(0, 0, 1024, 768)};
    const QVector<QRect> two = {QRect(0, 0, 1024, 768), QRect(1024, 0, 1280, 1024)};
    // Worked cases with one 1024x768 screen: a 400-wide frame at x 1500 or 1000 moves to x
    // 1024-400 = 624 with y and size kept; a title bar at y -10 moves to 0; a frame larger than
    // the screen becomes the screen rectangle. With no screens the frame is returned as it was.
    const struct {
        const char* what;
        QRect frame;
        QVector<QRect> screens;
        QRect expected;
    } cases[] = {
        {"inside stays", {100, 100, 400, 300}, one, {100, 100, 400, 300}},
        {"mostly off to the right but its title reachable stays", {900, 100, 400, 300}, one, {900, 100, 400, 300}},
        {"title bar above the screen", {100, -10, 400, 300}, one, {100, 0, 400, 300}},
        {"on a second screen that is gone", {1500, 200, 400, 300}, one, {624, 200, 400, 300}},
        {"on the second screen stays", {1500, 200, 400, 300}, two, {1500, 200, 400, 300}},
        {"far away goes to the first screen", {-5000, -5000, 400, 300}, one, {0, 0, 400, 300}},
        {"larger than the screen shrinks", {-50, -100, 2000, 1000}, one, {0, 0, 1024, 768}},
        {"title bar on the screen, the rest below it stays", {-50, 700, 2000, 1000}, one, {-50, 700, 2000, 1000}},
        {"only a sliver showing", {1000, 300, 400, 300}, one, {624, 300, 400, 300}},
        {"a narrow window fully shown stays", {1000, 300, 20, 300}, one, {1000, 300, 20, 300}},
        {"no screens: unchanged", {-5000, 0, 10, 10}, {}, {-5000, 0, 10, 10}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fitOnScreens(c.frame, c.screens), c.expected) << c.what;
    }
}
