/*
 * Holds the emulator's program logic: option parsing, a server that answers the station's
 * registration and ping calls, and a sender that feeds a station with events and change commands.
 * WorkplaceServer keeps one Connection record per socket. serve() takes one request at a time from
 * that record's buffer, runs it through the XmlRpcServer method table, then answers at once, after
 * a delay, or never; answer() calls serve() again for bytes that arrived in the meantime.
 * EventSender::pump() runs from start(), from a single-shot ticker and from every call's callback,
 * and emits finished() once everything is answered. runWorkplaceEmulator wires both together and
 * runs the event loop.
 */
#include "WorkplaceEmulator.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QTcpSocket>
#include <QTimer>
#include <cmath>
#include <csignal>

namespace {

const char kUsage[] =
    "usage: workplace-emulator --listen PORT [--bind ADDR] [--answer all|registration|none] "
    "[--delay MS] [--station HOST:PORT --db CENTRAL.db --rate EPS --count N --seed S --updates K --in-flight C]";

// Enough for a station's calls (one per connection at a time); more would only be a runaway client.
constexpr int kMaxConnections = 512;

// Content-Length is always written, so a keep-alive caller can find where the body ends; e.g.
// status 200 with a 120-byte body gives "HTTP/1.1 200 OK", then "Content-Length: 120", then the
// body.
QByteArray httpAnswer(int status, const QByteArray& reason, const QByteArray& body, bool keepAlive) {
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\n";
    out += "Content-Type: text/xml\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n";
    out += keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    return out + body;
}

// The signal handler only sets this flag; a timer in runWorkplaceEmulator polls it and quits the
// event loop.
volatile std::sig_atomic_t g_stop = 0;

void onSignal(int) {
    g_stop = 1;
}

// allowZero is true only for --listen. "65536" and "-1" both fail, since toUInt rejects negative
// input.
bool parsePort(const QString& text, quint16* port, bool allowZero) {
    bool ok = false;
    const uint n = text.toUInt(&ok);
    if (!ok || n > 65535 || (n == 0 && !allowZero)) {
        return false;
    }
    *port = static_cast<quint16>(n);
    return true;
}

// The codes in eventCodes() that have no case here (219 and 241–244) get the generic name with the
// code appended.
QString eventText(int code) {
    switch (code) {
    case 25:
        return QStringLiteral("Проход");
    case 28:
        return QStringLiteral("Доступ разрешён");
    case 29:
        return QStringLiteral("Доступ запрещён");
    case 30:
        return QStringLiteral("Раздел взят на охрану");
    case 32:
        return QStringLiteral("Раздел снят с охраны");
    case 34:
        return QStringLiteral("Идентификация хозоргана");
    default:
        return QStringLiteral("Событие %1").arg(code);
    }
}

} // namespace

// Arguments come in key/value pairs, and a later repeat of a key overwrites the earlier one. The
// result is built in a local and copied to *out only on success, so *out is left untouched on any
// failure.
bool parseWorkplaceOptions(const QStringList& args, WorkplaceOptions* out, QString* error) {
    WorkplaceOptions o;
    bool listenGiven = false;
    auto fail = [&](const QString& why) {
        *error = why + QStringLiteral("\n") + QLatin1String(kUsage);
        return false;
    };
    for (int i = 0; i < args.size(); ++i) {
        const QString& key = args[i];
        // A key that is the last argument has no value and fails, whatever the key is.
        if (i + 1 >= args.size()) {
            return fail(QStringLiteral("%1 needs a value").arg(key));
        }
        const QString value = args[++i];
        bool ok = true;
        if (key == QLatin1String("--listen")) {
            ok = parsePort(value, &o.listenPort, true);
            listenGiven = true;
        } else if (key == QLatin1String("--bind")) {
            ok = o.bind.setAddress(value);
        } else if (key == QLatin1String("--station")) {
            // The split is at the last colon, so "host:5000" gives host "host" and port 5000. With
            // no colon, colon is -1; with ":5000", colon is 0. Both fail the colon > 0 test.
            const int colon = value.lastIndexOf(QLatin1Char(':'));
            o.stationHost = value.left(colon);
            ok = colon > 0 && parsePort(value.mid(colon + 1), &o.stationPort, false);
        } else if (key == QLatin1String("--db")) {
            o.dbPath = value;
        } else if (key == QLatin1String("--rate")) {
            o.rate = value.toDouble(&ok);
            ok = ok && o.rate >= 0;
        } else if (key == QLatin1String("--count")) {
            o.count = value.toInt(&ok);
            ok = ok && o.count >= 0;
        } else if (key == QLatin1String("--seed")) {
            // Any unsigned value is accepted, 0 included; the seed only makes the event sequence
            // repeatable.
            o.seed = value.toUInt(&ok);
        } else if (key == QLatin1String("--answer")) {
            if (value == QLatin1String("all")) {
                o.answering.answer = WorkplaceAnswering::Answer::All;
            } else if (value == QLatin1String("registration")) {
                o.answering.answer = WorkplaceAnswering::Answer::RegistrationOnly;
            } else if (value == QLatin1String("none")) {
                o.answering.answer = WorkplaceAnswering::Answer::Nothing;
            } else {
                ok = false;
            }
        } else if (key == QLatin1String("--delay")) {
            o.answering.delayMs = value.toInt(&ok);
            ok = ok && o.answering.delayMs >= 0;
        } else if (key == QLatin1String("--in-flight")) {
            o.inFlight = value.toInt(&ok);
            // At least one call must be allowed in flight, or pump() could never send anything.
            ok = ok && o.inFlight >= 1;
        } else if (key == QLatin1String("--updates")) {
            o.updates = value.toInt(&ok);
            ok = ok && o.updates >= 0;
        } else {
            return fail(QStringLiteral("unknown option %1").arg(key));
        }
        if (!ok) {
            return fail(QStringLiteral("bad value for %1: %2").arg(key, value));
        }
    }
    if (!listenGiven) {
        return fail(QStringLiteral("--listen is required"));
    }
    // Events and changes are built from the sample, so a station target without a database is
    // rejected. A database without --station only loads the sample.
    if (!o.stationHost.isEmpty() && o.dbPath.isEmpty()) {
        return fail(QStringLiteral("--station needs --db"));
    }
    *out = o;
    return true;
}

// Each handler records what the call carried and returns a fixed value. A ping struct that lacks
// "IP" or "ping" records an empty string for it.
WorkplaceServer::WorkplaceServer() {
    m_server.addMethod(QStringLiteral("Nomik"), [this](const XmlRpcCall& call) {
        m_modes.append(call.params.value(0).toInt());
        return XmlRpcValue(0);
    });
    m_server.addMethod(QStringLiteral("OnSearchingWorkPlaces"), [this](const XmlRpcCall& call) {
        const XmlRpcValue& s = call.params.value(0);
        const XmlRpcValue* ip = s.member(QStringLiteral("IP"));
        const XmlRpcValue* text = s.member(QStringLiteral("ping"));
        m_lastPingAddress = ip ? ip->toString() : QString();
        m_lastPingText = text ? text->toString() : QString();
        ++m_pings;
        return XmlRpcValue(QStringLiteral("fine"));
    });
}

// The listener closes first so no new sockets arrive. The map is cleared before the deletes.
// disconnect() cuts the lambdas, so abort() cannot re-enter drop() or serve() on a half-destroyed
// object.
WorkplaceServer::~WorkplaceServer() {
    m_listener.close();
    const QList<QTcpSocket*> sockets = m_connections.keys();
    m_connections.clear();
    for (QTcpSocket* socket : sockets) {
        socket->disconnect();
        socket->abort();
        delete socket;
    }
}

bool WorkplaceServer::start(const QHostAddress& address, quint16 port, QString* error) {
    QObject::connect(&m_listener, &QTcpServer::newConnection, [this] { onNewConnection(); });
    if (!m_listener.listen(address, port)) {
        *error = m_listener.errorString();
        return false;
    }
    return true;
}

// The loop drains every pending socket. One over kMaxConnections is aborted at once. serve() is
// called right away for bytes that may already be waiting.
void WorkplaceServer::onNewConnection() {
    while (QTcpSocket* socket = m_listener.nextPendingConnection()) {
        if (m_connections.size() >= kMaxConnections) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        m_connections.insert(socket, Connection{});
        QObject::connect(socket, &QTcpSocket::readyRead, [this, socket] { serve(socket); });
        QObject::connect(socket, &QTcpSocket::disconnected, [this, socket] { drop(socket); });
        serve(socket);
    }
}

// Reached from the socket's own disconnected signal, hence deleteLater rather than delete. A held
// call also leaves the m_held count.
void WorkplaceServer::drop(QTcpSocket* socket) {
    const auto it = m_connections.find(socket);
    if (it == m_connections.end()) {
        return;
    }
    if (it->held) {
        --m_held;
    }
    m_connections.erase(it);
    socket->disconnect();
    socket->deleteLater();
}

// While waiting is set, readyRead does nothing. The unread bytes wait in the socket until answer()
// clears the flag and calls serve() again.
void WorkplaceServer::serve(QTcpSocket* socket) {
    const auto it = m_connections.find(socket);
    if (it == m_connections.end() || it->waiting) {
        return; // what arrives meanwhile stays in the socket until the pending answer is out
    }
    Connection& c = *it;
    c.buffer += socket->readAll();
    HttpRequest request;
    const HttpRequestParser::Result parsed = m_parser.parse(c.buffer, &request);
    if (parsed.status == HttpRequestParser::Status::Incomplete) {
        return;
    }
    // The parser's status and reason go back on a closing answer. Setting waiting stops any
    // further reading until the disconnect drops the socket.
    if (parsed.status == HttpRequestParser::Status::Bad) {
        socket->write(httpAnswer(parsed.httpStatus, parsed.reason, {}, false));
        socket->disconnectFromHost();
        c.waiting = true;
        return;
    }
    // Only the parsed request is removed, so a pipelined next request stays in the buffer.
    c.buffer.remove(0, parsed.consumed);
    m_lastPath = request.target;
    XmlRpcRequest call;
    QString error;
    // An unparsable body gives an empty method name, which is neither registration nor ping. Under
    // RegistrationOnly such a call is withheld.
    const QString method = XmlRpcCodec::parseRequest(request.body, &call, &error) ? call.methodName : QString();
    if (OnCall) {
        OnCall(method);
    }
    const QByteArray body = m_server.dispatch(request.body, socket->peerAddress(), socket->peerPort());
    const bool registration = method.compare(QLatin1String("Nomik"), Qt::CaseInsensitive) == 0;
    const bool ping = method.compare(QLatin1String("OnSearchingWorkPlaces"), Qt::CaseInsensitive) == 0;
    // For example, under RegistrationOnly an OnSearchingWorkPlaces call is withheld, while a Nomik
    // call is answered.
    const bool withheld = m_answering.answer == WorkplaceAnswering::Answer::Nothing ||
                          (m_answering.answer == WorkplaceAnswering::Answer::RegistrationOnly && !registration);
    // A withheld call never clears waiting. Its connection reads nothing more until the caller
    // closes it, and drop() then gives the m_held count back.
    c.waiting = true;
    if (withheld) {
        c.held = true;
        ++m_held;
        return;
    }
    // Only registration and ping answers are counted; calls to other methods are answered but not
    // counted.
    int* counter = registration ? &m_answeredRegistrations : ping ? &m_answeredPings : nullptr;
    const QByteArray bytes = httpAnswer(200, "OK", body, request.keepAlive);
    if (m_answering.delayMs <= 0) {
        answer(socket, bytes, request.keepAlive, counter);
        return;
    }
    // The socket is the timer's context: a caller that gave up and closed takes the late answer with it.
    QTimer::singleShot(m_answering.delayMs, socket, [this, socket, bytes, keepAlive = request.keepAlive, counter] {
        answer(socket, bytes, keepAlive, counter);
    });
}

// The map lookup matters because a dropped socket can outlive its entry until deleteLater runs. On
// a closing answer, waiting stays set so nothing more is read.
void WorkplaceServer::answer(QTcpSocket* socket, const QByteArray& bytes, bool keepAlive, int* counter) {
    const auto it = m_connections.find(socket);
    if (it == m_connections.end()) {
        return;
    }
    socket->write(bytes);
    if (counter) {
        ++*counter;
    }
    if (!keepAlive) {
        socket->disconnectFromHost();
        return;
    }
    it->waiting = false;
    // Bytes that came in while waiting already raised readyRead, and it will not fire again for
    // them, so they are served here.
    if (!it->buffer.isEmpty() || socket->bytesAvailable() > 0) {
        serve(socket);
    }
}

// The data goes in as a one-element DataList array.
XmlRpcValue changeItem(int action, const QString& tableName, const XmlRpcValue& data) {
    XmlRpcValue item = XmlRpcValue::structure();
    item.insert(QStringLiteral("Action"), action);
    item.insert(QStringLiteral("TableName"), tableName);
    item.insert(QStringLiteral("DataList"), XmlRpcValue::array({data}));
    return item;
}

XmlRpcValue changeEnvelope(const XmlRpcValue::Array& items) {
    XmlRpcValue envelope = XmlRpcValue::structure();
    envelope.insert(QStringLiteral("Items"), XmlRpcValue::array(items));
    return envelope;
}

const QVector<int>& EventSender::eventCodes() {
    static const QVector<int> codes = {25, 28, 29, 30, 32, 34, 219, 241, 242, 243, 244};
    return codes;
}

EventSender::EventSender(const CentralSample& sample, const QString& host, quint16 port, QObject* parent)
    : QObject(parent), m_sample(sample), m_host(host), m_port(port) {}

// pick() takes a random index modulo the list size, so the list must not be empty. The person and
// reader lists are checked first; eventCodes() is never empty.
XmlRpcValue EventSender::makeEvent() {
    auto pick = [this](const QVector<int>& from) {
        return from.at(static_cast<int>(m_random() % static_cast<unsigned>(from.size())));
    };
    const int code = pick(eventCodes());
    XmlRpcValue e = XmlRpcValue::structure();
    e.insert(QStringLiteral("Event"), code);
    e.insert(QStringLiteral("Access"), static_cast<int>(m_random() % 2));
    e.insert(QStringLiteral("Time"), QDateTime::currentDateTime());
    if (!m_sample.personIds().isEmpty()) {
        e.insert(QStringLiteral("HozOrgan"), pick(m_sample.personIds()));
    }
    e.insert(QStringLiteral("EvName"), eventText(code));
    if (!m_sample.readerIndexes().isEmpty()) {
        e.insert(QStringLiteral("ReaderIndex"), pick(m_sample.readerIndexes()));
    }
    // About one event in ten (a random value divisible by 10) carries the stop-list bit.
    e.insert(QStringLiteral("StopList"), m_random() % 10 == 0 ? 0x10000 : 0); // bit 16: stop list
    return e;
}

// Each kind cycles through its ids; e.g. updates 5 with 3 persons sends persons 0, 1, 2, 0, 1.
// Errors from the sample are ignored. All person changes are queued before the company changes.
void EventSender::queueChanges(int updates) {
    QString error;
    const QVector<int> persons = m_sample.personIds();
    const QVector<int> companies = m_sample.ids(QStringLiteral("pCompany"), &error);
    for (int i = 0; i < updates && !persons.isEmpty(); ++i) {
        const XmlRpcValue row = m_sample.rowStruct(QStringLiteral("pList"), persons[i % persons.size()], &error);
        m_changes.append({QStringLiteral("UpdateEmployeeInfo"), changeEnvelope({changeItem(1, "pList", row)})});
    }
    for (int i = 0; i < updates && !companies.isEmpty(); ++i) {
        const XmlRpcValue row = m_sample.rowStruct(QStringLiteral("pCompany"), companies[i % companies.size()], &error);
        m_changes.append({QStringLiteral("RefreshTablesData"), changeEnvelope({changeItem(1, "pCompany", row)})});
    }
}

// pump() runs inside start(). With count 0 and no queued changes, finished() is emitted before
// start() returns, which is why runWorkplaceEmulator checks isDone() before exec.
void EventSender::start(int count, double rate, quint32 seed, int updates) {
    m_random.seed(seed);
    m_count = count;
    m_rate = rate;
    queueChanges(updates);
    m_started = true;
    m_clock.start();
    m_ticker = new QTimer(this);
    m_ticker->setSingleShot(true);
    connect(m_ticker, &QTimer::timeout, this, &EventSender::pump);
    pump();
}

int EventSender::connects() const {
    int n = 0;
    for (const RpcConnection* c : m_connections) {
        n += c->connects();
    }
    return n;
}

// The first connection with no call waiting is reused, so connections grow only to the most calls
// ever in flight at once.
RpcConnection* EventSender::idleConnection() {
    for (RpcConnection* c : std::as_const(m_connections)) {
        if (!c->busy()) {
            return c;
        }
    }
    m_connections.append(new RpcConnection(m_host, m_port, this));
    return m_connections.last();
}

// Counts are raised before the call. RpcConnection runs the callback later, never inside call(),
// so pump() is not re-entered from here.
void EventSender::send(const QString& method, const XmlRpcValue::Array& params) {
    ++m_sent;
    ++m_inFlight;
    idleConnection()->call(QByteArrayLiteral("/RPC2"), XmlRpcCodec::writeRequest(method, params),
                           [this](const XmlRpcClientResult& r) {
                               --m_inFlight;
                               if (r.answered() && !r.response.isFault) {
                                   ++m_answeredNormally;
                               }
                               pump();
                           });
}

void EventSender::pump() {
    if (!m_started || m_done) {
        return;
    }
    // Events first, paced by the clock; then the change commands one after another.
    const qint64 elapsed = m_clock.elapsed();
    // For example, rate 10 and elapsed 250 ms give 250*10/1000 = 2.5, truncated to 2, plus 1:
    // three events due, at 0, 100 and 200 ms, capped at m_count. Rate 0 makes all events due,
    // limited only by the in-flight cap.
    const int due = m_rate > 0 ? qMin<qint64>(m_count, static_cast<qint64>(elapsed * m_rate / 1000.0) + 1) : m_count;
    while (m_eventsSent < due && m_inFlight < m_maxInFlight) {
        ++m_eventsSent;
        send(QStringLiteral("NewNomikEvent"), {makeEvent()});
    }
    // Change commands go out only when nothing is in flight, so each one waits for the previous
    // answer.
    if (m_eventsSent == m_count && m_inFlight == 0 && !m_changes.isEmpty()) {
        const auto change = m_changes.takeFirst();
        send(change.first, {change.second});
    }
    if (m_eventsSent == m_count && m_inFlight == 0 && m_changes.isEmpty()) {
        m_done = true;
        m_sendingMs = m_clock.elapsed();
        m_ticker->stop();
        emit finished();
        return;
    }
    // A free slot waits for the next event's time; a full one for an answer (which pumps again).
    if (m_eventsSent < m_count && m_inFlight < m_maxInFlight) {
        // nextDue is the start time of the next event by index; e.g. rate 3 with 4 sent gives
        // ceil(1333.3) = 1334 ms. The wait is capped at one second. With rate 0 every event is due
        // at once, so a free slot with events left cannot occur here and the division by rate is
        // never reached.
        const qint64 nextDue = static_cast<qint64>(std::ceil(m_eventsSent * 1000.0 / m_rate));
        m_ticker->start(static_cast<int>(qBound<qint64>(0, nextDue - elapsed, 1000)));
    }
}

// Returns 2 for bad arguments, 1 when the database cannot be loaded or the port cannot be listened
// on, and 0 otherwise.
int runWorkplaceEmulator(const QStringList& args, QTextStream& out, QTextStream& err) {
    WorkplaceOptions options;
    QString error;
    if (!parseWorkplaceOptions(args, &options, &error)) {
        err << error << Qt::endl;
        return 2;
    }
    CentralSample sample;
    if (!options.dbPath.isEmpty() && !sample.load(options.dbPath, &error)) {
        err << error << Qt::endl;
        return 1;
    }
    WorkplaceServer workplace;
    workplace.setAnswering(options.answering);
    if (!workplace.start(options.bind, options.listenPort, &error)) {
        err << "cannot listen: " << error << Qt::endl;
        return 1;
    }
    out << "listening on " << workplace.port() << Qt::endl;

    // A stop request is noticed within one 100 ms poll.
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    QTimer stopPoll;
    QObject::connect(&stopPoll, &QTimer::timeout, [] {
        if (g_stop) {
            QCoreApplication::quit();
        }
    });
    stopPoll.start(100);

    // Without --station the sender is never started, so the loop runs until a signal stops it.
    EventSender sender(sample, options.stationHost, options.stationPort);
    sender.setMaxInFlight(options.inFlight);
    if (!options.stationHost.isEmpty()) {
        QObject::connect(&sender, &EventSender::finished, [] { QCoreApplication::quit(); });
        sender.start(options.count, options.rate, options.seed, options.updates);
    }
    // A sender already done emitted finished() inside start(), before any loop ran, so exec is
    // skipped.
    if (!sender.isDone()) {
        QCoreApplication::exec();
    }
    out << "sent " << sender.sent() << " calls, " << sender.answeredNormally() << " answered normally" << Qt::endl;
    if (sender.isDone()) {
        out << "sending took " << QString::number(sender.sendingMs() / 1000.0, 'f', 3) << " s" << Qt::endl;
    }
    out << "answered " << workplace.answeredRegistrations() << " registrations and " << workplace.answeredPings()
        << " pings" << Qt::endl;
    return 0;
}
