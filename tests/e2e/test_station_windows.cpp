// What the operator sees: events in the windows that take their readers, in their colours; a window renamed in the
// settings dialog; and after an exit with the password and a new start, the windows where they were, with the
// stored events replayed into them.

#include <QFile>
#include <QTextCodec>
#include <sstream>

#include "StationFixture.h"
#include "support/EventLoopWait.h"

namespace e2e {
namespace {

struct Shown {
    QString title;
    int yellowRows;
    int redRows;
};

} // namespace

class StationWindows : public StationProcess {
protected:
    // Waits until each window shows its rows; seen tells what the screenshots showed last.
    bool windowsShow(Child& child, const std::vector<Shown>& expected, std::string* seen) {
        return waitUntil(
            [&] {
                std::ostringstream out;
                bool all = true;
                for (const Shown& s : expected) {
                    const QStringList ids = windows(child, s.title);
                    const QImage shot = ids.size() == 1 ? screenshot(ids.first()) : QImage();
                    const int yellow = shot.isNull() ? -1 : colourBands(shot, Yellow);
                    const int red = shot.isNull() ? -1 : colourBands(shot, Red);
                    out << s.title.toStdString() << ": " << ids.size() << " window(s), " << yellow << " yellow and "
                        << red << " red rows; ";
                    all = all && yellow == s.yellowRows && red == s.redRows;
                }
                *seen = out.str();
                return all;
            },
            60000);
    }

    bool allVisible(Child& child, const QStringList& titles) {
        return waitUntil(
            [&] {
                for (const QString& t : titles) {
                    if (windows(child, t).size() != 1) {
                        return false;
                    }
                }
                return true;
            },
            30000);
    }

    // Renames the protocol window on its page of the settings dialog and confirms with OK. The dialog opens on
    // its first page; the readers' page is three pages on, showing the protocol window's root node with the
    // window's name box.
    bool renameProtocolWindow(Child& child, const QString& name) {
        if (!chooseFromMenu(child, -1) || !allVisible(child, {QStringLiteral("Настройки приложения")})) {
            return false;
        }
        const QString dialog = windows(child, QStringLiteral("Настройки приложения")).first();
        const QRect g = geometry(dialog);
        xdotool({"windowfocus", dialog});
        xdotool({"key", "--delay", "100", "ctrl+Tab", "ctrl+Tab", "ctrl+Tab"});
        // The name box right of the tree, under the switch of the global settings; OK at the bottom right.
        xdotool({"mousemove", "--window", dialog, "440", "119", "click", "1"});
        xdotool({"key", "ctrl+a", "BackSpace"});
        xdotool({"type", "--delay", "50", name});
        xdotool({"mousemove", "--window", dialog, QString::number(g.width() - 246), QString::number(g.height() - 21),
                 "click", "1"});
        return waitUntil([&] { return windows(child, QStringLiteral("Настройки приложения")).isEmpty(); }, 20000);
    }
};

TEST_F(StationWindows, ShowsEventsInTheirWindowsAndRestoresThemAfterAnExit) {
    Child first(QStringLiteral("station"));
    startStation(first);
    ASSERT_TRUE(logIn(first)) << first.output().toStdString();
    // The protocol window and card windows 1 and 2, opened through the menu.
    const QStringList opened = {QStringLiteral("Протокол"), QStringLiteral("Окно #1"), QStringLiteral("Окно #2")};
    for (int i = 0; i < opened.size(); ++i) {
        ASSERT_TRUE(chooseFromMenu(first, 16 - i));
        ASSERT_TRUE(allVisible(first, {opened[i]})) << opened[i].toStdString();
    }

    // An access denied at reader one (the warning colour), a stop-listed pass at reader two and one at a reader no
    // card window takes (the stop colour).
    ASSERT_TRUE(sendEvent(EventAccessDenied, ReaderOne, 0, 5));
    ASSERT_TRUE(sendEvent(EventAccessGranted, ReaderTwo, StopListBit, 6));
    ASSERT_TRUE(sendEvent(EventAccessGranted, ReaderElse, StopListBit, 7));
    EXPECT_EQ(storedEvents(), 3);
    std::string seen;
    EXPECT_TRUE(windowsShow(
        first,
        {{QStringLiteral("Протокол"), 1, 2}, {QStringLiteral("Окно #1"), 1, 0}, {QStringLiteral("Окно #2"), 0, 1}},
        &seen))
        << seen;

    // The protocol window renamed in the settings dialog: its caption follows at once, the settings file keeps it.
    const QString renamed = QStringLiteral("Журнал");
    ASSERT_TRUE(renameProtocolWindow(first, renamed));
    EXPECT_TRUE(allVisible(first, {renamed}));
    EXPECT_TRUE(windows(first, QStringLiteral("Протокол")).isEmpty());
    const QStringList shownTitles = {renamed, QStringLiteral("Окно #1"), QStringLiteral("Окно #2")};
    std::vector<QRect> places;
    for (const QString& t : shownTitles) {
        places.push_back(geometry(windows(first, t).value(0)));
    }

    ASSERT_TRUE(exitWithPassword(first)) << first.output().toStdString();
    EXPECT_EQ(first.p().exitStatus(), QProcess::NormalExit);
    EXPECT_TRUE(first.output().contains(QStringLiteral("station stopped")));
    EXPECT_TRUE(first.output().contains(QStringLiteral("the protocol window showed 3 events, the last numbered 3")))
        << first.output().toStdString();
    const QByteArray settings = dir.read(QStringLiteral("station/NomikCache/param.xml"));
    EXPECT_TRUE(settings.contains("<DockingSetting ")) << settings.left(400).toStdString();
    EXPECT_TRUE(settings.contains(QTextCodec::codecForName("Windows-1251")->fromUnicode(renamed)));

    // A new start: the same windows where they were, under the new name, with the stored events replayed.
    Child second(QStringLiteral("station again"));
    startStation(second);
    ASSERT_TRUE(logIn(second)) << second.output().toStdString();
    ASSERT_TRUE(allVisible(second, shownTitles));
    for (size_t i = 0; i < places.size(); ++i) {
        EXPECT_EQ(geometry(windows(second, shownTitles[int(i)]).value(0)), places[i])
            << shownTitles[int(i)].toStdString();
    }
    EXPECT_TRUE(windows(second, QStringLiteral("Окно #3")).isEmpty());
    EXPECT_TRUE(windowsShow(
        second, {{renamed, 1, 2}, {QStringLiteral("Окно #1"), 1, 0}, {QStringLiteral("Окно #2"), 0, 1}}, &seen))
        << seen;
    EXPECT_TRUE(second.output().contains(QStringLiteral("replayed: the protocol window shows 3 events")))
        << second.output().toStdString();
    EXPECT_EQ(storedEvents(), 3);
}

} // namespace e2e
