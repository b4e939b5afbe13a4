#include "platform/XmlRpcServer.h"

#include <QMetaObject>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>
#ifdef Q_OS_LINUX
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

namespace {

const QString kListMethods = QStringLiteral("system.listMethods");

QByteArray httpAnswer(int status, const QByteArray& reason, const QByteArray& contentType, const QByteArray& body,
                      bool keepAlive) {
    QByteArray out;
    out.reserve(body.size() + 160);
    out += "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\n";
    out += "Server: nomik-xmlrpc\r\n";
    out += "Content-Type: " + contentType + "\r\n";
    out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    out += keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    out += body;
    return out;
}

// A client that writes its header and body apart, with Nagle's algorithm on (Qt's own HTTP client is one), holds
// the body back until the header is acknowledged, and a delayed acknowledgement costs it some 40 ms a call.
// Acknowledging a partial request at once avoids that; Linux forgets the setting, so it is renewed each time.
void acknowledgeNow(QTcpSocket* socket) {
#ifdef Q_OS_LINUX
    const int one = 1;
    ::setsockopt(static_cast<int>(socket->socketDescriptor()), IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
#else
    Q_UNUSED(socket);
#endif
}

// Sends an answer. With nothing queued before it, it goes straight to the socket: QTcpSocket::write() would
// switch its write notifier on and flush() off again, and each switch wakes the event loop through its event
// descriptor. What the socket does not take at once (a peer that reads slowly), and any failure, is left to
// QTcpSocket, which queues it behind nothing and reports errors and disconnections as ever.
void sendAnswer(QTcpSocket* socket, const QByteArray& data) {
    qint64 sent = 0;
#ifdef Q_OS_LINUX
    const qintptr fd = socket->socketDescriptor();
    if (fd >= 0 && socket->bytesToWrite() == 0 && socket->state() == QAbstractSocket::ConnectedState) {
        while (sent < data.size()) {
            const ssize_t n = ::send(static_cast<int>(fd), data.constData() + sent,
                                     static_cast<size_t>(data.size() - sent), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                sent += n;
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                break;
            }
        }
    }
#endif
    if (sent < data.size()) {
        socket->write(data.constData() + sent, data.size() - sent);
        socket->flush(); // out now rather than on the next turn of the event loop
    }
}

QHostAddress plainAddress(const QHostAddress& address) {
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4) : address;
}

} // namespace

// One accepted socket. Its timer serves whichever limit applies in its current state.
class XmlRpcServer::Connection {
public:
    enum class State { Idle, Receiving, Busy, Closing };

    QTcpSocket* socket = nullptr;
    QTimer* timer = nullptr;
    QByteArray buffer;
    State state = State::Idle;
    quint64 deferredCall = 0; // the serial of the call whose answer a handler deferred
    quint64 parsingCall = 0;  // the serial of the call whose document the worker thread parses
    bool continueSent = false;
    bool peerGone = false;  // the peer closed while the handler ran
    bool scheduled = false; // a queued serve() is pending
    QElapsedTimer lastActivity;
    QHostAddress peer;
    quint16 peerPort = 0;
};

// Parses request documents on a thread of its own, one after another. Documents go to it and results come back
// through queues under its own mutex; the server's thread learns of results from an event descriptor that the
// worker signals and a socket notifier watches (no data travels through the event loop). The server stops it
// before anything else when it goes.
class XmlRpcServer::ParseWorker {
public:
    struct Job {
        QByteArray body;
        Connection* connection; // compared, never followed, off the server's thread
        quint64 serial;
        bool keepAlive;
    };
    struct Result {
        Connection* connection;
        quint64 serial;
        bool keepAlive;
        bool parsed;
        XmlRpcRequest request;
        QString error;
    };

    // Created on the server's thread; takeResults runs there whenever results wait.
    explicit ParseWorker(std::function<void()> takeResults)
        : m_signal(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)), m_notifier(std::max(m_signal, 0), QSocketNotifier::Read),
          m_thread([this] { run(); }) {
        m_notifier.setEnabled(usable());
        QObject::connect(&m_notifier, &QSocketNotifier::activated, [this, takeResults = std::move(takeResults)] {
            quint64 count = 0;
            while (::read(m_signal, &count, sizeof count) > 0) {
            }
            takeResults();
        });
    }
    ~ParseWorker() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_one();
        m_thread.join();
        m_notifier.setEnabled(false);
        if (usable()) {
            ::close(m_signal);
        }
    }
    void post(Job job) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_jobs.push_back(std::move(job));
        }
        m_wake.notify_one();
    }
    // False when the event descriptor could not be made: documents are then parsed on the server's thread.
    bool usable() const { return m_signal >= 0; }
    std::deque<Result> takeResults() {
        std::deque<Result> out;
        std::lock_guard<std::mutex> lock(m_mutex);
        out.swap(m_results);
        return out;
    }

private:
    void run() {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return m_stop || !m_jobs.empty(); });
            if (m_stop) {
                return;
            }
            Job job = std::move(m_jobs.front());
            m_jobs.pop_front();
            lock.unlock();
            Result result{job.connection, job.serial, job.keepAlive, false, {}, {}};
            result.parsed = XmlRpcCodec::parseRequest(job.body, &result.request, &result.error);
            job.body.clear();
            lock.lock();
            const bool first = m_results.empty();
            m_results.push_back(std::move(result));
            if (first) {
                const quint64 one = 1;
                [[maybe_unused]] const ssize_t written = ::write(m_signal, &one, sizeof one);
            }
        }
    }

    const int m_signal;
    QSocketNotifier m_notifier;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_jobs;
    std::deque<Result> m_results;
    bool m_stop = false;
    std::thread m_thread;
};

XmlRpcServer::XmlRpcServer(QObject* parent) : QObject(parent) {}

XmlRpcServer::~XmlRpcServer() {
    m_parseWorker.reset(); // no result is posted after this
    for (Connection* c : std::as_const(m_connections)) {
        c->socket->disconnect(this);
        c->socket->abort();
        delete c->socket;
        delete c->timer;
        delete c;
    }
    m_connections.clear();
}

void XmlRpcServer::addMethod(const QString& name, Handler handler) {
    m_methods.insert(name.toLower(), Method{name, std::move(handler)});
}

QStringList XmlRpcServer::methodNames() const {
    QStringList names;
    for (const Method& m : m_methods) {
        names << m.name;
    }
    names << kListMethods;
    names.sort(Qt::CaseInsensitive);
    return names;
}

void XmlRpcServer::setLimits(const Limits& limits) {
    m_limits = limits;
    m_parser = HttpRequestParser(limits.http);
}

void XmlRpcServer::setListenAddress(const QHostAddress& address, quint16 port) {
    m_address = address;
    m_port = port;
}

bool XmlRpcServer::activate(QString* error) {
    if (isActive()) {
        return true;
    }
    if (!m_listener) {
        m_listener = new QTcpServer(this);
        m_listener->setMaxPendingConnections(64);
        connect(m_listener, &QTcpServer::newConnection, this, &XmlRpcServer::onNewConnection);
    }
    if (!m_listener->listen(m_address, m_port)) {
        if (error) {
            *error = m_listener->errorString();
        }
        return false;
    }
    return true;
}

void XmlRpcServer::deactivate() {
    if (m_listener) {
        m_listener->close();
    }
    const QList<Connection*> all = m_connections;
    for (Connection* c : all) {
        if (c->state == Connection::State::Busy) {
            c->peerGone = true; // closed once its answer is written
        } else {
            dropConnection(c);
        }
    }
}

bool XmlRpcServer::isActive() const {
    return m_listener && m_listener->isListening();
}

quint16 XmlRpcServer::serverPort() const {
    return isActive() ? m_listener->serverPort() : 0;
}

// Only a keep-alive connection waiting between calls may go: not one in the middle of sending its request, not one
// whose handler runs, and not one whose answer is still on its way out.
bool XmlRpcServer::evictIdle() {
    Connection* oldest = nullptr;
    for (Connection* c : std::as_const(m_connections)) {
        if (c->state == Connection::State::Idle && c->buffer.isEmpty() && c->socket->bytesToWrite() == 0 &&
            c->socket->bytesAvailable() == 0) {
            if (!oldest || c->lastActivity.elapsed() > oldest->lastActivity.elapsed()) {
                oldest = c;
            }
        }
    }
    if (!oldest) {
        return false;
    }
    dropConnection(oldest);
    return true;
}

// Decides on a new connection before anything of it is read. Refused strangers are aborted without a word; known
// peers over a cap get a short 503.
bool XmlRpcServer::admit(QTcpSocket* socket, const QHostAddress& peer) {
    if (m_peerFilter && !m_peerFilter(peer)) {
        socket->abort();
        socket->deleteLater();
        return false;
    }
    const bool peerFull = m_perPeer.value(peer) >= m_limits.maxConnectionsPerPeer;
    if (peerFull || (m_connections.size() >= m_limits.maxConnections && !evictIdle())) {
        socket->write(httpAnswer(503, "Service Unavailable", "text/plain", "busy\n", false));
        socket->disconnectFromHost();
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        QTimer::singleShot(m_limits.closeGraceMs, socket, &QObject::deleteLater);
        return false;
    }
    return true;
}

void XmlRpcServer::onNewConnection() {
    while (QTcpSocket* socket = m_listener->nextPendingConnection()) {
        const QHostAddress peer = plainAddress(socket->peerAddress());
        if (!admit(socket, peer)) {
            continue;
        }
        auto* c = new Connection;
        c->socket = socket;
        socket->setParent(this);
        socket->setReadBufferSize(m_limits.readBufferBytes);
        c->timer = new QTimer(this);
        c->timer->setSingleShot(true);
        c->peer = peer;
        c->peerPort = socket->peerPort();
        c->lastActivity.start();
        m_connections.append(c);
        ++m_perPeer[peer];
        connect(c->timer, &QTimer::timeout, this, [this, c] { onTimer(c); });
        connect(socket, &QTcpSocket::readyRead, this, [this, c] { serve(c); });
        connect(socket, &QTcpSocket::bytesWritten, this, [this, c] {
            if (c->state == Connection::State::Receiving && c->socket->bytesToWrite() == 0) {
                serve(c); // requests held back while the answers drained
            }
        });
        connect(socket, &QTcpSocket::disconnected, this, [this, c] {
            if (c->state == Connection::State::Busy) {
                c->peerGone = true;
            } else {
                dropConnection(c);
            }
        });
        armTimer(c);
    }
}

void XmlRpcServer::armTimer(Connection* c) {
    switch (c->state) {
    case Connection::State::Idle:
        c->timer->start(m_limits.idleTimeoutMs);
        break;
    case Connection::State::Receiving:
        if (!c->timer->isActive()) { // the deadline runs from the request's first byte, not from its last
            c->timer->start(m_limits.requestTimeoutMs);
        }
        break;
    case Connection::State::Busy:
        c->timer->stop();
        break;
    case Connection::State::Closing:
        c->timer->start(m_limits.closeGraceMs);
        break;
    }
}

void XmlRpcServer::onTimer(Connection* c) {
    switch (c->state) {
    case Connection::State::Idle:
        closeConnection(c);
        break;
    case Connection::State::Receiving:
        closeConnection(c, httpAnswer(408, "Request Timeout", "text/plain", "request timeout\n", false));
        break;
    case Connection::State::Busy:
        break;
    case Connection::State::Closing:
        dropConnection(c);
        break;
    }
}

void XmlRpcServer::closeConnection(Connection* c, const QByteArray& lastWords) {
    if (c->state == Connection::State::Closing) {
        return;
    }
    if (!lastWords.isEmpty()) {
        c->socket->write(lastWords);
    }
    c->state = Connection::State::Closing;
    consumeInput(c, c->buffer.size());
    c->timer->stop();
    armTimer(c);
    c->socket->disconnectFromHost(); // disconnected() follows once the answer has drained
}

void XmlRpcServer::dropConnection(Connection* c) {
    if (!m_connections.removeOne(c)) {
        return;
    }
    consumeInput(c, c->buffer.size());
    if (--m_perPeer[c->peer] <= 0) {
        m_perPeer.remove(c->peer);
    }
    c->socket->disconnect(this);
    c->timer->disconnect(this);
    c->socket->abort();
    c->socket->deleteLater();
    c->timer->deleteLater();
    delete c;
}

void XmlRpcServer::serve(Connection* c) {
    c->scheduled = false;
    if (c->state == Connection::State::Busy || c->state == Connection::State::Closing) {
        return; // the busy caller picks up what arrived once its answer is out
    }
    if (c->socket->bytesToWrite() > m_limits.maxPendingOutputBytes) {
        c->state = Connection::State::Receiving; // under the request deadline until the peer reads
        armTimer(c);
        return;
    }
    if (!takeInput(c)) {
        return;
    }
    if (c->buffer.isEmpty()) {
        return;
    }
    if (c->state == Connection::State::Idle) {
        c->timer->stop(); // the idle time-out gives way to the request deadline
    }
    c->lastActivity.restart();
    HttpRequest request;
    const HttpRequestParser::Result r = m_parser.parse(c->buffer, &request);
    if (r.status == HttpRequestParser::Status::Bad) {
        closeConnection(c, httpAnswer(r.httpStatus, r.reason, "text/plain", r.reason + "\n", false));
        return;
    }
    if (r.status == HttpRequestParser::Status::Incomplete) {
        acknowledgeNow(c->socket);
        c->state = Connection::State::Receiving;
        if (r.expectContinue && !c->continueSent) {
            c->continueSent = true;
            c->socket->write("HTTP/1.1 100 Continue\r\n\r\n");
        }
        armTimer(c);
        return;
    }
    consumeInput(c, r.consumed);
    c->continueSent = false;
    c->state = Connection::State::Busy;
    armTimer(c);

    const quint64 serial = ++m_callSerial;
    c->parsingCall = serial;
    const bool refused = m_peerFilter && !m_peerFilter(c->peer); // answered without a look at the document
    if (!refused && m_limits.parseAside && !m_parseWorker) {
        m_parseWorker = std::make_unique<ParseWorker>([this] {
            for (ParseWorker::Result& r : m_parseWorker->takeResults()) {
                // The peer was asked when the call was taken up, just before its document went to the worker.
                runCall(r.connection, r.serial, r.keepAlive, false, r.parsed, r.request, r.error);
            }
        });
    }
    if (!refused && m_limits.parseAside && m_parseWorker->usable() && otherCallInProgress(c)) {
        ++m_parsedAside;
        // A copy of its own: no buffer is shared between the threads, so none is counted or freed on both.
        m_parseWorker->post({QByteArray(request.body.constData(), request.body.size()), c, serial, request.keepAlive});
        return; // runCall() follows on this thread once the document is parsed
    }
    XmlRpcRequest parsedRequest;
    QString error;
    const bool parsed = !refused && XmlRpcCodec::parseRequest(request.body, &parsedRequest, &error);
    runCall(c, serial, request.keepAlive, refused, parsed, parsedRequest, error);
}

bool XmlRpcServer::otherCallInProgress(const Connection* c) const {
    if (m_current != nullptr) {
        return true;
    }
    for (const Connection* other : m_connections) {
        if (other != c && other->state == Connection::State::Busy) {
            return true;
        }
    }
    return false;
}

void XmlRpcServer::runCall(Connection* c, quint64 serial, bool keepAlive, bool refused, bool parsed,
                           XmlRpcRequest& request, const QString& error) {
    // A parsed document may come back after its connection went (only with the server: a busy connection stays
    // until its answer is out) and its memory was reused: the serial tells.
    if (!m_connections.contains(c) || c->parsingCall != serial || c->state != Connection::State::Busy) {
        return;
    }
    c->parsingCall = 0;
    CallContext context{c, serial, keepAlive, false, m_current};
    m_current = &context;
    const QByteArray body = answer(refused, parsed, request, error, c->peer, c->peerPort);
    m_current = context.outer;

    if (context.deferred) {
        return; // the connection stays busy until the deferred answer is given
    }
    finishCall(c, body, keepAlive);
}

XmlRpcServer::DeferredAnswer XmlRpcServer::deferAnswer() {
    if (m_current == nullptr || m_current->deferred) {
        return [](const XmlRpcValue&) {};
    }
    m_current->deferred = true;
    Connection* c = m_current->connection;
    c->deferredCall = m_current->serial;
    const quint64 serial = m_current->serial;
    const bool keepAlive = m_current->keepAlive;
    QPointer<XmlRpcServer> self(this);
    return [self, c, serial, keepAlive](const XmlRpcValue& result) {
        // The connection is found by its pointer and the call's serial, so a freed connection whose address was
        // reused never receives this answer.
        if (!self || !self->m_connections.contains(c) || c->deferredCall != serial ||
            c->state != Connection::State::Busy) {
            return;
        }
        c->deferredCall = 0;
        self->finishCall(c, XmlRpcCodec::writeResponse(result), keepAlive);
    };
}

void XmlRpcServer::finishCall(Connection* c, const QByteArray& body, bool keepAlive) {
    if (!m_connections.contains(c)) {
        return; // a busy connection is never dropped, but stay safe should that change
    }
    sendAnswer(c->socket, httpAnswer(200, "OK", "text/xml", body, keepAlive && !c->peerGone));
    c->lastActivity.restart();
    c->state = Connection::State::Idle;
    if (c->peerGone || !keepAlive || !isActive()) {
        closeConnection(c);
        return;
    }
    c->timer->stop();
    if (c->buffer.isEmpty() && c->socket->bytesAvailable() == 0) {
        armTimer(c);
        return;
    }
    // A pipelined request waits for the next turn of the event loop, so one connection cannot hold the others off.
    c->state = Connection::State::Receiving;
    armTimer(c);
    if (!c->scheduled) {
        c->scheduled = true;
        QMetaObject::invokeMethod(
            this,
            [this, c] {
                if (m_connections.contains(c)) {
                    serve(c);
                }
            },
            Qt::QueuedConnection);
    }
}

bool XmlRpcServer::takeInput(Connection* c) {
    const qint64 available = c->socket->bytesAvailable();
    if (available <= 0) {
        return true;
    }
    if (m_bufferedBytes + available > m_limits.maxBufferedBytes) {
        closeConnection(c, httpAnswer(503, "Service Unavailable", "text/plain", "busy\n", false));
        return false;
    }
    const QByteArray input = c->socket->readAll();
    c->buffer += input;
    m_bufferedBytes += input.size();
    return true;
}

void XmlRpcServer::consumeInput(Connection* c, int bytes) {
    bytes = std::min(bytes, static_cast<int>(c->buffer.size()));
    if (bytes <= 0) {
        return;
    }
    if (bytes == c->buffer.size()) {
        c->buffer.clear();
    } else {
        c->buffer.remove(0, bytes);
    }
    m_bufferedBytes -= bytes;
}

QByteArray XmlRpcServer::dispatch(const QByteArray& body, const QHostAddress& peer, quint16 peerPort) {
    XmlRpcRequest request;
    QString error;
    const bool refused = m_peerFilter && !m_peerFilter(plainAddress(peer)); // refused before a byte is parsed
    const bool parsed = !refused && XmlRpcCodec::parseRequest(body, &request, &error);
    return answer(refused, parsed, request, error, peer, peerPort);
}

QByteArray XmlRpcServer::answer(bool refused, bool parsed, XmlRpcRequest& request, const QString& error,
                                const QHostAddress& peer, quint16 peerPort) {
    XmlRpcCall call;
    call.peerAddress = plainAddress(peer);
    call.peerPort = peerPort;
    if (refused) {
        return XmlRpcCodec::writeFault(
            XmlRpcCodec::PeerRefused,
            QStringLiteral("calls from %1 are not accepted").arg(call.peerAddress.toString()));
    }
    if (!parsed) {
        return XmlRpcCodec::writeFault(XmlRpcCodec::ParseError, QStringLiteral("bad request: %1").arg(error));
    }
    call.methodName = request.methodName;
    call.params = std::move(request.params);
    if (call.methodName.compare(kListMethods, Qt::CaseInsensitive) == 0) {
        XmlRpcValue names = XmlRpcValue::array();
        for (const QString& name : methodNames()) {
            names.append(name);
        }
        return XmlRpcCodec::writeResponse(names);
    }
    const auto it = m_methods.constFind(call.methodName.toLower());
    if (it == m_methods.constEnd()) {
        return XmlRpcCodec::writeFault(XmlRpcCodec::MethodNotFound,
                                       QStringLiteral("method \"%1\" not found").arg(call.methodName));
    }
    // The handler may process events, and a nested call may change the table: keep our own copy.
    const Handler handler = it->handler;
    try {
        return XmlRpcCodec::writeResponse(handler(call));
    } catch (const XmlRpcFault& fault) {
        return XmlRpcCodec::writeFault(fault.code(), QString::fromStdString(fault.what()));
    } catch (const std::exception& e) {
        return XmlRpcCodec::writeFault(XmlRpcCodec::ApplicationError, QString::fromStdString(e.what()));
    } catch (...) {
        return XmlRpcCodec::writeFault(XmlRpcCodec::ApplicationError, QStringLiteral("unknown error"));
    }
}
