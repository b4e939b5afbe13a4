// The central server going away while the cache loads from it: the main loop keeps turning.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <thread>

#include "CacheSyncSupport.h"
#include "platform/DateTime.h"

namespace {

class LinkLoss : public CacheSyncFixture {
public:
    int persons() const override { return 1500; }

    // Every person of the central database changed since the cache took them over.
    void changeEveryPerson() {
        ASSERT_TRUE(centralExec(
            QStringLiteral("UPDATE pList SET ChangeTime = strftime('%Y-%m-%d %H:%M:%f', 'now', 'localtime')")));
    }
    // A station that has loaded the whole cache once, then started again: its next LoadCache asks for the changed
    // persons only.
    TDataBase& secondStart() {
        EXPECT_TRUE(station().LoadCache());
        restart();
        TDataBase& db = station();
        db.OnProgressLoad = [](TDataBase*, const TProgressLoad&) { QCoreApplication::processEvents(); };
        return db;
    }
};

// A central database big enough that taking over every person at once holds the main thread for seconds.
class ManyChangedPersons : public LinkLoss {
public:
    int persons() const override { return 10000; }
};

// Ticks of a short main-loop timer from the moment the server is stopped: the longest gap between two of them
// (or between the stop and the first one) is how long the main thread was held.
class TLoopTicks {
public:
    TLoopTicks() {
        m_timer.setInterval(20);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
        m_timer.start();
    }
    void startCounting() {
        m_clock.start();
        m_last = 0;
        m_ticks = 0;
        m_counting = true;
    }
    qint64 longestGap() const { return m_longest; }
    int ticks() const { return m_ticks; }
    bool counting() const { return m_counting; }
    qint64 elapsed() const { return m_clock.elapsed(); }

private:
    void tick() {
        if (!m_counting) {
            return;
        }
        const qint64 now = m_clock.elapsed();
        m_longest = std::max(m_longest, now - m_last);
        m_last = now;
        ++m_ticks;
    }
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
    int m_ticks = 0;
    bool m_counting = false;
};

} // namespace

struct TStopCase {
    const char* name;
    bool startUp;    // the second start's LoadCache, else a RefreshCache
    bool fullReload; // of the RefreshCache
};

class LinkLossDuringQuery : public LinkLoss, public ::testing::WithParamInterface<TStopCase> {};

// The server stops while the persons' answer streams in: the load or reload fails with its message, and the main
// loop goes on turning through the link loss, the failure and what follows.
TEST_P(LinkLossDuringQuery, TheMainLoopKeepsTurning) {
    const TStopCase& c = GetParam();
    TDataBase* db = nullptr;
    if (c.startUp) {
        db = &secondStart();
    } else {
        db = &station();
        ASSERT_TRUE(db->LoadCache());
        db->OnProgressLoad = [](TDataBase*, const TProgressLoad&) { QCoreApplication::processEvents(); };
    }
    changeEveryPerson();
    // Slow enough that the answer is still streaming in when the server goes.
    m_server.SetSendPace(8 * 1024, 20);
    clearLog();
    m_shown.texts.clear();

    TLoopTicks ticks;
    std::thread stopper;
    QTimer watch;
    watch.setInterval(10);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!stopper.joinable() && !log().filter(QStringLiteral("[pList]")).isEmpty()) {
            ticks.startCounting();
            // Off the main thread: the emulator joins its own threads.
            stopper = std::thread([this] { m_server.Stop(); });
        }
    });
    watch.start();
    const bool loaded = c.startUp ? db->LoadCache() : db->RefreshCache(c.fullReload);
    ASSERT_TRUE(stopper.joinable()) << "the load ended before the server was stopped";
    EXPECT_FALSE(loaded);
    EXPECT_EQ(m_shown.texts.size(), 1) << m_shown.texts.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(waitUntil([&] { return !db->Connected() && ticks.elapsed() > 3000; }, 30000));
    stopper.join();
    watch.stop();
    EXPECT_LT(ticks.longestGap(), 1000) << "over " << ticks.ticks() << " ticks";
}

INSTANTIATE_TEST_SUITE_P(Loads, LinkLossDuringQuery,
                         ::testing::Values(TStopCase{"StartUpLoad", true, false}, TStopCase{"Refresh", false, false},
                                           TStopCase{"FullReload", false, true}),
                         [](const ::testing::TestParamInfo<TStopCase>& info) { return std::string(info.param.name); });

// Whether or not the server then goes away, a start-up that takes over every person of a big central database
// lets the main loop turn while it reads and writes them, and still takes all of them over.
TEST_F(ManyChangedPersons, AStartUpTakingOverEveryPersonKeepsTheMainLoopTurning) {
    TDataBase& db = secondStart();
    changeEveryPerson();
    const QString newest = centralScalar(QStringLiteral("SELECT max(ChangeTime) FROM pList")).toString();
    TLoopTicks ticks;
    ticks.startCounting();
    ASSERT_TRUE(db.LoadCache());
    EXPECT_LT(ticks.longestGap(), 1000) << "over " << ticks.ticks() << " ticks";
    EXPECT_EQ(PersonList.Count(), persons());
    EXPECT_EQ(datetime::toIsoText(LastChangeTime).left(19), newest.left(19));
}
