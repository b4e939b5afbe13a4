/*
 * Tests HttpRequestParser. parse takes all the bytes received so far and reports Ok, Incomplete or
 * Bad, along with the bytes consumed, the expected total size, an expect-continue flag and, for
 * Bad, an HTTP status and a reason. On Ok it fills an HttpRequest with the method, target,
 * headers, body and keep-alive mode. Pipelining depends on the caller removing the consumed bytes
 * before the next parse. HttpLimits caps header and body sizes.
 */
#include <gtest/gtest.h>

#include "platform/HttpRequestParser.h"

using Status = HttpRequestParser::Status;

namespace {

// Content-Length is computed from the body, and extraHeaders go just before it. For example,
// post("<x/>") declares Content-Length: 4.
QByteArray post(const QByteArray& body, const QByteArray& extraHeaders = {}, const QByteArray& version = "HTTP/1.1") {
    return "POST /RPC2 " + version + "\r\nHost: x\r\nContent-Type: text/xml\r\n" + extraHeaders +
           "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

} // namespace

// The keep-alive cases: HTTP/1.1 is on unless Connection says close, and HTTP/1.0 is off unless
// the Connection list names Keep-Alive. The last case shows that bare line feeds and any POST
// target are accepted.
TEST(HttpRequestParser, ReadsAWholeRequestAndItsConnectionMode) {
    struct Case {
        QByteArray bytes;
        bool keepAlive;
    } cases[] = {
        {post("<x/>"), true},
        {post("<x/>", "Connection: close\r\n"), false},
        {post("<x/>", "Connection: Keep-Alive, TE\r\n", "HTTP/1.0"), true},
        {post("<x/>", {}, "HTTP/1.0"), false},
        {"POST /any/path?q HTTP/1.1\nContent-Length: 4\n\n<x/>", true}, // bare line feeds
    };
    for (const Case& c : cases) {
        HttpRequest request;
        const auto r = HttpRequestParser().parse(c.bytes, &request);
        ASSERT_EQ(r.status, Status::Ok) << c.bytes.constData();
        // Each case holds exactly one request, so the whole buffer must be consumed.
        EXPECT_EQ(r.consumed, c.bytes.size());
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.body, "<x/>");
        EXPECT_EQ(request.keepAlive, c.keepAlive) << c.bytes.constData();
    }
    HttpRequest request;
    // The header value loses its surrounding blanks, header names are looked up without regard to
    // case, and an absent header reads as empty.
    ASSERT_EQ(HttpRequestParser().parse(post("b", "X-Thing:  spaced value \r\n"), &request).status, Status::Ok);
    EXPECT_EQ(request.target, "/RPC2");
    EXPECT_EQ(request.header("x-thing"), "spaced value");
    EXPECT_EQ(request.header("content-type"), "text/xml");
    EXPECT_TRUE(request.header("absent").isEmpty());
}

TEST(HttpRequestParser, IsIncompleteUntilTheLastByteInAnyFragmentation) {
    const QByteArray whole = post("<methodCall>12345</methodCall>", "Expect: 100-continue\r\n");
    // The offset just past the blank line that ends the headers. Only from this length on are the
    // body size and the Expect header known.
    const int headerSize = whole.indexOf("\r\n\r\n") + 4;
    HttpRequestParser parser;
    // Every prefix, from empty to one byte short, is Incomplete. expectedSize stays 0 until the
    // headers are complete and then equals the whole request. expectContinue turns on at the same
    // point, before any body byte has arrived.
    for (int n = 0; n < whole.size(); ++n) {
        HttpRequest request;
        const auto r = parser.parse(whole.left(n), &request);
        ASSERT_EQ(r.status, Status::Incomplete) << n;
        EXPECT_EQ(r.expectedSize, n >= headerSize ? whole.size() : 0) << n;
        EXPECT_EQ(r.expectContinue, n >= headerSize) << n;
    }
    HttpRequest request;
    EXPECT_EQ(parser.parse(whole, &request).status, Status::Ok);
}

TEST(HttpRequestParser, PipelinedRequestsAreTakenOneAtATime) {
    const QByteArray first = post("one");
    const QByteArray second = post("second", "Connection: close\r\n");
    // Two whole requests followed by the start of a third. Each parse takes only the first
    // request, and removing r.consumed exposes the next. The leftover "POST /" stays Incomplete.
    QByteArray buffer = first + second + "POST /";
    HttpRequestParser parser;
    HttpRequest request;
    auto r = parser.parse(buffer, &request);
    ASSERT_EQ(r.status, Status::Ok);
    EXPECT_EQ(request.body, "one");
    buffer.remove(0, r.consumed);
    r = parser.parse(buffer, &request);
    ASSERT_EQ(r.status, Status::Ok);
    EXPECT_EQ(request.body, "second");
    EXPECT_FALSE(request.keepAlive);
    buffer.remove(0, r.consumed);
    EXPECT_EQ(parser.parse(buffer, &request).status, Status::Incomplete);
}

TEST(HttpRequestParser, BadRequestsNameTheirHttpStatus) {
    // Tight limits: a 300-byte header line exceeds 256 bytes and a Content-Length of 101 exceeds
    // 100.
    HttpLimits small;
    small.maxHeaderBytes = 256;
    small.maxBodyBytes = 100;
    struct Case {
        QByteArray bytes;
        int status;
    } cases[] = {
        {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", 405},
        {"PUT / HTTP/1.1\r\nContent-Length: 0\r\n\r\n", 405},
        {"POST / HTTP/1.1\r\nHost: x\r\n\r\n", 411},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nbody\r\n0\r\n\r\n", 501},
        {"POST / HTTP/2.0\r\nContent-Length: 0\r\n\r\n", 505},
        {"POST / FTP/1.1\r\nContent-Length: 0\r\n\r\n", 400},
        {"POST /\r\nContent-Length: 0\r\n\r\n", 400},
        {"POST  / HTTP/1.1\r\nContent-Length: 0\r\n\r\n", 400},
        {"\r\n\r\n", 400},
        // Bytes that cannot begin a request line are refused before any header end comes.
        {QByteArray("\x01\xfe\x00garbage", 10), 400},
        {"PO\xffST / HTTP/1.1\r\n", 400},
        {" POST", 400},
        {"\r\n", 400},
        {"POST / HTTP/1.1\r\nContent-Length : 0\r\n\r\n", 400},
        {"POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 400},
        {"POST / HTTP/1.1\r\nContent-Length: 0x10\r\n\r\n", 400},
        {"POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", 400},
        {"POST / HTTP/1.1\r\nX: a\r\n folded\r\nContent-Length: 0\r\n\r\n", 400},
        {"POST / HTTP/1.1\r\nX: a\x01\r\nContent-Length: 0\r\n\r\n", 400},
        {"POST / HTTP/1.1\r\nContent-Length: 101\r\n\r\n", 413},
        {"POST / HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n", 413},
        {"POST / HTTP/1.1\r\nX: " + QByteArray(300, 'a'), 431},
        {"POST / HTTP/1.1\r\nX: " + QByteArray(300, 'a') + "\r\nContent-Length: 0\r\n\r\n", 431},
    };
    // parse runs on a const parser, so every case is checked against the same limits. The expected
    // statuses: 405 for methods other than POST, 411 without Content-Length, 501 for chunked
    // bodies, 505 for other HTTP versions, 413 for bodies over the limit (including a length too
    // large for any integer), 431 for oversized headers even before their end arrives, and 400 for
    // the rest.
    const HttpRequestParser parser(small);
    for (const Case& c : cases) {
        HttpRequest request;
        const auto r = parser.parse(c.bytes, &request);
        ASSERT_EQ(r.status, Status::Bad) << c.bytes.constData();
        EXPECT_EQ(r.httpStatus, c.status) << c.bytes.constData();
        EXPECT_FALSE(r.reason.isEmpty());
    }
    // Exactly at the limits is still fine.
    HttpRequest request;
    // A 100-byte body equals maxBodyBytes, and the header block of post stays under 256 bytes, so
    // this request is accepted.
    EXPECT_EQ(parser.parse(post(QByteArray(100, 'b')), &request).status, Status::Ok);
}
