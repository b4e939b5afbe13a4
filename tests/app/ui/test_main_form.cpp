/*
 * Tests the display side of the main form: CreateDisplay builds the protocol window and twelve
 * card windows under one dock manager, OnMessage asks the routing which windows accept an event
 * and appends it, with the given colour, to each of them, and showing or closing a window goes
 * through its floating docking container. MainFormFixture installs a FakeRouting whose accepting
 * list picks the windows, with -1 standing for the protocol, and sets every card's render interval
 * to 0.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <algorithm>
#include <qtadvanceddocking/DockManager.h>
#include <qtadvanceddocking/FloatingDockContainer.h>

#include "app/FakeRouting.h"
#include "app/ui/Main.h"
#include "display/DisplayFixtures.h"

using displaytest::GlobalsGuard;
using displaytest::sampleEvent;

namespace {

struct MainFormFixture : GlobalsGuard {
    TMainForm form;
    FakeRouting decisions;
    MainFormFixture() {
        form.CreateDisplay();
        // Points the form at the fake, whose accepting list each test fills before calling
        // OnMessage.
        form.setRouting(&decisions);
        for (TFormWindow* w : form.CardWindows) {
            w->FrameCard->setRenderInterval(0);
        }
    }
    // The protocol grid inside card window k.
    TFrameProtocol* grid(int k) const { return form.CardWindows[k]->FrameProtocol; }
};

} // namespace

TEST(MainForm, CreatesTheTemplateModuleAndThirteenHiddenWindows) {
    MainFormFixture f;
    EXPECT_NE(DataModuleXml, nullptr);
    ASSERT_NE(f.form.ProtocolForm, nullptr);
    EXPECT_EQ(f.form.ProtocolForm->windowTitle(), QStringLiteral("Протокол"));
    QSet<QString> names{f.form.ProtocolForm->objectName()};
    for (int k = 0; k < WindowCount; ++k) {
        TFormWindow* w = f.form.CardWindows[k];
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->windowTitle(), QStringLiteral("Окно #%1").arg(k + 1));
        // Each window copied the template when it was built.
        EXPECT_TRUE(w->FrameCard->TemplateReady()) << k;
        EXPECT_FALSE(w->isVisible());
        names.insert(w->objectName());
    }
    // Thirteen distinct object names: the protocol plus every card window, with no name shared.
    EXPECT_EQ(names.size(), 13);
    EXPECT_FALSE(f.form.ProtocolForm->isVisible());
    EXPECT_FALSE(f.form.DockManager()->isVisible());
    // The dock manager tracks all thirteen windows even though it is not visible yet.
    EXPECT_EQ(f.form.DockManager()->dockWidgetsMap().size(), 13);

    // A second call changes nothing.
    TFormWindow* first = f.form.CardWindows[0];
    f.form.CreateDisplay();
    EXPECT_EQ(f.form.CardWindows[0], first);
}

TEST(MainForm, RoutesToTheProtocolAndTheAcceptingCardWindowsEachWithItsColour) {
    MainFormFixture f;
    f.decisions.accepting = {{-1, 0x00FF0000}, {1, 0x000000FF}, {6, 0x0000FFFF}};
    TMessageKolvex msg = sampleEvent();
    f.form.OnMessage(msg);

    EXPECT_EQ(f.decisions.asked.first(), QStringLiteral("P"));
    const TProtocolModel* protocol = f.form.ProtocolForm->FrameProtocol->Entries();
    ASSERT_EQ(protocol->entryCount(), 1);
    EXPECT_EQ(protocol->entry(0).Color, 0x00FF0000u);
    // The fake names readers after the window index, so this entry came from the -1 decision.
    EXPECT_EQ(protocol->entry(0).ReaderName, QStringLiteral("reader of -1"));
    ASSERT_EQ(f.grid(1)->Entries()->entryCount(), 1);
    EXPECT_EQ(f.grid(1)->Entries()->entry(0).Color, 0x000000FFu);
    EXPECT_EQ(f.grid(6)->Entries()->entry(0).Color, 0x0000FFFFu);
    EXPECT_EQ(f.form.CardWindows[6]->FrameCard->LastEvent.ComputerName, QStringLiteral("comp 6"));
    // Windows missing from the accepting list get neither a grid entry nor the event on their
    // card.
    for (int k : {0, 2, 3, 4, 5, 7, 8, 9, 10, 11}) {
        EXPECT_EQ(f.grid(k)->Entries()->entryCount(), 0) << k;
        EXPECT_EQ(f.form.CardWindows[k]->FrameCard->LastEvent.Person.Name, QString()) << k;
    }
}

TEST(MainForm, RoutedEventsKeepIndependentCopiesAndNumbers) {
    MainFormFixture f;
    f.decisions.accepting = {{-1, clWindow}, {0, clWindow}};
    TMessageKolvex first = sampleEvent(QStringLiteral("Первый"));
    f.form.OnMessage(first);
    // The caller changes and reuses its message after routing.
    first.Person.Name = QStringLiteral("Изменён");
    first.EventName = QStringLiteral("другое");
    // Clearing window 0's grid restarts its numbering, while the protocol keeps counting.
    f.grid(0)->MClearClick();
    TMessageKolvex second = sampleEvent(QStringLiteral("Второй"));
    f.form.OnMessage(second);

    const TProtocolModel* protocol = f.form.ProtocolForm->FrameProtocol->Entries();
    ASSERT_EQ(protocol->entryCount(), 2);
    EXPECT_EQ(protocol->entry(0).Person.Name, QStringLiteral("Первый"));
    EXPECT_EQ(protocol->entry(0).EventName, QStringLiteral("проход разрешён"));
    // The second event is number 2 in the protocol but number 1 in the cleared card grid.
    EXPECT_EQ(protocol->entry(1).Number, 2);
    // The card window's grid numbers on its own.
    ASSERT_EQ(f.grid(0)->Entries()->entryCount(), 1);
    EXPECT_EQ(f.grid(0)->Entries()->entry(0).Number, 1);
    EXPECT_EQ(f.grid(0)->Entries()->entry(0).Person.Name, QStringLiteral("Второй"));
    EXPECT_EQ(f.form.CardWindows[0]->FrameCard->LastEvent.Person.Name, QStringLiteral("Второй"));
}

TEST(MainForm, WithoutRoutingNoWindowShowsAnEvent) {
    MainFormFixture f;
    f.form.setRouting(nullptr);
    TMessageKolvex msg = sampleEvent();
    f.form.OnMessage(msg);
    // LastNumber stays 0 because no event was numbered without a routing.
    EXPECT_EQ(f.form.ProtocolForm->FrameProtocol->LastNumber(), 0);
}

TEST(MainForm, ShowingAWindowShowsItsFloatingContainerAndClosingHidesIt) {
    MainFormFixture f;
    TFormWindow* w = f.form.CardWindows[3];
    f.decisions.accepting = {{3, clWindow}};
    TMessageKolvex msg = sampleEvent(QStringLiteral("Скрытый"));
    f.form.OnMessage(msg);
    // A hidden window takes the event without rendering it; the card is drawn once the window is
    // shown.
    EXPECT_EQ(w->FrameCard->renderCount(), 0);

    f.form.showDisplayWindow(w);
    QApplication::processEvents();
    EXPECT_TRUE(w->isVisible());
    ASSERT_NE(w->floatingDockContainer(), nullptr);
    EXPECT_TRUE(w->floatingDockContainer()->isVisible());
    EXPECT_TRUE(w->FrameCard->HTMLViewer->toPlainText().contains(QStringLiteral("Скрытый")));

    // The spy is set up before closing, so the single hidden signal is caught.
    QSignalSpy hidden(w, &TDisplayWindow::hidden);
    w->closeDockWidget();
    QApplication::processEvents();
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(hidden.count(), 1);
    // Closed, not destroyed: it still takes events and shows them when opened again.
    TMessageKolvex later = sampleEvent(QStringLiteral("Позже"));
    // Delivered while the window is closed, and still shown after it is reopened.
    f.form.OnMessage(later);
    f.form.showDisplayWindow(w);
    QApplication::processEvents();
    EXPECT_TRUE(w->isVisible());
    EXPECT_TRUE(w->FrameCard->HTMLViewer->toPlainText().contains(QStringLiteral("Позже")));
}

// The floating window as the operator meets it: title bar, tab with the title button, card over grid. Saved next to
// the card snapshots (build/test/window-snapshot.png) for a look by eye.
TEST(MainForm, AFloatingCardWindowCarriesItsCaptionAndTitleButton) {
    MainFormFixture f;
    TFormWindow* w = f.form.CardWindows[0];
    f.decisions.accepting = {{0, 0x0000FFFF}};
    TMessageKolvex msg = sampleEvent();
    // Writes a placeholder photo file so the card has a picture to render in the snapshot.
    ASSERT_TRUE(WritePlaceholderPhoto(TPerson::PlaceholderPhotoPath()));
    msg.Person.Photo = TPerson::PlaceholderPhotoPath();
    f.form.OnMessage(msg);
    f.form.showDisplayWindow(w);
    QApplication::processEvents();
    ads::CFloatingDockContainer* floating = w->floatingDockContainer();
    ASSERT_NE(floating, nullptr);
    // A fixed size keeps the saved snapshot comparable between runs.
    floating->resize(640, 620);
    QApplication::processEvents();
    const QImage image = floating->grab().toImage();
    const QString dir = qEnvironmentVariable("NOMIK_SNAPSHOT_DIR", QStringLiteral(NOMIK_BINARY_DIR));
    EXPECT_TRUE(image.save(QDir(dir).filePath(QStringLiteral("window-snapshot.png"))));
    EXPECT_EQ(floating->windowTitle(), QStringLiteral("Окно #1"));
    // The title button sits in the window's title bar and reaches the owner's handler.
    const auto buttons = floating->findChildren<QToolButton*>();
    // Finds, among the container's children, the tool button that carries the window's title
    // action.
    const auto it = std::find_if(buttons.begin(), buttons.end(),
                                 [w](QToolButton* b) { return b->defaultAction() == w->titleButton(); });
    ASSERT_NE(it, buttons.end());
    EXPECT_TRUE((*it)->isVisible());
    int presses = 0;
    // Replaces the handler with a counter, so one click must produce exactly one call.
    w->OnTitleButton = [&](QObject*, Qt::MouseButton, Qt::KeyboardModifiers, QPoint) { ++presses; };
    QTest::mouseClick(*it, Qt::LeftButton);
    EXPECT_EQ(presses, 1);
}
