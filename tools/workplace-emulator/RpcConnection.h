#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>

#include "platform/XmlRpcClient.h"

class QTcpSocket;

// The HTTP/1.x answer to one call, read without any I/O: the caller keeps the bytes received on a connection and
// asks whether they begin with a whole answer. The body is delimited by Content-Length, by chunks, or (without
// either) by the end of the connection.
struct HttpAnswer {
    int status = 0;
    bool keepAlive = false; // HTTP/1.1 unless "Connection: close"; HTTP/1.0 only with "Connection: keep-alive"
    QByteArray body;
};

class HttpAnswerReader {
public:
    enum class Status { Ok, Incomplete, Bad };
    struct Result {
        Status status = Status::Incomplete;
        int consumed = 0; // Ok: bytes of the answer, to drop from the front of the buffer
        QString error;    // Bad: what is wrong
    };

    explicit HttpAnswerReader(qint64 maxBodyBytes = 16 * 1024 * 1024) : m_maxBodyBytes(maxBodyBytes) {}

    // Looks at the front of data; fills *out only on Ok. closed: the peer has ended the connection, so nothing more
    // will follow (a body without length ends there; anything else missing makes the answer bad).
    Result read(const QByteArray& data, bool closed, HttpAnswer* out) const;

private:
    qint64 m_maxBodyBytes;
};

// One keep-alive HTTP connection to an XML-RPC server that carries one call at a time: each request goes out in
// a single write (header and body together) and its answer is read with HttpAnswerReader. The connection is
// opened on the first call and again after the server has closed it. A call whose kept connection turns out closed
// by the server before any answer byte is sent once more on a new connection (the server closed an idle
// connection and never took the request); any other loss of the connection before the whole answer arrived
// reports a transport error, and the call is not sent again (the server may have acted on it).
class RpcConnection : public QObject {
    Q_OBJECT
public:
    using Callback = std::function<void(const XmlRpcClientResult&)>;

    RpcConnection(const QString& host, quint16 port, QObject* parent = nullptr);
    ~RpcConnection() override;

    bool busy() const { return static_cast<bool>(m_callback); }
    // body: a whole XML-RPC request document. The callback runs once, on this object's thread, never from
    // within call(); it may start the next call. timeoutMs bounds the call from the request to its answer.
    void call(const QByteArray& path, const QByteArray& body, Callback callback, int timeoutMs = 5000);
    // Connections opened so far (the first one included).
    int connects() const { return m_connects; }

private:
    void send();
    void onReadable();
    void onClosed();
    // Ends the waiting call (drop: and the connection, before the callback runs).
    void finish(XmlRpcClientResult::Outcome outcome, const QString& error, const QByteArray& body = {},
                bool drop = false);

    QString m_host;
    quint16 m_port;
    QTcpSocket* m_socket;
    QTimer m_timer;
    HttpAnswerReader m_reader;
    QByteArray m_buffer;
    QByteArray m_request;
    Callback m_callback;
    bool m_writeOnConnect = false; // the request goes out once the connection is up
    bool m_reused = false;         // the request went over a connection kept from an earlier call
    bool m_resent = false;
    quint64 m_nextId = 1;
    int m_connects = 0;
};
