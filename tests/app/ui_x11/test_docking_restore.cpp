// Runs on a real X server (xvfb-run): window positions are ignored by the offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <qtadvanceddocking/DockAreaWidget.h>
#include <qtadvanceddocking/DockManager.h>
#include <qtadvanceddocking/FloatingDockContainer.h>

#include "app/uDockingSettings.h"
#include "app/ui/Main.h"
#include "display/DisplayFixtures.h"
#include "support/EventLoopWait.h"

using displaytest::GlobalsGuard;

namespace {

QRect screenArea() {
    return QGuiApplication::primaryScreen()->availableGeometry();
}

// Reachable as the operator needs it: the whole title strip and a good part of its width on the screen.
bool reachable(const QWidget* window) {
    const QRect frame = window->frameGeometry();
    return dockingsettings::fitOnScreens(frame, {screenArea()}) == frame &&
           screenArea().intersected(frame).width() >= std::min(frame.width(), dockingsettings::MinVisibleWidth);
}

// Equal up to what a window manager's decoration may shift (none on a bare X server).
bool near(QPoint a, QPoint b) {
    return (a - b).manhattanLength() <= 12;
}

void waitShown(QWidget* w) {
    EXPECT_TRUE(QTest::qWaitForWindowExposed(w));
    QApplication::processEvents();
}

struct Station {
    TMainForm form;
    Station() {
        form.CreateDisplay();
        form.FillMainPopupMenu();
    }
    QWidget* top(int k) const { return form.CardWindows[size_t(k)]->onScreenWindow(); }
};

void saveShot(QWidget* w, const char* name) {
    const QString dir = qEnvironmentVariable("NOMIK_SNAPSHOT_DIR", QStringLiteral(NOMIK_BINARY_DIR));
    w->grab().save(QDir(dir).filePath(QLatin1String(name)));
}

} // namespace

TEST(DockingRestore, FloatingWindowsComeBackWhereTheyWereAndDockedOnesInTheirHost) {
    GlobalsGuard g;
    QPoint single;
    {
        Station s;
        s.form.showDisplayWindow(s.form.CardWindows[0]);
        s.form.showDisplayWindow(s.form.CardWindows[3]);
        s.form.showDisplayWindow(s.form.CardWindows[4]);
        s.form.DockManager()->addDockWidgetTabToArea(s.form.CardWindows[4], s.form.CardWindows[3]->dockAreaWidget());
        waitShown(s.top(0));
        s.top(0)->move(300, 210);
        s.top(3)->move(700, 150);
        ASSERT_TRUE(waitUntil([&] { return near(s.top(0)->pos(), QPoint(300, 210)); }));
        single = s.top(0)->pos();
        saveShot(s.top(3), "docked-pair-snapshot.png");
        ASSERT_TRUE(s.form.SaveDockingSetting());
    }
    Station again;
    ASSERT_TRUE(again.form.LoadDockingSetting());
    waitShown(again.top(0));
    EXPECT_TRUE(waitUntil([&] { return near(again.top(0)->pos(), single); })) << again.top(0)->pos().x();
    EXPECT_TRUE(again.form.CardWindows[0]->isFloating());
    EXPECT_EQ(again.form.CardWindows[4]->dockAreaWidget(), again.form.CardWindows[3]->dockAreaWidget());
    EXPECT_TRUE(again.form.MenuItems[4]->isChecked());
    EXPECT_TRUE(again.form.MenuItems[5]->isChecked());
    EXPECT_FALSE(again.form.MenuItems[2]->isChecked());
    EXPECT_TRUE(reachable(again.top(3)));
}

// Rewrites one attribute value of the saved DockingSetting section, as a layout saved elsewhere would hold it.
void rewriteAttribute(const QByteArray& name, const QByteArray& value) {
    QFile file(SettingsFilePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QByteArray bytes = file.readAll();
    file.close();
    const int start = bytes.indexOf(" " + name + "=\"") + name.size() + 3;
    ASSERT_GT(start, name.size() + 3);
    bytes.replace(start, bytes.indexOf('"', start) - start, value);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

TEST(DockingRestore, ALayoutFromALargerScreenComesBackReachable) {
    GlobalsGuard g;
    const QRect area = screenArea();
    {
        Station s;
        for (int k : {1, 6, 7}) {
            s.form.showDisplayWindow(s.form.CardWindows[size_t(k)]);
        }
        s.form.DockManager()->addDockWidgetTabToArea(s.form.CardWindows[7], s.form.CardWindows[6]->dockAreaWidget());
        waitShown(s.top(6));
        // Where a second monitor or a larger screen used to be.
        s.top(6)->move(area.right() - 10, 200);
        ASSERT_TRUE(waitUntil([&] { return !reachable(s.top(6)); }));
        ASSERT_TRUE(s.form.SaveDockingSetting());
    }
    rewriteAttribute("Window1", QByteArray::number(area.right() + 400) + ":" + QByteArray::number(area.bottom() + 300));
    Station again;
    ASSERT_TRUE(again.form.LoadDockingSetting());
    waitShown(again.top(6));
    waitShown(again.top(1));
    for (int k : {1, 6}) {
        EXPECT_TRUE(waitUntil([&] { return reachable(again.top(k)); }, 3000)) << k;
    }
    // Kept near where they were: against the right edge, the lone window also against the bottom.
    EXPECT_TRUE(near(QPoint(again.top(6)->frameGeometry().right(), 0), QPoint(area.right(), 0)));
    EXPECT_TRUE(near(again.top(1)->frameGeometry().bottomRight(), area.bottomRight()));
}

TEST(DockingRestore, AWindowSetThatNoLongerMatchesRestoresWhatItCan) {
    GlobalsGuard g;
    {
        Station s;
        s.form.showDisplayWindow(s.form.CardWindows[2]);
        s.form.showDisplayWindow(s.form.CardWindows[9]);
        waitShown(s.top(2));
        ASSERT_TRUE(s.form.SaveDockingSetting());
    }
    // A layout that names a window this station does not have, and lacks one it has.
    QFile file(SettingsFilePath());
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    QByteArray bytes = file.readAll();
    ASSERT_TRUE(bytes.contains("FormWindow9"));
    bytes.replace("FormWindow9", "FormWindow99");
    file.seek(0);
    file.write(bytes);
    file.close();

    Station again;
    again.form.LoadDockingSetting();
    waitShown(again.top(2));
    EXPECT_TRUE(reachable(again.top(2)));
    EXPECT_TRUE(again.form.MenuItems[3]->isChecked());
    // The window the layout no longer names can still be opened from the menu, and shows up reachable.
    again.form.pmbtWindowClick(10);
    waitShown(again.top(9));
    EXPECT_TRUE(again.form.CardWindows[9]->isVisible());
    EXPECT_TRUE(reachable(again.top(9)));
    EXPECT_TRUE(again.form.MenuItems[10]->isChecked());
}

TEST(DockingRestore, HidingADockedWindowFromTheMenuFloatsItWhereItStoodFirst) {
    GlobalsGuard g;
    Station s;
    TFormWindow* host = s.form.CardWindows[0];
    TFormWindow* docked = s.form.CardWindows[8];
    s.form.showDisplayWindow(host);
    s.form.showDisplayWindow(docked);
    s.form.DockManager()->addDockWidget(ads::RightDockWidgetArea, docked, host->dockAreaWidget());
    waitShown(s.top(0));
    s.top(0)->setGeometry(200, 150, 1200, 600);
    ASSERT_TRUE(waitUntil([&] { return docked->isVisible() && docked->width() > 300; }));
    const QRect before(docked->mapToGlobal(QPoint(0, 0)), docked->size());

    s.form.pmbtWindowClick(9);
    QApplication::processEvents();
    EXPECT_TRUE(docked->isClosed());
    EXPECT_FALSE(s.form.MenuItems[9]->isChecked());
    EXPECT_TRUE(host->isVisible());

    s.form.pmbtWindowClick(9);
    waitShown(s.top(8));
    ASSERT_TRUE(docked->isFloating());
    EXPECT_NE(s.top(8), s.top(0));
    // Its own window now, at the rectangle it had in its host.
    EXPECT_TRUE(near(s.top(8)->geometry().topLeft(), before.topLeft()))
        << s.top(8)->geometry().x() << "," << s.top(8)->geometry().y() << " vs " << before.x() << "," << before.y();
    EXPECT_LE(std::abs(s.top(8)->width() - before.width()), 12);
    EXPECT_TRUE(s.form.MenuItems[9]->isChecked());
}

TEST(DockingRestore, WindowsOpenedWithoutALayoutAreReadableOnScreenAndDoNotHideEachOther) {
    GlobalsGuard g;
    Station s;
    s.form.pmbtProtocolClick();
    s.form.pmbtWindowClick(1);
    s.form.pmbtWindowClick(2);
    QWidget* protocol = s.form.ProtocolForm->onScreenWindow();
    QWidget* cards[] = {s.top(0), s.top(1)};
    waitShown(protocol);
    for (QWidget* w : cards) {
        EXPECT_TRUE(QTest::qWaitForWindowExposed(w));
    }
    // The X server reports the moves asynchronously.
    waitUntil([&] { return cards[1]->pos() != QPoint(0, 0); }, 5000);
    saveShot(protocol, "first_shown_protocol.png");
    // Large enough to read a card and a few protocol rows, whole on the screen.
    EXPECT_GE(protocol->width(), 600);
    EXPECT_GE(protocol->height(), 300);
    EXPECT_TRUE(reachable(protocol));
    for (const QWidget* w : cards) {
        EXPECT_GE(w->width(), 400);
        EXPECT_GE(w->height(), 450);
        EXPECT_TRUE(reachable(w));
        // The screen's top left corner stays free for the control window.
        EXPECT_FALSE(w->frameGeometry().contains(screenArea().topLeft() + QPoint(10, 10)));
    }
    EXPECT_FALSE(protocol->frameGeometry().contains(screenArea().topLeft() + QPoint(10, 10)));
    // Opened one after the other, each leaves the title of the one before it in sight.
    EXPECT_NE(cards[0]->pos(), cards[1]->pos());
    EXPECT_NE(protocol->pos(), cards[0]->pos());
}
