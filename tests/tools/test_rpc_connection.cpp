/*
 * Tests HttpAnswerReader, which cuts HTTP answers out of a byte buffer, and RpcConnection, which
 * sends XML-RPC calls and reuses its connection between them. The reader test feeds fixed byte
 * strings and compares status, body, keep-alive and the bytes consumed. The connection tests run
 * their servers on the test's own thread: a real XmlRpcServer, and ScriptedServer, which parses
 * each request with HttpRequestParser and writes back whatever its script returns. That lets a
 * test send cut-off, chunked or non-HTTP answers and close connections at will. callInTurn() waits
 * for each result before it starts the next call, so outcomes, connects() and the server's request
 * count can be compared call by call.
 */
#include <gtest/gtest.h>

#include <QTcpServer>
#include <QTcpSocket>
#include <functional>

#include "RpcConnection.h"
#include "platform/HttpRequestParser.h"
#include "platform/XmlRpcServer.h"
#include "support/EventLoopWait.h"

namespace {

using Outcome = XmlRpcClientResult::Outcome;
using Status = HttpAnswerReader::Status;

// Content-Length is the body's byte size. Any extra header lines go before it and must end in CRLF
// themselves.
QByteArray okHeader(const QByteArray& body, const QByteArray& extra = {}) {
    return "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n" + extra +
           "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

} // namespace

TEST(HttpAnswerReader, ReadsTheAnswersAServerCanSend) {
    // closed means the peer has closed after sending data. httpStatus, body, keepAlive and
    // consumed are only checked when Ok is expected.
    struct Case {
        const char* what;
        QByteArray data;
        bool closed;
        Status status;
        int httpStatus;
        QByteArray body;
        bool keepAlive;
        int consumed; // -1: the whole data
    };
    // Chunk sizes are in hex: 4 gives "Wiki", and 5 gives "pedia" after an extension that does not
    // reach the body. The zero-size chunk and an empty line end the body, giving "Wikipedia".
    const QByteArray chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                               "4\r\nWiki\r\n5;name=value\r\npedia\r\n0\r\n\r\n";
    const QByteArray next = okHeader("<next/>");
    // For the "last chunk missing" case, the final 5 bytes removed are "0" and two CRLFs, so the
    // reader waits for more. "Interim answer first" expects the 100 Continue to be passed over. In
    // the "data longer" case, a chunk sized 2 carries 3 bytes.
    const Case cases[] = {
        {"length", okHeader("<a/>"), false, Status::Ok, 200, "<a/>", true, -1},
        {"length, the next answer behind it", okHeader("<a/>") + next, false, Status::Ok, 200, "<a/>", true,
         okHeader("<a/>").size()},
        {"empty body", okHeader(""), false, Status::Ok, 200, "", true, -1},
        {"header in part", "HTTP/1.1 200 OK\r\nContent-Le", false, Status::Incomplete, 0, "", false, 0},
        {"body in part", okHeader("<abc/>").chopped(2), false, Status::Incomplete, 0, "", false, 0},
        {"body in part, then closed", okHeader("<abc/>").chopped(2), true, Status::Bad, 0, "", false, 0},
        {"nothing, then closed", "", true, Status::Bad, 0, "", false, 0},
        {"chunked", chunked, false, Status::Ok, 200, "Wikipedia", true, -1},
        {"chunked with a trailer",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n3\r\nabc\r\n0\r\nX-Sum: 1\r\n\r\n", false,
         Status::Ok, 200, "abc", true, -1},
        {"chunked, the trailer in part",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\nX-Sum: 1\r\n", false,
         Status::Incomplete, 0, "", false, 0},
        {"chunked, the last chunk missing", chunked.left(chunked.size() - 5), false, Status::Incomplete, 0, "", false,
         0},
        {"chunked, bad size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n", false,
         Status::Bad, 0, "", false, 0},
        {"chunked, data longer than its size",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabc\r\n0\r\n\r\n", false, Status::Bad, 0, "", false,
         0},
        {"no length: runs to the close", "HTTP/1.1 200 OK\r\n\r\n<a/>", true, Status::Ok, 200, "<a/>", false, -1},
        {"no length, still open", "HTTP/1.1 200 OK\r\n\r\n<a/>", false, Status::Incomplete, 0, "", false, 0},
        {"Connection: close", okHeader("<a/>", "Connection: close\r\n"), false, Status::Ok, 200, "<a/>", false, -1},
        {"HTTP/1.0", "HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\nx", false, Status::Ok, 200, "x", false, -1},
        {"HTTP/1.0 keep-alive", "HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: 1\r\n\r\nx", false,
         Status::Ok, 200, "x", true, -1},
        {"interim answer first", "HTTP/1.1 100 Continue\r\n\r\n" + okHeader("<a/>"), false, Status::Ok, 200, "<a/>",
         true, -1},
        {"error status", "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 3\r\n\r\nbad", false, Status::Ok, 500,
         "bad", true, -1},
        {"no reason", "HTTP/1.1 204\r\n\r\n", false, Status::Ok, 204, "", true, -1},
        {"bad status line", "HTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", false, Status::Bad, 0, "", false, 0},
        {"status not a number", "HTTP/1.1 2x0 OK\r\nContent-Length: 0\r\n\r\n", false, Status::Bad, 0, "", false, 0},
        {"two different lengths", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nxy", false,
         Status::Bad, 0, "", false, 0},
        {"length not a number", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", false, Status::Bad, 0, "", false, 0},
        {"longer than allowed", okHeader("0123456789a"), false, Status::Bad, 0, "", false, 0},
        {"header line without colon", "HTTP/1.1 200 OK\r\nbroken\r\n\r\n", false, Status::Bad, 0, "", false, 0},
    };
    // 10 is the largest body this reader accepts, so okHeader("0123456789a"), with its 11-byte
    // body, must come back Bad.
    const HttpAnswerReader reader(10);
    for (const Case& c : cases) {
        HttpAnswer answer;
        // Each case is read from its full buffer and closed flag with a fresh HttpAnswer. The
        // reader itself is const and shared by all cases.
        const HttpAnswerReader::Result r = reader.read(c.data, c.closed, &answer);
        EXPECT_EQ(r.status, c.status) << c.what;
        if (r.status == Status::Bad) {
            EXPECT_FALSE(r.error.isEmpty()) << c.what;
        }
        // Fields are compared only when both the expectation and the result are Ok. A status
        // mismatch has already been reported above.
        if (c.status != Status::Ok || r.status != Status::Ok) {
            continue;
        }
        EXPECT_EQ(answer.status, c.httpStatus) << c.what;
        EXPECT_EQ(answer.body, c.body) << c.what;
        EXPECT_EQ(answer.keepAlive, c.keepAlive) << c.what;
        // consumed covers only the first answer. In the case with a second answer queued behind,
        // it equals okHeader("<a/>").size(), so a caller can drop those bytes and keep the rest.
        EXPECT_EQ(r.consumed, c.consumed < 0 ? c.data.size() : c.consumed) << c.what;
    }
}

namespace {

// A hand-driven HTTP server: each whole request is passed to the script, which answers with raw bytes (or
// nothing) and may close the connection.
struct ScriptedServer {
    // The bytes to write back, and whether to disconnect once they are written. Empty bytes with
    // close set model a server that drops the connection instead of answering.
    struct Reply {
        QByteArray bytes;
        bool close = false;
    };
    // Receives the zero-based index of the request, counted over all connections, and the parsed
    // request. It must be set before the first request arrives.
    std::function<Reply(int index, const HttpRequest& request)> script;
    QTcpServer listener;
    // One parser serves every socket, while each socket has its own buffer.
    HttpRequestParser parser;
    // Every parsed request in order of arrival, across all connections.
    QList<HttpRequest> requests;

    ScriptedServer() {
        // Port 0 lets the system choose the port, and port() reads the chosen one back.
        listener.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&listener, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* s = listener.nextPendingConnection()) {
                // The buffer is allocated per socket so that its readyRead lambda can keep bytes
                // between reads. It is deleted when the socket is destroyed, which deleteLater
                // arranges after a disconnect.
                auto* buffer = new QByteArray;
                QObject::connect(s, &QObject::destroyed, [buffer] { delete buffer; });
                QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
                QObject::connect(s, &QTcpSocket::readyRead, [this, s, buffer] {
                    *buffer += s->readAll();
                    HttpRequest request;
                    // Nothing is answered until a whole request has parsed. The consumed bytes are
                    // then removed, so a later request on the same connection starts at the head
                    // of the buffer.
                    const auto r = parser.parse(*buffer, &request);
                    if (r.status != HttpRequestParser::Status::Ok) {
                        return;
                    }
                    buffer->remove(0, r.consumed);
                    requests.append(request);
                    // The index is taken after the append, so the first request is 0.
                    const Reply reply = script(requests.size() - 1, request);
                    s->write(reply.bytes);
                    // disconnectFromHost closes only after pending bytes are written, so a reply
                    // followed by a close still reaches the client.
                    if (reply.close) {
                        s->disconnectFromHost();
                    }
                });
            }
        });
    }
    quint16 port() const { return listener.serverPort(); }
};

// A well-formed answer carrying the string "fine", with a Content-Length and no Connection: close,
// so the client may keep the connection.
QByteArray normalAnswer() {
    return okHeader(XmlRpcCodec::writeResponse(XmlRpcValue(QStringLiteral("fine"))));
}

// Sends calls one after another and collects their results.
QList<XmlRpcClientResult> callInTurn(RpcConnection& connection, int calls, int timeoutMs = 5000) {
    QList<XmlRpcClientResult> results;
    for (int i = 0; i < calls; ++i) {
        bool done = false;
        // Each request carries its loop index i as its only parameter.
        connection.call(
            "/RPC2", XmlRpcCodec::writeRequest(QStringLiteral("NewNomikEvent"), {i}),
            [&](const XmlRpcClientResult& r) {
                results.append(r);
                done = true;
            },
            timeoutMs);
        // busy() must already be true when call() returns, before any event has been processed.
        EXPECT_TRUE(connection.busy());
        // A call with no result after waitUntil's default 10 s fails the test and ends the loop,
        // so results may hold fewer entries than calls.
        if (!waitUntil([&] { return done; })) {
            ADD_FAILURE() << "call " << i << " got no result";
            break;
        }
    }
    return results;
}

} // namespace

TEST(RpcConnection, CallsAnXmlRpcServerOverOneConnection) {
    XmlRpcServer station;
    station.setListenAddress(QHostAddress::LocalHost, 0);
    QStringList texts;
    // The second call's handler throws a fault. A fault is still an answer, and connects() must
    // stay 1 afterwards.
    station.addMethod(QStringLiteral("Echo"), [&](const XmlRpcCall& c) -> XmlRpcValue {
        texts.append(c.params.value(0).toString());
        if (texts.size() == 2) {
            throw XmlRpcFault(7, QStringLiteral("refused"));
        }
        return c.params.value(0);
    });
    ASSERT_TRUE(station.activate());
    RpcConnection connection(QStringLiteral("127.0.0.1"), station.serverPort());
    QList<XmlRpcClientResult> results;
    // Cyrillic texts check that strings survive the request encoding and the reply decoding.
    for (const QString& text : {QStringLiteral("Проход"), QStringLiteral("Доступ запрещён"), QStringLiteral("x")}) {
        bool done = false;
        connection.call("/RPC2", XmlRpcCodec::writeRequest(QStringLiteral("Echo"), {text}),
                        [&](const XmlRpcClientResult& r) {
                            results.append(r);
                            done = true;
                        });
        ASSERT_TRUE(waitUntil([&] { return done; }));
    }
    EXPECT_EQ(texts, QStringList({"Проход", "Доступ запрещён", "x"}));
    ASSERT_EQ(results.size(), 3);
    EXPECT_TRUE(results[0].answered() && !results[0].response.isFault);
    EXPECT_EQ(results[0].response.value.toString(), QStringLiteral("Проход"));
    EXPECT_TRUE(results[1].answered() && results[1].response.isFault);
    EXPECT_EQ(results[1].response.faultCode, 7);
    EXPECT_TRUE(results[2].answered() && !results[2].response.isFault);
    EXPECT_EQ(connection.connects(), 1);
}

// The request must be POST to /RPC2, with a Host of host:port and keep-alive. The body must start
// with a windows-1251 declaration, which is compared in lowercase so its case does not matter.
TEST(RpcConnection, SendsTheHeadersOfAWorkplaceCall) {
    ScriptedServer server;
    server.script = [](int, const HttpRequest&) { return ScriptedServer::Reply{normalAnswer()}; };
    RpcConnection connection(QStringLiteral("127.0.0.1"), server.port());
    const auto results = callInTurn(connection, 1);
    ASSERT_EQ(server.requests.size(), 1);
    const HttpRequest& r = server.requests[0];
    EXPECT_EQ(r.method, QByteArray("POST"));
    EXPECT_EQ(r.target, QByteArray("/RPC2"));
    EXPECT_EQ(r.header("Content-Type"), QByteArray("text/xml"));
    EXPECT_EQ(r.header("Host"), "127.0.0.1:" + QByteArray::number(server.port()));
    EXPECT_TRUE(r.keepAlive);
    EXPECT_TRUE(r.body.toLower().startsWith("<?xml version=\"1.0\" encoding=\"windows-1251\"?>")) << r.body.constData();
}

TEST(RpcConnection, ServersThatCloseOrFailAreTakenAsTheyCome) {
    // connects is how many TCP connections the client opened. requests defaults to one per call
    // and differs only where a call went out twice.
    struct Case {
        const char* what;
        std::function<ScriptedServer::Reply(int)> script;
        int timeoutMs;
        QList<Outcome> outcomes;
        int connects;
        int requests = -1; // requests the server saw; -1: one a call
    };
    // The same response split into a 10-byte chunk and the rest, with sizes in hex from
    // QByteArray::number(..., 16), then the zero-size chunk that ends it.
    const QByteArray chunked = [] {
        const QByteArray body = XmlRpcCodec::writeResponse(XmlRpcValue(1));
        return "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + QByteArray::number(10, 16) + "\r\n" +
               body.left(10) + "\r\n" + QByteArray::number(body.size() - 10, 16) + "\r\n" + body.mid(10) +
               "\r\n0\r\n\r\n";
    }();
    // Among the cases without a numbered script: a timed-out call and a stray extra answer each
    // cost the connection, so the next call reconnects. A 503 with a length is a TransportError,
    // yet the connection is kept. A non-HTTP reply ends the connection, while a non-XML-RPC body
    // does not.
    const Case cases[] = {
        {"keep-alive",
         [](int) { return ScriptedServer::Reply{normalAnswer()}; },
         5000,
         {Outcome::Answered, Outcome::Answered, Outcome::Answered},
         1},
        {"chunked answers",
         [&](int) { return ScriptedServer::Reply{chunked}; },
         5000,
         {Outcome::Answered, Outcome::Answered},
         1},
        {"Connection: close after each answer",
         [](int) {
             // The answer announces Connection: close and the server really closes, so each of the
             // 3 calls needs a connection of its own.
             return ScriptedServer::Reply{okHeader(XmlRpcCodec::writeResponse(XmlRpcValue(1)), "Connection: close\r\n"),
                                          true};
         },
         5000,
         {Outcome::Answered, Outcome::Answered, Outcome::Answered},
         3},
        {"closed silently after each answer",
         [](int) {
             // The server closes without announcing it, and the client still opens a new
             // connection for every following call: 3 in all.
             return ScriptedServer::Reply{normalAnswer(), true};
         },
         5000,
         {Outcome::Answered, Outcome::Answered, Outcome::Answered},
         3},
        {"answer without length, then close",
         [](int) {
             // With no length, the body ends at the close, so each answer costs one connection.
             return ScriptedServer::Reply{"HTTP/1.1 200 OK\r\n\r\n" + XmlRpcCodec::writeResponse({}), true};
         },
         5000,
         {Outcome::Answered, Outcome::Answered},
         2},
        // A kept connection closed as the call arrived (an idle connection the server dropped): the call goes once
        // more on a new connection, but only once.
        {"closed instead of the second answer",
         [](int i) {
             // Request 1 is dropped unanswered. The second call then goes again on a new
             // connection as request 2, and the third call is request 3: four requests over two
             // connections.
             return ScriptedServer::Reply{i == 1 ? QByteArray() : normalAnswer(), i == 1};
         },
         5000,
         {Outcome::Answered, Outcome::Answered, Outcome::Answered},
         2,
         4},
        {"closed instead of every answer but the first",
         [](int i) {
             // After the first answer every request is dropped. The second call is dropped, sent
             // once more on a new connection, dropped again, and ends in TransportError. That
             // makes requests 0 to 2 over two connections.
             return ScriptedServer::Reply{i == 0 ? normalAnswer() : QByteArray(), i > 0};
         },
         5000,
         {Outcome::Answered, Outcome::TransportError},
         2,
         3},
        {"cut off in the middle of the second answer",
         [](int i) {
             // The second answer stops after 40 bytes and the connection closes. That call ends in
             // TransportError and is not sent again, so the server sees only three requests, and
             // the third call opens the second connection.
             return ScriptedServer::Reply{i == 1 ? normalAnswer().left(40) : normalAnswer(), i == 1};
         },
         5000,
         {Outcome::Answered, Outcome::TransportError, Outcome::Answered},
         2},
        {"no answer to the first call",
         [](int i) { return ScriptedServer::Reply{i == 0 ? QByteArray() : normalAnswer()}; },
         300,
         {Outcome::TimedOut, Outcome::Answered},
         2},
        {"not XML-RPC",
         [](int) { return ScriptedServer::Reply{okHeader("<html/>")}; },
         5000,
         {Outcome::BadAnswer, Outcome::BadAnswer},
         1},
        {"not HTTP",
         [](int) { return ScriptedServer::Reply{"SSH-2.0-x\r\n\r\n"}; },
         5000,
         {Outcome::BadAnswer, Outcome::BadAnswer},
         2},
        {"HTTP error",
         [](int) { return ScriptedServer::Reply{"HTTP/1.1 503 Busy\r\nContent-Length: 0\r\n\r\n"}; },
         5000,
         {Outcome::TransportError, Outcome::TransportError},
         1},
        {"a stray answer between calls",
         [](int i) { return ScriptedServer::Reply{i == 0 ? normalAnswer() + normalAnswer() : normalAnswer()}; },
         5000,
         {Outcome::Answered, Outcome::Answered},
         2},
    };
    // Each case gets a fresh server and connection, so every count starts from zero.
    for (const Case& c : cases) {
        ScriptedServer server;
        // The server-side script ignores the parsed request and passes only the index to the
        // case's script.
        server.script = [&](int i, const HttpRequest&) { return c.script(i); };
        RpcConnection connection(QStringLiteral("127.0.0.1"), server.port());
        const QList<XmlRpcClientResult> results = callInTurn(connection, c.outcomes.size(), c.timeoutMs);
        QList<Outcome> outcomes;
        for (const XmlRpcClientResult& r : results) {
            outcomes.append(r.outcome);
            // error must be empty for Answered and set for every other outcome.
            EXPECT_EQ(r.outcome == Outcome::Answered, r.error.isEmpty()) << c.what << ": " << r.error.toStdString();
        }
        EXPECT_EQ(outcomes, c.outcomes) << c.what;
        EXPECT_EQ(connection.connects(), c.connects) << c.what;
        EXPECT_EQ(server.requests.size(), c.requests < 0 ? c.outcomes.size() : c.requests) << c.what;
    }
}

TEST(RpcConnection, NobodyListening) {
    quint16 port = 0;
    {
        // The system hands out a port, and probe releases it at the end of the block, leaving a
        // port with no listener for the calls below.
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        port = probe.serverPort();
    }
    RpcConnection connection(QStringLiteral("127.0.0.1"), port);
    const auto results = callInTurn(connection, 2);
    ASSERT_EQ(results.size(), 2);
    for (const XmlRpcClientResult& r : results) {
        // Each of the two calls reports its own TransportError with a message, instead of hanging
        // or going unanswered.
        EXPECT_EQ(r.outcome, Outcome::TransportError);
        EXPECT_FALSE(r.error.isEmpty());
    }
}
