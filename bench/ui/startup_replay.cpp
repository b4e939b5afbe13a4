// The start-up replay of a long stored protocol into the real main object, the protocol window and all twelve card
// windows accepting every event (hidden, as they are at that point of the start-up; offscreen platform):
//   before: ReplayProtocol firing OnMessage for every row (the event-by-event path);
//   after:  the one-pass replay (TMainForm::ReplayProtocol), progress handled as the station does;
// and, for the same rows, the two floors: the raw indexed read with the SQLite C API, and the thirteen routing
// decisions alone. The windows the two replays leave are compared. Last, for comparison with the live display
// figures, the first rows event by event into shown windows with a pass of the event loop after each.
//
//   bench_startup_replay [rows=1000000] [before_rows=rows]
// With before_rows below rows, the event-by-event figure comes from a cache of that many rows (same generator)
// and is scaled up; the printout says so.
#include <sqlite3.h>

#include <QApplication>
#include <QDir>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "../BenchSupport.h"
#include "app/uRoutingStateDecisions.h"
#include "app/ui/Main.h"
#include "data/uDateBase.h"
#include "data/uReferenceLists.h"
#include "settings/uGlobal.h"
#include "settings/uRoutingState.h"

namespace {

constexpr int Computers = 4;
constexpr int DevicesPerComputer = 2;
constexpr int ReadersPerDevice = 8;
constexpr int Readers = Computers * DevicesPerComputer * ReadersPerDevice;
constexpr int ListedPersons = 1000;

struct Figure {
    double wall = 0;
    double cpu = 0;
};

Figure measure(const Stopwatch& s) {
    return Figure{static_cast<double>(s.wallNs()) / 1e9, static_cast<double>(s.cpuNs()) / 1e9};
}

void print(const char* what, qint64 rows, const Figure& f, const char* note = "") {
    std::printf("%-44s %8lld rows: wall %8.3f s, cpu %8.3f s = %9.0f rows per CPU second%s\n", what,
                static_cast<long long>(rows), f.wall, f.cpu, static_cast<double>(rows) / f.cpu, note);
}

[[noreturn]] void die(const QString& why) {
    std::fprintf(stderr, "%s\n", qPrintable(why));
    std::exit(1);
}

// Every reader selected in every card window; the protocol window takes them all by default.
std::unique_ptr<TRoutingState> everyWindowAccepting() {
    ServerConnected = true;
    auto state = std::make_unique<TRoutingState>();
    TBenchEquipment source(Computers, DevicesPerComputer, ReadersPerDevice, 0); // reader GIndex 0..63
    if (!state->BuildEquipmentTree(source)) {
        die(QStringLiteral("equipment tree not built"));
    }
    for (int w = 0; w < WindowCount; ++w) {
        TEquipmentTree* tree = state->WindowTree(w);
        for (int c = 0; c < tree->RootNode()->ChildCount(); ++c) {
            tree->ToggleCheck(tree->RootNode()->Child(c));
        }
    }
    return state;
}

// A cache with `rows` protocol rows: times in a scrambled order (the replay really sorts), persons 1..1200 of which
// 1..1000 are listed, every reader of the trees, event codes every window admits, one row in ten on the stop list.
std::unique_ptr<TDataBase> filledCache(const QTemporaryDir& root, const char* name, int rows) {
    CacheDir = QDir(root.path()).filePath(QLatin1String(name)) + QLatin1Char('/');
    auto db = std::make_unique<TDataBase>();
    db->CreateLocalDB();
    const QString error = ExecOnFile(
        TDataBase::CacheFileName(),
        {QStringLiteral("WITH RECURSIVE n(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM n WHERE x + 1 < %1) "
                        "INSERT INTO protocol (EventTime, Event, Person, Access, ReaderIndex, StopList, ReaderName, "
                        "EventName) "
                        "SELECT strftime('%Y-%m-%d %H:%M:%f', '2024-01-01', ((x * 7919) % %1) || ' seconds'), "
                        "CASE x % 6 WHEN 0 THEN 28 WHEN 1 THEN 29 WHEN 2 THEN 32 WHEN 3 THEN 34 WHEN 4 THEN 25 "
                        "ELSE 30 END, "
                        "1 + x % 1200, x % 3, x % %2, (x % 10 = 0) * 65536, '', 'Проход разрешён' FROM n")
             .arg(rows)
             .arg(Readers)});
    if (!error.isEmpty()) {
        die(QStringLiteral("fill failed: ") + error);
    }
    return db;
}

// The floor of reading: the replay's statement through the SQLite C API, every column of every row taken.
qint64 rawRead(const QString& file) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        die(QStringLiteral("cannot open the cache"));
    }
    // The cache connection's own read settings.
    sqlite3_exec(db, "PRAGMA cache_size=-16384; PRAGMA mmap_size=268435456", nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT \"EventTime\", \"Event\", \"Person\", \"Access\", \"ReaderIndex\", \"StopList\", "
                       "\"ReaderName\", \"EventName\", rowid FROM protocol ORDER BY \"EventTime\" ASC, rowid ASC",
                       -1, &st, nullptr);
    qint64 rows = 0, sum = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
        sum += sqlite3_column_bytes(st, 0) + sqlite3_column_int(st, 1) + sqlite3_column_int(st, 2) +
               sqlite3_column_int(st, 3) + sqlite3_column_int(st, 4) + sqlite3_column_int(st, 5) +
               sqlite3_column_bytes16(st, 6) + sqlite3_column_bytes16(st, 7) + sqlite3_column_int64(st, 8);
        ++rows;
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return sum > 0 ? rows : -1;
}

struct Compact {
    qint32 event;
    qint32 reader;
    qint32 stopList;
};

std::vector<Compact> compactRows(const QString& file) {
    std::vector<Compact> out;
    sqlite3* db = nullptr;
    sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT Event, ReaderIndex, StopList FROM protocol ORDER BY EventTime, rowid", -1, &st,
                       nullptr);
    while (sqlite3_step(st) == SQLITE_ROW) {
        out.push_back(Compact{sqlite3_column_int(st, 0), sqlite3_column_int(st, 1), sqlite3_column_int(st, 2)});
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
}

// The floor of deciding: the thirteen decisions for every row, nothing else.
qint64 decisionsAlone(TRoutingState& state, const std::vector<Compact>& rows) {
    qint64 accepted = 0;
    TMessageKolvex msg;
    for (const Compact& r : rows) {
        msg.Event = r.event;
        msg.ReaderIndex = r.reader;
        msg.StopList = r.stopList;
        accepted += state.ProtocolAcceptsEvent(msg) ? 1 : 0;
        for (int k = 0; k < WindowCount; ++k) {
            accepted += state.WindowAcceptsEvent(k, msg) ? 1 : 0;
        }
    }
    return accepted;
}

struct Windows {
    TMainForm form;
    explicit Windows(IEventRouting& decisions) {
        form.CreateDisplay();
        form.setRouting(&decisions);
    }
    std::vector<TFrameProtocol*> grids() const {
        std::vector<TFrameProtocol*> out{form.ProtocolForm->FrameProtocol};
        for (TFormWindow* w : form.CardWindows) {
            out.push_back(w->FrameProtocol);
        }
        return out;
    }
};

// The windows of two replays compared: every grid's rows (all columns and colours) and numbering, every card's
// last event. Returns the first difference, or an empty text.
QString difference(const Windows& a, const Windows& b) {
    const auto ga = a.grids(), gb = b.grids();
    for (size_t g = 0; g < ga.size(); ++g) {
        const TProtocolModel* ma = ga[g]->Entries();
        const TProtocolModel* mb = gb[g]->Entries();
        if (ma->entryCount() != mb->entryCount() || ma->LastNumber() != mb->LastNumber()) {
            return QStringLiteral("grid %1: %2 rows up to %3 against %4 up to %5")
                .arg(g)
                .arg(ma->entryCount())
                .arg(ma->LastNumber())
                .arg(mb->entryCount())
                .arg(mb->LastNumber());
        }
        for (int i = 0; i < ma->entryCount(); ++i) {
            for (int c = 0; c < TProtocolModel::ColumnCount; ++c) {
                if (ma->cellText(i, c) != mb->cellText(i, c) || ma->entry(i).Color != mb->entry(i).Color) {
                    return QStringLiteral("grid %1 row %2 column %3").arg(g).arg(i).arg(c);
                }
            }
        }
    }
    for (int k = 0; k < WindowCount; ++k) {
        const TMessageKolvex& x = a.form.CardWindows[static_cast<size_t>(k)]->FrameCard->LastEvent;
        const TMessageKolvex& y = b.form.CardWindows[static_cast<size_t>(k)]->FrameCard->LastEvent;
        if (x.Time != y.Time || x.Event != y.Event || x.Person.ID != y.Person.ID || x.ReaderName != y.ReaderName ||
            x.Color != y.Color || x.ComputerName != y.ComputerName) {
            return QStringLiteral("card %1").arg(k);
        }
    }
    return QString();
}

} // namespace

int main(int argc, char** argv) {
    preferOffscreenPlatform();
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    const int rows = argc > 1 ? std::max(1000, std::atoi(argv[1])) : 1000000;
    const int beforeRows = argc > 2 ? std::max(1000, std::min(rows, std::atoi(argv[2]))) : rows;
    QTemporaryDir root;
    if (!root.isValid()) {
        die(QStringLiteral("no temporary folder"));
    }
    for (int id = 1; id <= ListedPersons; ++id) {
        PersonList.Add(QString::number(id), new TPerson(SamplePerson(id)));
    }
    auto state = everyWindowAccepting();
    TRoutingStateDecisions decisions(*state);

    std::printf("rows: %d, readers: %d, listed persons: %d of 1200, grids keep %d rows, 13 windows accepting\n", rows,
                Readers, ListedPersons, ProtocolEntries);
    auto db = filledCache(root, "cache", rows);
    const QString file = TDataBase::CacheFileName();

    rawRead(file); // the page cache warm for every reader below
    Stopwatch readClock;
    const qint64 read = rawRead(file);
    const Figure readFloor = measure(readClock);
    if (read != rows) {
        die(QStringLiteral("raw read gave %1 rows").arg(read));
    }
    print("floor: raw indexed read (SQLite C API)", read, readFloor);

    const std::vector<Compact> compact = compactRows(file);
    Stopwatch decideClock;
    const qint64 accepted = decisionsAlone(*state, compact);
    const Figure decideFloor = measure(decideClock);
    if (accepted != 13LL * rows) {
        die(QStringLiteral("only %1 of %2 decisions accepted").arg(accepted).arg(13LL * rows));
    }
    print("floor: 13 routing decisions alone", rows, decideFloor);

    // Where the replay's time goes: the cache's own read of the rows into messages, nothing done with them.
    qint64 readOnly = 0;
    Stopwatch readOnlyClock;
    db->ReadProtocol([&](TMessageKolvex& m) { readOnly += m.Person.ID != 0 ? 1 : 1; });
    print("  of which: the cache's read into messages", readOnly, measure(readOnlyClock));

    // After: the one-pass replay, progress handled as the station's handler does (pending events processed).
    Windows fast(decisions);
    int progressReports = 0;
    db->OnProgressLoad = [&](TDataBase*, const TProgressLoad&) {
        ++progressReports;
        QCoreApplication::processEvents();
    };
    db->OnReplayProtocol = [&](TDataBase* sender) { fast.form.ReplayProtocol(*sender); };
    Stopwatch fastClock;
    db->ReplayProtocol();
    const Figure after = measure(fastClock);
    db->OnReplayProtocol = nullptr;
    db->OnProgressLoad = nullptr;
    print("after: one-pass replay into 13 windows", rows, after);
    std::printf("  progress reports: %d\n", progressReports);

    // Before: an OnMessage for every row.
    std::unique_ptr<TDataBase> beforeDb;
    TDataBase* beforeSource = db.get();
    if (beforeRows < rows) {
        beforeDb = filledCache(root, "before", beforeRows);
        beforeSource = beforeDb.get();
    }
    Windows slow(decisions);
    beforeSource->OnMessage = [&](TDataBase*, TMessageKolvex& m) { slow.form.OnMessage(m); };
    Stopwatch slowClock;
    beforeSource->ReplayProtocol();
    Figure before = measure(slowClock);
    beforeSource->OnMessage = nullptr;
    if (beforeRows < rows) {
        print("before: event by event (measured)", beforeRows, before);
        const double scale = static_cast<double>(rows) / beforeRows;
        before = Figure{before.wall * scale, before.cpu * scale};
        print("before: event by event (scaled)", rows, before, "  [scaled from the smaller cache]");
    } else {
        print("before: event by event into 13 windows", rows, before);
        const QString diff = difference(slow, fast);
        std::printf("  windows after both replays: %s\n",
                    diff.isEmpty() ? "identical (rows, numbers, colours, last events)" : qPrintable(diff));
    }

    // For comparison with the live display figures: the same rows event by event into windows that are shown, one
    // pass of the event loop after each event (as the event intake gives), on the first rows only and scaled.
    {
        const int liveRows = std::min(rows, 500);
        Windows live(decisions);
        live.form.showDisplayWindow(live.form.ProtocolForm);
        for (TFormWindow* w : live.form.CardWindows) {
            live.form.showDisplayWindow(w);
        }
        QCoreApplication::processEvents();
        int seen = 0;
        Stopwatch liveClock;
        db->ReadProtocol([&](TMessageKolvex& m) {
            if (seen++ < liveRows) {
                live.form.OnMessage(m);
                QCoreApplication::processEvents();
            }
        });
        const Figure shown = measure(liveClock);
        print("before, windows shown, a loop pass per event", liveRows, shown, "  [the first rows]");
        std::printf("  scaled to %d rows: cpu %.0f s, wall %.0f s; before (shown) / after, cpu: %.0fx\n", rows,
                    shown.cpu * rows / liveRows, shown.wall * rows / liveRows, shown.cpu * rows / liveRows / after.cpu);
    }

    const double floorCpu = readFloor.cpu + decideFloor.cpu;
    std::printf("after / (read floor + decision floor), cpu: %.2f   (goal: at most 2)\n", after.cpu / floorCpu);
    std::printf("before (hidden) / after, cpu: %.1fx, wall: %.1fx   (goal: at least 50x)\n", before.cpu / after.cpu,
                before.wall / after.wall);
    return 0;
}
