// Runs on a real X server (xvfb-run): window activation and stacking need one.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QPixmap>
#include <QScreen>
#include <QTest>

#include "display/DisplayFixtures.h"
#include "display/uDataXml.h"
#include "display/ui/uFormWindow.h"
#include "display/ui/uProtocol.h"
#include "support/EventLoopWait.h"

using displaytest::GlobalsGuard;
using displaytest::sampleEvent;

namespace {

// Places a card window and the protocol form at known overlapping positions, shows both and waits
// until they are exposed. It then makes a third plain widget the active window, so each test
// starts with neither event window active.
struct Windows : GlobalsGuard {
    TDataModuleXml module;
    QWidget other;
    TFormWindow card{QStringLiteral("FormWindow0"), QStringLiteral("Окно #1")};
    TProtocolForm protocol;

    Windows() {
        card.FrameCard->setRenderInterval(0);
        card.setGeometry(100, 100, 625, 548);
        protocol.setGeometry(150, 150, 625, 300);
        other.setGeometry(50, 50, 900, 700);
        card.show();
        protocol.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&card));
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&protocol));
        activate(&other);
    }
    static void activate(QWidget* w) {
        w->show();
        w->raise();
        w->activateWindow();
        // Activation on X happens asynchronously, so this polls for up to five seconds until the
        // window becomes active.
        EXPECT_TRUE(waitUntil([w] { return QApplication::activeWindow() == w; }, 5000));
    }
};

} // namespace

TEST(BringToFront, TopMostRaisesAndActivatesTheWindowThatShowsTheEvent) {
    Windows w;
    TopMost = true;
    w.card.ShowEvent(sampleEvent());
    EXPECT_TRUE(waitUntil([&] { return QApplication::activeWindow() == w.card.onScreenWindow(); }, 5000));
    // It comes to the front without staying above other windows.
    EXPECT_FALSE(w.card.onScreenWindow()->windowFlags().testFlag(Qt::WindowStaysOnTopHint));

    Windows::activate(&w.other);
    EXPECT_EQ(w.protocol.ShowEvent(sampleEvent()), 1);
    EXPECT_TRUE(waitUntil([&] { return QApplication::activeWindow() == w.protocol.onScreenWindow(); }, 5000));
}

TEST(BringToFront, WithoutTopMostTheActiveWindowStays) {
    Windows w;
    TopMost = false;
    w.card.ShowEvent(sampleEvent());
    w.protocol.ShowEvent(sampleEvent());
    // Gives any raise or activation time to happen before checking that none did.
    QTest::qWait(100);
    EXPECT_EQ(QApplication::activeWindow(), &w.other);
    // The event still reached the card's grid while the other window kept the focus.
    EXPECT_EQ(w.card.FrameProtocol->LastNumber(), 1);
}

TEST(BringToFront, AHiddenWindowIsNotBroughtUp) {
    Windows w;
    TopMost = true;
    w.card.hide();
    w.card.ShowEvent(sampleEvent());
    QTest::qWait(100);
    EXPECT_FALSE(w.card.isVisible());
    EXPECT_EQ(QApplication::activeWindow(), &w.other);
}

// A dialog the operator is answering (the exit password, a message) keeps the keyboard and stays above the windows
// that events bring up.
TEST(BringToFront, AnOpenDialogKeepsTheKeyboardAndStaysOnTop) {
    Windows w;
    TopMost = true;
    QDialog dialog;
    dialog.setModal(true);
    // The magenta background lets a single screen pixel tell the dialog apart from the windows
    // beneath it.
    dialog.setAutoFillBackground(true);
    QPalette magenta = dialog.palette();
    magenta.setColor(QPalette::Window, Qt::magenta);
    dialog.setPalette(magenta);
    // The dialog covers 120..419 × 120..269, so the sampled point (270, 195) lies inside the
    // dialog, the card (100..724 × 100..647) and the protocol (150..774 × 150..449) at once.
    dialog.setGeometry(120, 120, 300, 150);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    Windows::activate(&dialog);
    w.card.ShowEvent(sampleEvent());
    w.protocol.ShowEvent(sampleEvent());
    QTest::qWait(300);
    EXPECT_EQ(QApplication::activeWindow(), &dialog);
    EXPECT_EQ(w.card.FrameProtocol->LastNumber(), 1);
    // What the operator sees where the dialog and the windows overlap is the dialog.
    EXPECT_EQ(QGuiApplication::primaryScreen()->grabWindow(0, 270, 195, 1, 1).toImage().pixelColor(0, 0),
              QColor(Qt::magenta));
}
