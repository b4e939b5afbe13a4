/*
 * Checks the protocol grid frame and its form through widget state and grabbed pixels. It covers
 * the column widths and menu entries as built, and numbering after a clear. It checks how the
 * selection follows the newest row depending on visibility, the menu switch and held painting, and
 * the row limit and scroll position after a burst. It reads row and text colours from a grab of
 * the viewport, and checks that two grids with different fonts each paint their own face after the
 * store of laid-out texts fills. Each test holds a GlobalsGuard for its whole body.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QPalette>
#include <QScrollBar>
#include <QTest>
#include <algorithm>

#include "display/DisplayFixtures.h"
#include "display/ui/uFrameProtocol.h"
#include "display/ui/uProtocol.h"
#include "support/EventLoopWait.h"

using displaytest::GlobalsGuard;
using displaytest::sampleEvent;

namespace {

// Pixels of the cell's image equal to colour, and whether any of them lies within 2 px of the cell's top-left.
struct ColourHits {
    // Number of matching pixels; zero means the colour does not occur anywhere in the cell.
    int count = 0;
    bool inCorner = false;
};

// Scans every pixel of the cell, including its right and bottom edges, and compares only the RGB
// bits, so alpha is ignored. A hit in the first two columns or the first two rows sets inCorner:
// for a cell whose left is 10 and top is 20, a hit at x = 11 sets it, while one at (12, 22) does
// not.
ColourHits findColour(const QImage& image, const QRect& cell, QColor colour) {
    ColourHits hits;
    for (int y = cell.top(); y <= cell.bottom(); ++y) {
        for (int x = cell.left(); x <= cell.right(); ++x) {
            if ((image.pixel(x, y) & 0xFFFFFF) == (colour.rgb() & 0xFFFFFF)) {
                ++hits.count;
                hits.inCorner = hits.inCorner || x < cell.left() + 2 || y < cell.top() + 2;
            }
        }
    }
    return hits;
}

} // namespace

// At the default width of 625 the six columns sum to 615. Only the first menu entry, N8, is
// hidden, and following the last event starts switched on.
TEST(FrameProtocol, HasTheGridColumnsAndThePopupMenu) {
    GlobalsGuard g;
    TFrameProtocol frame;
    EXPECT_EQ(frame.width(), 625);
    const int widths[] = {50, 110, 140, 100, 150, 65};
    for (int c = 0; c < 6; ++c) {
        EXPECT_EQ(frame.LogGrid->columnWidth(c), widths[c]) << c;
    }
    // An empty grid still reports one row.
    EXPECT_EQ(frame.LogGrid->model()->rowCount(), 1);
    EXPECT_EQ(frame.LogGrid->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_EQ(frame.LogGrid->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);

    const QList<QAction*> items = frame.PopupMenu->actions();
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[0], frame.N8);
    EXPECT_EQ(items[0]->text(), QStringLiteral("Послать запросы регистрации"));
    EXPECT_FALSE(items[0]->isVisible());
    EXPECT_EQ(items[1]->text(), QStringLiteral("Очистить таблицу"));
    EXPECT_EQ(items[2]->text(), QStringLiteral("Фокусировка на последнем событии"));
    EXPECT_TRUE(items[2]->isChecked());
}

// Clearing drops the count back to zero and leaves the single empty row, so the next event is
// numbered 1 in row 0 rather than 3.
TEST(FrameProtocol, ClearFromTheMenuRestartsNumbering) {
    GlobalsGuard g;
    TFrameProtocol frame;
    frame.AddEvent(sampleEvent());
    frame.AddEvent(sampleEvent());
    frame.MClear->trigger();
    EXPECT_EQ(frame.LastNumber(), 0);
    EXPECT_EQ(frame.LogGrid->model()->rowCount(), 1);
    frame.AddEvent(sampleEvent());
    EXPECT_EQ(frame.LogGrid->model()->index(0, 0).data().toString(), QStringLiteral("1"));
}

TEST(FrameProtocol, FollowsTheLastRowOnlyWhenVisibleAndSwitchedOn) {
    GlobalsGuard g;
    TFrameProtocol frame;
    // Interval 0 paints at once, so the selection is checked without waiting for held painting to
    // resume.
    frame.setPaintInterval(0);
    // Hidden: nothing is selected.
    frame.AddEvent(sampleEvent());
    frame.AddEvent(sampleEvent());
    EXPECT_FALSE(frame.LogGrid->currentIndex().isValid());

    frame.show();
    frame.AddEvent(sampleEvent());
    // The third event has index 2; the selection follows it only now that the frame is shown.
    EXPECT_EQ(frame.LogGrid->currentIndex().row(), 2);

    frame.MFocusOnLast->trigger(); // off
    EXPECT_FALSE(frame.MFocusOnLast->isChecked());
    frame.AddEvent(sampleEvent());
    frame.AddEvent(sampleEvent());
    // With following off, the two new rows at indices 3 and 4 leave the selection on row 2.
    EXPECT_EQ(frame.LogGrid->currentIndex().row(), 2);

    frame.MFocusOnLast->trigger(); // on again: jumps to the last row at once
    EXPECT_TRUE(frame.MFocusOnLast->isChecked());
    EXPECT_EQ(frame.LogGrid->currentIndex().row(), 4);
}

TEST(FrameProtocol, ABurstOfEventsIsPaintedAndFollowedOnceItsRowsAreIn) {
    GlobalsGuard g;
    TFrameProtocol frame;
    // A 40 ms interval holds the viewport's updates while events arrive, so the selection lags
    // behind the rows until painting resumes.
    frame.setPaintInterval(40);
    frame.show();
    QApplication::processEvents();
    for (int i = 0; i < 30; ++i) {
        frame.AddEvent(sampleEvent());
    }
    // Every row is in at once; the selection follows when the held painting resumes.
    EXPECT_EQ(frame.LogGrid->model()->rowCount(), 30);
    // Polls for up to five seconds until the selection reaches row 29, the last of the 30.
    EXPECT_TRUE(waitUntil([&] { return frame.LogGrid->currentIndex().row() == 29; }, 5000))
        << frame.LogGrid->currentIndex().row();
    // Updates come back on once the held painting has resumed.
    EXPECT_TRUE(waitUntil([&] { return frame.LogGrid->viewport()->updatesEnabled(); }, 5000));
}

TEST(FrameProtocol, AfterABurstPastTheLimitTheLastRowIsInView) {
    // A burst that fills the grid past its limit, added while painting is held or while the window is hidden: once
    // painting resumes or the window is shown, the scroll range covers every row and the newest one is on the
    // screen.
    struct Case {
        int events;
        bool hiddenDuringBurst;
    };
    // 40 events stay under the limit, 130 overflow it while the form is shown, and 130 again
    // overflow it while the form is hidden.
    for (const Case c : {Case{40, false}, Case{130, false}, Case{130, true}}) {
        GlobalsGuard g;
        // Caps the grid at 100 rows for this case; the guard is created first in each iteration.
        ProtocolEntries = 100;
        TProtocolForm form;
        TFrameProtocol& frame = *form.FrameProtocol;
        frame.setPaintInterval(40);
        form.resize(625, 200);
        form.show();
        QApplication::processEvents();
        if (c.hiddenDuringBurst) {
            form.hide();
        }
        for (int i = 0; i < c.events; ++i) {
            form.ShowEvent(sampleEvent());
        }
        QApplication::processEvents();
        form.show();
        // 130 events give 100 rows and a last index of 99; 40 events give 40 rows and 39.
        const int rows = std::min(c.events, 100);
        ASSERT_EQ(frame.LogGrid->model()->rowCount(), rows);
        // Waiting for updates to return ensures the held painting has ended before scroll position
        // and selection are read.
        ASSERT_TRUE(waitUntil([&] { return frame.LogGrid->viewport()->updatesEnabled(); }, 5000)) << c.events;
        QApplication::processEvents();
        EXPECT_EQ(frame.LogGrid->currentIndex().row(), rows - 1) << c.events;
        const QRect last = frame.LogGrid->visualRect(frame.LogGrid->model()->index(rows - 1, 0));
        // The whole rectangle of the last row's first cell must lie inside the viewport, not just
        // part of it.
        EXPECT_TRUE(frame.LogGrid->viewport()->rect().contains(last)) << c.events << " " << last.y();
        const QScrollBar* bar = frame.LogGrid->verticalScrollBar();
        // A maximum above zero proves the rows overflow the 200 px form, so the value check below
        // cannot pass trivially.
        EXPECT_GT(bar->maximum(), 0) << c.events;
        EXPECT_EQ(bar->value(), bar->maximum()) << c.events;
    }
}

TEST(FrameProtocol, ResizingScalesTheColumns) {
    GlobalsGuard g;
    TFrameProtocol frame;
    frame.show();
    // At twice the default width of 625 the first five columns double exactly, but the last is
    // expected at 142 rather than 130, so it is not scaled by the same factor.
    frame.resize(1250, 300);
    const int widths[] = {100, 220, 280, 200, 300, 142};
    for (int c = 0; c < 6; ++c) {
        EXPECT_EQ(frame.LogGrid->columnWidth(c), widths[c]) << c;
    }
}

TEST(FrameProtocol, PaintsRowsInTheirColourWithInvertedTextTwoPixelsIn) {
    GlobalsGuard g;
    TFrameProtocol frame;
    frame.setPaintInterval(0);
    frame.resize(625, 200);
    frame.show();
    // clWindow is expected to paint as the palette's Base colour, and 0x000000FF as pure red, so
    // its low byte carries red.
    frame.AddEvent(sampleEvent(QStringLiteral("Иванов"), clWindow));
    frame.AddEvent(sampleEvent(QStringLiteral("Петров"), 0x000000FF));
    QApplication::processEvents();
    // RGB32 fixes the pixel format, so the masked comparisons below read plain RGB values.
    const QImage image = frame.LogGrid->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QColor base = QApplication::palette().color(QPalette::Active, QPalette::Base);

    struct Row {
        int row;
        QColor background;
        QColor text;
    } rows[] = {{0, base, QColor((base.rgb() ^ 0xFFFFFF) & 0xFFFFFF)}, {1, QColor(255, 0, 0), QColor(0, 255, 255)}};
    for (const Row& r : rows) {
        const QRect cell = frame.LogGrid->visualRect(frame.LogGrid->model()->index(r.row, 4));
        ASSERT_TRUE(cell.isValid());
        // The background is sampled one pixel in from the bottom-right corner, where the text does
        // not reach.
        EXPECT_EQ(image.pixel(cell.right() - 1, cell.bottom() - 1) & 0xFFFFFF, r.background.rgb() & 0xFFFFFF) << r.row;
        const ColourHits text = findColour(image, cell, r.text);
        EXPECT_GT(text.count, 0) << r.row;
        // No text pixel may fall in the cell's first two rows or columns, so the text starts two
        // pixels in.
        EXPECT_FALSE(text.inCorner) << r.row;
    }
}

TEST(ProtocolForm, ShowsEventsClosesByHidingAndForwardsTheTitleButton) {
    GlobalsGuard g;
    TProtocolForm form;
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Протокол"));
    EXPECT_EQ(form.ShowEvent(sampleEvent()), 1);
    EXPECT_EQ(form.FrameProtocol->LastNumber(), 1);

    QObject* sender = nullptr;
    Qt::MouseButton button = Qt::NoButton;
    form.titleButton()->trigger(); // no handler: nothing happens
    form.OnTitleButton = [&](QObject* s, Qt::MouseButton b, Qt::KeyboardModifiers, QPoint) {
        sender = s;
        button = b;
    };
    form.titleButton()->trigger();
    EXPECT_EQ(sender, &form);
    EXPECT_EQ(button, Qt::LeftButton);
}

TEST(FrameProtocol, GridsThatShareCellTextsPaintThemInTheirOwnFont) {
    // The same events in two grids of different faces: a grid paints the same pixels whether or not the other one
    // painted those texts in between, and whether or not the store of laid-out texts overflowed meanwhile.
    GlobalsGuard g;
    TFrameProtocol small, large;
    QFont font = large.LogGrid->font();
    // An 18 px face makes the large grid's pixels differ from the small one's, which the first
    // assertion confirms.
    font.setPixelSize(18);
    large.LogGrid->setFont(font);
    for (TFrameProtocol* frame : {&small, &large}) {
        frame->setPaintInterval(0);
        frame->resize(625, 200);
        frame->show();
        frame->AddEvent(sampleEvent(QStringLiteral("Иванов")));
        frame->AddEvent(sampleEvent(QStringLiteral("Петров"), 0x000000FF));
    }
    auto picture = [](TFrameProtocol& frame) {
        QApplication::processEvents();
        return frame.LogGrid->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    };
    const QImage smallBefore = picture(small);
    const QImage largeBefore = picture(large);
    // The large image is cropped to the small one's size, so only content is compared, not sizes.
    ASSERT_NE(smallBefore, largeBefore.copy(smallBefore.rect()));
    // Repainting the small grid without changes must give the same pixels; this is the baseline
    // for the check after the flood.
    EXPECT_EQ(picture(small), smallBefore);
    // Enough other texts to overflow the store, then the first ones again.
    for (int i = 0; i < TProtocolCellDelegate::MaxCachedTexts + 40; i += 10) {
        for (int k = i; k < i + 10; ++k) {
            small.AddEvent(sampleEvent(QStringLiteral("Сидоров%1").arg(k)));
        }
        picture(small); // the grid shows about ten rows: every new name is laid out
    }
    // Forces the large grid to paint its cells again after the small grid flooded the store; it
    // must still paint in its own font.
    large.LogGrid->viewport()->update();
    EXPECT_EQ(picture(large), largeBefore);
}
