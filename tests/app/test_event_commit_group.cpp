// Events handled in one turn of the event loop share one store; each is answered only after it.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QStringList>
#include <memory>

#include "app/uEventCommitGroup.h"
#include "support/EventLoopWait.h"

namespace {

TMessageKolvex eventNo(int n) {
    TMessageKolvex m;
    m.Event = n;
    return m;
}

// What happened, in order: "store 1,2,3" for a store of events 1, 2 and 3; "answer 2" for the answer to event 2.
struct Journal {
    QStringList lines;
    TEventCommitGroup::Store store(const std::function<void(std::vector<TMessageKolvex>&)>& also = {}) {
        return [this, also](std::vector<TMessageKolvex>& events) {
            QStringList ids;
            for (const TMessageKolvex& m : events) {
                ids << QString::number(m.Event);
            }
            lines << QStringLiteral("store ") + ids.join(QLatin1Char(','));
            if (also) {
                also(events);
            }
        };
    }
    XmlRpcServer::DeferredAnswer answer(int n) {
        return [this, n](const XmlRpcValue&) { lines << QStringLiteral("answer %1").arg(n); };
    }
};

} // namespace

TEST(EventCommitGroup, EventsOfOneTurnAreStoredTogetherAndAnsweredAfterTheStore) {
    Journal journal;
    TEventCommitGroup batch(journal.store());
    for (int n = 1; n <= 3; ++n) {
        batch.Add(eventNo(n), journal.answer(n));
    }
    EXPECT_TRUE(journal.lines.isEmpty()); // nothing before the turn ends
    EXPECT_EQ(batch.Pending(), 3);
    QCoreApplication::processEvents();
    EXPECT_EQ(journal.lines, QStringList({"store 1,2,3", "answer 1", "answer 2", "answer 3"}));
    EXPECT_EQ(batch.Pending(), 0);

    // the next turn's events form a batch of their own
    batch.Add(eventNo(4), journal.answer(4));
    EXPECT_TRUE(waitUntil([&] { return journal.lines.size() == 6; }, 5000));
    EXPECT_EQ(journal.lines.mid(4), QStringList({"store 4", "answer 4"}));
}

TEST(EventCommitGroup, AnEventArrivingWhileABatchIsStoredWaitsForItsOwnStore) {
    Journal journal;
    std::unique_ptr<TEventCommitGroup> batch;
    bool nested = false;
    // Storing processes events, and a call handled inside it adds an event.
    batch = std::make_unique<TEventCommitGroup>(journal.store([&](std::vector<TMessageKolvex>&) {
        if (!nested) {
            nested = true;
            batch->Add(eventNo(9), journal.answer(9));
        }
    }));
    batch->Add(eventNo(1), journal.answer(1));
    EXPECT_TRUE(waitUntil([&] { return journal.lines.size() == 4; }, 5000));
    EXPECT_EQ(journal.lines, QStringList({"store 1", "answer 1", "store 9", "answer 9"}));
}

TEST(EventCommitGroup, EventsHeldWhenTheBatchEndsAreStoredAndAnswered) {
    Journal journal;
    {
        TEventCommitGroup batch(journal.store());
        batch.Add(eventNo(1), journal.answer(1));
        batch.Add(eventNo(2), journal.answer(2));
    }
    EXPECT_EQ(journal.lines, QStringList({"store 1,2", "answer 1", "answer 2"}));
    QCoreApplication::processEvents(); // the posted store of the ended batch does nothing
    EXPECT_EQ(journal.lines.size(), 3);
}

TEST(EventCommitGroup, AStoreThatThrowsStillAnswersEveryCall) {
    Journal journal;
    TEventCommitGroup batch([](std::vector<TMessageKolvex>&) { throw std::runtime_error("disk gone"); });
    batch.Add(eventNo(1), journal.answer(1));
    batch.Add(eventNo(2), journal.answer(2));
    QCoreApplication::processEvents();
    EXPECT_EQ(journal.lines, QStringList({"answer 1", "answer 2"}));
}
