// The replay collector with decisions that may depend on anything: every row is asked of all thirteen, in the live
// order, and each window keeps the newest rows as its own decision completed them.
#include <gtest/gtest.h>

#include "app/FakeRouting.h"
#include "app/uProtocolReplay.h"

namespace {

TMessageKolvex row(int event) {
    TMessageKolvex m;
    m.Event = event;
    m.ReaderIndex = 7;
    m.Person.ID = 100 + event;
    return m;
}

} // namespace

TEST(ReplayCollector, AsksEveryDecisionForEveryRowAndKeepsTheNewestPerWindow) {
    FakeRouting decisions;
    decisions.accepting = {{-1, 0x0000FF}, {3, 0xFF0000}, {11, 0x00FF00}};
    TReplayCollector collector(decisions, 2);
    for (int e = 1; e <= 5; ++e) {
        collector.Add(row(e));
    }
    EXPECT_EQ(collector.Rows(), 5);
    EXPECT_EQ(decisions.asked.size(), 5 * 13) << "decisions that do not say otherwise are asked for every row";
    EXPECT_EQ(decisions.asked.mid(0, 3), QStringList({"P", "0", "1"}));
    EXPECT_EQ(decisions.asked.at(13), QStringLiteral("P"));

    struct Case {
        int window;
        qint64 count;
        QString reader;
        TColor color;
    };
    const Case cases[] = {{-1, 5, "reader of -1", 0x0000FF},
                          {3, 5, "reader of 3", 0xFF0000},
                          {11, 5, "reader of 11", 0x00FF00},
                          {0, 0, "", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.window);
        const TEventBatch batch = collector.Take(c.window);
        EXPECT_EQ(batch.Count, c.count);
        if (c.count == 0) {
            EXPECT_TRUE(batch.Newest.empty());
            continue;
        }
        ASSERT_EQ(batch.Newest.size(), 2u);
        EXPECT_EQ(batch.Newest[0].Event, 4);
        EXPECT_EQ(batch.Newest[1].Event, 5);
        EXPECT_EQ(batch.Newest[1].Person.ID, 105);
        EXPECT_EQ(batch.Newest[1].ReaderName, c.reader);
        EXPECT_EQ(batch.Newest[1].ComputerName,
                  c.reader.isEmpty() ? QString() : QStringLiteral("comp %1").arg(c.window));
        EXPECT_EQ(batch.Newest[1].Color, c.color);
        // Taken means handed over.
        EXPECT_EQ(collector.Take(c.window).Count, 0);
    }
}
