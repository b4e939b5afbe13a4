/*
 * Parses one HTTP request from a buffer that may hold only its start; it is meant to be called
 * again as more bytes arrive. It finds the end of the header, checks the request line and headers,
 * and requires POST with a Content-Length within the body limit. The result is Bad with a status
 * and reason, a default result asking for more bytes (with expectedSize once the header is
 * complete), or Ok with the request and the number of bytes consumed.
 */
#include "platform/HttpRequestParser.h"

#include <QList>
#include <cstring>

namespace {

using Status = HttpRequestParser::Status;
using Result = HttpRequestParser::Result;

Result bad(int httpStatus, const char* reason) {
    Result r;
    r.status = Status::Bad;
    r.httpStatus = httpStatus;
    r.reason = reason;
    return r;
}

bool isTokenChar(char c) {
    if (c >= '0' && c <= '9') {
        return true;
    }
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
        return true;
    }
    // The check against the null byte is needed because strchr also finds the string's terminating
    // null.
    return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != '\0';
}

bool isToken(const QByteArray& s) {
    if (s.isEmpty()) {
        return false;
    }
    for (char c : s) {
        if (!isTokenChar(c)) {
            return false;
        }
    }
    return true;
}

// Header end: the first empty line, CRLF or bare LF line endings. Returns the offset just past it, or -1.
int headerEnd(const char* data, int size) {
    // Example: "POST / HTTP/1.1\r\n\r\n" has line feeds at 16 and 18 with a carriage return
    // between them, so the function returns 19, the full size.
    for (int i = 0; i < size; ++i) {
        if (data[i] != '\n') {
            continue;
        }
        if (i + 1 < size && data[i + 1] == '\n') {
            return i + 2;
        }
        if (i + 2 < size && data[i + 1] == '\r' && data[i + 2] == '\n') {
            return i + 3;
        }
    }
    return -1;
}

// Whether the bytes so far cannot begin a request line: its method is one or more token characters up to the first
// blank. Such input is refused at once instead of after the request deadline (random bytes seldom hold the blank
// line that ends a header, so they would hold their connection until then).
bool cannotStartRequestLine(const char* data, int size) {
    for (int i = 0; i < size; ++i) {
        if (data[i] == ' ') {
            // A blank at offset 0 means an empty method.
            return i == 0;
        }
        if (!isTokenChar(data[i])) {
            return true;
        }
    }
    return false;
}

QByteArray chopCr(const QByteArray& line) {
    return line.endsWith('\r') ? line.left(line.size() - 1) : line;
}

enum class Length { Ok, Bad, TooLarge };

// Content-Length: decimal digits only; more than nine of them is beyond any body limit.
Length parseLength(const QByteArray& value, int* length) {
    if (value.isEmpty()) {
        return Length::Bad;
    }
    int n = 0;
    for (char c : value) {
        if (c < '0' || c > '9') {
            return Length::Bad;
        }
        // n never overflows: a digit that arrives after n reaches 100000000 pins it at 1000000000.
        // So ten significant digits give TooLarge, while leading zeros keep n at 0 and are not
        // counted.
        if (n < 100000000) {
            n = n * 10 + (c - '0');
        } else {
            n = 1000000000;
        }
    }
    *length = n;
    return n >= 1000000000 ? Length::TooLarge : Length::Ok;
}

bool containsToken(const QByteArray& list, const char* token) {
    for (const QByteArray& item : list.split(',')) {
        // Items are trimmed and compared without regard to case, so "Keep-Alive, Upgrade" contains
        // keep-alive.
        if (item.trimmed().compare(token, Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

} // namespace

bool httpKeepAlive(bool http10, const QByteArray& connection) {
    // HTTP/1.0 keeps the connection only when asked to; HTTP/1.1 keeps it unless told to close.
    return http10 ? containsToken(connection, "keep-alive") : !containsToken(connection, "close");
}

QByteArray HttpRequest::header(const QByteArray& name) const {
    for (const auto& h : headers) {
        // The first header with that name wins; no match gives an empty array.
        if (h.first.compare(name, Qt::CaseInsensitive) == 0) {
            return h.second;
        }
    }
    return {};
}

HttpRequestParser::Result HttpRequestParser::parse(const char* data, int size, HttpRequest* out) const {
    // Only the first maxHeaderBytes are searched, so a header longer than the limit is never found
    // complete.
    const int scan = qMin(size, m_limits.maxHeaderBytes);
    const int end = headerEnd(data, scan);
    if (end < 0) {
        if (cannotStartRequestLine(data, scan)) {
            return bad(400, "Bad Request");
        }
        // The request is refused only once enough bytes have arrived to fill the limit without a
        // header end.
        if (size >= m_limits.maxHeaderBytes) {
            return bad(431, "Request Header Fields Too Large");
        }
        return {};
    }
    const QList<QByteArray> lines = QByteArray::fromRawData(data, end).split('\n');
    // lines: request line, headers, "" (or "\r") of the blank line, "" after its line feed
    const QByteArray requestLine = chopCr(lines.first());
    const QList<QByteArray> parts = requestLine.split(' ');
    // There must be exactly three parts split on single blanks. A double or trailing blank makes
    // more parts and is refused.
    if (parts.size() != 3 || !isToken(parts[0]) || parts[1].isEmpty()) {
        return bad(400, "Bad Request");
    }
    HttpRequest request;
    request.method = parts[0];
    request.target = parts[1];
    request.version = parts[2];
    if (request.version != "HTTP/1.1" && request.version != "HTTP/1.0") {
        // "HTTP/2.0" gives 505; a version that does not start with HTTP/ gives 400.
        return request.version.startsWith("HTTP/") ? bad(505, "HTTP Version Not Supported") : bad(400, "Bad Request");
    }
    // The last two lines are the blank line and the empty piece after it. "POST / HTTP/1.1\r\nA:
    // b\r\n\r\n" splits into four, and only index 1 is a header.
    for (int i = 1; i + 2 < lines.size(); ++i) {
        const QByteArray line = chopCr(lines[i]);
        const int colon = line.indexOf(':');
        // no folded lines, no blank before the colon
        if (colon <= 0 || !isToken(line.left(colon))) {
            return bad(400, "Bad Request");
        }
        const QByteArray value = line.mid(colon + 1).trimmed();
        for (char c : value) {
            // Control bytes other than tab are refused; bytes 0x80 and above pass.
            if ((c >= 0 && c < 0x20 && c != '\t') || c == 0x7f) {
                return bad(400, "Bad Request");
            }
        }
        request.headers.append({line.left(colon), value});
    }

    bool hasLength = false;
    int length = 0;
    for (const auto& h : request.headers) {
        if (h.first.compare("Transfer-Encoding", Qt::CaseInsensitive) == 0) {
            // Any Transfer-Encoding is refused whatever its value, so the body length always comes
            // from Content-Length.
            return bad(501, "Not Implemented");
        }
        if (h.first.compare("Content-Length", Qt::CaseInsensitive) == 0) {
            int n = 0;
            const Length parsed = parseLength(h.second, &n);
            if (parsed == Length::Bad) {
                return bad(400, "Bad Request");
            }
            if (parsed == Length::TooLarge) {
                return bad(413, "Payload Too Large");
            }
            // Repeated Content-Length headers must agree.
            if (hasLength && n != length) {
                return bad(400, "Bad Request");
            }
            hasLength = true;
            length = n;
        }
    }
    // Checked after the headers, so a malformed header gives 400 before a wrong method can give
    // 405.
    if (request.method != "POST") {
        return bad(405, "Method Not Allowed");
    }
    if (!hasLength) {
        return bad(411, "Length Required");
    }
    if (length > m_limits.maxBodyBytes) {
        return bad(413, "Payload Too Large");
    }
    const QByteArray connection = request.header("Connection");
    request.keepAlive = httpKeepAlive(request.version == "HTTP/1.0", connection);
    // Header bytes plus body: the whole request must be in the buffer before it is returned.
    const int total = end + length;
    if (size < total) {
        Result r;
        r.expectedSize = total;
        // Lets the caller answer 100 Continue before the body arrives.
        r.expectContinue = request.header("Expect").compare("100-continue", Qt::CaseInsensitive) == 0;
        return r;
    }
    request.body = QByteArray(data + end, length);
    *out = std::move(request);
    Result r;
    r.status = Status::Ok;
    // consumed covers this request only, so the bytes of a following request stay in the buffer
    // for the next call.
    r.consumed = total;
    return r;
}
