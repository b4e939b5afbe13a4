// Event intake throughput: load threads send NewNomikEvent over keep-alive HTTP connections to the station's
// XML-RPC server on the main thread, whose handler stores every event in a real cache file and routes it to the
// protocol window and the twelve card windows. The same documents sent to a do-nothing method of the same server
// give the transport's own rate for comparison. Prints calls/s and latency percentiles of both, and checks that
// the protocol table holds every answered event.
//
//   bench_rpc_intake [calls per run, default 20000] [connections, default 4] [nockpt]
//   bench_rpc_intake serve PORT [seconds, default 600]
//
// "serve" listens on 127.0.0.1:PORT with the same station intake until SIGINT or SIGTERM (or the seconds), for a
// load generator outside (bench/intake_wrk.sh runs wrk); at exit it prints the events answered, the protocol rows
// stored and the longest stall of the main thread (the gap between ticks of a 5 ms timer beyond its period);
// SIGUSR1 prints the longest stall since the previous SIGUSR1.
//
// "nockpt" turns SQLite's automatic WAL checkpoints off on the cache's connection for the run, to show what the
// checkpoints (each a file sync) cost the intake when they run inside an event's commit.
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <random>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "app/uRpcHandlers.h"
#include "data/uCacheCheckpointer.h"
#include "data/uDateBase.h"
#include "data/uReferenceLists.h"
#include "platform/DateTime.h"
#include "platform/XmlRpcCodec.h"
#include "platform/XmlRpcServer.h"
#include "settings/uGlobal.h"
#include "settings/uQuerySource.h"
#include "settings/uRoutingState.h"

namespace {

using Clock = std::chrono::steady_clock;

// 4 computers × 2 devices × 8 readers give 64 readers; events name persons 1 to kPersons.
constexpr int kComputers = 4;
constexpr int kDevicesPerComputer = 2;
constexpr int kReadersPerDevice = 8;
constexpr int kPersons = 5000;

// Answers the three TRoutingState queries by exact SQL text and gives nullptr for any other query.
// Device ids start at 100 and reader ids at 1000, so computer 1 gets devices 100 and 101 with
// readers 1000–1007 and 1008–1015, and the last reader is 1063.
class EquipmentSource : public IQuerySource {
public:
    EquipmentSource() {
        int device = 100;
        int reader = 1000;
        for (int c = 1; c <= kComputers; ++c) {
            computers.append(TVariantRow{{"ID", c},
                                         {"GIndex", c},
                                         {"Name", QStringLiteral("АРМ %1").arg(c)},
                                         {"TCP_IP", QStringLiteral("10.0.0.%1").arg(c)}});
            for (int d = 0; d < kDevicesPerComputer; ++d, ++device) {
                devices.append(TVariantRow{{"name", QStringLiteral("Прибор %1").arg(device)},
                                           {"id", device},
                                           {"Gindex", device},
                                           {"ComputerID", c}});
                for (int r = 0; r < kReadersPerDevice; ++r, ++reader) {
                    readers.append(TVariantRow{{"name", QStringLiteral("Считыватель %1").arg(reader)},
                                               {"id", reader},
                                               {"Gindex", reader},
                                               {"DeviceID", device}});
                    // Keeps every reader id so that generated events only name readers the routing
                    // tree knows.
                    readerIndexes.push_back(reader);
                }
            }
        }
    }
    std::unique_ptr<IRowCursor> OpenQuery(const QString& sql) override {
        if (sql == QLatin1String(TRoutingState::ComputersSql)) {
            return std::make_unique<TVariantRowCursor>(computers);
        }
        if (sql == QLatin1String(TRoutingState::DevicesSql)) {
            return std::make_unique<TVariantRowCursor>(devices);
        }
        if (sql == QLatin1String(TRoutingState::ReadersSql)) {
            return std::make_unique<TVariantRowCursor>(readers);
        }
        return nullptr;
    }
    QVector<TVariantRow> computers, devices, readers;
    std::vector<int> readerIndexes;
};

// One keep-alive connection making calls one after another; latencies in microseconds.
struct LoadResult {
    // Latencies run from before the send to the end of the full answer. Faults are answered calls
    // with a non-200 status or a <fault> body. Failures are calls whose send or read did not
    // complete.
    std::vector<double> latencies;
    int faults = 0;
    int failures = 0;
};

// The buffer keeps bytes received past the previous answer, so a pipelined remainder is not lost.
// The answer must carry "Content-Length: " before the blank line, or reading fails. Example: blank
// line at offset 100 and length 200 give total 304; those 304 bytes are consumed and any rest
// stays in the buffer.
bool readAnswer(int fd, std::string& buffer, bool* fault) {
    for (;;) {
        const size_t headerEnd = buffer.find("\r\n\r\n");
        if (headerEnd != std::string::npos) {
            const size_t lengthAt = buffer.find("Content-Length: ");
            if (lengthAt == std::string::npos || lengthAt > headerEnd) {
                return false;
            }
            // Reads the number right after the 16 characters of "Content-Length: ".
            const size_t length = std::stoul(buffer.substr(lengthAt + 16));
            const size_t total = headerEnd + 4 + length;
            if (buffer.size() >= total) {
                *fault = buffer.compare(0, 12, "HTTP/1.1 200") != 0 || buffer.find("<fault>", headerEnd) < total;
                buffer.erase(0, total);
                return true;
            }
        }
        char chunk[16384];
        // A return of 0 means the peer closed the connection; that, or an error, ends the read
        // with false.
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) {
            return false;
        }
        buffer.append(chunk, static_cast<size_t>(n));
    }
}

// The connection sends requests first, first+step, first+2·step, and so on, so the connections
// split one shared list: with 4 connections, connection 1 sends 1, 5, 9, and so on. TCP_NODELAY
// keeps small requests from waiting on Nagle's algorithm.
void runConnection(quint16 port, const std::vector<std::string>* requests, size_t first, size_t step, LoadResult* out) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        // If connect fails, the connection's whole share of the requests is counted as failures.
        out->failures = static_cast<int>(requests->size() / step);
        ::close(fd);
        return;
    }
    std::string buffer;
    for (size_t i = first; i < requests->size(); i += step) {
        const std::string& request = (*requests)[i];
        const auto start = Clock::now();
        // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE. The connection
        // stops at its first failed call, so later requests of its share are neither sent nor
        // counted.
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
            ++out->failures;
            break;
        }
        bool fault = false;
        if (!readAnswer(fd, buffer, &fault)) {
            ++out->failures;
            break;
        }
        out->latencies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        out->faults += fault ? 1 : 0;
    }
    ::close(fd);
}

struct RunFigures {
    double callsPerSecond = 0;
    double p50 = 0;
    double p99 = 0;
    int answered = 0;
    int faults = 0;
    int failures = 0;
};

// Runs the load threads while the main thread serves; returns when every connection is done.
RunFigures run(quint16 port, const std::vector<std::string>& requests, int connections) {
    // The results vector is sized before the threads start, so each thread's pointer to its own
    // slot stays valid.
    std::vector<LoadResult> results(static_cast<size_t>(connections));
    std::atomic<int> running{connections};
    std::vector<std::thread> threads;
    const auto start = Clock::now();
    for (int c = 0; c < connections; ++c) {
        threads.emplace_back([&, c] {
            runConnection(port, &requests, static_cast<size_t>(c), static_cast<size_t>(connections),
                          &results[static_cast<size_t>(c)]);
            --running;
        });
    }
    // The server lives on the main thread, so the main thread must run an event loop while the
    // threads load it; otherwise no call would be answered. A 5 ms poll quits the loop once every
    // thread has decremented running.
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (running == 0) {
            loop.quit();
        }
    });
    poll.start(5);
    loop.exec();
    // The elapsed time is taken before the joins and may include up to one poll period after the
    // last answer.
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    for (std::thread& t : threads) {
        t.join();
    }
    RunFigures f;
    std::vector<double> all;
    for (const LoadResult& r : results) {
        all.insert(all.end(), r.latencies.begin(), r.latencies.end());
        f.faults += r.faults;
        f.failures += r.failures;
    }
    // Latencies of all connections are sorted together. p99 takes index min(size−1, size·99/100):
    // 20000 calls give index 19800, and 50 calls give 49.
    std::sort(all.begin(), all.end());
    f.answered = static_cast<int>(all.size());
    // Answered counts every call that got an answer, faulted ones included.
    f.callsPerSecond = f.answered / seconds;
    if (!all.empty()) {
        f.p50 = all[all.size() / 2];
        f.p99 = all[std::min(all.size() - 1, all.size() * 99 / 100)];
    }
    return f;
}

// Swaps the method name inside each prepared document, so the same bodies reach another method.
// Content-Length is computed after the swap, since a different name changes the body's size.
std::vector<std::string> makeRequests(const QString& method, const std::vector<QByteArray>& events) {
    std::vector<std::string> out;
    out.reserve(events.size());
    for (const QByteArray& body : events) {
        QByteArray doc = body;
        doc.replace("<methodName>NewNomikEvent</methodName>", "<methodName>" + method.toLatin1() + "</methodName>");
        const QByteArray http = "POST /RPC2 HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml\r\nContent-Length: " +
                                QByteArray::number(doc.size()) + "\r\n\r\n" + doc;
        out.emplace_back(http.constData(), static_cast<size_t>(http.size()));
    }
    return out;
}

// Set only by signal handlers and read by the timer tick, hence the volatile sig_atomic_t type.
volatile std::sig_atomic_t stopServing = 0;
volatile std::sig_atomic_t markStall = 0;

// Opens its own connection to the cache file and returns the protocol row count, or −1 if opening
// or the query fails. The inner block destroys the query and the handle before removeDatabase,
// which Qt requires of a connection still in use.
long storedRows() {
    long stored = -1;
    {
        QSqlDatabase c = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bench-reader"));
        c.setDatabaseName(TDataBase::CacheFileName());
        if (c.open()) {
            QSqlQuery q(c);
            if (q.exec(QStringLiteral("SELECT COUNT(*) FROM protocol")) && q.next()) {
                stored = q.value(0).toLongLong();
            }
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bench-reader"));
    return stored;
}

// Serves until stopped; returns the longest main-thread stall in milliseconds. SIGUSR1 marks a moment: the longest
// stall since the previous mark is printed (so a load run outside can be told from the pauses between runs).
double serveUntilStopped(int seconds) {
    // The captureless lambdas convert to plain function pointers, which std::signal accepts.
    std::signal(SIGINT, [](int) { stopServing = 1; });
    std::signal(SIGTERM, [](int) { stopServing = 1; });
    std::signal(SIGUSR1, [](int) { markStall = 1; });
    QEventLoop loop;
    QTimer tick;
    const auto start = Clock::now();
    auto last = start;
    double longest = 0;
    double sinceMark = 0;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const auto now = Clock::now();
        // The stall is the tick gap beyond the 5 ms period: a gap of 37 ms counts as 32 ms.
        const double stall = std::chrono::duration<double, std::milli>(now - last).count() - 5;
        longest = std::max(longest, stall);
        sinceMark = std::max(sinceMark, stall);
        last = now;
        if (markStall) {
            markStall = 0;
            std::printf("longest main-thread stall since the last mark: %.1f ms\n", sinceMark);
            std::fflush(stdout);
            sinceMark = 0;
        }
        // The stop flag and the time limit are checked only on ticks, so stopping waits for the
        // main thread to get back to its event loop.
        if (stopServing || now - start > std::chrono::seconds(seconds)) {
            loop.quit();
        }
    });
    // A precise timer keeps Qt's coarse-timer slack from being reported as stall.
    tick.setTimerType(Qt::PreciseTimer);
    tick.start(5);
    loop.exec();
    return longest;
}

void print(const char* name, const RunFigures& f) {
    std::printf("%-28s %9.0f calls/s   p50 %7.1f us   p99 %7.1f us   answered %d, faults %d, failures %d\n", name,
                f.callsPerSecond, f.p50, f.p99, f.answered, f.faults, f.failures);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Serve mode needs a port. "serve" alone falls through to a normal run, where atoi("serve") is
    // 0 and the call count becomes 100.
    const bool serving = argc > 2 && std::strcmp(argv[1], "serve") == 0;
    const quint16 servePort = serving ? static_cast<quint16>(std::atoi(argv[2])) : 0;
    const int serveSeconds = serving && argc > 3 ? std::max(1, std::atoi(argv[3])) : 600;
    if (serving) {
        // Setting argc to 1 gives calls, connections and nockpt their defaults. In a normal run
        // servePort is 0, so the port actually listened on is read back with serverPort().
        argc = 1; // the run's own arguments take their defaults
    }
    const int calls = argc > 1 ? std::max(100, std::atoi(argv[1])) : 20000;
    const int connections = argc > 2 ? std::max(1, std::atoi(argv[2])) : 4;

    // CacheDir must be set before CreateLocalDB, which creates the cache file there.
    QTemporaryDir dir;
    CacheDir = dir.path() + QStringLiteral("/NomikCache/");
    QDir().mkpath(CacheDir);
    ServerConnected = true;

    TDataBase db;
    db.CreateLocalDB();
    const bool noCheckpoints = argc > 3 && std::strcmp(argv[3], "nockpt") == 0;
    if (noCheckpoints) {
        for (const QString& name : QSqlDatabase::connectionNames()) {
            QSqlQuery(QStringLiteral("PRAGMA wal_autocheckpoint=0"), QSqlDatabase::database(name, false));
        }
    }
    // Every HozOrgan that is drawn later lies in 1..kPersons, so each event's person lookup finds
    // an entry.
    for (int id = 1; id <= kPersons; ++id) {
        auto* p = new TPerson;
        p->ID = id;
        p->Name = QStringLiteral("Фамилия%1").arg(id);
        p->FirstName = QStringLiteral("Имя");
        PersonList.Add(p->IDText(), p);
    }

    // Thirteen windows: the protocol window shows every reader (as built), card window i the readers of one
    // device of computer i % 4, so each event reaches the protocol window and one or two card windows.
    EquipmentSource equipment;
    TRoutingState routing;
    if (!routing.BuildEquipmentTree(equipment)) {
        std::fprintf(stderr, "equipment tree not built\n");
        return 1;
    }
    // Window w checks the eight readers of device 100 + w % 8. For example, w = 9 selects device
    // 101, whose readers are 1008–1015. Find is not null here because the readers come from the
    // same EquipmentSource.
    for (int w = 0; w < WindowCount; ++w) {
        const int device = 100 + (w % (kComputers * kDevicesPerComputer));
        for (int r = 0; r < kReadersPerDevice; ++r) {
            const int reader = 1000 + (device - 100) * kReadersPerDevice + r;
            routing.WindowTree(w)->ToggleCheck(routing.Readers()->Find(QString::number(reader))->WindowNodes[w]);
        }
    }
    // Each accepting window keeps its own copy, as the protocol grid and card windows do.
    std::vector<std::deque<TMessageKolvex>> windowRows(WindowCount + 1);
    long routedCopies = 0;
    // Each window keeps only its latest 100 rows as copies made with Assign, so memory stays
    // bounded while each copy's cost is still paid. routedCopies counts every copy made.
    auto keep = [&](size_t window, const TMessageKolvex& msg) {
        std::deque<TMessageKolvex>& rows = windowRows[window];
        rows.emplace_back();
        rows.back().Assign(msg);
        if (rows.size() > 100) {
            rows.pop_front();
        }
        ++routedCopies;
    };

    TRpcHandlers handlers(db);
    handlers.SetRoutingState(&routing);
    // Index WindowCount of windowRows stands for the protocol window; indexes below it are the
    // card windows.
    handlers.OnMessage = [&](TMessageKolvex& msg) {
        if (routing.ProtocolAcceptsEvent(msg)) {
            keep(WindowCount, msg);
        }
        for (int i = 0; i < WindowCount; ++i) {
            if (routing.WindowAcceptsEvent(i, msg)) {
                keep(static_cast<size_t>(i), msg);
            }
        }
    };
    XmlRpcServer server;
    handlers.Install(server);
    // Nop answers with an empty value after the same parsing and transport, which gives the
    // baseline rate.
    server.addMethod(QStringLiteral("Nop"), [](const XmlRpcCall&) { return XmlRpcValue(); });
    // The same handler, timed: how much of a call's time is the handler's own.
    double handlerMicros = 0;
    // Wraps RpcServerMethods1Execute to add the handler's own time to handlerMicros.
    server.addMethod(QStringLiteral("NewNomikEvent"), [&](const XmlRpcCall& call) {
        const auto start = Clock::now();
        XmlRpcValue answer = handlers.RpcServerMethods1Execute(call);
        handlerMicros += std::chrono::duration<double, std::micro>(Clock::now() - start).count();
        return answer;
    });
    // When the variable is unset, the server keeps its default parsing setting.
    if (qEnvironmentVariableIsSet("NOMIK_PARSE_ASIDE")) { // 0: every document parsed on the main thread
        XmlRpcServer::Limits limits = server.limits();
        limits.parseAside = qEnvironmentVariableIntValue("NOMIK_PARSE_ASIDE") != 0;
        server.setLimits(limits);
    }
    server.setListenAddress(QHostAddress::LocalHost, servePort);
    QString error;
    if (!server.activate(&error)) {
        std::fprintf(stderr, "cannot listen: %s\n", qPrintable(error));
        return 1;
    }

    if (serving) {
        std::printf("serving NewNomikEvent on 127.0.0.1:%d, %d persons, 13 windows\n", server.serverPort(), kPersons);
        std::fflush(stdout);
        long answered = 0;
        // In serve mode this registration counts every answered event so the total can be compared
        // with the stored rows.
        server.addMethod(QStringLiteral("NewNomikEvent"), [&](const XmlRpcCall& call) {
            XmlRpcValue answer = handlers.RpcServerMethods1Execute(call);
            ++answered;
            return answer;
        });
        const double stall = serveUntilStopped(serveSeconds);
        // One more round of event processing, so the last turn's events are stored and answered
        // before the server stops.
        QCoreApplication::processEvents(); // events of the last turn are stored and answered
        server.deactivate();
        // Exits 1 when the counts differ, which includes a failed count of −1.
        const long stored = storedRows();
        std::printf("answered %ld, protocol rows %ld%s; longest main-thread stall %.1f ms; documents parsed on the "
                    "worker thread %llu\n",
                    answered, stored, stored == answered ? " (all stored)" : " (MISMATCH)", stall,
                    static_cast<unsigned long long>(server.callsParsedAside()));
        // The checkpointer may be absent, and then its figures are not printed.
        if (const TCacheCheckpointer* c = db.Checkpointer()) {
            std::printf("log checkpoints %d, restarts %d; the checkpointer's longest write-lock hold: restart %.1f ms, "
                        "cut of the idle log %.1f ms\n",
                        c->Checkpoints(), c->Restarts(), c->LongestRestartLockMs(), c->LongestCutLockMs());
        }
        ClearReferenceLists(true);
        return stored == answered ? 0 : 1;
    }

    // The fixed seed makes every run generate the same events. The event code is drawn from the 11
    // listed values, and about one event in ten gets a nonzero StopList.
    std::mt19937 random(7);
    const int codes[] = {25, 28, 29, 30, 32, 34, 219, 241, 242, 243, 244};
    std::vector<QByteArray> events;
    for (int i = 0; i < calls; ++i) {
        XmlRpcValue e = XmlRpcValue::structure();
        e.insert(QStringLiteral("Event"), codes[random() % 11]);
        e.insert(QStringLiteral("Access"), static_cast<int>(random() % 2));
        e.insert(QStringLiteral("Time"), QDateTime::currentDateTime());
        e.insert(QStringLiteral("HozOrgan"), static_cast<int>(1 + random() % kPersons));
        e.insert(QStringLiteral("EvName"), QStringLiteral("Проход разрешён"));
        e.insert(QStringLiteral("ReaderIndex"), equipment.readerIndexes[random() % equipment.readerIndexes.size()]);
        e.insert(QStringLiteral("StopList"), random() % 10 == 0 ? 0x10000 : 0);
        // Each event is written once as a NewNomikEvent document; makeRequests later swaps the
        // name for the Nop run.
        events.push_back(XmlRpcCodec::writeRequest(QStringLiteral("NewNomikEvent"), {e}));
    }

    std::printf("%d calls per run over %d keep-alive connections, %d readers, %d persons, 13 windows%s\n", calls,
                connections, static_cast<int>(equipment.readerIndexes.size()), kPersons,
                noCheckpoints ? ", automatic WAL checkpoints off" : "");
    // The Nop run goes first and stores nothing, so the protocol table holds only the intake run's
    // rows, plus the step timing's below.
    const RunFigures nop = run(server.serverPort(), makeRequests(QStringLiteral("Nop"), events), connections);
    print("do-nothing handler", nop);
    const RunFigures intake =
        run(server.serverPort(), makeRequests(QStringLiteral("NewNomikEvent"), events), connections);
    print("NewNomikEvent (store+route)", intake);
    // Both divisions are guarded so that a run with no answers prints 0 instead of dividing by
    // zero.
    std::printf("intake / do-nothing rate: %.2f; handler time %.1f us/event (storing and routing follow in the "
                "turn's shared commit); window copies made: %ld\n",
                nop.callsPerSecond > 0 ? intake.callsPerSecond / nop.callsPerSecond : 0.0,
                intake.answered > 0 ? handlerMicros / intake.answered : 0.0, routedCopies);

    // Where an event's time goes, step by step, without the transport.
    const int steps = std::min(calls, 5000);
    // The steps feed each other through these vectors: building reads the parsed slots and routing
    // and storing read the built messages, so the timed calls must stay in this order.
    std::vector<XmlRpcRequest> parsed(static_cast<size_t>(steps));
    auto timed = [&](const char* name, const std::function<void(int)>& step) {
        const auto start = Clock::now();
        for (int i = 0; i < steps; ++i) {
            step(i);
        }
        std::printf("  %-40s %8.1f us/event\n", name,
                    std::chrono::duration<double, std::micro>(Clock::now() - start).count() / steps);
    };
    std::printf("per event, in-process (%d events):\n", steps);
    timed("parse the request document", [&](int i) {
        QString ignored;
        XmlRpcCodec::parseRequest(events[static_cast<size_t>(i)], &parsed[static_cast<size_t>(i)], &ignored);
    });
    std::vector<TMessageKolvex> messages(static_cast<size_t>(steps));
    timed("build the message (person copy)", [&](int i) {
        const XmlRpcValue& e = parsed[static_cast<size_t>(i)].params.at(0);
        TMessageKolvex& m = messages[static_cast<size_t>(i)];
        m.Event = e.required("Event").toInt();
        m.Time = datetime::fromQDateTime(e.required("Time").toDateTime());
        // The person is copied into the message, as an event's person lookup does; Find succeeds
        // because every HozOrgan names an added person.
        m.Person.Assign(*PersonList.Find(QString::number(e.required("HozOrgan").toInt())));
        m.ReaderIndex = e.required("ReaderIndex").toInt();
        m.EventName = e.required("EvName").toString();
    });
    const long copiesBefore = routedCopies;
    timed("route to 13 windows (with copies)", [&](int i) { handlers.OnMessage(messages[static_cast<size_t>(i)]); });
    // These rows go into the same protocol table, which is why extraRows is subtracted from the
    // count below.
    timed("store the protocol row (committed)", [&](int i) { db.AddProtocolEntry(messages[static_cast<size_t>(i)]); });
    timed("write the answer document", [&](int) { XmlRpcCodec::writeResponse(XmlRpcValue()); });
    routedCopies = copiesBefore;
    const int extraRows = steps;

    const long rows = storedRows();
    // A failed count of −1 is passed through unchanged rather than reduced.
    const long stored = rows < 0 ? rows : rows - extraRows;
    std::printf("protocol rows: %ld of %d answered events%s\n", stored, intake.answered,
                stored == intake.answered ? " (all stored)" : " (MISSING ROWS)");
    ClearReferenceLists(true);
    // Success requires both that every answered intake event is stored and that no call failed.
    return stored == intake.answered && intake.failures == 0 ? 0 : 1;
}
