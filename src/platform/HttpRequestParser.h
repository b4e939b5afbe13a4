#pragma once

#include <QByteArray>
#include <QPair>
#include <QVector>

// The HTTP/1.x requests of the XML-RPC server, read without any I/O: the caller keeps the bytes received on a
// connection and asks whether they begin with a whole request. POST with Content-Length only; a chunked body is
// answered 501, a POST without length 411, other methods 405.

struct HttpRequest {
    QByteArray method;
    QByteArray target;
    QByteArray version; // "HTTP/1.0" or "HTTP/1.1"
    QVector<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // HTTP/1.1 unless "Connection: close"; HTTP/1.0 only with "Connection: keep-alive".
    bool keepAlive = false;

    // The first header of that name, letter case ignored; empty when absent.
    QByteArray header(const QByteArray& name) const;
};

// Whether a connection stays open after a message with this Connection header value: for HTTP/1.1 unless it
// says "close", for HTTP/1.0 only when it says "keep-alive".
bool httpKeepAlive(bool http10, const QByteArray& connection);

struct HttpLimits {
    int maxHeaderBytes = 8 * 1024; // request line and headers with their blank line
    int maxBodyBytes = 16 * 1024 * 1024;
};

class HttpRequestParser {
public:
    enum class Status { Ok, Incomplete, Bad };

    struct Result {
        Status status = Status::Incomplete;
        // Ok: bytes of the request (header and body), to drop from the front of the buffer.
        int consumed = 0;
        // Incomplete with the header read: the size the whole request will have; 0 while the header is not in.
        int expectedSize = 0;
        // Incomplete with the header read and "Expect: 100-continue" asked.
        bool expectContinue = false;
        // Bad: the HTTP status to answer with and a short reason.
        int httpStatus = 0;
        QByteArray reason;
    };

    explicit HttpRequestParser(HttpLimits limits = {}) : m_limits(limits) {}

    // Looks at the front of data; fills *out only on Ok. Never reads past size.
    Result parse(const char* data, int size, HttpRequest* out) const;
    Result parse(const QByteArray& data, HttpRequest* out) const { return parse(data.constData(), data.size(), out); }

    const HttpLimits& limits() const { return m_limits; }

private:
    HttpLimits m_limits;
};
