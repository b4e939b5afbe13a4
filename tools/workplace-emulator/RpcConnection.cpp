/*
 * Makes XML-RPC POST calls, one at a time, over a single HTTP/1.1 connection that is kept open
 * between calls. HttpAnswerReader holds no state: each time bytes arrive, the whole buffer is
 * parsed again, giving Incomplete, Bad, or Ok with the answer and the number of bytes it used.
 * RpcConnection::call builds the request and send either reuses the open socket or connects a new
 * one. onReadable and onClosed feed the buffer to the reader, and finish stops the timer, drops
 * the connection when needed and passes the callback a result whose XML has been parsed. A call is
 * in progress from call() until finish() takes the callback.
 */
#include "RpcConnection.h"

#include <QTcpSocket>
#include <sys/socket.h>

#include "platform/HttpRequestParser.h"

namespace {

// A buffer longer than this with no blank line ending the header is rejected instead of waiting
// for more bytes.
constexpr int kMaxHeaderBytes = 64 * 1024;

// True when the peer has ended a connection whose end this process has not seen yet.
bool peerHasClosed(QTcpSocket* socket) {
    // MSG_PEEK leaves any byte in the socket and MSG_DONTWAIT never blocks; recv returns 0 only
    // after the peer's orderly shutdown, so waiting data or an empty but open socket gives false.
    char c;
    return ::recv(static_cast<int>(socket->socketDescriptor()), &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

// Lower-case ASCII copy with the surrounding blanks gone.
QByteArray token(const QByteArray& text) {
    return text.trimmed().toLower();
}

// At most 18 digits keep toLongLong from overflowing: 999,999,999,999,999,999 is below the largest
// qint64, about 9.22e18.
bool digitsOnly(const QByteArray& text) {
    if (text.isEmpty() || text.size() > 18) {
        return false;
    }
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

// Reads the chunked body that starts at pos. Ok: *end is just past the last chunk's trailers.
HttpAnswerReader::Status readChunks(const QByteArray& data, int pos, qint64 maxBody, QByteArray* body, int* end,
                                    QString* error) {
    using Status = HttpAnswerReader::Status;
    QByteArray out;
    for (;;) {
        // Each chunk begins with a hex size line. With no CRLF yet, more than 1024 waiting bytes
        // are taken as a malformed line; fewer mean more data is needed.
        const int lineEnd = data.indexOf("\r\n", pos);
        if (lineEnd < 0) {
            return data.size() - pos > 1024 ? (*error = QStringLiteral("chunk size line too long"), Status::Bad)
                                            : Status::Incomplete;
        }
        QByteArray sizeText = data.mid(pos, lineEnd - pos);
        const int extension = sizeText.indexOf(';');
        if (extension >= 0) {
            sizeText.truncate(extension);
        }
        sizeText = sizeText.trimmed();
        bool ok = false;
        // At most 15 hex digits keeps the value below 2^60; for example, "1a" gives 26.
        const qint64 size = sizeText.size() <= 15 ? sizeText.toLongLong(&ok, 16) : -1;
        if (!ok || size < 0 || sizeText.startsWith('-') || sizeText.startsWith('+')) {
            *error = QStringLiteral("bad chunk size");
            return Status::Bad;
        }
        pos = lineEnd + 2;
        // A zero-size chunk is the last one; the trailer lines after it are skipped up to the
        // empty line.
        if (size == 0) {
            // Trailer fields, up to the blank line that ends the answer.
            for (;;) {
                const int trailerEnd = data.indexOf("\r\n", pos);
                if (trailerEnd < 0) {
                    return Status::Incomplete;
                }
                const bool blank = trailerEnd == pos;
                pos = trailerEnd + 2;
                if (blank) {
                    *body = out;
                    *end = pos;
                    return Status::Ok;
                }
            }
        }
        // The size is checked against the limit before waiting for the chunk's bytes, so an
        // oversized declaration fails at once instead of being buffered.
        if (out.size() + size > maxBody) {
            *error = QStringLiteral("answer too large (more than %1 bytes)").arg(maxBody);
            return Status::Bad;
        }
        // The chunk's bytes and its CRLF must both be present: a size of 26 needs 28 bytes after
        // the size line.
        if (data.size() - pos < size + 2) {
            return Status::Incomplete;
        }
        if (data.mid(pos + static_cast<int>(size), 2) != "\r\n") {
            *error = QStringLiteral("chunk without its line end");
            return Status::Bad;
        }
        out.append(data.constData() + pos, static_cast<int>(size));
        pos += static_cast<int>(size) + 2;
    }
}

} // namespace

// Ok sets consumed to the bytes of this answer, Incomplete asks the caller to wait, and Bad
// carries an error with consumed 0. closed means no more bytes will come, so a missing part
// becomes Bad and a body without a length ends at the end of the data.
HttpAnswerReader::Result HttpAnswerReader::read(const QByteArray& data, bool closed, HttpAnswer* out) const {
    Result r;
    auto bad = [&r](const QString& why) {
        r.status = Status::Bad;
        r.consumed = 0;
        r.error = why;
        return r;
    };
    auto incomplete = [&]() {
        if (closed) {
            return bad(QStringLiteral("connection closed before the whole answer"));
        }
        r.status = Status::Incomplete;
        return r;
    };
    int start = 0;
    for (;;) {
        // A loop, because interim 1xx answers are skipped and the header search starts again just
        // after each one.
        const int headerEnd = data.indexOf("\r\n\r\n", start);
        if (headerEnd < 0) {
            return data.size() - start > kMaxHeaderBytes ? bad(QStringLiteral("answer header too long")) : incomplete();
        }
        const QList<QByteArray> lines = data.mid(start, headerEnd - start).split('\n');
        const QByteArray statusLine = lines.first().trimmed();
        // "HTTP/1.1 200 OK": the version, a three-digit status, an optional reason.
        if (!statusLine.startsWith("HTTP/1.") || statusLine.size() < 12 || statusLine[8] != ' ' ||
            (statusLine.size() > 12 && statusLine[12] != ' ') || !digitsOnly(statusLine.mid(9, 3))) {
            return bad(QStringLiteral("bad status line"));
        }
        // The status line was checked to be at least 12 bytes, so characters 9 to 11 hold the
        // three digits: "HTTP/1.1 200 OK" gives 200.
        const int status = statusLine.mid(9, 3).toInt();
        const bool http10 = statusLine.startsWith("HTTP/1.0");
        int bodyStart = headerEnd + 4;
        if (status >= 100 && status < 200) {
            start = bodyStart; // an interim answer ("100 Continue"): the real one follows
            continue;
        }
        qint64 length = -1;
        bool chunked = false;
        QByteArray connection; // the values of every Connection field, as one list
        for (int i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const int colon = line.indexOf(':');
            if (colon <= 0) {
                return bad(QStringLiteral("bad header line"));
            }
            const QByteArray name = token(line.left(colon));
            const QByteArray value = line.mid(colon + 1).trimmed();
            if (name == "content-length") {
                // A repeated Content-Length is allowed only with the same value: "10" then "10"
                // passes, "10" then "12" is Bad.
                if (!digitsOnly(value) || (length >= 0 && length != value.toLongLong())) {
                    return bad(QStringLiteral("bad Content-Length"));
                }
                length = value.toLongLong();
            } else if (name == "transfer-encoding") {
                // Only the last listed coding decides: "gzip, chunked" is read with chunked
                // framing, while a list ending in anything else is refused.
                chunked = token(value.split(',').last()) == "chunked";
                if (!chunked) {
                    return bad(QStringLiteral("unsupported transfer encoding"));
                }
            } else if (name == "connection") {
                // Every Connection field is joined into one comma list, so httpKeepAlive sees all
                // of the values together.
                connection += (connection.isEmpty() ? "" : ",") + value;
            }
        }
        bool close = !httpKeepAlive(http10, connection);
        HttpAnswer answer;
        answer.status = status;
        // 204 and 304 answers carry no body, whatever their headers say.
        if (status == 204 || status == 304) {
            length = 0;
            chunked = false;
        }
        int end = 0;
        if (chunked) {
            QString error;
            const Status s = readChunks(data, bodyStart, m_maxBodyBytes, &answer.body, &end, &error);
            if (s == Status::Bad) {
                return bad(error);
            }
            if (s == Status::Incomplete) {
                return incomplete();
            }
        } else if (length >= 0) {
            // The declared length is checked before waiting for the body.
            if (length > m_maxBodyBytes) {
                return bad(QStringLiteral("answer too large (more than %1 bytes)").arg(m_maxBodyBytes));
            }
            if (data.size() - bodyStart < length) {
                return incomplete();
            }
            // Bytes after end belong to a later answer; the caller removes only the consumed
            // bytes, so those stay in its buffer.
            end = bodyStart + static_cast<int>(length);
            answer.body = data.mid(bodyStart, static_cast<int>(length));
        } else {
            // No length: the body runs to the end of the connection.
            if (data.size() - bodyStart > m_maxBodyBytes) {
                return bad(QStringLiteral("answer too large (more than %1 bytes)").arg(m_maxBodyBytes));
            }
            // Without the close there is no way to know where the body ends.
            if (!closed) {
                r.status = Status::Incomplete;
                return r;
            }
            end = data.size();
            answer.body = data.mid(bodyStart);
            // The body ended with the connection, so that connection cannot be used again.
            close = true;
        }
        answer.keepAlive = !close;
        *out = answer;
        r.status = Status::Ok;
        r.consumed = end;
        return r;
    }
}

RpcConnection::RpcConnection(const QString& host, quint16 port, QObject* parent)
    : QObject(parent), m_host(host), m_port(port), m_socket(new QTcpSocket(this)) {
    // One timer per connection; its timeout ends the current call as TimedOut and drops the
    // connection.
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this,
            [this] { finish(XmlRpcClientResult::Outcome::TimedOut, QStringLiteral("no answer in time"), {}, true); });
    connect(m_socket, &QTcpSocket::connected, this, [this] {
        // LowDelayOption turns off Nagle's algorithm, so small requests go out at once.
        m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        if (m_writeOnConnect) {
            m_writeOnConnect = false;
            // A request written before the connection existed is sent here, once the connection is
            // made.
            m_socket->write(m_request);
        }
    });
    connect(m_socket, &QTcpSocket::readyRead, this, &RpcConnection::onReadable);
    connect(m_socket, &QTcpSocket::disconnected, this, &RpcConnection::onClosed);
    connect(m_socket, &QTcpSocket::errorOccurred, this, &RpcConnection::onClosed);
}

// The callback is cleared and the socket's signals are disconnected before abort, so the close
// that abort reports reaches no slot and no callback.
RpcConnection::~RpcConnection() {
    // No callback runs from a destructor.
    m_callback = nullptr;
    m_socket->disconnect(this);
    m_socket->abort();
}

// Must not be called while a call is in progress. The request is built whole, with Content-Length
// taken from the body, so it can be written again unchanged if it is resent.
void RpcConnection::call(const QByteArray& path, const QByteArray& body, Callback callback, int timeoutMs) {
    Q_ASSERT(!busy());
    m_request.clear();
    m_request.reserve(body.size() + 200);
    m_request += "POST " + path + " HTTP/1.1\r\nHost: " + m_host.toLatin1() + ':' + QByteArray::number(m_port) +
                 "\r\nContent-Type: text/xml\r\nContent-Length: " + QByteArray::number(body.size()) +
                 "\r\nUser-Agent: nomik-xmlrpc\r\nConnection: keep-alive\r\n\r\n";
    m_request += body;
    // Each call may be resent at most once.
    m_resent = false;
    send();
    m_callback = std::move(callback); // after send(): a close it causes ends no call
    // A timeout of zero or less starts no timer; the call then ends only with an answer or a
    // close.
    if (timeoutMs > 0) {
        m_timer.start(timeoutMs);
    }
}

void RpcConnection::send() {
    // Bytes that came while no call was waiting belong to no call: that connection cannot be trusted any more. A
    // connection the server has closed (or half closed) is replaced as well.
    const QAbstractSocket::SocketState state = m_socket->state();
    // An open connection is dropped when it has stray bytes or a peer shutdown. A socket in any
    // in-between state (looking up, connecting, closing) is dropped too, so only Connected or
    // Unconnected is left.
    if ((state == QAbstractSocket::ConnectedState &&
         (!m_buffer.isEmpty() || m_socket->bytesAvailable() > 0 || peerHasClosed(m_socket))) ||
        (state != QAbstractSocket::ConnectedState && state != QAbstractSocket::UnconnectedState)) {
        m_socket->abort();
    }
    m_buffer.clear();
    // Only requests written on a connection that is already open count as reused; only those can
    // be resent after a close with no answer.
    m_reused = m_socket->state() == QAbstractSocket::ConnectedState;
    if (m_reused) {
        m_socket->write(m_request);
        return;
    }
    m_writeOnConnect = true;
    // Counts each new connection begun.
    ++m_connects;
    m_socket->connectToHost(m_host, m_port);
}

void RpcConnection::onReadable() {
    // Everything is read, even when no call is waiting, so the next send can see stray bytes and
    // drop that connection.
    m_buffer += m_socket->readAll();
    if (!busy()) {
        return; // looked at by the next call
    }
    HttpAnswer answer;
    // closed is false here, so a body with no length stays Incomplete until onClosed sees the end.
    const HttpAnswerReader::Result r = m_reader.read(m_buffer, false, &answer);
    if (r.status == HttpAnswerReader::Status::Incomplete) {
        return;
    }
    if (r.status == HttpAnswerReader::Status::Bad) {
        finish(XmlRpcClientResult::Outcome::BadAnswer, r.error, {}, true);
        return;
    }
    // Only this answer's bytes are removed; any bytes after it stay in the buffer.
    m_buffer.remove(0, r.consumed);
    if (answer.status != 200) {
        // A complete answer with a status other than 200 ends the call; the connection is kept
        // only if the answer allows keep-alive.
        finish(XmlRpcClientResult::Outcome::TransportError, QStringLiteral("HTTP status %1").arg(answer.status), {},
               !answer.keepAlive);
        return;
    }
    finish(XmlRpcClientResult::Outcome::Answered, QString(), answer.body, !answer.keepAlive);
}

void RpcConnection::onClosed() {
    // Only the end of the connection counts: an error reported while it is still up is followed by its close, and a
    // close reported after a new connection was begun belongs to the old one.
    if (!busy() || m_socket->state() != QAbstractSocket::UnconnectedState) {
        return;
    }
    // Keeps a connect that comes later from writing the request of a call that is ending.
    m_writeOnConnect = false;
    // Bytes that arrived together with the close are picked up before the buffer is judged.
    m_buffer += m_socket->readAll();
    // A kept connection the server closed just as the request went out, before any answer: the server never
    // took the request (it closes only connections without a call in them). The request goes once more, on a new
    // connection.
    if (m_reused && !m_resent && m_buffer.isEmpty()) {
        // Set before send, so a second close with no answer fails the call instead of looping.
        m_resent = true;
        send();
        return;
    }
    HttpAnswer answer;
    // closed is true here: a body with no length is complete, and an answer cut short becomes Bad.
    const HttpAnswerReader::Result r = m_reader.read(m_buffer, true, &answer);
    m_buffer.clear();
    if (r.status != HttpAnswerReader::Status::Ok) {
        // On a plain remote close or an unknown error the reader's text says more; otherwise the
        // socket's own error text is used.
        const QString why = m_socket->error() == QAbstractSocket::RemoteHostClosedError ||
                                    m_socket->error() == QAbstractSocket::UnknownSocketError
                                ? r.error
                                : m_socket->errorString();
        finish(XmlRpcClientResult::Outcome::TransportError, why);
    } else if (answer.status != 200) {
        finish(XmlRpcClientResult::Outcome::TransportError, QStringLiteral("HTTP status %1").arg(answer.status));
    } else {
        finish(XmlRpcClientResult::Outcome::Answered, QString(), answer.body);
    }
}

void RpcConnection::finish(XmlRpcClientResult::Outcome outcome, const QString& error, const QByteArray& body,
                           bool drop) {
    m_timer.stop();
    // The callback is moved out and the member cleared before it runs, so no later close or
    // timeout can call it again.
    Callback callback = std::move(m_callback);
    m_callback = nullptr;
    m_writeOnConnect = false;
    if (drop) {
        m_socket->abort(); // nothing waits any more: the close it may report is ignored
        m_buffer.clear();
    }
    XmlRpcClientResult result;
    // Every finished call takes the next ID, whether it was answered, timed out or failed.
    result.callId = m_nextId++;
    result.outcome = outcome;
    result.error = error;
    if (outcome == XmlRpcClientResult::Outcome::Answered) {
        QString parseError;
        // An HTTP answer with status 200 whose XML does not parse is reported as BadAnswer with
        // the parser's message.
        if (!XmlRpcCodec::parseResponse(body, &result.response, &parseError)) {
            result.outcome = XmlRpcClientResult::Outcome::BadAnswer;
            result.error = parseError;
        }
    }
    callback(result);
}
