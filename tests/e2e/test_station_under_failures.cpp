// The station process under failing and misbehaving peers. Events stream in over XML-RPC the whole time, each with a
// mark of its own, while the central server is killed and started again (also in the middle of a reload), hangs
// (SIGSTOP) in the middle of a query, the station's port gets garbage, and the workplace program dies and comes
// back. At the end every event the station accepted is in its protocol table exactly once, the process still runs
// and answers, the cache holds every person and each reload was applied wholly or not at all.

#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <future>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "StationFixture.h"
#include "support/EventLoopWait.h"

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

int msSince(Clock::time_point start) {
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// A plain TCP client of the station's port that runs on any thread: writes bytes, then reads what comes back until
// the station closes, a whole XML-RPC answer is in, or ms pass.
class RawClient {
public:
    RawClient() = default;
    ~RawClient() { close(); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connect(int ms = 5000) {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (m_fd < 0) {
            return false;
        }
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(8882);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) {
            return true;
        }
        if (errno != EINPROGRESS) {
            return false;
        }
        pollfd p{m_fd, POLLOUT, 0};
        int error = 0;
        socklen_t len = sizeof error;
        return ::poll(&p, 1, ms) == 1 && ::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0;
    }
    bool send(const QByteArray& bytes) {
        qint64 sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(m_fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
            if (n > 0) {
                sent += n;
            } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                pollfd p{m_fd, POLLOUT, 0};
                ::poll(&p, 1, 100);
            } else {
                return false;
            }
        }
        return true;
    }
    // True when the station closed the connection (or that many answers are whole) within ms.
    bool receive(int ms, int answers = 1) {
        const auto start = Clock::now();
        char buf[8192];
        while (msSince(start) < ms) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 50) != 1) {
                continue;
            }
            const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
            if (n > 0) {
                m_in.append(buf, int(n));
                if (m_in.count("</methodResponse>") >= answers) {
                    return true;
                }
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                return true;
            }
        }
        return false;
    }
    const QByteArray& received() const { return m_in; }
    void close() {
        if (m_fd >= 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }

private:
    int m_fd = -1;
    QByteArray m_in;
};

QByteArray eventCall(int reader, int person, const QByteArray& mark) {
    return methodCall("NewNomikEvent", eventParams(28, reader, 0, person, mark));
}

// A change of one record's name, as the central side sends it to UpdateEmployeeInfo (table pList) or
// RefreshTablesData.
QByteArray nameChange(const QByteArray& method, const QByteArray& table, int id, const QString& name) {
    return methodCall(method, "<param><value><struct><member><name>Items</name><value><array><data><value><struct>"
                              "<member><name>Action</name><value><int>1</int></value></member>"
                              "<member><name>TableName</name><value><string>" +
                                  table +
                                  "</string></value></member><member><name>DataList</name><value><array><data>"
                                  "<value><struct><member><name>ID</name><value><int>" +
                                  QByteArray::number(id) +
                                  "</int></value></member><member><name>Name</name><value><string>" +
                                  name.toUtf8() +
                                  "</string></value></member></struct></value></data></array></value></member>"
                                  "</struct></value></data></array></value></member></struct></value></param>");
}

enum class Outcome { Accepted, Fault, NoAnswer };

// One whole call on a connection of its own; the answer's body (empty when none came).
Outcome call(const QByteArray& body, int ms, QByteArray* answer = nullptr) {
    RawClient c;
    if (!c.connect() || !c.send(httpPost(body))) {
        return Outcome::NoAnswer;
    }
    c.receive(ms);
    const QByteArray& in = c.received();
    if (answer) {
        *answer = in;
    }
    if (!in.startsWith("HTTP/1.1 200") || !in.contains("</methodResponse>")) {
        return Outcome::NoAnswer;
    }
    return in.contains("<fault>") ? Outcome::Fault : Outcome::Accepted;
}

// Sends events one after another at a steady rate from a thread of its own until stopped; every event carries the
// mark "chaos-N" as its event name.
class EventStream {
public:
    EventStream(int reader, QList<int> persons, int perSecond)
        : m_reader(reader), m_persons(std::move(persons)), m_interval(1000 / perSecond) {}
    ~EventStream() { stop(); }

    void start() {
        m_thread = std::thread([this] { run(); });
    }
    void stop() {
        m_stop = true;
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }
    int accepted() const { return m_accepted; }
    int slowest() const { return m_slowest; }
    // Accepted events whose call was sent between the two moments.
    int acceptedBetween(Clock::time_point from, Clock::time_point to) {
        std::lock_guard<std::mutex> lock(m_mutex);
        int n = 0;
        for (const Sent& s : m_sent) {
            n += s.outcome == Outcome::Accepted && s.at >= from && s.at <= to ? 1 : 0;
        }
        return n;
    }
    QMap<QByteArray, Outcome> outcomes() {
        std::lock_guard<std::mutex> lock(m_mutex);
        QMap<QByteArray, Outcome> out;
        for (const Sent& s : m_sent) {
            out.insert(s.mark, s.outcome);
        }
        return out;
    }

private:
    struct Sent {
        QByteArray mark;
        Clock::time_point at;
        Outcome outcome;
    };

    void run() {
        auto next = Clock::now();
        for (int n = 0; !m_stop; ++n) {
            const QByteArray mark = "chaos-" + QByteArray::number(n);
            const auto at = Clock::now();
            const Outcome outcome = call(eventCall(m_reader, m_persons[n % m_persons.size()], mark), 60000);
            m_slowest = std::max(m_slowest.load(), msSince(at));
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_sent.push_back({mark, at, outcome});
            }
            m_accepted += outcome == Outcome::Accepted ? 1 : 0;
            next += std::chrono::milliseconds(m_interval);
            const auto now = Clock::now();
            if (next > now) {
                std::this_thread::sleep_for(next - now);
            } else {
                next = now; // no burst to catch up after a slow answer
            }
        }
    }

    const int m_reader;
    const QList<int> m_persons;
    const int m_interval;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_accepted{0};
    std::atomic<int> m_slowest{0};
    std::mutex m_mutex;
    std::vector<Sent> m_sent;
    std::thread m_thread;
};

qint64 residentKb(const QString& pid) {
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("VmRSS:\\s+(\\d+) kB")).match(QString::fromLatin1(f.readAll()));
    return m.hasMatch() ? m.captured(1).toLongLong() : -1;
}

class StationUnderFailures : public StationProcess {
protected:
    static constexpr int Persons = 3000;

    StationUnderFailures() {
        samplePersons = Persons;
        logQueries = true;
    }

    // Runs the event loop until cond holds or ms pass, closing meanwhile every message box the station shows (an
    // operator pressing Enter): a reload whose central query failed reports it in one and waits there.
    bool pump(const std::function<bool()>& cond, int ms) {
        auto lastLook = Clock::now();
        return waitUntil(
            [&] {
                if (cond()) {
                    return true;
                }
                if (msSince(lastLook) >= 1000) {
                    for (const QString& w : windows(*m_station, QStringLiteral("Nomik"))) {
                        if (!m_ownWindows.contains(w)) {
                            ++m_dialogsClosed;
                            xdotool({"windowfocus", w});
                            xdotool({"key", "Return"});
                        }
                    }
                    lastLook = Clock::now();
                }
                return false;
            },
            ms);
    }

    // An UpdateDB call on a thread of its own.
    std::future<Outcome> updateDb() {
        return std::async(std::launch::async, [] { return call(methodCall("UpdateDB", QByteArray()), 240000); });
    }
    Outcome finish(std::future<Outcome>& f, int ms = 180000) {
        if (!pump([&] { return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, ms)) {
            return Outcome::NoAnswer;
        }
        return f.get();
    }

    int count(Child& child, const QString& text) { return child.output().count(text); }

    void killMds() {
        m_linkDowns = count(*m_station, QStringLiteral("central server link down"));
        ::kill(pid_t(mds.p().processId()), SIGKILL);
        ASSERT_TRUE(mds.p().waitForFinished(20000));
        ASSERT_TRUE(pump([&] { return count(*m_station, QStringLiteral("central server link down")) > m_linkDowns; },
                         60000));
    }
    void startMds() {
        const int before = count(mds, QStringLiteral("listening on"));
        const int ups = count(*m_station, QStringLiteral("central server link up"));
        mds.start(Bin + "/tools/mds-emulator/mds-emulator",
                  {"--port", "2001", "--db", central, "--password", "e2e", "--log-queries"});
        ASSERT_TRUE(pump([&] { return count(mds, QStringLiteral("listening on")) > before; }, 30000));
        ASSERT_TRUE(pump([&] { return count(*m_station, QStringLiteral("central server link up")) > ups; }, 90000))
            << m_station->output().toStdString();
    }
    // Waits for the central server to be asked the changed-persons query of a reload.
    bool reloadQuerying(int queriesBefore) {
        return pump([&] { return count(mds, QStringLiteral("where ChangeTime >")) > queriesBefore; }, 60000);
    }

    // A reload's worth of central changes: every person changed (so the reload reads them all) with person id
    // renamed, and company id renamed.
    void changeCentralFor(int id, const QString& name) {
        ASSERT_TRUE(changeCentral(QStringLiteral(
            "UPDATE pList SET ChangeTime = strftime('%Y-%m-%d %H:%M:%f', 'now', 'localtime')")));
        ASSERT_TRUE(changeCentral(QStringLiteral("UPDATE pList SET Name = '%1', ChangeTime = "
                                                 "strftime('%Y-%m-%d %H:%M:%f', 'now', 'localtime') WHERE ID = %2")
                                      .arg(name)
                                      .arg(id)));
        ASSERT_TRUE(changeCentral(QStringLiteral("UPDATE pCompany SET Name = '%1' WHERE ID = %2").arg(name).arg(id)));
    }
    // Starts a reload that brings the changes of changeCentralFor, and waits until it asks the central server for
    // the changed persons.
    std::future<Outcome> reloadUntilQuerying(int id, const QString& name) {
        changeCentralFor(id, name);
        const int queries = count(mds, QStringLiteral("where ChangeTime >"));
        auto update = updateDb();
        EXPECT_TRUE(reloadQuerying(queries));
        return update;
    }
    // Whether the cache holds the changes of changeCentralFor (person and company), and holds every person.
    int appliedParts(int id, const QString& name) {
        m_resident << residentKb(m_station->pid());
        EXPECT_EQ(cacheValue(QStringLiteral("SELECT count(*) FROM person")).toInt(), Persons);
        return (cacheValue(QStringLiteral("SELECT Name FROM person WHERE ID = %1").arg(id)).toString() == name) +
               (cacheValue(QStringLiteral("SELECT Name FROM company WHERE ID = %1").arg(id)).toString() == name);
    }

    Child* m_station = nullptr;
    QStringList m_ownWindows;
    int m_linkDowns = 0;
    int m_dialogsClosed = 0;
    QList<qint64> m_resident; // kB, after each reload
};

TEST_F(StationUnderFailures, KeepsEveryAcceptedEventThroughFailingPeersAndGarbage) {
    Child station(QStringLiteral("station"));
    m_station = &station;
    {
        // In a sanitizer build freed memory would wait in the sanitizer's quarantine (hundreds of megabytes) before
        // it is reused: without it, the station's resident memory follows what it holds.
        const bool had = qEnvironmentVariableIsSet("ASAN_OPTIONS");
        const QByteArray options = qgetenv("ASAN_OPTIONS");
        qputenv("ASAN_OPTIONS", options + (options.isEmpty() ? "" : ":") + "quarantine_size_mb=0");
        startStation(station);
        if (had) {
            qputenv("ASAN_OPTIONS", options);
        } else {
            qunsetenv("ASAN_OPTIONS");
        }
    }
    ASSERT_TRUE(logIn(station)) << station.output().toStdString();
    ASSERT_TRUE(waitUntil([&] { return !windows(station, QStringLiteral("Nomik")).isEmpty(); }, 30000));
    m_ownWindows = windows(station, QStringLiteral("Nomik")); // the control window
    ASSERT_EQ(cacheValue(QStringLiteral("SELECT count(*) FROM person")).toInt(), Persons);

    QList<int> persons;
    for (const QString& id : cacheValue(QStringLiteral("SELECT group_concat(ID) FROM (SELECT ID FROM person ORDER BY "
                                                       "ID LIMIT 200)"))
                                 .toString()
                                 .split(QLatin1Char(','))) {
        persons << id.toInt();
    }
    ASSERT_EQ(persons.size(), 200);
    EventStream events(ReaderOne, persons, 25);
    events.start();
    ASSERT_TRUE(pump([&] { return events.accepted() >= 50; }, 60000));
    const qint64 rssStart = residentKb(station.pid());

    // Garbage on the station's port, with events going on.
    {
        RawClient silent; // connects and says nothing
        ASSERT_TRUE(silent.connect());
        RawClient waiting; // announces a body it never sends
        ASSERT_TRUE(waiting.connect());
        ASSERT_TRUE(waiting.send("POST /RPC2 HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000\r\n\r\n<?xml"));

        QByteArray noise(4096, Qt::Uninitialized);
        quint32 seed = 12345;
        for (char& b : noise) {
            seed = seed * 1103515245u + 12345u;
            b = char(seed >> 24);
        }
        const QByteArray event = httpPost(eventCall(ReaderOne, persons[0], "garbage-truncated"));
        const QByteArray huge = "POST /RPC2 HTTP/1.1\r\nHost: x\r\nContent-Length: 99999999999\r\n\r\n<?xml";
        const QByteArray truncated = event.left(event.size() / 2);
        for (const QByteArray* bytes : std::initializer_list<const QByteArray*>{&noise, &truncated, &huge}) {
            RawClient c;
            ASSERT_TRUE(c.connect());
            c.send(*bytes);
            if (bytes != &truncated) {
                // Refused at once with an HTTP error, and the connection closed.
                ASSERT_TRUE(c.receive(20000));
                EXPECT_TRUE(c.received().startsWith("HTTP/1.1 4")) << c.received().left(200).toStdString();
            }
        }
        QByteArray answer;
        EXPECT_EQ(call(methodCall("NoSuchMethod", QByteArray()), 30000, &answer), Outcome::Fault)
            << answer.toStdString();
        EXPECT_EQ(call(methodCall("NewNomikEvent", "<param><value><struct><member><name>Event</name><value><int>28"),
                       30000, &answer),
                  Outcome::Fault)
            << answer.toStdString();
        EXPECT_EQ(call("<?xml version=\"1.0\"?><methodCall><methodName>UpdateDB</methodName></params></methodCall>",
                       30000, &answer),
                  Outcome::Fault)
            << answer.toStdString();
        // Two events in one write on a kept-alive connection: each answered, in order.
        {
            RawClient c;
            ASSERT_TRUE(c.connect());
            QByteArray two;
            for (const char* mark : {"pipelined-1", "pipelined-2"}) {
                const QByteArray body = eventCall(ReaderOne, persons[2], mark);
                two += "POST /RPC2 HTTP/1.1\r\nHost: x\r\nContent-Type: text/xml\r\nContent-Length: " +
                       QByteArray::number(body.size()) + "\r\n\r\n" + body;
            }
            ASSERT_TRUE(c.send(two));
            EXPECT_TRUE(c.receive(30000, 2));
            EXPECT_EQ(c.received().count("HTTP/1.1 200 OK"), 2) << c.received().toStdString();
        }
        // Events go on while the idle connections stay open.
        const int before = events.accepted();
        ASSERT_TRUE(pump([&] { return events.accepted() >= before + 50; }, 60000));
    }

    // The central server dies: UpdateDB is answered at once and changes nothing.
    killMds();
    changeCentralFor(2, QStringLiteral("Хаос два"));
    {
        const auto start = Clock::now();
        auto update = updateDb();
        EXPECT_EQ(finish(update, 60000), Outcome::Accepted);
        EXPECT_LT(msSince(start), 20000);
        EXPECT_EQ(appliedParts(2, QStringLiteral("Хаос два")), 0);
    }

    // It comes back: two UpdateDB calls at once make one reload, and both are answered once it has ended.
    startMds();
    changeCentralFor(3, QStringLiteral("Хаос три"));
    {
        const int companyQueries = count(mds, QStringLiteral("from [pCompany]"));
        auto first = updateDb();
        auto second = updateDb();
        {
            RawClient gone; // a caller that gives up at once
            ASSERT_TRUE(gone.connect());
            gone.send(httpPost(methodCall("UpdateDB", QByteArray())));
        }
        EXPECT_EQ(finish(first), Outcome::Accepted);
        EXPECT_EQ(finish(second), Outcome::Accepted);
        EXPECT_EQ(count(mds, QStringLiteral("from [pCompany]")), companyQueries + 1) << mds.output().toStdString();
        EXPECT_EQ(appliedParts(3, QStringLiteral("Хаос три")), 2);
    }

    // Killed in the middle of a reload: nothing of it is applied, and UpdateDB is answered.
    {
        auto update = reloadUntilQuerying(4, QStringLiteral("Хаос четыре"));
        // A change from the central side in the middle of the reload stays, whatever becomes of the reload.
        EXPECT_EQ(call(nameChange("UpdateEmployeeInfo", "pList", 21, QStringLiteral("Изменён в перезагрузке")), 30000),
                  Outcome::Accepted);
        killMds();
        EXPECT_EQ(finish(update), Outcome::Accepted);
        EXPECT_NE(appliedParts(4, QStringLiteral("Хаос четыре")), 1);
        EXPECT_EQ(cacheValue(QStringLiteral("SELECT Name FROM person WHERE ID = 21")).toString().toStdString(),
                  "Изменён в перезагрузке");
    }
    startMds();

    // Hung in the middle of a query: events are answered meanwhile; the reload ends once it goes on.
    {
        auto update = reloadUntilQuerying(5, QStringLiteral("Хаос пять"));
        ::kill(pid_t(mds.p().processId()), SIGSTOP);
        const auto stopped = Clock::now();
        // Changes from the central side meanwhile, which the reload's contents (read from the central database
        // before the change reached it) must not undo.
        EXPECT_EQ(call(nameChange("UpdateEmployeeInfo", "pList", 22, QStringLiteral("Изменён в ожидании")), 30000),
                  Outcome::Accepted);
        EXPECT_EQ(call(nameChange("RefreshTablesData", "pCompany", 9, QStringLiteral("Изменена в ожидании")), 30000),
                  Outcome::Accepted);
        pump([] { return false; }, 6000);
        ::kill(pid_t(mds.p().processId()), SIGCONT);
        EXPECT_GE(events.acceptedBetween(stopped, Clock::now()), 20);
        EXPECT_EQ(finish(update), Outcome::Accepted);
        EXPECT_EQ(appliedParts(5, QStringLiteral("Хаос пять")), 2);
        EXPECT_EQ(cacheValue(QStringLiteral("SELECT Name FROM person WHERE ID = 22")).toString().toStdString(),
                  "Изменён в ожидании");
        EXPECT_EQ(cacheValue(QStringLiteral("SELECT Name FROM company WHERE ID = 9")).toString().toStdString(),
                  "Изменена в ожидании");
    }

    // Hung, then killed.
    {
        auto update = reloadUntilQuerying(6, QStringLiteral("Хаос шесть"));
        ::kill(pid_t(mds.p().processId()), SIGSTOP);
        const auto stopped = Clock::now();
        pump([] { return false; }, 4000);
        EXPECT_GE(events.acceptedBetween(stopped, Clock::now()), 15);
        killMds();
        EXPECT_EQ(finish(update), Outcome::Accepted);
        EXPECT_NE(appliedParts(6, QStringLiteral("Хаос шесть")), 1);
    }
    startMds();

    // The workplace program dies and comes back.
    {
        ::kill(pid_t(workplace.p().processId()), SIGKILL);
        ASSERT_TRUE(workplace.p().waitForFinished(20000));
        const int before = events.accepted();
        ASSERT_TRUE(pump([&] { return events.accepted() >= before + 25; }, 60000));
        const int listening = count(workplace, QStringLiteral("listening on"));
        workplace.start(Bin + "/tools/workplace-emulator/workplace-emulator",
                        {"--bind", "127.0.0.2", "--listen", "8082"});
        ASSERT_TRUE(pump([&] { return count(workplace, QStringLiteral("listening on")) > listening; }, 30000));
        ASSERT_TRUE(pump([&] { return events.accepted() >= before + 75; }, 60000));
    }

    // A last reload with everything up is applied wholly.
    changeCentralFor(7, QStringLiteral("Хаос семь"));
    {
        auto update = updateDb();
        EXPECT_EQ(finish(update), Outcome::Accepted);
        EXPECT_EQ(appliedParts(7, QStringLiteral("Хаос семь")), 2);
    }

    events.stop();
    ASSERT_EQ(station.p().state(), QProcess::Running) << station.output().toStdString();
    const auto lastStart = Clock::now();
    EXPECT_EQ(call(eventCall(ReaderOne, persons[1], "chaos-last"), 30000), Outcome::Accepted);
    EXPECT_LT(msSince(lastStart), 10000);

    // Every accepted event is stored once; no other event is stored more than once, and nothing else is stored.
    QMap<QByteArray, int> stored;
    const QString names = cacheValue(QStringLiteral("SELECT group_concat(EventName, ' ') FROM protocol")).toString();
    for (const QString& name : names.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        ++stored[name.toUtf8()];
    }
    const QMap<QByteArray, Outcome> sent = events.outcomes();
    int accepted = 0, lost = 0, doubled = 0, unanswered = 0;
    for (auto it = sent.cbegin(); it != sent.cend(); ++it) {
        const int n = stored.value(it.key());
        if (it.value() == Outcome::Accepted) {
            ++accepted;
            lost += n == 0 ? 1 : 0;
        } else {
            ++unanswered;
        }
        doubled += n > 1 ? 1 : 0;
    }
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(doubled, 0);
    const QList<QByteArray> others{"chaos-last", "pipelined-1", "pipelined-2"};
    for (const QByteArray& mark : others) {
        EXPECT_EQ(stored.value(mark), 1) << mark.toStdString();
    }
    for (auto it = stored.cbegin(); it != stored.cend(); ++it) {
        EXPECT_TRUE(others.contains(it.key()) || sent.contains(it.key())) << it.key().toStdString();
    }

    const qint64 rssEnd = residentKb(station.pid());
    QStringList resident;
    for (const qint64 kb : std::as_const(m_resident)) {
        resident << QString::number(kb);
    }
    std::printf("events: %d accepted, %d unanswered, slowest answer %d ms; message boxes closed: %d; resident "
                "memory %lld kB after warm-up, after each reload %s kB, %lld kB at the end\n",
                accepted, unanswered, events.slowest(), m_dialogsClosed, rssStart,
                qPrintable(resident.join(QLatin1Char(' '))), rssEnd);
    EXPECT_EQ(unanswered, 0);
    // The reloads and the event stream leave no growth beyond what the first reload took.
    ASSERT_GE(m_resident.size(), 2);
    EXPECT_LT(rssEnd, m_resident[1] + m_resident[1] / 4);

    station.p().terminate();
    ASSERT_TRUE(station.p().waitForFinished(60000));
    EXPECT_FALSE(station.output().contains(QStringLiteral("ERROR: AddressSanitizer"))) << station.output().toStdString();
}

// The central server dies while a restarted station brings its cache up to date: the station goes on with the
// persons its cache holds, and stores their events.
TEST_F(StationUnderFailures, AStartWhoseCentralServerDiesDuringTheCacheLoadStoresEvents) {
    {
        Child first(QStringLiteral("station"));
        m_station = &first;
        startStation(first);
        ASSERT_TRUE(logIn(first)) << first.output().toStdString();
        // Stopped at once, while the start-up may still run: it ends in order all the same.
        first.p().terminate();
        ASSERT_TRUE(first.p().waitForFinished(60000));
        EXPECT_TRUE(first.output().contains(QStringLiteral("station stopped"))) << first.output().toStdString();
    }
    // Every person changed since, and answers cut into small packets: the start-up load streams them all for a
    // while.
    ASSERT_TRUE(changeCentral(
        QStringLiteral("UPDATE pList SET ChangeTime = strftime('%Y-%m-%d %H:%M:%f', 'now', 'localtime')")));
    mds.stop();
    const int started = count(mds, QStringLiteral("listening on"));
    mds.start(Bin + "/tools/mds-emulator/mds-emulator",
              {"--port", "2001", "--db", central, "--password", "e2e", "--log-queries", "--row-chunk", "1024"});
    ASSERT_TRUE(waitUntil([&] { return count(mds, QStringLiteral("listening on")) > started; }, 30000));
    Child station(QStringLiteral("station"));
    m_station = &station;
    startStation(station);
    const int queries = count(mds, QStringLiteral("where ChangeTime >"));
    QStringList before;
    ASSERT_TRUE(waitUntil(
        [&] {
            before = windows(station, QStringLiteral("Nomik"));
            if (!before.isEmpty()) {
                xdotool({"windowfocus", before.last()});
                xdotool({"key", "ctrl+a", "BackSpace"});
                xdotool({"type", "--delay", "50", OperatorPassword});
                xdotool({"key", "Return"});
            }
            return waitUntil([&] { return count(mds, QStringLiteral("where ChangeTime >")) > queries; }, 10000);
        },
        120000));
    before = windows(station, QStringLiteral("Nomik"));
    ::kill(pid_t(mds.p().processId()), SIGKILL);
    ASSERT_TRUE(mds.p().waitForFinished(20000));
    // The failed query's message box is the one new window until it is closed: the start-up waits in it.
    QString box;
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const QString& w : windows(station, QStringLiteral("Nomik"))) {
                if (!before.contains(w)) {
                    box = w;
                }
            }
            return !box.isEmpty();
        },
        60000));
    waitUntil(
        [&] {
            xdotool({"windowfocus", box});
            xdotool({"key", "Return"});
            return waitUntil([&] { return !windows(station, QStringLiteral("Nomik")).contains(box); }, 3000);
        },
        30000);
    // The station takes calls once it has registered with its workplaces, which it finds through the central
    // server: it comes back.
    const int listening = count(mds, QStringLiteral("listening on"));
    mds.start(Bin + "/tools/mds-emulator/mds-emulator",
              {"--port", "2001", "--db", central, "--password", "e2e", "--log-queries"});
    ASSERT_TRUE(waitUntil([&] { return count(mds, QStringLiteral("listening on")) > listening; }, 30000));
    ASSERT_TRUE(waitUntil([] { return portOpen(QStringLiteral("127.0.0.1"), 8882); }, 120000))
        << station.output().toStdString();

    for (int person = 1; person <= 10; ++person) {
        EXPECT_EQ(call(eventCall(ReaderOne, person, "restart-" + QByteArray::number(person)), 30000),
                  Outcome::Accepted);
    }
    EXPECT_EQ(cacheValue(QStringLiteral("SELECT count(*) FROM protocol WHERE EventName LIKE 'restart-%'")).toInt(),
              10)
        << station.output().toStdString();
    EXPECT_EQ(station.p().state(), QProcess::Running);
}

} // namespace
} // namespace e2e
