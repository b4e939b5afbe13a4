// The one-pass start-up replay against the event-by-event one: real cache file, real routing state with equipment
// trees, real windows (offscreen), compared window by window.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>

#include "app/uProtocolReplay.h"
#include "app/uRoutingStateDecisions.h"
#include "app/uRpcHandlers.h"
#include "app/ui/Main.h"
#include "app/ui/uStartupReplay.h"
#include "data/uDateBase.h"
#include "display/DisplayFixtures.h"
#include "platform/XmlRpcClient.h"
#include "platform/XmlRpcServer.h"
#include "settings/SettingsTestSupport.h"
#include "settings/uCompDeviceReaderEventParams.h"

using displaytest::GlobalsGuard;

namespace {

constexpr int StoredRows = 2500;
const TDateTime StoredFrom = datetime::encodeDateTime(2024, 3, 1, 8, 0, 0);

TCompDeviceReaderEventParams& params(TTreeNode* node) {
    return static_cast<TCompDeviceReaderEventParams&>(*node->Data()->Params);
}

// Everything a window shows, one line per grid row plus its numbering, and for a card window its last event and
// its card.
QStringList windowContents(TFrameProtocol* grid, TFrameCard* card) {
    QStringList out;
    const TProtocolModel* m = grid->Entries();
    out << QStringLiteral("rows %1, last number %2, shown rows %3")
               .arg(m->entryCount())
               .arg(m->LastNumber())
               .arg(grid->LogGrid->model()->rowCount());
    for (int i = 0; i < m->entryCount(); ++i) {
        QStringList cells;
        for (int c = 0; c < TProtocolModel::ColumnCount; ++c) {
            cells << m->cellText(i, c);
        }
        out << cells.join(QLatin1Char('|')) + QStringLiteral(" colour %1").arg(m->entry(i).Color, 6, 16);
    }
    if (card) {
        const TMessageKolvex& e = card->LastEvent;
        out << QStringLiteral("card: %1 %2 %3 %4 %5 %6 %7 %8 %9 %10 person %11 %12 %13")
                   .arg(e.Number)
                   .arg(e.Event)
                   .arg(datetime::toIsoText(e.Time))
                   .arg(e.Access)
                   .arg(e.ReaderIndex)
                   .arg(e.StopList)
                   .arg(e.EventName, e.ReaderName, e.ComputerName)
                   .arg(e.Color)
                   .arg(e.Person.ID)
                   .arg(e.Person.Name, e.Person.Photo);
        out << card->Document().Serialize();
    }
    return out;
}

class StartupReplayTest : public ::testing::Test, public GlobalsGuard {
protected:
    void SetUp() override {
        ServerConnected = true;
        TFakeQuerySource source = standardEquipment(); // readers 300..304
        ASSERT_TRUE(state.BuildEquipmentTree(source));
        ServerConnected = false;
        // Protocol window: every reader (its default). Window 0: Comp1. Window 1: Reader5. Window 2: nothing.
        // Window 3: Dev1 with its own set refusing code 28 and colours of its own. Window 4: Reader1 with its own
        // warning colour. Windows 5..11: every computer.
        check(0, node(0, 300)->Parent()->Parent());
        check(1, node(1, 304));
        check(3, node(3, 300)->Parent());
        TWindowEventParams& w3 = TRoutingState::RootParams(state.WindowTree(3));
        w3.Derive = false;
        w3.AccessGranted = false;
        w3.ColorDefault = 0x00C0FFC0;
        w3.ColorStop = 0x00800080;
        check(4, node(4, 300));
        params(node(4, 300)).Derive = false;
        params(node(4, 300)).ColorWarning = 0x0000A5FF;
        for (int k = 5; k < WindowCount; ++k) {
            TTreeNode* root = state.WindowTree(k)->RootNode();
            for (int c = 0; c < root->ChildCount(); ++c) {
                state.WindowTree(k)->ToggleCheck(root->Child(c));
            }
        }
        for (int id = 1; id <= 5; ++id) {
            auto* p = new TPerson(displaytest::samplePerson(id));
            p->Name = QStringLiteral("Сотрудник-%1").arg(id);
            PersonList.Add(p->IDText(), p);
        }
        db.CreateLocalDB();
    }
    void TearDown() override { PersonList.Clear(); }

    TTreeNode* node(int window, int reader) const {
        return state.Readers()->Find(QString::number(reader))->WindowNodes[static_cast<size_t>(window)];
    }
    void check(int window, TTreeNode* n) { state.WindowTree(window)->ToggleCheck(n); }

    // Rows with times in a scrambled order and many equal ones, five readers of the trees and one that is not,
    // listed and unknown persons and none, a code no window admits, stop-list events.
    void storeRows(int count) {
        quint32 seed = 12345;
        auto next = [&seed](quint32 range) {
            seed = seed * 1103515245u + 12345u;
            return (seed >> 8) % range;
        };
        const int events[] = {28, 29, 34, 33, 25, 32};
        const int readers[] = {300, 301, 302, 303, 304, 999};
        TDataBase::TBulkScope scope(db);
        for (int i = 0; i < count; ++i) {
            TMessageKolvex m;
            m.Time = StoredFrom + static_cast<double>(next(600)) / 86400.0;
            m.Event = events[next(6)];
            m.ReaderIndex = readers[next(6)];
            m.StopList = next(7) == 0 ? 0x10000 : 0;
            m.Access = static_cast<qint32>(next(3));
            m.Person.ID = static_cast<qint32>(next(8)); // 1..5 listed, 6 and 7 not, 0 none
            m.EventName = QStringLiteral("Событие %1").arg(m.Event);
            m.ReaderName = QStringLiteral("как сохранено");
            ASSERT_TRUE(db.AddProtocolEntry(m));
        }
        scope.commit();
    }

    struct Station {
        TMainForm form;
        explicit Station(IEventRouting& decisions) {
            form.CreateDisplay();
            form.setRouting(&decisions);
        }
        // One line per row (readable in a failure's diff).
        std::string window(int k) const {
            if (k < 0) {
                return windowContents(form.ProtocolForm->FrameProtocol, nullptr).join(QLatin1Char('\n')).toStdString();
            }
            TFormWindow* w = form.CardWindows[static_cast<size_t>(k)];
            return windowContents(w->FrameProtocol, w->FrameCard).join(QLatin1Char('\n')).toStdString();
        }
        int lastNumber(int k) const {
            TFrameProtocol* grid =
                k < 0 ? form.ProtocolForm->FrameProtocol : form.CardWindows[static_cast<size_t>(k)]->FrameProtocol;
            return grid->LastNumber();
        }
    };

    void replayEventByEvent(Station& s) {
        db.OnMessage = [&s](TDataBase*, TMessageKolvex& m) { s.form.OnMessage(m); };
        db.ReplayProtocol();
        db.OnMessage = nullptr;
    }
    void replayInOnePass(Station& s) {
        db.OnReplayProtocol = [&s](TDataBase* sender) { s.form.ReplayProtocol(*sender); };
        db.ReplayProtocol();
        db.OnReplayProtocol = nullptr;
    }
    qint64 storedCount() {
        qint64 n = 0;
        db.ReadProtocol([&n](TMessageKolvex&) { ++n; });
        return n;
    }

    TDataBase db;
    TRoutingState state;
    TRoutingStateDecisions decisions{state};
};

} // namespace

TEST_F(StartupReplayTest, BothReplaysLeaveEveryWindowTheSame) {
    storeRows(StoredRows);
    for (int limit : {1, 7, 500}) {
        SCOPED_TRACE(limit);
        ProtocolEntries = limit;
        Station eventByEvent(decisions);
        Station onePass(decisions);
        replayEventByEvent(eventByEvent);
        replayInOnePass(onePass);

        // The case is not trivial: windows differ in what they took, some took nothing.
        EXPECT_GT(eventByEvent.lastNumber(-1), StoredRows / 2);
        EXPECT_EQ(eventByEvent.lastNumber(2), 0);
        EXPECT_GT(eventByEvent.lastNumber(1), 0);
        EXPECT_LT(eventByEvent.lastNumber(3), eventByEvent.lastNumber(0));
        for (int k = TReplayCollector::ProtocolWindow; k < WindowCount; ++k) {
            EXPECT_EQ(onePass.window(k), eventByEvent.window(k)) << "window " << k;
        }
        // The numbering goes on from the replay in both.
        TMessageKolvex next = displaytest::sampleEvent();
        next.ReaderIndex = 304;
        eventByEvent.form.OnMessage(next);
        onePass.form.OnMessage(next);
        for (int k : {-1, 1, 5}) {
            EXPECT_EQ(onePass.window(k), eventByEvent.window(k)) << "window " << k << " after a live event";
        }
    }
}

TEST_F(StartupReplayTest, AnEventArrivingDuringTheReplayIsStoredAnsweredAndShownAfterTheReplayedOnes) {
    storeRows(StoredRows);
    Station station(decisions);
    TRpcHandlers handlers(db);
    handlers.SetRoutingState(&state);
    handlers.OnMessage = [&station](TMessageKolvex& m) { station.form.OnMessage(m); };
    XmlRpcServer server;
    handlers.Install(server);
    server.setListenAddress(QHostAddress::LocalHost, 0);
    ASSERT_TRUE(server.activate());
    XmlRpcClient client;

    // Half-way through, the progress handler's pass of the event loop lets a workplace's event in.
    XmlRpcValue live = XmlRpcValue::structure();
    live.insert(QStringLiteral("Event"), 241);
    live.insert(QStringLiteral("ReaderIndex"), 300);
    live.insert(QStringLiteral("HozOrgan"), 2);
    live.insert(QStringLiteral("EvName"), QStringLiteral("Постановка на охрану"));
    live.insert(QStringLiteral("Time"), datetime::toQDateTime(StoredFrom + 1));
    QVector<TProgressLoad> reports;
    XmlRpcClientResult answer;
    bool called = false;
    int rowsShownWhenAnswered = -1;
    db.OnProgressLoad = [&](TDataBase*, const TProgressLoad& p) {
        reports << p;
        if (!called && p.Position >= 50) {
            called = true;
            answer = client.callAndWait(QStringLiteral("127.0.0.1"), server.serverPort(), QStringLiteral("/RPC2"),
                                        QStringLiteral("NewNomikEvent"), {live}, 60000);
            rowsShownWhenAnswered = station.form.ProtocolForm->FrameProtocol->Entries()->entryCount();
        }
        QCoreApplication::processEvents();
    };
    replayInOnePass(station);
    db.OnProgressLoad = nullptr;

    ASSERT_TRUE(called);
    ASSERT_TRUE(answer.answered()) << answer.error.toStdString();
    EXPECT_FALSE(answer.response.isFault);
    EXPECT_EQ(rowsShownWhenAnswered, 0) << "answered while the replay still ran";
    EXPECT_EQ(storedCount(), StoredRows + 1) << "stored";
    ASSERT_FALSE(reports.isEmpty());
    EXPECT_EQ(reports.first().Text, replay::ProgressCaption());
    EXPECT_EQ(reports.last().Position, 100);

    // Shown after every replayed event: the newest row of the grids and the card of the windows that take it.
    for (int k : {-1, 0, 4, 7}) {
        SCOPED_TRACE(k);
        const TProtocolModel* grid = k < 0 ? station.form.ProtocolForm->FrameProtocol->Entries()
                                           : station.form.CardWindows[static_cast<size_t>(k)]->FrameProtocol->Entries();
        ASSERT_GT(grid->entryCount(), 1);
        const TMessageKolvex& newest = grid->entry(grid->entryCount() - 1);
        EXPECT_EQ(newest.Event, 241);
        EXPECT_EQ(newest.Person.Name, QStringLiteral("Сотрудник-2"));
        EXPECT_EQ(newest.Number, grid->LastNumber());
        EXPECT_NE(grid->entry(grid->entryCount() - 2).Event, 241);
        if (k >= 0) {
            EXPECT_EQ(station.form.CardWindows[static_cast<size_t>(k)]->FrameCard->LastEvent.Event, 241);
        }
    }
    // The live event's time sorts after every stored row, so the next start's replay, event by event, gives
    // exactly these windows.
    Station nextStart(decisions);
    replayEventByEvent(nextStart);
    for (int k = TReplayCollector::ProtocolWindow; k < WindowCount; ++k) {
        EXPECT_EQ(station.window(k), nextStart.window(k)) << "window " << k;
    }
}

// A routing change made while the replay lets pending events run applies from the next row on, as it would have
// between two events of the event-by-event replay; no decision made before it is used after it.
TEST_F(StartupReplayTest, ARoutingChangeDuringTheReplayCountsFromTheNextRowOn) {
    storeRows(StoredRows);
    // Reader5 moves from window 1 to window 0 (toggled back by a second call).
    auto moveReader5 = [this] {
        check(1, node(1, 304));
        check(0, node(0, 304));
    };
    Station unchanged(decisions);
    replayInOnePass(unchanged);

    Station onePass(decisions);
    qint64 rowsBeforeChange = -1;
    db.OnProgressLoad = [&](TDataBase*, const TProgressLoad& p) {
        if (rowsBeforeChange < 0 && p.Position >= 50) {
            rowsBeforeChange = qRound64(p.Position * StoredRows / 100);
            moveReader5();
        }
    };
    replayInOnePass(onePass);
    db.OnProgressLoad = nullptr;
    ASSERT_GT(rowsBeforeChange, 0);
    moveReader5();

    Station eventByEvent(decisions);
    qint64 seen = 0;
    db.OnMessage = [&](TDataBase*, TMessageKolvex& m) {
        eventByEvent.form.OnMessage(m);
        if (++seen == rowsBeforeChange) {
            moveReader5();
        }
    };
    db.ReplayProtocol();
    db.OnMessage = nullptr;
    moveReader5();

    EXPECT_NE(onePass.window(1), unchanged.window(1)) << "the change matters";
    for (int k = TReplayCollector::ProtocolWindow; k < WindowCount; ++k) {
        EXPECT_EQ(onePass.window(k), eventByEvent.window(k)) << "window " << k;
    }
}

// A card window shown before the replay renders its card once, with the newest replayed event.
TEST_F(StartupReplayTest, AVisibleCardWindowGetsItsNewestEventOnce) {
    storeRows(200);
    Station station(decisions);
    TFormWindow* w = station.form.CardWindows[5];
    w->FrameCard->setRenderInterval(0);
    station.form.showDisplayWindow(w);
    QCoreApplication::processEvents();
    const int rendersBefore = w->FrameCard->renderCount();
    replayInOnePass(station);
    EXPECT_EQ(w->FrameCard->renderCount(), rendersBefore + 1);
    EXPECT_TRUE(w->FrameCard->renderedPage().contains(w->FrameCard->LastEvent.Person.Name));
    // For the eye: the window as the operator sees it after the start (the grid scrolled to its newest row).
    station.form.showDisplayWindow(station.form.ProtocolForm);
    QTest::qWait(300);
    w->grab().save(QStringLiteral(NOMIK_BINARY_DIR "/startup-replay-card-window.png"));
    station.form.ProtocolForm->grab().save(QStringLiteral(NOMIK_BINARY_DIR "/startup-replay-protocol-window.png"));
}
