/*
 * Tests the protocol grid model TProtocolModel along with two helpers it relies on: displaycolor,
 * which turns stored colours into RGB and their inverses, and eventtext::timeText, which formats
 * event times. The model tests cover how rows are numbered and trimmed to the ProtocolEntries
 * limit, the text, header and colour of each cell, and the column widths. A batch test checks that
 * AddEvents leaves the same rows, numbers and cell texts as calling AddEvent for each event. Each
 * model test creates a GlobalsGuard before it sets globals such as ProtocolEntries.
 */
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QPalette>

#include "display/DisplayFixtures.h"
#include "display/uDisplayColor.h"
#include "display/uEventText.h"
#include "display/uProtocolModel.h"

using displaytest::GlobalsGuard;
using displaytest::sampleEvent;

namespace {

// Returns the stored Number of each entry in row order, e.g. {3, 4, 5} after trimming. It loops
// over entryCount and not rowCount, because rowCount reports one blank row even when the grid
// holds no entry.
QList<int> numbers(const TProtocolModel& model) {
    QList<int> out;
    for (int i = 0; i < model.entryCount(); ++i) {
        out << model.entry(i).Number;
    }
    return out;
}

// The events are all alike, so only the numbering and the trimming tell them apart.
void addEvents(TProtocolModel& model, int count) {
    for (int i = 0; i < count; ++i) {
        model.AddEvent(sampleEvent());
    }
}

} // namespace

TEST(ProtocolModel, StartsWithOneEmptyRowAndNumbersFromOneAgainAfterClear) {
    GlobalsGuard g;
    TProtocolModel model;
    // An empty model still reports one row whose cells hold no valid data. The first event fills
    // that row, so rowCount stays 1 after it.
    EXPECT_EQ(model.rowCount(), 1);
    EXPECT_EQ(model.columnCount(), 6);
    EXPECT_FALSE(model.data(model.index(0, 0), Qt::DisplayRole).isValid());

    TMessageKolvex event = sampleEvent();
    event.Number = 77; // the grid numbers its own copy
    model.AddEvent(event);
    EXPECT_EQ(model.rowCount(), 1);
    EXPECT_EQ(model.data(model.index(0, 0), Qt::DisplayRole).toString(), QStringLiteral("1"));
    // The caller's event keeps 77: the model numbers the entry it stores, not the argument.
    EXPECT_EQ(event.Number, 77);

    addEvents(model, 2);
    EXPECT_EQ(numbers(model), (QList<int>{1, 2, 3}));
    // Clear resets the rows to the single blank row and resets the counter to 0, so the next event
    // is numbered 1 again.
    model.Clear();
    EXPECT_EQ(model.rowCount(), 1);
    EXPECT_EQ(model.LastNumber(), 0);
    model.AddEvent(sampleEvent());
    EXPECT_EQ(numbers(model), QList<int>{1});
}

TEST(ProtocolModel, KeepsTheNewestEntriesWithTheirNumbers) {
    GlobalsGuard g;
    ProtocolEntries = 3;
    TProtocolModel model;
    addEvents(model, 5);
    // Entries are dropped from the front and the survivors keep their numbers: after five events
    // with a limit of 3, entries 1 and 2 are gone and row 0 shows "3".
    EXPECT_EQ(numbers(model), (QList<int>{3, 4, 5}));
    EXPECT_EQ(model.rowCount(), 3);
    EXPECT_EQ(model.data(model.index(0, 0), Qt::DisplayRole).toString(), QStringLiteral("3"));
}

TEST(ProtocolModel, ALoweredLimitTakesEffectWithTheNextEvent) {
    GlobalsGuard g;
    TProtocolModel model;
    addEvents(model, 6);
    // The limit is read at each add, not at construction. The six rows stay until the seventh
    // event arrives, and then only {6, 7} remain.
    ProtocolEntries = 2;
    EXPECT_EQ(model.entryCount(), 6);
    model.AddEvent(sampleEvent());
    EXPECT_EQ(numbers(model), (QList<int>{6, 7}));
    EXPECT_EQ(model.rowCount(), 2);
}

TEST(ProtocolModel, ALimitBelowOneMeansFiveHundred) {
    GlobalsGuard g;
    for (int limit : {0, -4}) {
        ProtocolEntries = limit;
        // Zero and negative limits both fall back to 500, while a limit of 1 is kept as it is, so
        // only number 2 survives two events.
        EXPECT_EQ(TProtocolModel::entryLimit(), 500);
    }
    ProtocolEntries = 1;
    TProtocolModel model;
    addEvents(model, 2);
    EXPECT_EQ(numbers(model), QList<int>{2});
}

TEST(ProtocolModel, CellTextsAndHeaders) {
    GlobalsGuard g;
    TProtocolModel model;
    model.AddEvent(sampleEvent());
    // The column order is number, time with date, event name, reader, full name and computer, and
    // the headers below follow the same order.
    const QStringList expected = {
        QStringLiteral("1"),      QStringLiteral("09:05:03 / 07.03.10"),   QStringLiteral("проход разрешён"),
        QStringLiteral("Вход 1"), QStringLiteral("Иванов Пётр Сергеевич"), QStringLiteral("POST-1")};
    const QStringList headers = {QStringLiteral("Номер"),       QStringLiteral("Время"),  QStringLiteral("Событие"),
                                 QStringLiteral("Считыватель"), QStringLiteral("Ф.И.О."), QStringLiteral("Компьютер")};
    for (int c = 0; c < 6; ++c) {
        EXPECT_EQ(model.data(model.index(0, c), Qt::DisplayRole).toString(), expected[c]) << c;
        EXPECT_EQ(model.headerData(c, Qt::Horizontal, Qt::DisplayRole).toString(), headers[c]) << c;
    }
    // An event without a person: the name column holds only the two separating blanks.
    TMessageKolvex empty;
    model.AddEvent(empty);
    EXPECT_EQ(model.cellText(1, 4), QStringLiteral("  "));
}

TEST(ProtocolModel, RowColoursAreTheEventColourWithInvertedText) {
    GlobalsGuard g;
    TProtocolModel model;
    model.AddEvent(sampleEvent(QStringLiteral("A"), clWindow));
    model.AddEvent(sampleEvent(QStringLiteral("B"), 0x000000FF)); // red, stored blue-green-red
    model.AddEvent(sampleEvent(QStringLiteral("C"), 0x00336699));

    const QColor base = QGuiApplication::palette().color(QPalette::Active, QPalette::Base);
    // clWindow resolves through the palette's Base colour. The foreground is compared on the low
    // 24 bits only, as the Base RGB XOR 0xFFFFFF, so alpha plays no part.
    EXPECT_EQ(model.data(model.index(0, 2), Qt::BackgroundRole).value<QColor>(), QColor(base.rgb()));
    EXPECT_EQ(model.data(model.index(0, 2), Qt::ForegroundRole).value<QColor>().rgb() & 0xFFFFFF,
              (base.rgb() ^ 0xFFFFFF) & 0xFFFFFF);
    EXPECT_EQ(model.data(model.index(1, 0), Qt::BackgroundRole).value<QColor>(), QColor(255, 0, 0));
    EXPECT_EQ(model.data(model.index(1, 0), Qt::ForegroundRole).value<QColor>(), QColor(0, 255, 255));
    // 0x00336699 is read blue-green-red as R=0x99, G=0x66, B=0x33, and inverting each channel as
    // 255 minus the value gives 0x66, 0x99, 0xCC.
    EXPECT_EQ(model.data(model.index(2, 5), Qt::BackgroundRole).value<QColor>(), QColor(0x99, 0x66, 0x33));
    EXPECT_EQ(model.data(model.index(2, 5), Qt::ForegroundRole).value<QColor>(), QColor(0x66, 0x99, 0xCC));
}

TEST(DisplayColor, SystemColoursResolveToRgbBeforeInverting) {
    // Button face follows the palette; an index without a palette role takes the classic value.
    const QColor button = QGuiApplication::palette().color(QPalette::Active, QPalette::Button);
    // toRgb returns a bare 24-bit value, so the palette colour is masked before the two are
    // compared.
    EXPECT_EQ(displaycolor::toRgb(0xFF00000F), button.rgb() & 0xFFFFFF);
    EXPECT_EQ(displaycolor::toRgb(0xFF000010), 0xA0A0A0u);
    // The inverse works on the resolved RGB and not on the stored index: 0xFF - 0xA0 = 0x5F in
    // each channel.
    EXPECT_EQ(displaycolor::inverted(0xFF000010), QColor(0x5F, 0x5F, 0x5F));
    EXPECT_EQ(displaycolor::toRgb(0xFF0000FE), 0u); // unknown index: black, never garbage
}

TEST(ProtocolModel, ColumnWidthsScaleWithTheFrame) {
    using W = std::array<int, 6>;
    // The last column takes what is left after the fixed columns, minus 8. At 1250 that is 1250 -
    // 1100 - 8 = 142, and at 625 it is 625 - 550 - 8 = 67.
    EXPECT_EQ(TProtocolModel::columnWidths(1250), (W{100, 220, 280, 200, 300, 142}));
    EXPECT_EQ(TProtocolModel::columnWidths(625), (W{50, 110, 140, 100, 150, 67}));
    // 700 / 625 = 1.12: 56, 123.2, 156.8, 112, 168.
    EXPECT_EQ(TProtocolModel::columnWidths(700), (W{56, 123, 157, 112, 168, 76}));
    // Narrower than the fixed part: the last column goes negative as the rule says; the view clamps it.
    EXPECT_EQ(TProtocolModel::columnWidths(0), (W{0, 0, 0, 0, 0, -8}));
}

TEST(EventText, TimeUsesTheRegionalDateSeparatorButALiteralSlashBetweenTheParts) {
    const TDateTime t = datetime::encodeDateTime(2010, 3, 7, 9, 5, 3);
    TRegionalSettings rs = TRegionalSettings::defaults();
    struct Case {
        QChar dateSep;
        QChar timeSep;
        const char* expected;
    } cases[] = {
        {'.', ':', "09:05:03 / 07.03.10"}, {'-', ':', "09:05:03 / 07-03-10"}, {'/', '.', "09.05.03 / 07/03/10"}};
    for (const Case& c : cases) {
        rs.DateSeparator = c.dateSep;
        rs.TimeSeparator = c.timeSep;
        EXPECT_EQ(eventtext::timeText(t, rs), QLatin1String(c.expected));
    }
    rs = TRegionalSettings::defaults();
    // 24-hour clock in the afternoon.
    EXPECT_EQ(eventtext::timeText(datetime::encodeDateTime(2099, 12, 31, 23, 59, 58), rs),
              QStringLiteral("23:59:58 / 31.12.99"));
}

namespace {

// The events of a batch: Count in all, distinguished by their event code (1, 2, ...), each with its own colour.
TMessageKolvex codedEvent(int code) {
    // Multiplying 0x010101 by the code changes all three colour bytes, so codes 1, 2 and 3 give
    // different colours. Code 1 gives 65793, the value the empty-batch test expects.
    TMessageKolvex m = sampleEvent(QStringLiteral("Иванов-%1").arg(code), static_cast<TColor>(0x010101 * code));
    m.Event = code;
    return m;
}

// Each row as "number:event code:colour".
QStringList rowsOf(const TProtocolModel& model) {
    QStringList out;
    for (int i = 0; i < model.entryCount(); ++i) {
        out << QStringLiteral("%1:%2:%3")
                   .arg(model.entry(i).Number)
                   .arg(model.entry(i).Event)
                   .arg(model.entry(i).Color);
    }
    return out;
}

} // namespace

// A batch leaves the grid as AddEvent of each of its events would: rows, numbers, colours, the numbering after it.
TEST(ProtocolModel, ABatchEqualsItsEventsAddedOneByOne) {
    struct Case {
        const char* name;
        int limit;
        int before; // events the grid held already (codes 1001...)
        int count;  // events of the batch
        int newest; // of which the batch carries the newest
    };
    // When newest is below count, the batch carries only its trailing events, but Count still
    // tells the model how many to number. With limit 3 and count 10, adding one by one keeps
    // numbers 8 to 10, and the batch must match that. In the third case newest is larger than the
    // limit, so the model must drop part of the batch itself.
    const Case cases[] = {
        {"into an empty grid, all carried", 500, 0, 5, 5},
        {"into an empty grid, the newest up to the limit carried", 3, 0, 10, 3},
        {"more carried than the grid keeps", 3, 0, 10, 6},
        {"after rows already there, room for all", 10, 4, 3, 3},
        {"after rows already there, some of them dropped", 6, 4, 4, 4},
        {"after a full grid", 3, 5, 2, 2},
        {"limit of one", 1, 2, 7, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GlobalsGuard g;
        ProtocolEntries = c.limit;
        TProtocolModel oneByOne;
        TProtocolModel batched;
        for (int i = 1; i <= c.before; ++i) {
            oneByOne.AddEvent(codedEvent(1000 + i));
            batched.AddEvent(codedEvent(1000 + i));
        }
        TEventBatch batch;
        batch.Count = c.count;
        for (int i = 1; i <= c.count; ++i) {
            oneByOne.AddEvent(codedEvent(i));
            // The batch gets events count - newest + 1 up to count; with count 10 and newest 6
            // those are codes 5 to 10.
            if (i > c.count - c.newest) {
                batch.Newest.push_back(codedEvent(i));
            }
        }
        int inserted = 0;
        // Counts the rowsInserted signals from the batched model only; the check below allows at
        // most one, and zero passes too.
        QObject::connect(&batched, &QAbstractItemModel::rowsInserted, [&] { ++inserted; });
        batched.AddEvents(batch);
        EXPECT_EQ(rowsOf(batched), rowsOf(oneByOne));
        EXPECT_EQ(batched.LastNumber(), oneByOne.LastNumber());
        EXPECT_EQ(batched.rowCount(), oneByOne.rowCount());
        for (int i = 0; i < batched.entryCount(); ++i) {
            for (int col = 0; col < TProtocolModel::ColumnCount; ++col) {
                EXPECT_EQ(batched.cellText(i, col), oneByOne.cellText(i, col)) << i << ' ' << col;
            }
        }
        EXPECT_LE(inserted, 1) << "one step for the views";
        // The numbering goes on from the batch.
        batched.AddEvent(codedEvent(99));
        oneByOne.AddEvent(codedEvent(99));
        EXPECT_EQ(rowsOf(batched), rowsOf(oneByOne));
    }
}

TEST(ProtocolModel, AnEmptyBatchChangesNothing) {
    GlobalsGuard g;
    TProtocolModel model;
    model.AddEvent(codedEvent(1));
    model.AddEvents(TEventBatch{});
    // "1:1:65793" stands for number 1, event code 1 and colour 0x010101; the empty batch neither
    // adds rows nor moves the counter.
    EXPECT_EQ(rowsOf(model), QStringList{QStringLiteral("1:1:65793")});
    EXPECT_EQ(model.LastNumber(), 1);
}
