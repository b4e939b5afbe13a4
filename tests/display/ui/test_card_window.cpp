/*
 * Tests TFormWindow, which puts a card frame (FrameCard, built from a template document and shown
 * in HTMLViewer) above a protocol grid (FrameProtocol) in a splitter. ShowEvent numbers the event
 * in the grid and fills the card document at once. Rendering to the viewer and to temp.xml in
 * CacheDir waits until the window is shown, and later renders are spaced by the render interval.
 * Other tests cover the hide-info timer, rebuilding after template settings change, a missing
 * template module, bursts across several windows, and the starting layout.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <memory>
#include <vector>

#include "display/DisplayFixtures.h"
#include "display/uDataXml.h"
#include "display/ui/uFormWindow.h"
#include "platform/Win1251.h"
#include "support/EventLoopWait.h"

using displaytest::GlobalsGuard;
using displaytest::sampleEvent;

namespace {

// Keeps a TDataModuleXml alive for the whole test; without one, TemplateReady is false and nothing
// renders.
struct CardFixture : GlobalsGuard {
    TDataModuleXml module;
};

std::unique_ptr<TFormWindow> cardWindow() {
    auto w = std::make_unique<TFormWindow>(QStringLiteral("FormWindow0"), QStringLiteral("Окно #1"));
    // An interval of 0 makes show() and ShowEvent render at once, so tests can check the viewer
    // without waiting.
    w->FrameCard->setRenderInterval(0);
    return w;
}

} // namespace

TEST(CardWindow, ANeverShownWindowKeepsItsLatestEventAndRendersItOnFirstShow) {
    CardFixture f;
    auto w = cardWindow();
    EXPECT_TRUE(w->FrameCard->TemplateReady());
    w->ShowEvent(sampleEvent(QStringLiteral("Первов")));
    w->ShowEvent(sampleEvent(QStringLiteral("Вторых")));
    // Before the first show nothing is rendered and no temp.xml is written, yet LastEvent, the
    // document and the grid already hold both events.
    EXPECT_EQ(w->FrameCard->renderCount(), 0);
    EXPECT_FALSE(QFile::exists(CacheDir + QStringLiteral("temp.xml")));
    EXPECT_EQ(w->FrameCard->LastEvent.Person.Name, QStringLiteral("Вторых"));
    EXPECT_EQ(w->FrameCard->Document().ElementText(QStringLiteral("SurName")), QStringLiteral("Вторых"));
    EXPECT_EQ(w->FrameProtocol->LastNumber(), 2);

    w->show();
    // The first show renders exactly once, with the newest event only, and the grid's current row
    // is the newest of the two.
    EXPECT_EQ(w->FrameCard->renderCount(), 1);
    EXPECT_TRUE(w->FrameCard->HTMLViewer->toPlainText().contains(QStringLiteral("Вторых")));
    EXPECT_EQ(w->FrameProtocol->LogGrid->currentIndex().row(), 1);

    // temp.xml holds the page in the code page its declaration names.
    const QByteArray file = f.cache.read(QStringLiteral("temp.xml"));
    // The file is stored in Windows-1251, so the name is searched in its encoded bytes, and
    // decoding the whole file must give renderedPage.
    EXPECT_TRUE(file.startsWith("<?xml version=\"1.0\" encoding=\"Windows-1251\"?>"));
    EXPECT_TRUE(file.contains(win1251::fromUnicode(QStringLiteral("Вторых"))));
    EXPECT_EQ(win1251::toUnicode(file), w->FrameCard->renderedPage());

    // Hiding keeps rendering enabled.
    w->hide();
    w->ShowEvent(sampleEvent(QStringLiteral("Третьяков")));
    w->show();
    EXPECT_TRUE(w->FrameCard->HTMLViewer->toPlainText().contains(QStringLiteral("Третьяков")));
}

TEST(CardWindow, AnElementSetAfterAnEventOutlivesThatEventsFillUntilTheNextEvent) {
    CardFixture f;
    auto w = cardWindow();
    w->ShowEvent(sampleEvent(QStringLiteral("Первов")));
    // The value set after the event lasts until the next ShowEvent fills the element again, which
    // is why "своё" is gone after "Вторых".
    EXPECT_TRUE(w->FrameCard->SetElementText(QStringLiteral("Event"), QStringLiteral("своё")));
    w->show();
    EXPECT_TRUE(w->FrameCard->renderedPage().contains(QStringLiteral("своё")));
    EXPECT_TRUE(w->FrameCard->renderedPage().contains(QStringLiteral("Первов")));

    w->ShowEvent(sampleEvent(QStringLiteral("Вторых")));
    EXPECT_TRUE(w->FrameCard->renderedPage().contains(QStringLiteral("Вторых")));
    EXPECT_FALSE(w->FrameCard->renderedPage().contains(QStringLiteral("своё")));
}

TEST(CardWindow, TheViewerShowsTheCardTextsButNotTheDeclaration) {
    CardFixture f;
    auto w = cardWindow();
    w->show();
    w->ShowEvent(sampleEvent());
    const QString text = w->FrameCard->HTMLViewer->toPlainText();
    // The viewer's plain text leaves out the XML declaration and the page title.
    EXPECT_FALSE(text.contains(QStringLiteral("xml version")));
    EXPECT_FALSE(text.contains(QStringLiteral("Untitled Document")));
    for (const char* expected : {"Иванов", "Пётр", "Сергеевич", "09:05:03 / 07.03.10",
                                 "Тип события:", "проход разрешён", "Инженер-технолог", "Домашний телефон:"}) {
        EXPECT_TRUE(text.contains(QString::fromUtf8(expected))) << expected;
    }
}

TEST(CardWindow, HideInfoShowsTheCardOnlyAfterAnEventUntilTheTimerFires) {
    CardFixture f;
    HideInfo = true;
    HideInfoTime = 7;
    auto w = cardWindow();
    w->show();
    // Opened for the first time: the card area stays empty until an event comes.
    EXPECT_FALSE(w->FrameCard->HTMLViewer->isVisible());
    w->ShowEvent(sampleEvent());
    EXPECT_TRUE(w->FrameCard->HTMLViewer->isVisible());
    EXPECT_TRUE(w->FrameCard->Timer->isActive());
    // HideInfoTime is given in seconds and the timer in milliseconds: 7 becomes 7000.
    EXPECT_EQ(w->FrameCard->Timer->interval(), 7000);
    // Emits timeout directly so the hide handler runs now, without waiting seven seconds.
    QMetaObject::invokeMethod(w->FrameCard->Timer, "timeout", Qt::DirectConnection);
    EXPECT_FALSE(w->FrameCard->HTMLViewer->isVisible());
    EXPECT_FALSE(w->FrameCard->Timer->isActive());
    // RestartHideTimer shows the card again and starts the timer anew.
    w->RestartHideTimer();
    EXPECT_TRUE(w->FrameCard->HTMLViewer->isVisible());
    EXPECT_TRUE(w->FrameCard->Timer->isActive());
}

TEST(CardWindow, ATemplateChangeRebuildsTheCardWithTheLastEvent) {
    CardFixture f;
    auto w = cardWindow();
    w->show();
    w->ShowEvent(sampleEvent(QStringLiteral("Сидоров")));
    EXPECT_TRUE(w->FrameCard->Document().HasElement(QStringLiteral("BirthDate")));
    f.templateSettings.Birth = false;
    f.templateSettings.PhotoWidth = 99;
    // Template settings take effect only on RebuildCard, which refills from LastEvent without
    // adding a grid row, so LastNumber stays 1.
    w->RebuildCard();
    EXPECT_FALSE(w->FrameCard->Document().HasElement(QStringLiteral("BirthDate")));
    EXPECT_EQ(w->FrameCard->Document().ElementText(QStringLiteral("SurName")), QStringLiteral("Сидоров"));
    EXPECT_EQ(w->FrameCard->Document().ElementAttribute(QStringLiteral("Photo"), QStringLiteral("width")),
              QStringLiteral("99"));
    EXPECT_FALSE(w->FrameCard->renderedPage().contains(QStringLiteral("День рождения")));
    // The grid does not receive the event again.
    EXPECT_EQ(w->FrameProtocol->LastNumber(), 1);
}

TEST(CardWindow, WithoutTheTemplateModuleNothingRendersButTheLastEventIsKept) {
    GlobalsGuard g;
    auto w = cardWindow();
    EXPECT_FALSE(w->FrameCard->TemplateReady());
    w->show();
    w->ShowEvent(sampleEvent(QStringLiteral("Без")));
    EXPECT_EQ(w->FrameCard->LastEvent.Person.Name, QStringLiteral("Без"));
    // The module arrives: the next event builds the card.
    TDataModuleXml module;
    // The module arrives after the first event; the next ShowEvent finds it and builds the card.
    w->ShowEvent(sampleEvent(QStringLiteral("Шаблона")));
    EXPECT_TRUE(w->FrameCard->TemplateReady());
    EXPECT_TRUE(w->FrameCard->HTMLViewer->toPlainText().contains(QStringLiteral("Шаблона")));
}

TEST(CardWindow, RapidEventsPaintTheLatestCardOnceAfterTheInterval) {
    CardFixture f;
    auto w = cardWindow();
    w->FrameCard->setRenderInterval(40);
    w->show();
    const int before = w->FrameCard->renderCount();
    for (int i = 0; i < 20; ++i) {
        w->ShowEvent(sampleEvent(QStringLiteral("Номер%1").arg(i)));
    }
    // Every event reached the grid and the document at once.
    EXPECT_EQ(w->FrameProtocol->LastNumber(), 20);
    EXPECT_EQ(w->FrameCard->Document().ElementText(QStringLiteral("SurName")), QStringLiteral("Номер19"));
    // The grid and the document are updated for each of the 20 events, but at most one render
    // happens during the burst and at most one more once the 40 ms have passed.
    EXPECT_LE(w->FrameCard->renderCount() - before, 1);
    EXPECT_TRUE(
        waitUntil([&] { return w->FrameCard->HTMLViewer->toPlainText().contains(QStringLiteral("Номер19")); }, 5000));
    EXPECT_LE(w->FrameCard->renderCount() - before, 2);
}

TEST(CardWindow, AfterABurstIntoSeveralWindowsEachShowsItsOwnLastEvent) {
    // The windows share one render budget at their default interval: renders are spread out, none is lost, and the
    // card each window ends with is its own newest event.
    CardFixture f;
    std::vector<std::unique_ptr<TFormWindow>> windows;
    for (int k = 0; k < 4; ++k) {
        windows.push_back(cardWindow());
        windows.back()->FrameCard->setRenderInterval(TFrameCard::DefaultRenderInterval);
        windows.back()->show();
    }
    QApplication::processEvents();
    for (int i = 0; i < 200; ++i) {
        // i * 7 % 4 cycles through windows 0, 3, 2, 1, so each window gets 50 of the 200 events.
        // The last i is 196 for window 0, 199 for window 1, 198 for window 2 and 197 for window 3.
        const size_t k = static_cast<size_t>(i * 7 % 4);
        windows[k]->ShowEvent(sampleEvent(QStringLiteral("Окно%1Номер%2").arg(k).arg(i)));
    }
    for (size_t k = 0; k < windows.size(); ++k) {
        // The last i with i * 7 % 4 == k.
        int last = 199;
        while (static_cast<size_t>(last * 7 % 4) != k) {
            --last;
        }
        const QString name = QStringLiteral("Окно%1Номер%2").arg(k).arg(last);
        EXPECT_EQ(windows[k]->FrameProtocol->LastNumber(), 50) << k;
        EXPECT_TRUE(waitUntil([&] { return windows[k]->FrameCard->HTMLViewer->toPlainText().contains(name); }, 10000))
            << k << " " << qPrintable(name);
        // Despite 50 events each, a window renders at most three times.
        EXPECT_LE(windows[k]->FrameCard->renderCount(), 3) << k;
    }
}

TEST(CardWindow, StartsWithTheCardOverTheGrid) {
    CardFixture f;
    auto w = cardWindow();
    w->show();
    QApplication::processEvents();
    EXPECT_EQ(w->sSplitter->orientation(), Qt::Vertical);
    EXPECT_EQ(w->sSplitter->widget(0), w->FrameCard);
    EXPECT_EQ(w->sSplitter->widget(1), w->FrameProtocol);
    EXPECT_EQ(w->sSplitter->handleWidth(), 4);
    // ProtocolHeight reports the grid part of the splitter, and setProtocolHeight changes it.
    EXPECT_EQ(w->ProtocolHeight(), 240);
    EXPECT_EQ(w->FrameCard->height(), 304);
    w->setProtocolHeight(100);
    EXPECT_EQ(w->ProtocolHeight(), 100);
}
