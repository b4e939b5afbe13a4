#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <functional>
#include <memory>

#include "platform/XmlRpcClient.h"
#include "platform/XmlRpcServer.h"
#include "support/EventLoopWait.h"

namespace {

// A raw HTTP peer, to send what no well-behaved client sends.
class RawPeer {
public:
    // from: the local address to call from (127.0.0.2 and so on stand for other hosts).
    explicit RawPeer(quint16 port, const QHostAddress& from = {}) {
        if (!from.isNull()) {
            m_socket.bind(from);
        }
        m_socket.connectToHost(QHostAddress::LocalHost, port);
        waitUntil([&] { // a refused connection may be reset before it is seen connected
            return m_socket.state() == QAbstractSocket::ConnectedState ||
                   m_socket.state() == QAbstractSocket::UnconnectedState;
        });
    }
    void send(const QByteArray& bytes) { m_socket.write(bytes); }
    // Everything received until the peer has closed, or until ms pass.
    QByteArray readUntilClosed(int ms = 5000) {
        waitUntil([&] { return m_socket.state() == QAbstractSocket::UnconnectedState; }, ms);
        m_received += m_socket.readAll();
        return m_received;
    }
    // Waits for the given number of complete HTTP answers (counted by their status lines).
    QByteArray readAnswers(int count, int ms = 5000) {
        waitUntil(
            [&] {
                m_received += m_socket.readAll();
                return m_received.count("HTTP/1.1 ") >= count && m_received.endsWith("</methodResponse>");
            },
            ms);
        return m_received;
    }
    bool isOpen() const { return m_socket.state() == QAbstractSocket::ConnectedState; }

private:
    QTcpSocket m_socket;
    QByteArray m_received;
};

QByteArray httpPost(const QByteArray& body, const QByteArray& extra = {}) {
    return "POST /xml-rpc HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml\r\n" + extra +
           "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

class XmlRpcServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        server.setListenAddress(QHostAddress::LocalHost, 0);
        server.addMethod(QStringLiteral("NewNomikEvent"), [this](const XmlRpcCall& call) {
            calls.append(call);
            return XmlRpcValue();
        });
        server.addMethod(QStringLiteral("Echo"), [](const XmlRpcCall& call) { return call.params.value(0); });
        server.addMethod(QStringLiteral("Fail"), [](const XmlRpcCall& call) -> XmlRpcValue {
            if (!call.params.isEmpty()) {
                throw XmlRpcFault(42, QStringLiteral("bad item"));
            }
            return call.params.value(0).required(QStringLiteral("DataList")); // throws: no parameter
        });
        ASSERT_TRUE(server.activate());
        port = server.serverPort();
    }

    XmlRpcClientResult callServer(const QString& method, const XmlRpcValue::Array& params = {}) {
        return client.callAndWait(QStringLiteral("127.0.0.1"), port, QStringLiteral("/xml-rpc"), method, params);
    }

    XmlRpcServer server;
    XmlRpcClient client;
    QList<XmlRpcCall> calls;
    quint16 port = 0;
};

} // namespace

TEST_F(XmlRpcServerTest, AnswersCallsWhateverTheLetterCaseOfTheMethod) {
    XmlRpcValue event = XmlRpcValue::structure();
    event.insert(QStringLiteral("HozOrgan"), 7);
    const XmlRpcClientResult r = callServer(QStringLiteral("newnomikevent"), {event});
    ASSERT_TRUE(r.answered()) << r.error.toStdString();
    EXPECT_FALSE(r.response.isFault);
    EXPECT_FALSE(r.response.hasValue); // the station's answers carry no value
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0].methodName, QStringLiteral("newnomikevent"));
    EXPECT_EQ(calls[0].params.at(0).required(QStringLiteral("hozorgan")).toInt(), 7);
    EXPECT_EQ(calls[0].peerAddress, QHostAddress(QHostAddress::LocalHost));

    const XmlRpcClientResult echo = callServer(QStringLiteral("ECHO"), {QStringLiteral("Привет")});
    ASSERT_TRUE(echo.answered());
    EXPECT_EQ(echo.response.value, XmlRpcValue(QStringLiteral("Привет")));
}

TEST_F(XmlRpcServerTest, FaultsForUnknownMethodsHandlerErrorsAndBadDocuments) {
    XmlRpcClientResult r = callServer(QStringLiteral("NoSuchMethod"));
    ASSERT_TRUE(r.answered());
    EXPECT_TRUE(r.response.isFault);
    EXPECT_EQ(r.response.faultCode, XmlRpcCodec::MethodNotFound);

    r = callServer(QStringLiteral("Fail"), {1});
    ASSERT_TRUE(r.answered());
    EXPECT_TRUE(r.response.isFault);
    EXPECT_EQ(r.response.faultCode, 42);
    EXPECT_EQ(r.response.faultString, QStringLiteral("bad item"));

    r = callServer(QStringLiteral("Fail"));
    ASSERT_TRUE(r.answered());
    EXPECT_TRUE(r.response.isFault);
    EXPECT_EQ(r.response.faultCode, XmlRpcCodec::ApplicationError);
    EXPECT_FALSE(r.response.faultString.isEmpty());

    RawPeer peer(port);
    peer.send(httpPost("<methodCall><oops"));
    const QByteArray answer = peer.readAnswers(1);
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 200 OK")) << answer.constData();
    EXPECT_TRUE(answer.contains("faultCode")) << answer.constData();
    EXPECT_TRUE(peer.isOpen()); // a bad document is an XML-RPC fault, not an HTTP error
}

TEST_F(XmlRpcServerTest, ListsItsMethods) {
    const XmlRpcClientResult r = callServer(QStringLiteral("system.listMethods"));
    ASSERT_TRUE(r.answered());
    QStringList names;
    for (const XmlRpcValue& v : r.response.value.toArray()) {
        names << v.toString();
    }
    EXPECT_EQ(names, QStringList({"Echo", "Fail", "NewNomikEvent", "system.listMethods"}));
}

TEST_F(XmlRpcServerTest, RefusedPeersAreClosedAtAcceptBeforeTheServerReadsAByte) {
    server.setPeerFilter([](const QHostAddress& a) { return a == QHostAddress(QHostAddress::LocalHost); });
    const QHostAddress stranger(QStringLiteral("127.0.0.2"));
    // a stranger starting a large body is not read at all: closed at once, without an answer
    std::vector<std::unique_ptr<RawPeer>> strangers;
    for (int i = 0; i < 4; ++i) {
        strangers.push_back(std::make_unique<RawPeer>(port, stranger));
        strangers.back()->send("POST / HTTP/1.1\r\nContent-Length: 8000000\r\n\r\n" + QByteArray(64 * 1024, 'x'));
    }
    for (auto& peer : strangers) {
        EXPECT_TRUE(peer->readUntilClosed().isEmpty());
        EXPECT_FALSE(peer->isOpen());
    }
    EXPECT_TRUE(waitUntil([&] { return server.connectionCount() == 0; }));
    // a whole call of a stranger runs no handler
    RawPeer caller(port, stranger);
    caller.send(httpPost(XmlRpcCodec::writeRequest(QStringLiteral("NewNomikEvent"), {XmlRpcValue::structure()})));
    EXPECT_TRUE(caller.readUntilClosed().isEmpty());
    EXPECT_TRUE(calls.isEmpty());
    // known peers are served meanwhile
    EXPECT_TRUE(callServer(QStringLiteral("Echo"), {1}).answered());
    // a peer refused after it was accepted (the filter changed) gets a fault, and no handler runs
    XmlRpcResponse refused;
    QString error;
    ASSERT_TRUE(XmlRpcCodec::parseResponse(
        server.dispatch(XmlRpcCodec::writeRequest(QStringLiteral("NewNomikEvent"), {XmlRpcValue::structure()}),
                        stranger, 40000),
        &refused, &error));
    EXPECT_TRUE(refused.isFault);
    EXPECT_EQ(refused.faultCode, XmlRpcCodec::PeerRefused);
    EXPECT_TRUE(calls.isEmpty());
}

TEST_F(XmlRpcServerTest, PartialRequestsShareOneBudgetAndEachPeerHasAConnectionCap) {
    XmlRpcServer::Limits limits;
    limits.maxBufferedBytes = 100 * 1024;
    limits.maxConnectionsPerPeer = 2;
    server.setLimits(limits);
    const QByteArray header = "POST / HTTP/1.1\r\nContent-Length: 90000\r\n\r\n";
    const QByteArray body = XmlRpcCodec::writeRequest(QStringLiteral("Echo"), {QString(89000, QLatin1Char('a'))});
    ASSERT_LT(body.size(), 90000);
    const QByteArray padded = body + QByteArray(90000 - body.size(), ' ');
    // the first partial request fits the budget; the second would overrun it and is refused at once
    RawPeer first(port);
    first.send(header + padded.left(60000));
    ASSERT_TRUE(waitUntil([&] { return server.connectionCount() == 1; }));
    waitUntil([] { return false; }, 300);
    RawPeer second(port, QHostAddress(QStringLiteral("127.0.0.2")));
    second.send(header + padded.left(60000));
    EXPECT_TRUE(second.readUntilClosed().startsWith("HTTP/1.1 503"));
    // the first one goes on and is answered
    first.send(padded.mid(60000));
    EXPECT_TRUE(first.readAnswers(1).startsWith("HTTP/1.1 200 OK"));
    EXPECT_TRUE(first.isOpen());

    // a third connection of one peer is refused; other peers still get in
    RawPeer again(port);
    ASSERT_TRUE(waitUntil([&] { return server.connectionCount() == 2; }));
    RawPeer third(port);
    EXPECT_TRUE(third.readUntilClosed().startsWith("HTTP/1.1 503"));
    RawPeer other(port, QHostAddress(QStringLiteral("127.0.0.3")));
    other.send(httpPost(XmlRpcCodec::writeRequest(QStringLiteral("Echo"), {7})));
    EXPECT_TRUE(other.readAnswers(1).contains("<int>7</int>"));
}

TEST_F(XmlRpcServerTest, NotListeningUntilActivatedAndAfterDeactivation) {
    XmlRpcServer idle;
    idle.setListenAddress(QHostAddress::LocalHost, port);
    EXPECT_FALSE(idle.isActive());
    server.deactivate();
    EXPECT_FALSE(server.isActive());
    const XmlRpcClientResult r = callServer(QStringLiteral("Echo"), {1});
    EXPECT_EQ(r.outcome, XmlRpcClientResult::Outcome::TransportError);
    server.setListenAddress(QHostAddress::LocalHost, port);
    ASSERT_TRUE(server.activate());
    EXPECT_TRUE(server.activate()); // nothing happens when already active
    EXPECT_TRUE(callServer(QStringLiteral("Echo"), {1}).answered());
}

TEST_F(XmlRpcServerTest, KeepsConnectionsAliveAndAnswersPipelinedCallsInOrder) {
    RawPeer peer(port);
    const QByteArray first = XmlRpcCodec::writeRequest(QStringLiteral("Echo"), {1});
    const QByteArray second = XmlRpcCodec::writeRequest(QStringLiteral("Echo"), {2});
    peer.send(httpPost(first) + httpPost(second));
    QByteArray answers = peer.readAnswers(2);
    ASSERT_EQ(answers.count("HTTP/1.1 200 OK"), 2) << answers.constData();
    EXPECT_LT(answers.indexOf("<int>1</int>"), answers.indexOf("<int>2</int>"));
    EXPECT_TRUE(answers.contains("Connection: keep-alive"));
    EXPECT_TRUE(peer.isOpen());
    // "Connection: close" is honoured after the answer.
    peer.send(httpPost(first, "Connection: close\r\n"));
    answers = peer.readUntilClosed();
    EXPECT_EQ(answers.count("HTTP/1.1 200 OK"), 3);
    EXPECT_TRUE(answers.contains("Connection: close"));
    EXPECT_FALSE(peer.isOpen());
}

// An answer the socket does not take at once (a peer with a small receive window) goes out in parts; the parts and
// the answers after it keep their order.
TEST_F(XmlRpcServerTest, AnswersLargerThanTheSocketTakesAtOnceArriveWholeAndInOrder) {
    const QString sizes[] = {QString(10, QLatin1Char('a')), QString(6 * 1024 * 1024, QLatin1Char('b')),
                             QString(20, QLatin1Char('c')), QString(1024 * 1024, QLatin1Char('d'))};
    QTcpSocket peer;
    peer.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 16 * 1024);
    peer.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(waitUntil([&] { return peer.state() == QAbstractSocket::ConnectedState; }));
    for (const QString& text : sizes) {
        peer.write(httpPost(XmlRpcCodec::writeRequest(QStringLiteral("Echo"), {text})));
    }
    QByteArray received;
    QList<QByteArray> bodies;
    waitUntil(
        [&] {
            received += peer.readAll();
            for (;;) { // takes whole answers off the front
                const int headerEnd = received.indexOf("\r\n\r\n");
                const int at = received.indexOf("Content-Length: ");
                if (headerEnd < 0 || at < 0 || at > headerEnd) {
                    break;
                }
                const int length = received.mid(at + 16, received.indexOf("\r\n", at) - at - 16).toInt();
                if (received.size() < headerEnd + 4 + length) {
                    break;
                }
                bodies << received.mid(headerEnd + 4, length);
                received.remove(0, headerEnd + 4 + length);
            }
            return bodies.size() == 4;
        },
        30000);
    ASSERT_EQ(bodies.size(), 4);
    EXPECT_TRUE(received.isEmpty());
    for (int i = 0; i < 4; ++i) {
        XmlRpcResponse response;
        QString error;
        ASSERT_TRUE(XmlRpcCodec::parseResponse(bodies[i], &response, &error)) << i << qPrintable(error);
        EXPECT_EQ(response.value.toString(), sizes[i]) << i;
    }
}

TEST_F(XmlRpcServerTest, BadHttpIsAnsweredAtOnceAndClosed) {
    XmlRpcServer::Limits limits;
    limits.http.maxBodyBytes = 1000;
    server.setLimits(limits);
    struct Case {
        QByteArray bytes;
        QByteArray status;
    } cases[] = {
        {"GET / HTTP/1.1\r\n\r\n", "HTTP/1.1 405"},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", "HTTP/1.1 501"},
        {"POST / HTTP/1.1\r\n\r\n", "HTTP/1.1 411"},
        {"POST / HTTP/1.1\r\nContent-Length: 1001\r\n\r\n", "HTTP/1.1 413"},
        {"POST / HTTP/1.1\r\nX: " + QByteArray(9000, 'x'), "HTTP/1.1 431"},
        {"garbage\r\n\r\n", "HTTP/1.1 400"},
    };
    for (const Case& c : cases) {
        RawPeer peer(port);
        peer.send(c.bytes);
        const QByteArray answer = peer.readUntilClosed();
        EXPECT_TRUE(answer.startsWith(c.status)) << c.bytes.left(60).constData() << " -> " << answer.constData();
        EXPECT_FALSE(peer.isOpen());
    }
    EXPECT_TRUE(waitUntil([&] { return server.connectionCount() == 0; }));
}

TEST_F(XmlRpcServerTest, SlowAndIdleClientsAreClosedWithoutHoldingUpOthers) {
    XmlRpcServer::Limits limits;
    limits.requestTimeoutMs = 300;
    limits.idleTimeoutMs = 300;
    server.setLimits(limits);
    RawPeer slow(port);
    slow.send("POST / HTTP/1.1\r\nContent-Length: 100\r\n\r\n<methodCall>"); // never finishes
    RawPeer idle(port);
    idle.send(httpPost(XmlRpcCodec::writeRequest(QStringLiteral("Echo"), {1})));
    idle.readAnswers(1);
    // a legitimate call is served while both are open
    EXPECT_TRUE(callServer(QStringLiteral("Echo"), {3}).answered());
    EXPECT_TRUE(slow.readUntilClosed().startsWith("HTTP/1.1 408"));
    idle.readUntilClosed();
    EXPECT_FALSE(idle.isOpen());
}

TEST_F(XmlRpcServerTest, AtTheConnectionCapACallInProgressIsNeverCutOff) {
    XmlRpcServer::Limits limits;
    limits.maxConnections = 2;
    server.setLimits(limits);
    // the longest idle connection is the one in the middle of sending its request
    RawPeer sending(port);
    const QByteArray request =
        httpPost(XmlRpcCodec::writeRequest(QStringLiteral("NewNomikEvent"), {XmlRpcValue::structure()}));
    sending.send(request.left(request.size() - 20));
    ASSERT_TRUE(waitUntil([&] { return server.connectionCount() == 1; }));
    waitUntil([] { return false; }, 200);
    RawPeer idle(port);
    ASSERT_TRUE(waitUntil([&] { return server.connectionCount() == 2; }));
    // the idle one makes room for a newcomer, which starts a call too
    RawPeer newcomer(port);
    idle.readUntilClosed(3000);
    EXPECT_FALSE(idle.isOpen());
    newcomer.send(request.left(40));
    waitUntil([] { return false; }, 200);
    // no idle connection is left: the next newcomer is answered 503, the calls in progress go on
    RawPeer refused(port);
    EXPECT_TRUE(refused.readUntilClosed().startsWith("HTTP/1.1 503"));
    sending.send(request.right(20));
    EXPECT_TRUE(sending.readAnswers(1).startsWith("HTTP/1.1 200 OK"));
    newcomer.send(request.mid(40));
    EXPECT_TRUE(newcomer.readAnswers(1).startsWith("HTTP/1.1 200 OK"));
    EXPECT_EQ(calls.size(), 2);
}

TEST_F(XmlRpcServerTest, AtTheConnectionCapTheLongestIdleConnectionMakesRoom) {
    XmlRpcServer::Limits limits;
    limits.maxConnections = 3;
    server.setLimits(limits);
    std::vector<std::unique_ptr<RawPeer>> idle;
    for (int i = 0; i < 3; ++i) {
        idle.push_back(std::make_unique<RawPeer>(port));
        waitUntil([&] { return server.connectionCount() == i + 1; });
    }
    ASSERT_EQ(server.connectionCount(), 3);
    EXPECT_TRUE(callServer(QStringLiteral("Echo"), {5}).answered());
    EXPECT_LE(server.connectionCount(), 3);
    idle.front()->readUntilClosed(2000);
    EXPECT_FALSE(idle.front()->isOpen());
}

TEST_F(XmlRpcServerTest, AHandlerThatProcessesEventsLetsOtherCallsThrough) {
    bool inner = false;
    bool sawInner = false;
    server.addMethod(QStringLiteral("Long"), [&](const XmlRpcCall&) {
        sawInner = waitUntil([&] { return inner; }, 5000);
        return XmlRpcValue(sawInner);
    });
    server.addMethod(QStringLiteral("Short"), [&](const XmlRpcCall&) {
        inner = true;
        return XmlRpcValue();
    });
    XmlRpcClientResult longResult;
    client.call(QStringLiteral("127.0.0.1"), port, QStringLiteral("/"), QStringLiteral("Long"), {},
                [&](const XmlRpcClientResult& r) { longResult = r; });
    XmlRpcClient other;
    bool shortDone = false;
    // queued once the long handler is running
    QTimer::singleShot(50, [&] {
        other.call(QStringLiteral("127.0.0.1"), port, QStringLiteral("/"), QStringLiteral("Short"), {},
                   [&](const XmlRpcClientResult& r) { shortDone = r.answered(); });
    });
    ASSERT_TRUE(waitUntil([&] { return longResult.answered() && shortDone; }));
    EXPECT_EQ(longResult.response.value, XmlRpcValue(true));
}

TEST(XmlRpcClient, EachResultBelongsToItsOwnCallAndTimeOutsAreTold) {
    // A peer that accepts and never answers.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    XmlRpcServer server;
    server.setListenAddress(QHostAddress::LocalHost, 0);
    server.addMethod(QStringLiteral("Echo"), [](const XmlRpcCall& call) { return call.params.value(0); });
    ASSERT_TRUE(server.activate());

    XmlRpcClient client;
    QHash<quint64, XmlRpcClientResult> results;
    auto keep = [&](const XmlRpcClientResult& r) { results.insert(r.callId, r); };
    const quint64 silentCall = client.call(QStringLiteral("127.0.0.1"), silent.serverPort(), QStringLiteral("/xml-rpc"),
                                           QStringLiteral("Nomik"), {0}, keep, 300);
    QList<quint64> echoes;
    for (int i = 0; i < 5; ++i) {
        echoes << client.call(QStringLiteral("127.0.0.1"), server.serverPort(), QStringLiteral("/xml-rpc"),
                              QStringLiteral("Echo"), {i}, keep);
    }
    ASSERT_TRUE(waitUntil([&] { return results.size() == 6; }));
    EXPECT_EQ(results[silentCall].outcome, XmlRpcClientResult::Outcome::TimedOut);
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(results[echoes[i]].answered());
        EXPECT_EQ(results[echoes[i]].response.value, XmlRpcValue(i));
    }
    EXPECT_EQ(client.pendingCount(), 0);

    const quint64 aborted = client.call(QStringLiteral("127.0.0.1"), silent.serverPort(), QStringLiteral("/xml-rpc"),
                                        QStringLiteral("Nomik"), {1}, keep, 0);
    client.abortAll();
    ASSERT_TRUE(waitUntil([&] { return results.contains(aborted); }));
    EXPECT_EQ(results[aborted].outcome, XmlRpcClientResult::Outcome::Aborted);
}

TEST_F(XmlRpcServerTest, APeerThatDoesNotReadItsAnswersIsNotServedFurther) {
    XmlRpcServer::Limits limits;
    limits.maxPendingOutputBytes = 1;
    server.setLimits(limits);
    int served = 0;
    const QString big(200 * 1024, QLatin1Char('x'));
    server.addMethod(QStringLiteral("Big"), [&](const XmlRpcCall&) {
        ++served;
        return XmlRpcValue(big);
    });
    const int calls = 40; // 8 MB of answers: more than the socket buffers of a small receive window hold
    QByteArray requests;
    for (int i = 0; i < calls; ++i) {
        requests += httpPost(XmlRpcCodec::writeRequest(QStringLiteral("Big"), {}));
    }
    QTcpSocket peer;
    peer.setReadBufferSize(1); // Qt reads no more than this on the test's behalf
    peer.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 64 * 1024);
    peer.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(waitUntil([&] { return peer.state() == QAbstractSocket::ConnectedState; }));
    peer.write(requests);
    // Let the server go as far as it will, until the count stands still.
    int last = -1;
    while (last != served) {
        last = served;
        waitUntil([] { return false; }, 300);
    }
    EXPECT_LT(served, calls);
    EXPECT_TRUE(callServer(QStringLiteral("Echo"), {1}).answered()); // others are served meanwhile
    // Once the peer reads, the rest is answered.
    peer.setReadBufferSize(0);
    qint64 received = 0;
    EXPECT_TRUE(waitUntil([&] {
        received += peer.readAll().size();
        return served == calls && received > qint64(calls) * big.size();
    }));
}

namespace {

// A peer that accepts connections and lets the test decide what, and when, to answer.
class ScriptedPeer {
public:
    ScriptedPeer() {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* s = m_server.nextPendingConnection()) {
                sockets.append(s);
            }
        });
    }
    quint16 port() const { return m_server.serverPort(); }
    QList<QTcpSocket*> sockets;

private:
    QTcpServer m_server;
};

// Ends every nested event loop as the application's exit does, then lets loops run again.
void exitAllEventLoopsDuring(const std::function<void()>& wait, int afterMs) {
    QTimer::singleShot(afterMs, [] { QCoreApplication::exit(0); });
    wait();
    QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec(); // returns at once and clears the exit state
}

} // namespace

TEST(XmlRpcClient, AWaitEndedByTheApplicationsExitAbandonsItsCallAndALateAnswerIsDropped) {
    ScriptedPeer peer;
    XmlRpcClient client;
    QList<XmlRpcClientResult> reported;
    QObject::connect(&client, &XmlRpcClient::finished, [&](const XmlRpcClientResult& r) { reported << r; });
    XmlRpcClientResult result;
    exitAllEventLoopsDuring(
        [&] {
            result = client.callAndWait(QStringLiteral("127.0.0.1"), peer.port(), QStringLiteral("/xml-rpc"),
                                        QStringLiteral("Nomik"), {1}, 0);
        },
        300);
    EXPECT_EQ(result.outcome, XmlRpcClientResult::Outcome::Aborted);
    EXPECT_EQ(client.pendingCount(), 0);
    // the answer arrives after the waiting frame is gone: nothing more is reported
    ASSERT_TRUE(waitUntil([&] { return !peer.sockets.isEmpty(); }, 2000));
    for (QTcpSocket* s : peer.sockets) {
        const QByteArray body = XmlRpcCodec::writeResponse(XmlRpcValue(5));
        s->write("HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " + QByteArray::number(body.size()) +
                 "\r\n\r\n" + body);
    }
    waitUntil([] { return false; }, 500);
    ASSERT_EQ(reported.size(), 1);
    EXPECT_EQ(reported[0].outcome, XmlRpcClientResult::Outcome::Aborted);
    // the client still works
    XmlRpcServer server;
    server.setListenAddress(QHostAddress::LocalHost, 0);
    server.addMethod(QStringLiteral("Echo"), [](const XmlRpcCall& call) { return call.params.value(0); });
    ASSERT_TRUE(server.activate());
    const XmlRpcClientResult echo = client.callAndWait(QStringLiteral("127.0.0.1"), server.serverPort(),
                                                       QStringLiteral("/"), QStringLiteral("Echo"), {3});
    ASSERT_TRUE(echo.answered());
    EXPECT_EQ(echo.response.value, XmlRpcValue(3));
}

// The cap holds however the answer arrives: announced or not, in a stream of pieces or in one burst that is
// all the peer ever sends (the connection then stays open and silent).
TEST(XmlRpcClient, AnAnswerLargerThanTheCapEndsItsCallEarly) {
    const QByteArray announced = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: 50000000\r\n\r\n";
    const QByteArray unannounced = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nConnection: close\r\n\r\n";
    const struct {
        const char* name;
        QByteArray header;
        bool oneBurst;
    } cases[] = {
        {"announced, streamed", announced, false},
        {"unannounced, streamed", unannounced, false},
        {"announced, one burst", announced, true},
        {"unannounced, one burst", unannounced, true},
    };
    for (const auto& c : cases) {
        ScriptedPeer peer;
        XmlRpcClient client;
        client.setMaxAnswerBytes(64 * 1024);
        XmlRpcClientResult result;
        bool done = false;
        client.call(
            QStringLiteral("127.0.0.1"), peer.port(), QStringLiteral("/"), QStringLiteral("Big"), {},
            [&](const XmlRpcClientResult& r) {
                result = r;
                done = true;
            },
            0);
        ASSERT_TRUE(waitUntil([&] { return !peer.sockets.isEmpty(); })) << c.name;
        QTcpSocket* s = peer.sockets.first();
        const QByteArray prefix = c.header + "<?xml version=\"1.0\"?><methodResponse><params><param><value><string>";
        if (c.oneBurst) {
            s->write(prefix + QByteArray(256 * 1024, 'x'));
        } else {
            s->write(prefix);
            // at most 8 MB, in pieces, until the client gives up
            for (int i = 0; i < 128 && !done && s->state() == QAbstractSocket::ConnectedState; ++i) {
                s->write(QByteArray(64 * 1024, 'x'));
                waitUntil([&] { return done || s->bytesToWrite() == 0; }, 2000);
            }
        }
        ASSERT_TRUE(waitUntil([&] { return done; }, 20000)) << c.name;
        EXPECT_EQ(result.outcome, XmlRpcClientResult::Outcome::BadAnswer) << c.name;
        EXPECT_TRUE(result.error.contains(QStringLiteral("too large"))) << c.name << result.error.toStdString();
    }
}

// A handler that defers its answer: the connection gets it when the answer is given, not when the handler returns,
// and further requests on the same connection wait for it; a second deferral and a late answer do nothing.
TEST_F(XmlRpcServerTest, ADeferredAnswerGoesOutWhenGivenAndOnlyOnce) {
    XmlRpcServer::DeferredAnswer later;
    server.addMethod(QStringLiteral("Later"), [&](const XmlRpcCall&) {
        later = server.deferAnswer();
        server.deferAnswer()(XmlRpcValue(7)); // a second deferral of the same call is no answer
        return XmlRpcValue(1);                // ignored: the answer was deferred
    });
    RawPeer peer(port);
    peer.send(httpPost(XmlRpcCodec::writeRequest(QStringLiteral("Later"), {})) +
              httpPost(XmlRpcCodec::writeRequest(QStringLiteral("Echo"), {XmlRpcValue(5)})));
    ASSERT_TRUE(waitUntil([&] { return bool(later); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(peer.readAnswers(1, 300).count("HTTP/1.1 "), 0);
    later(XmlRpcValue(3));
    later(XmlRpcValue(4)); // answered already
    const QByteArray answers = peer.readAnswers(2);
    EXPECT_EQ(answers.count("HTTP/1.1 200"), 2);
    const int first = answers.indexOf("<int>3</int>");
    EXPECT_GE(first, 0);
    EXPECT_GT(answers.indexOf("<int>5</int>"), first); // the pipelined call after it, in order
    EXPECT_EQ(answers.indexOf("<int>4</int>"), -1);
    EXPECT_EQ(answers.indexOf("<int>7</int>"), -1);
    EXPECT_EQ(answers.indexOf("<int>1</int>"), -1);
    // Outside a handler there is nothing to defer.
    server.deferAnswer()(XmlRpcValue(9));
}

namespace {

XmlRpcServer::Limits parsingAside() {
    XmlRpcServer::Limits limits;
    limits.parseAside = true;
    limits.closeGraceMs = 1000; // a connection whose caller left is let go after this
    return limits;
}

// A caller whose call stays in progress (its answer deferred) until later is called; null when it never got there.
std::unique_ptr<RawPeer> callInProgress(XmlRpcServer& server, XmlRpcServer::DeferredAnswer& later) {
    server.addMethod(QStringLiteral("Later"), [&server, &later](const XmlRpcCall&) {
        later = server.deferAnswer();
        return XmlRpcValue();
    });
    auto peer = std::make_unique<RawPeer>(server.serverPort());
    peer->send(httpPost(XmlRpcCodec::writeRequest(QStringLiteral("Later"), {})));
    return waitUntil([&] { return bool(later); }) ? std::move(peer) : nullptr;
}

} // namespace

// With a call in progress (here: its answer deferred), other callers' documents are parsed on the worker thread
// and their handlers run here once parsed: answers keep their order per connection, faults stay faults.
TEST_F(XmlRpcServerTest, CallsParsedAsideAreAnsweredInOrderWhileAnotherIsInProgress) {
    server.setLimits(parsingAside());
    XmlRpcServer::DeferredAnswer later;
    const std::unique_ptr<RawPeer> waiting = callInProgress(server, later);
    ASSERT_TRUE(waiting);

    RawPeer peer(port);
    peer.send(httpPost(XmlRpcCodec::writeRequest(QStringLiteral("Echo"), {1})) + httpPost("<methodCall><oops") +
              httpPost(XmlRpcCodec::writeRequest(QStringLiteral("Echo"), {2})));
    const QByteArray answers = peer.readAnswers(3);
    ASSERT_EQ(answers.count("HTTP/1.1 200 OK"), 3) << answers.constData();
    const int one = answers.indexOf("<int>1</int>");
    const int fault = answers.indexOf("<fault>");
    const int two = answers.indexOf("<int>2</int>");
    EXPECT_TRUE(one >= 0 && one < fault && fault < two) << answers.constData();
    EXPECT_GE(server.callsParsedAside(), 3u);

    later(XmlRpcValue(3));
    EXPECT_TRUE(waiting->readAnswers(1).contains("<int>3</int>"));
}

// A caller that goes while its document is on the worker thread: its call still runs (an event it sent is not
// lost), once, and its connection is closed after; so is one that goes while its handler runs.
TEST_F(XmlRpcServerTest, ACallerThatLeavesWhileItsCallIsAsideOrRunningIsServedOnceAndClosed) {
    server.setLimits(parsingAside());
    XmlRpcServer::DeferredAnswer later;
    bool leaverGone = false;
    std::unique_ptr<RawPeer> leaver;
    server.addMethod(QStringLiteral("Leave"), [&](const XmlRpcCall&) {
        leaver.reset();                       // the caller goes while its handler runs,
        waitUntil([] { return false; }, 100); // and the server sees it go meanwhile
        leaverGone = true;
        return XmlRpcValue();
    });
    const std::unique_ptr<RawPeer> waiting = callInProgress(server, later);
    ASSERT_TRUE(waiting);
    {
        RawPeer gone(port);
        gone.send(httpPost(XmlRpcCodec::writeRequest(QStringLiteral("NewNomikEvent"), {7})));
        ASSERT_TRUE(waitUntil([&] { return server.callsParsedAside() >= 1; }));
    } // closed at once, before its call is answered
    ASSERT_TRUE(waitUntil([&] { return calls.size() == 1; }));
    EXPECT_EQ(calls[0].params.value(0), XmlRpcValue(7));

    leaver = std::make_unique<RawPeer>(port);
    leaver->send(httpPost(XmlRpcCodec::writeRequest(QStringLiteral("Leave"), {})));
    ASSERT_TRUE(waitUntil([&] { return leaverGone; }));
    // only the waiting caller is left, and it is still served
    EXPECT_TRUE(waitUntil([&] { return server.connectionCount() == 1; }));
    later(XmlRpcValue(3));
    EXPECT_TRUE(waiting->readAnswers(1).contains("<int>3</int>"));
    QCoreApplication::processEvents();
    EXPECT_EQ(calls.size(), 1);
}

// A server stopped or destroyed while documents are on their way to the worker thread and results on their way
// back. Stopped: the calls already in progress are answered and then every connection closes, the deferred one
// once its answer is given. Destroyed: no handler runs after it, nothing it freed is touched, and a deferred answer
// given later does nothing.
TEST(XmlRpcServerAside, AServerStoppedOrDestroyedWithCallsInFlightBothWaysEndsCleanly) {
    for (const bool stopFirst : {false, true}) {
        for (const int settleMs : {0, 5, 50}) {
            SCOPED_TRACE(testing::Message() << (stopFirst ? "stopped" : "destroyed") << ", settled " << settleMs);
            auto server = std::make_unique<XmlRpcServer>();
            server->setLimits(parsingAside());
            server->setListenAddress(QHostAddress::LocalHost, 0);
            auto handled = std::make_shared<int>(0);
            bool serverAlive = true;
            server->addMethod(QStringLiteral("Count"), [handled, &serverAlive](const XmlRpcCall&) {
                EXPECT_TRUE(serverAlive);
                ++*handled;
                return XmlRpcValue();
            });
            XmlRpcServer::DeferredAnswer later;
            ASSERT_TRUE(server->activate());
            const quint16 port = server->serverPort();
            const std::unique_ptr<RawPeer> waiting = callInProgress(*server, later);
            ASSERT_TRUE(waiting);
            std::vector<std::unique_ptr<RawPeer>> peers;
            QByteArray many;
            for (int i = 0; i < 20; ++i) {
                many += httpPost(XmlRpcCodec::writeRequest(QStringLiteral("Count"), {i}));
            }
            for (int i = 0; i < 4; ++i) {
                peers.push_back(std::make_unique<RawPeer>(port));
                peers.back()->send(many);
            }
            waitUntil([&] { return server->callsParsedAside() >= 4; }, 5000);
            waitUntil([] { return false; }, settleMs);
            if (stopFirst) {
                server->deactivate();
                EXPECT_TRUE(waitUntil([&] { return server->connectionCount() == 1; })); // the deferred one
                const int handledWhenStopped = *handled;
                later(XmlRpcValue(1));
                EXPECT_TRUE(waiting->readUntilClosed().contains("<int>1</int>"));
                EXPECT_TRUE(waitUntil([&] { return server->connectionCount() == 0; }));
                EXPECT_EQ(*handled, handledWhenStopped);
            }
            server.reset();
            serverAlive = false;
            const int handledAtEnd = *handled;
            waitUntil([] { return false; }, 200); // whatever was posted meanwhile
            later(XmlRpcValue(2));
            EXPECT_EQ(*handled, handledAtEnd);
            EXPECT_FALSE(waiting->readUntilClosed().contains("<int>2</int>"));
        }
    }
}
