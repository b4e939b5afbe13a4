// Cache reload from the emulated central server on loopback: figures, not pass/fail.
//
//   bench_cache_reload [persons=100000] [per-commit sample=10000] [events per second=100]
//
// Prints, in one run on the same generated data:
//  - the full reload (RefreshCache(true)) of every person with photos into staging, cache, lists and photo files,
//    with its peak resident memory and the CPU time and page faults of the main thread and of the whole process;
//  - next to it the raw loopback transfer of the same bytes (a plain TCP stream of the row bytes) and the same
//    query through the client alone, plus a one-transaction insert of the same rows (every column);
//  - the one-row-per-commit way (each row filled, its photo written and its row committed on its own, the progress
//    processed after every row) on a sample, scaled to all rows;
//  - the start-up LoadCache with an unchanged central database and 100 changed persons;
//  - during a full reload with events sent at a steady rate over XML-RPC from another thread: the longest stretch
//    the main thread went without processing events (also per progress step, the stretch to the end included)
//    and the p99 answer time of the events, both until the housekeeping after the reload's return is done.
// After each full reload it also prints how long the housekeeping took after the reload returned (clearing away
// the replaced tables and records from the event loop) and the reload's time until it was done.

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTimer>
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "MdsQuery.h"
#include "MdsServer.h"
#include "SampleData.h"
#include "app/uRpcHandlers.h"
#include "data/uCentralQuery.h"
#include "data/uDataSetRow.h"
#include "data/uDateBase.h"
#include "data/uReferenceLists.h"
#include "platform/XmlRpcCodec.h"
#include "platform/XmlRpcServer.h"
#include "settings/uGlobal.h"
#include "support/EventLoopWait.h"
#include "support/TempDir.h"

namespace {

// A memory figure of the process in MB ("VmRSS:" resident now, "VmHWM:" the peak since resetPeakMemory); -1 when
// it cannot be read.
double memoryMb(const char* key) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(key)) {
            return line.mid(static_cast<int>(qstrlen(key))).trimmed().split(' ').value(0).toDouble() / 1024.0;
        }
    }
    return -1;
}
// Starts the peak over from the memory resident now (Linux: "5" into clear_refs).
void resetPeakMemory() {
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly)) {
        refs.write("5");
    }
}

// CPU seconds (user and system) and page faults of the calling thread (RUSAGE_THREAD) or of the whole process
// (RUSAGE_SELF): on a machine shared with other work they tell what a step costs where its wall time does not.
struct TCpu {
    double seconds = 0;
    long faults = 0;
};
TCpu cpuUsage(int who) {
    rusage usage{};
    if (getrusage(who, &usage) != 0) {
        return {};
    }
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return {seconds(usage.ru_utime) + seconds(usage.ru_stime), usage.ru_minflt + usage.ru_majflt};
}

double secondsOf(const QElapsedTimer& t) {
    return static_cast<double>(t.nsecsElapsed()) / 1e9;
}

// Seconds spent under each progress caption, in the order first seen.
struct TPhases {
    QElapsedTimer clock;
    QString current;
    QStringList order;
    QHash<QString, double> seconds;
    void begin() {
        clock.start();
        current.clear();
        order.clear();
        seconds.clear();
    }
    void note(const QString& caption) {
        if (caption == current) {
            return;
        }
        const double s = static_cast<double>(clock.nsecsElapsed()) / 1e9;
        clock.restart();
        const QString key = current.isEmpty() ? QStringLiteral("(before the first progress)") : current;
        if (!seconds.contains(key)) {
            order << key;
        }
        seconds[key] += s;
        current = caption;
    }
    void print(const char* what) {
        note(QStringLiteral("(end)"));
        std::printf("  %s by step:", what);
        for (const QString& k : order) {
            std::printf(" [%s %.2f s]", k.toUtf8().constData(), seconds.value(k));
        }
        std::printf("\n");
    }
};
TPhases phases;

// Sends `bytes` over a loopback TCP connection from another thread and returns the seconds until all arrived.
double rawLoopbackTransfer(qint64 bytes) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener, 1);
    socklen_t len = sizeof addr;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    QElapsedTimer t;
    t.start();
    std::thread writer([&] {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        std::vector<char> chunk(64 * 1024, 'x');
        qint64 left = bytes;
        while (left > 0) {
            const ssize_t n = ::send(s, chunk.data(), static_cast<size_t>(std::min<qint64>(left, 65536)), 0);
            if (n <= 0) {
                break;
            }
            left -= n;
        }
        ::close(s);
    });
    const int c = ::accept(listener, nullptr, nullptr);
    std::vector<char> buffer(256 * 1024);
    qint64 got = 0;
    while (got < bytes) {
        const ssize_t n = ::recv(c, buffer.data(), buffer.size(), 0);
        if (n <= 0) {
            break;
        }
        got += n;
    }
    const double s = secondsOf(t);
    writer.join();
    ::close(c);
    ::close(listener);
    return s;
}

// Events at a steady rate over XML-RPC (keep-alive connection) from another thread; answer times in ms.
class TEventSender {
public:
    TEventSender(quint16 port, QByteArray body, int perSecond) : m_port(port), m_body(std::move(body)) {
        m_period = std::chrono::microseconds(1000000 / std::max(1, perSecond));
    }
    void start() {
        m_thread = std::thread([this] { run(); });
    }
    // The main thread keeps answering until the last call is in.
    void stop() {
        m_stop = true;
        waitUntil([this] { return m_finished.load(); }, 10000);
        m_thread.join();
    }
    std::vector<double> latencies;
    int failures = 0;

private:
    void run() {
        runCalls();
        m_finished = true;
    }
    void runCalls() {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(m_port);
        if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            failures = -1;
            return;
        }
        int one = 1;
        ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        const QByteArray request =
            "POST /RPC2 HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml\r\nContent-Length: " +
            QByteArray::number(m_body.size()) + "\r\n\r\n" + m_body;
        auto next = std::chrono::steady_clock::now();
        std::vector<char> buffer(64 * 1024);
        while (!m_stop) {
            std::this_thread::sleep_until(next);
            next += m_period;
            const auto sent = std::chrono::steady_clock::now();
            if (::send(s, request.constData(), static_cast<size_t>(request.size()), 0) != request.size()) {
                ++failures;
                break;
            }
            QByteArray answer;
            while (!answer.contains("</methodResponse>")) {
                const ssize_t n = ::recv(s, buffer.data(), buffer.size(), 0);
                if (n <= 0) {
                    ++failures;
                    ::close(s);
                    return;
                }
                answer.append(buffer.data(), static_cast<int>(n));
            }
            latencies.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent).count());
        }
        ::close(s);
    }

    quint16 m_port;
    QByteArray m_body;
    std::chrono::microseconds m_period;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_finished{false};
    std::thread m_thread;
};

// The longest gap between two passes of the event loop, seen by a zero timer.
class TStallMeter {
public:
    TStallMeter() {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            if (now - m_last > m_max) {
                m_max = now - m_last;
                m_where = phases.current;
            }
            qint64& worst = m_worstByStep[phases.current];
            worst = std::max(worst, now - m_last);
            m_last = now;
        });
    }
    void start() {
        m_clock.start();
        m_last = 0;
        m_max = 0;
        m_worstByStep.clear();
        m_timer.start(0);
    }
    double stopMs() {
        // The stretch from the last pass to the end counts as well.
        const qint64 tail = m_clock.nsecsElapsed() - m_last;
        if (tail > m_max) {
            m_max = tail;
            m_where = phases.current + QStringLiteral(" (to the end)");
        }
        qint64& worst = m_worstByStep[phases.current + QStringLiteral(" (to the end)")];
        worst = std::max(worst, tail);
        m_timer.stop();
        return static_cast<double>(m_max) / 1e6;
    }

    // The longest stall that ended in each progress step, those over 20 ms.
    void printByStep() const {
        std::printf("  longest stall by step:");
        for (auto it = m_worstByStep.begin(); it != m_worstByStep.end(); ++it) {
            if (it.value() > 20000000) {
                std::printf(" [%s %.1f ms]", it.key().toUtf8().constData(), static_cast<double>(it.value()) / 1e6);
            }
        }
        std::printf("\n");
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    QHash<QString, qint64> m_worstByStep;
    qint64 m_last = 0;
    qint64 m_max = 0;

public:
    QString m_where; // the progress step that was running when the longest stall ended
};

double percentile(std::vector<double> v, double p) {
    if (v.empty()) {
        return 0;
    }
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// As the station's progress handler: pending events are processed after every item.
void progressHandler(TDataBase*, const TProgressLoad& p) {
    phases.note(p.Text);
    QCoreApplication::processEvents();
}

void resetLists() {
    ClearReferenceLists(true);
    DBGuid.clear();
    LastChangeTime = 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int persons = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int sample = std::min(persons, argc > 2 ? std::atoi(argv[2]) : 10000);
    const int rate = argc > 3 ? std::atoi(argv[3]) : 100;

    TempDir dir;
    AppDir = dir.path();
    CacheDir = dir.path() + QStringLiteral("/NomikCache/");
    QDir().mkpath(PhotoDir());
    IPAdress = QStringLiteral("127.0.0.1");
    const QString central = dir.file(QStringLiteral("central.db"));
    QElapsedTimer t;
    t.start();
    sampledata::Options options;
    options.persons = persons;
    std::string error;
    if (!sampledata::generate(central.toStdString(), options, &error)) {
        std::fprintf(stderr, "generate: %s\n", error.c_str());
        return 1;
    }
    qint64 rowBytes = 0;
    {
        QSqlDatabase c = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bench-central"));
        c.setDatabaseName(central);
        c.open();
        QSqlQuery q(c);
        q.exec(QStringLiteral("select sum(length(picture)) + sum(length(Name) + length(FirstName) + length(MidName) + "
                              "length(Address) + 64) from pList"));
        q.next();
        rowBytes = q.value(0).toLongLong();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bench-central"));
    std::printf("persons %d, photos and row data %.1f MB (generated in %.1f s)\n", persons, rowBytes / 1e6,
                secondsOf(t));

    MdsQuery query(central.toStdString());
    MdsServer server;
    server.SetPassword("1");
    server.SetRequestHandler(query.Handler());
    if (!server.Start(0, &error)) {
        std::fprintf(stderr, "server: %s\n", error.c_str());
        return 1;
    }

    auto db = std::make_unique<TDataBase>();
    db->OnProgressLoad = progressHandler;
    db->SetCentralPort(server.Port());
    db->DataModuleCreate();
    if (!waitUntil([&] { return db->Connected(); }, 30000)) {
        std::fprintf(stderr, "no link\n");
        return 1;
    }

    // First start: everything once.
    t.restart();
    phases.begin();
    db->LoadCache();
    phases.print("first start");
    std::printf("first-start LoadCache (everything, GUID stored): %.2f s, %d persons listed\n", secondsOf(t),
                PersonList.Count());

    // The full reload.
    const double residentBefore = memoryMb("VmRSS:");
    resetPeakMemory();
    const TCpu mainCpu = cpuUsage(RUSAGE_THREAD);
    const TCpu allCpu = cpuUsage(RUSAGE_SELF);
    t.restart();
    phases.begin();
    const bool reloaded = db->RefreshCache(true);
    const double full = secondsOf(t);
    const TCpu mainAfter = cpuUsage(RUSAGE_THREAD);
    const TCpu allAfter = cpuUsage(RUSAGE_SELF);
    std::printf("  full reload CPU: main thread %.2f s (%ld page faults), whole process (server and photo thread "
                "included) %.2f s (%ld page faults)\n",
                mainAfter.seconds - mainCpu.seconds, mainAfter.faults - mainCpu.faults,
                allAfter.seconds - allCpu.seconds, allAfter.faults - allCpu.faults);
    phases.print("full reload");
    std::printf("full reload RefreshCache(true): %.2f s (%s); peak resident memory %.0f MB (%.0f MB before)\n", full,
                reloaded ? "applied" : "FAILED", memoryMb("VmHWM:"), residentBefore);
    {
        // What the reload replaced is cleared away after it returned, from the event loop.
        t.restart();
        const bool cleared = waitUntil([&] { return !db->HousekeepingPending(); }, 120000);
        const double after = secondsOf(t);
        const TCpu mainCleared = cpuUsage(RUSAGE_THREAD);
        std::printf("full reload housekeeping after the return: %.2f s (%s); reload until housekeeping done %.2f s; "
                    "main thread CPU %.2f s in all (%.2f s after the return)\n",
                    after, cleared ? "done" : "NOT DONE", full + after, mainCleared.seconds - mainCpu.seconds,
                    mainCleared.seconds - mainAfter.seconds);
    }

    // Baselines: raw transfer of the same bytes; the query through the client alone; a one-transaction insert.
    const double raw = rawLoopbackTransfer(rowBytes);
    t.restart();
    double insert = 0;
    double clientQuery = 0;
    {
        std::unique_ptr<TCentralQuery> q;
        db->OpenQuery(q, QStringLiteral("select * from [pList]"));
        clientQuery = secondsOf(t);
        TKeyedList<TPerson> list;
        const TDataSetRow row(q->Table());
        std::vector<TPerson> rows;
        rows.reserve(static_cast<size_t>(persons));
        // The same rows as the reload writes: every column filled from the answer, the photo as a file name.
        const TRowWithoutPicture withoutPhoto(row);
        for (q->Table().First(); !q->Table().Eof(); q->Table().Next()) {
            TPerson p;
            p.LoadFromServer(withoutPhoto);
            p.Photo = p.PhotoPath();
            rows.push_back(p);
        }
        CacheDir = dir.file(QStringLiteral("insert-only/"));
        TDataBase plain;
        plain.CreateLocalDB();
        t.restart();
        {
            TDataBase::TBulkScope scope(plain);
            for (const TPerson& p : rows) {
                plain.AddPerson(p);
            }
            scope.commit();
        }
        insert = secondsOf(t);
        CacheDir = dir.path() + QStringLiteral("/NomikCache/");
    }
    std::printf("raw loopback transfer of %.1f MB: %.2f s; the same query through the client: %.2f s; "
                "one-transaction insert of %d rows: %.2f s\n",
                rowBytes / 1e6, raw, clientQuery, persons, insert);
    std::printf("full reload / (raw transfer + insert) = %.2f; full reload / (client query + insert) = %.2f\n",
                full / (raw + insert), full / (clientQuery + insert));

    // One row per commit on a sample, scaled.
    {
        const QString photoDir = dir.file(QStringLiteral("per-commit-img/"));
        QDir().mkpath(photoDir);
        CacheDir = dir.file(QStringLiteral("per-commit/"));
        TDataBase slow;
        slow.CreateLocalDB();
        std::unique_ptr<TCentralQuery> q;
        db->OpenQuery(q, QStringLiteral("select * from [pList] limit %1").arg(sample));
        const TDataSetRow row(q->Table());
        t.restart();
        for (q->Table().First(); !q->Table().Eof(); q->Table().Next()) {
            TPerson p;
            p.LoadFromServer(row); // writes its photo file (PhotoDir of this folder)
            slow.AddPerson(p);     // its own transaction
            QCoreApplication::processEvents();
        }
        const double perCommit = secondsOf(t) * persons / std::max(1, sample);
        CacheDir = dir.path() + QStringLiteral("/NomikCache/");
        std::printf("one row per commit: %d rows in %.2f s, scaled to %d: %.1f s; full reload is %.1fx faster\n",
                    sample, perCommit * sample / persons, persons, perCommit, perCommit / full);
    }

    // Start-up with an unchanged central database and 100 changed persons.
    {
        QSqlDatabase c = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bench-central2"));
        c.setDatabaseName(central);
        c.open();
        QSqlQuery q(c);
        q.exec(QStringLiteral("update pList set Name = 'Изменён', ChangeTime = '2099-01-01 00:00:00.000' where ID in "
                              "(select ID from pList order by random() limit 100)"));
        c.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bench-central2"));
    // The GUID of the first start is stored; the later full reload left it as it was.
    db.reset();
    resetLists();
    db = std::make_unique<TDataBase>();
    db->OnProgressLoad = progressHandler;
    db->SetCentralPort(server.Port());
    db->DataModuleCreate();
    waitUntil([&] { return db->Connected(); }, 30000);
    t.restart();
    phases.begin();
    db->LoadCache();
    phases.print("start-up");
    std::printf("start-up LoadCache, unchanged GUID, 100 changed among %d: %.2f s\n", persons, secondsOf(t));

    // A full reload with events coming in.
    {
        XmlRpcServer rpc;
        TRpcHandlers handlers(*db);
        handlers.Install(rpc);
        rpc.setListenAddress(QHostAddress::LocalHost, 0);
        rpc.activate();
        int routed = 0;
        handlers.OnMessage = [&](TMessageKolvex&) { ++routed; };
        XmlRpcValue event = XmlRpcValue::structure();
        event.insert(QStringLiteral("Event"), 32);
        event.insert(QStringLiteral("HozOrgan"), 2);
        event.insert(QStringLiteral("EvName"), QStringLiteral("Проход"));
        TEventSender sender(rpc.serverPort(), XmlRpcCodec::writeRequest(QStringLiteral("NewNomikEvent"), {event}),
                            rate);
        TStallMeter stall;
        phases.begin();
        sender.start();
        stall.start();
        t.restart();
        const bool ok = db->RefreshCache(true);
        const double took = secondsOf(t);
        // The stalls and answers go on being measured until the housekeeping after the return is done.
        phases.note(QStringLiteral("(housekeeping after the return)"));
        const bool cleared = waitUntil([&] { return !db->HousekeepingPending(); }, 120000);
        const double tookCleared = secondsOf(t);
        const double longest = stall.stopMs();
        std::printf("  longest stall ended during step [%s]\n", stall.m_where.toUtf8().constData());
        stall.printByStep();
        sender.stop();
        std::printf("full reload with %d events/s: %.2f s (%s), housekeeping done at %.2f s (%s); main thread longest "
                    "stall %.1f ms; events %zu answered (%d failed), %d routed; answer time p50 %.2f ms, p99 %.2f ms, "
                    "max %.2f ms\n",
                    rate, took, ok ? "applied" : "FAILED", tookCleared, cleared ? "done" : "NOT DONE", longest,
                    sender.latencies.size(), sender.failures, routed,
                    percentile(sender.latencies, 0.5), percentile(sender.latencies, 0.99),
                    percentile(sender.latencies, 1.0));
    }
    db->DataModuleDestroy();
    db.reset();
    server.Stop();
    resetLists();
    return 0;
}
