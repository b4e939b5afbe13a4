// Figures of the local cache: person appends inside one bulk scope and one by one, single event writes, and the
// protocol replay against a plain read of the same rows in the same order.
//
//   bench_cache_bench [persons=100000] [protocol_rows=1000000] [appends|bulk|replay]
#include <QCoreApplication>
#include <QDir>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "../BenchSupport.h"
#include "data/uDateBase.h"
#include "data/uReferenceLists.h"
#include "settings/uGlobal.h"

namespace {

// A fresh cache folder with the tables created.
std::unique_ptr<TDataBase> freshCache(const QTemporaryDir& root, const char* name) {
    // Each bench passes its own folder name, so the bulk, single, events and replay caches sit
    // apart under the one temporary root and never reuse a file.
    CacheDir = QDir(root.path()).filePath(QLatin1String(name)) + QLatin1Char('/');
    auto db = std::make_unique<TDataBase>();
    db->CreateLocalDB();
    return db;
}

// With oneByOne false only the bulk-scope run happens; the persons are built once, so both runs
// append the very same rows.
void benchAppends(const QTemporaryDir& root, int count, bool oneByOne) {
    // Made before the clocks start: building the sample date-times asks the C library for the time zone.
    std::vector<TPerson> persons;
    persons.reserve(static_cast<size_t>(count));
    for (int i = 1; i <= count; ++i) {
        persons.push_back(SamplePerson(i));
    }
    {
        auto db = freshCache(root, "bulk");
        // The clock starts after freshCache, so creating the tables is not counted.
        const Stopwatch timer;
        TDataBase::TBulkScope scope(*db);
        for (int i = 1; i <= count; ++i) {
            if (!db->AddPerson(persons[static_cast<size_t>(i - 1)])) {
                std::fprintf(stderr, "append %d failed\n", i);
                std::exit(1);
            }
        }
        // The commit comes before the report, so the bulk figure includes the cost of committing.
        scope.commit();
        timer.report("person appends, one bulk scope", count);
    }
    if (oneByOne) {
        auto db = freshCache(root, "single");
        const Stopwatch timer;
        // No bulk scope here, so each AddPerson stands alone; the line sits beside the bulk figure
        // for comparison.
        for (int i = 1; i <= count; ++i) {
            if (!db->AddPerson(persons[static_cast<size_t>(i - 1)])) {
                std::fprintf(stderr, "append %d failed\n", i);
                std::exit(1);
            }
        }
        timer.report("person appends, one by one", count);
    }
}

void benchEvents(const QTemporaryDir& root, int count) {
    auto db = freshCache(root, "events");
    TMessageKolvex msg;
    msg.EventName = QStringLiteral("Проход разрешён");
    const Stopwatch timer;
    for (int i = 0; i < count; ++i) {
        // Each event is 1/86400 later than the one before, so 86400 events span exactly one unit
        // of Time.
        msg.Time = 45000 + i / 86400.0;
        msg.Event = i;
        if (!db->AddProtocolEntry(msg)) {
            std::fprintf(stderr, "event %d failed\n", i);
            std::exit(1);
        }
    }
    timer.report("AddProtocolEntry, each committed", count);
}

// Fills the protocol table through a connection of its own: the figures are about reading.
void fillProtocol(const QString& file, int rows) {
    // The handles live in the inner block because the connection can only be removed once no
    // QSqlDatabase or QSqlQuery still uses it.
    const QString name = QStringLiteral("bench_fill");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(file);
        QSqlQuery q(db);
        // Times in a scrambled order, so that the replay really sorts; persons 1..1200, of which 1..1000 listed.
        const bool ok =
            db.open() && q.exec(QStringLiteral("PRAGMA journal_mode=WAL")) &&
            q.exec(QStringLiteral(
                       "WITH RECURSIVE n(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM n WHERE x + 1 < %1) "
                       "INSERT INTO protocol (EventTime, Event, Person, Access, ReaderIndex, StopList, ReaderName, "
                       "EventName) "
                       "SELECT strftime('%Y-%m-%d %H:%M:%f', '2024-01-01', ((x * 7919) % %1) || ' seconds'), x % 40, "
                       "1 + x % 1200, x % 3, x % 64, (x % 10) * 65536, 'Считыватель ' || (x % 64), 'Проход разрешён' "
                       "FROM n")
                       .arg(rows));
        // The CTE yields x = 0..rows-1, and arg fills both %1 while leaving strftime's %Y, %m, %d,
        // %H, %M and %f alone. With rows = 10, x*7919 mod 10 gives 0, 9, 8, …, 1 seconds, a
        // descending run. Persons 1001..1200 are never listed.
        if (!ok) {
            std::fprintf(stderr, "fill failed: %s\n", qPrintable(q.lastError().text()));
            std::exit(1);
        }
        // Column 3 of EXPLAIN QUERY PLAN is the detail text, which shows whether the ORDER BY is
        // served by an index or needs a temporary sort; its result is not checked.
        q.exec(QStringLiteral("EXPLAIN QUERY PLAN SELECT * FROM protocol ORDER BY \"EventTime\" ASC, rowid ASC"));
        while (q.next()) {
            std::printf("replay plan: %s\n", qPrintable(q.value(3).toString()));
        }
    }
    QSqlDatabase::removeDatabase(name);
}

// The plain read the replay is measured against: the same columns in the same order, every value taken.
qint64 plainRead(const QString& connection) {
    QSqlQuery q(QSqlDatabase::database(connection));
    // Forward-only keeps Qt from holding on to rows already passed.
    q.setForwardOnly(true);
    q.exec(QStringLiteral("SELECT \"EventTime\", \"Event\", \"Person\", \"Access\", \"ReaderIndex\", \"StopList\", "
                          "\"ReaderName\", \"EventName\" FROM protocol ORDER BY \"EventTime\" ASC, rowid ASC"));
    qint64 rows = 0, sum = 0;
    while (q.next()) {
        // Every value is converted and summed, so the plain read does at least the per-row work a
        // replay must do.
        sum += q.value(0).toString().size() + q.value(1).toInt() + q.value(2).toInt() + q.value(3).toInt() +
               q.value(4).toInt() + q.value(5).toInt() + q.value(6).toString().size() + q.value(7).toString().size();
        ++rows;
    }
    // When nothing was read the sum stays 0 and the result is -1, which the caller's row check
    // treats as a failure.
    return sum > 0 ? rows : -1;
}

void benchReplay(const QTemporaryDir& root, int rows) {
    auto db = freshCache(root, "replay");
    // The rows go into the file freshCache just created, through a separate connection.
    fillProtocol(TDataBase::CacheFileName(), rows);
    // Persons 1..1000 are listed, so with the default million rows, where Person = 1 + x % 1200,
    // 833,400 rows name a listed person.
    for (int id = 1; id <= 1000; ++id) {
        PersonList.Add(QString::number(id), new TPerson(SamplePerson(id)));
    }

    const QString name = QStringLiteral("bench_read");
    qint64 plainCpu = 0, plainWall = 0, replayed = 0, withPerson = 0;
    {
        QSqlDatabase reader = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        reader.setDatabaseName(TDataBase::CacheFileName());
        reader.open();
        // The settings the cache's own connection reads with.
        QSqlQuery settings(reader);
        settings.exec(QStringLiteral("PRAGMA cache_size=-16384"));
        settings.exec(QStringLiteral("PRAGMA mmap_size=268435456"));
        // The first read only loads pages into memory; the second one, timed, starts warm.
        plainRead(name); // warm the page cache for both runs
        const Stopwatch timer;
        const qint64 read = plainRead(name);
        plainWall = timer.wallNs();
        plainCpu = timer.cpuNs();
        timer.report("plain indexed read", read);
        if (read != rows) {
            std::fprintf(stderr, "plain read gave %lld rows\n", static_cast<long long>(read));
            std::exit(1);
        }
    }
    QSqlDatabase::removeDatabase(name);

    // Both counters are captured by reference and updated for each replayed row.
    db->OnMessage = [&](TDataBase*, TMessageKolvex& m) {
        ++replayed;
        withPerson += m.Person.ID != 0;
    };
    const Stopwatch timer;
    db->ReplayProtocol();
    const qint64 replayWall = timer.wallNs(), replayCpu = timer.cpuNs();
    timer.report("ReplayProtocol, no-op OnMessage", replayed);
    if (replayed != rows) {
        std::fprintf(stderr, "replay gave %lld rows\n", static_cast<long long>(replayed));
        std::exit(1);
    }
    // A ratio above 1 means the replay costs more than the plain read of the same rows.
    std::printf("replay / plain read: wall %.2f, cpu %.2f (%lld rows with a listed person)\n",
                static_cast<double>(replayWall) / plainWall, static_cast<double>(replayCpu) / plainCpu,
                static_cast<long long>(withPerson));
    // The reference lists are cleared, including the 1000 persons added above.
    ClearReferenceLists(true);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // atoi gives 0 for a word that is not a number.
    const int persons = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int protocolRows = argc > 2 ? std::atoi(argv[2]) : 1000000;
    QTemporaryDir root;
    if (!root.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    try {
        // With no third argument, the one-by-one and bulk appends, the event writes and the replay
        // all run. "bulk" runs only the bulk appends, and any other word runs nothing and returns
        // 0.
        const char* only = argc > 3 ? argv[3] : "";
        if (!*only || !std::strcmp(only, "appends")) {
            benchAppends(root, persons, true);
            benchEvents(root, 10000);
        }
        if (!std::strcmp(only, "bulk")) {
            benchAppends(root, persons, false);
        }
        if (!*only || !std::strcmp(only, "replay")) {
            benchReplay(root, protocolRows);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "error: %s\n", e.what());
        return 1;
    }
    return 0;
}
