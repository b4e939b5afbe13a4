#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <functional>
#include <memory>

#include "platform/HttpRequestParser.h"
#include "platform/XmlRpcCodec.h"
#include "platform/XmlRpcValue.h"

class QTcpServer;
class QTcpSocket;
class QTimer;

// One call as a handler sees it. The peer address of an IPv4 caller is always the plain IPv4 address.
struct XmlRpcCall {
    QString methodName; // as the caller spelt it
    XmlRpcValue::Array params;
    QHostAddress peerAddress;
    quint16 peerPort = 0;
};

// XML-RPC over HTTP/1.1 on the main thread: listens once activated, keeps connections alive, reads each request
// without blocking and runs its handler on the calling thread, one at a time; the answer is written after the
// handler returns. A handler may process events: other connections' calls are then served inside it, while the
// connection that is waiting for its answer reads nothing more until the answer is out.
//
// A caller that the peer filter refuses is closed as soon as its connection is accepted, before a byte of it is
// read; the filter is asked again for each call, since the set of known peers may change meanwhile.
//
// Limits, each answered at once with an HTTP error and a close: the header and body sizes of HttpLimits, a
// deadline for a request to arrive whole, an idle time-out, a cap on open connections and one per peer address,
// and a budget for the request bytes held for all connections together. At the connection cap the keep-alive
// connection idle longest makes room for a new one; a connection in the middle of a call is never cut off for a
// newcomer (the newcomer is answered 503 instead). A peer that sends requests but does not read the answers is
// not served further until it does (and is closed when its next request misses the deadline).
class XmlRpcServer : public QObject {
    Q_OBJECT
public:
    // Returns the answer's value (an invalid value: an answer without a value); throws XmlRpcFault or any
    // std::exception to answer with a fault.
    using Handler = std::function<XmlRpcValue(const XmlRpcCall&)>;
    // Decides whether a caller may call at all; refused callers are closed at accept (or get a fault when refused
    // later), and no handler runs.
    using PeerFilter = std::function<bool(const QHostAddress&)>;

    struct Limits {
        HttpLimits http;
        int requestTimeoutMs = 30000; // from a request's first byte to its last
        int idleTimeoutMs = 120000;   // an open connection without a request
        int closeGraceMs = 5000;      // for the answer of a closing connection to drain
        int maxConnections = 256;
        int maxConnectionsPerPeer = 32;
        // Request bytes held for all connections together (the parts of requests not yet whole).
        int maxBufferedBytes = 64 * 1024 * 1024;
        int readBufferBytes = 256 * 1024;
        // Answers not yet taken by the peer: above this, the connection's next request waits.
        int maxPendingOutputBytes = 1024 * 1024;
        // While another call is in progress (its handler runs, its answer is deferred or its document is being
        // parsed), a request's XML document is parsed on a worker thread, and its handler runs on this thread
        // once that is done. Alone, a call is parsed at once (a hand-off would only add the threads' wake-ups).
        // Off by default: on two cores shared with the callers the hand-offs cost more than the parsing they move
        // (bench/intake_wrk.sh, NOMIK_PARSE_ASIDE=1).
        bool parseAside = false;
    };

    explicit XmlRpcServer(QObject* parent = nullptr);
    ~XmlRpcServer() override;

    // Method names are matched without regard to letter case. "system.listMethods" is built in.
    void addMethod(const QString& name, Handler handler);
    QStringList methodNames() const;
    void setPeerFilter(PeerFilter filter) { m_peerFilter = std::move(filter); }
    void setLimits(const Limits& limits);
    const Limits& limits() const { return m_limits; }

    // Where activate() listens; QHostAddress::Any and port 8882 unless set. Port 0 picks a free port.
    void setListenAddress(const QHostAddress& address, quint16 port);
    // Starts listening; nothing happens when already active. False with a message when the port is taken.
    bool activate(QString* error = nullptr);
    // Stops listening and closes every connection (a connection whose handler runs is closed after its answer).
    void deactivate();
    bool isActive() const;
    quint16 serverPort() const;
    int connectionCount() const { return m_connections.size(); }

    // Inside a handler: the call's answer is not written when the handler returns but when the returned function
    // is called (main thread; the first call counts; a call after the connection closed does nothing). For a
    // handler that must wait for an operation running further down the stack (it would wait for itself). The
    // connection stays busy meanwhile. Outside a handler (or called twice) it gives a function that does nothing.
    using DeferredAnswer = std::function<void(const XmlRpcValue& result)>;
    DeferredAnswer deferAnswer();
    // True inside a handler of a call that came over a connection and whose answer is not deferred yet: there,
    // deferAnswer() really defers.
    bool canDeferAnswer() const { return m_current != nullptr && !m_current->deferred; }

    // The answer document to one request body (also used by tests and benchmarks without a socket).
    QByteArray dispatch(const QByteArray& body, const QHostAddress& peer, quint16 peerPort);
    // Calls whose document was parsed on the worker thread so far.
    quint64 callsParsedAside() const { return m_parsedAside; }

private:
    class Connection;
    class ParseWorker;
    struct Method {
        QString name;
        Handler handler;
    };

    void onNewConnection();
    struct CallContext {
        Connection* connection;
        quint64 serial;
        bool keepAlive;
        bool deferred;
        CallContext* outer; // the call whose handler is processing events around this one
    };
    void serve(Connection* c);
    // Runs the handler of the connection's call and answers it (unless the handler defers the answer).
    void runCall(Connection* c, quint64 serial, bool keepAlive, bool refused, bool parsed, XmlRpcRequest& request,
                 const QString& error);
    // The answer document to a call: a fault for a refused peer (the peer filter is asked once per call, by the
    // caller, since the known peers may change while a connection lasts, and before anything of the document
    // counts), else to the request parsed (or not: error) from the peer's document.
    QByteArray answer(bool refused, bool parsed, XmlRpcRequest& request, const QString& error, const QHostAddress& peer,
                      quint16 peerPort);
    bool otherCallInProgress(const Connection* c) const;
    // Writes the answer of the connection's call and takes up what it sent next.
    void finishCall(Connection* c, const QByteArray& body, bool keepAlive);
    void closeConnection(Connection* c, const QByteArray& lastWords = {});
    void dropConnection(Connection* c);
    void armTimer(Connection* c);
    void onTimer(Connection* c);
    bool evictIdle();
    bool admit(QTcpSocket* socket, const QHostAddress& peer);
    // Moves what the socket received into the connection's buffer, within the global budget; false when the
    // budget is spent (the connection has then been answered 503 and is closing).
    bool takeInput(Connection* c);
    void consumeInput(Connection* c, int bytes);

    QTcpServer* m_listener = nullptr;
    QHostAddress m_address = QHostAddress::Any;
    quint16 m_port = 8882;
    Limits m_limits;
    HttpRequestParser m_parser;
    QHash<QString, Method> m_methods; // key: lower-case name
    PeerFilter m_peerFilter;
    QList<Connection*> m_connections;
    QHash<QHostAddress, int> m_perPeer; // open connections per peer address
    qint64 m_bufferedBytes = 0;         // the sum of the connections' buffers
    CallContext* m_current = nullptr;
    quint64 m_callSerial = 0;
    quint64 m_parsedAside = 0;
    std::unique_ptr<ParseWorker> m_parseWorker; // started at its first use; stopped first when the server goes
};
