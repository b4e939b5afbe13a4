/*
 * Drives routing::RouteMessage with scripted FakeRouting decisions and recording displays. The
 * protocol window is asked first, then card windows 0 to 11 in order; each accepting window gets
 * the message as its own decision left it, and a window with no display is skipped while its
 * question is still asked.
 */
#include <gtest/gtest.h>

#include <vector>

#include "app/FakeRouting.h"

namespace {

// A display that keeps its copies, as the windows do.
struct RecordingDisplay : IEventDisplay {
    QString name;
    QStringList* order = nullptr;
    std::vector<TMessageKolvex> copies;
    // Appends its name to the shared order list, so one list shows the display order across every
    // window, and stores the message as it is at the moment of the call.
    int ShowEvent(const TMessageKolvex& Message) override {
        *order << name;
        copies.push_back(Message);
        return 1;
    }
};

struct Displays {
    QStringList order;
    RecordingDisplay protocol;
    std::array<RecordingDisplay, WindowCount> cards;
    // The pointer array is the form RouteMessage takes; a test can set one entry to null to model
    // a missing window.
    std::array<IEventDisplay*, WindowCount> cardPointers{};
    Displays() {
        protocol.name = QStringLiteral("P");
        protocol.order = &order;
        // All cards share one order list with the protocol display, so the list records the order
        // across windows.
        for (int k = 0; k < WindowCount; ++k) {
            cards[k].name = QString::number(k);
            cards[k].order = &order;
            cardPointers[k] = &cards[k];
        }
    }
};

} // namespace

TEST(Routing, AMessageNoWindowAcceptsReachesNoneButEveryDecisionIsAsked) {
    FakeRouting decisions;
    Displays d;
    TMessageKolvex msg;
    routing::RouteMessage(decisions, msg, &d.protocol, d.cardPointers);
    EXPECT_TRUE(d.order.isEmpty());
    // Thirteen questions even when none accepts: "P" for the protocol, then 0 to 11.
    EXPECT_EQ(decisions.asked, (QStringList{"P", "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"}));
}

TEST(Routing, ProtocolFirstThenCardWindowsEachWithItsOwnDecision) {
    FakeRouting decisions;
    decisions.accepting = {{-1, 0x00FF0000}, {1, 0x000000FF}, {6, 0x0000FFFF}};
    Displays d;
    TMessageKolvex msg;
    msg.EventName = QStringLiteral("проход");
    routing::RouteMessage(decisions, msg, &d.protocol, d.cardPointers);

    // Only the accepting windows show the message, protocol first, then the cards in index order.
    EXPECT_EQ(d.order, (QStringList{"P", "1", "6"}));
    ASSERT_EQ(d.protocol.copies.size(), 1u);
    ASSERT_EQ(d.cards[1].copies.size(), 1u);
    ASSERT_EQ(d.cards[6].copies.size(), 1u);
    // Each window took its copy before the next decision overwrote the message.
    EXPECT_EQ(d.protocol.copies[0].Color, 0x00FF0000u);
    EXPECT_EQ(d.protocol.copies[0].ReaderName, QStringLiteral("reader of -1"));
    EXPECT_EQ(d.cards[1].copies[0].Color, 0x000000FFu);
    EXPECT_EQ(d.cards[1].copies[0].ComputerName, QStringLiteral("comp 1"));
    EXPECT_EQ(d.cards[6].copies[0].Color, 0x0000FFFFu);
    EXPECT_EQ(d.cards[6].copies[0].EventName, QStringLiteral("проход"));
    // The caller's message carries what the last decision wrote.
    EXPECT_EQ(msg.ReaderName, QStringLiteral("reader of 11"));
}

TEST(Routing, AMissingWindowIsSkipped) {
    FakeRouting decisions;
    decisions.accepting = {{-1, clWindow}, {0, clWindow}};
    Displays d;
    d.cardPointers[0] = nullptr;
    TMessageKolvex msg;
    // The protocol display is null and card 0 is null while both accept: nothing is shown, yet all
    // thirteen decisions are still asked.
    routing::RouteMessage(decisions, msg, nullptr, d.cardPointers);
    EXPECT_TRUE(d.order.isEmpty());
    EXPECT_EQ(decisions.asked.size(), 13);
}
