// The single-pass request reader. Peers send calls in one plain form: a declaration, the elements of a call and
// their text, nothing else. This reader takes exactly that form straight from the bytes, and gives up on anything
// more (comments, CDATA, attributes, self-closing tags, other encodings, odd characters, bad values, ...), so that
// the stream reader reads such documents and every decision and message for them stays its own. Whatever it
// accepts it must read as the stream reader would: the same texts, the same value types, the same depth limit.
#include <cstring>
#include <utility>

#include "platform/Win1251.h"
#include "platform/XmlRpcCodecDetail.h"

namespace XmlRpcCodec {
namespace detail {
namespace {

bool isSpace(char c) {
    return c == ' ' || c == '\n' || c == '\t' || c == '\r';
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Characters XML allows as references.
bool referable(uint code) {
    return code == 0x9 || code == 0xA || code == 0xD || (code >= 0x20 && code <= 0xD7FF) ||
           (code >= 0xE000 && code <= 0xFFFD) || (code >= 0x10000 && code <= 0x10FFFF);
}

class FastReader {
public:
    FastReader(const char* begin, const char* end, Encoding encoding) : m_p(begin), m_end(end), m_encoding(encoding) {}

    bool request(XmlRpcRequest* out) {
        skipSpace();
        if (!take("<methodCall>")) {
            return false;
        }
        skipSpace();
        QString name;
        if (!take("<methodName>") || !keptText(&name) || !take("</methodName>")) {
            return false;
        }
        out->methodName = name.trimmed();
        if (out->methodName.isEmpty()) {
            return false;
        }
        skipSpace();
        if (take("<params/>")) {
            skipSpace();
        } else if (take("<params>")) {
            if (!params(&out->params)) {
                return false;
            }
            skipSpace();
        }
        if (!take("</methodCall>")) {
            return false;
        }
        skipSpace();
        return m_p == m_end;
    }

private:
    template <size_t N> bool take(const char (&tag)[N]) { return take(tag, N - 1); }

    bool take(const char* tag, size_t length) {
        if (static_cast<size_t>(m_end - m_p) < length || std::memcmp(m_p, tag, length) != 0) {
            return false;
        }
        m_p += length;
        return true;
    }

    void skipSpace() {
        while (m_p < m_end && isSpace(*m_p)) {
            ++m_p;
        }
    }

    // After <params>, up to and including </params>.
    bool params(XmlRpcValue::Array* out) {
        for (;;) {
            skipSpace();
            if (take("</params>")) {
                return true;
            }
            if (!take("<param>")) {
                return false;
            }
            skipSpace();
            XmlRpcValue v;
            if (!valueElement(1, &v)) {
                return false;
            }
            out->append(v);
            skipSpace();
            if (!take("</param>")) {
                return false;
            }
        }
    }

    // On <value> or <value/>, up to and including the value's end.
    bool valueElement(int depth, XmlRpcValue* out) {
        if (depth > MaxDepth) {
            return false;
        }
        if (take("<value/>")) {
            *out = XmlRpcValue(QString());
            return true;
        }
        return take("<value>") && value(depth, out);
    }

    // After <value>, up to and including </value>.
    bool value(int depth, XmlRpcValue* out) {
        QString text;
        bool rawCarriageReturn = false;
        if (!readText(&text, &rawCarriageReturn)) {
            return false;
        }
        if (take("</value>")) {
            if (rawCarriageReturn) {
                return false;
            }
            *out = XmlRpcValue(text); // a value without a type element is a string
            return true;
        }
        if (!text.trimmed().isEmpty() || !typed(depth, out)) {
            return false;
        }
        skipSpace();
        return take("</value>");
    }

    // On the type element inside <value>, up to and including its end.
    bool typed(int depth, XmlRpcValue* out) {
        if (take("<string/>")) {
            *out = XmlRpcValue(QString());
            return true;
        }
        if (take("<struct/>")) {
            *out = XmlRpcValue::structure();
            return true;
        }
        if (take("<string>")) {
            return keptText(out) && take("</string>");
        }
        struct ScalarElement {
            const char* open;
            const char* close;
            Scalar type;
        };
        static const ScalarElement scalars[] = {
            {"<int>", "</int>", Scalar::Int},
            {"<i4>", "</i4>", Scalar::Int},
            {"<i8>", "</i8>", Scalar::Int},
            {"<boolean>", "</boolean>", Scalar::Boolean},
            {"<double>", "</double>", Scalar::Double},
            {"<dateTime.iso8601>", "</dateTime.iso8601>", Scalar::DateTime},
            {"<base64>", "</base64>", Scalar::Base64},
        };
        for (const ScalarElement& element : scalars) {
            if (take(element.open, std::strlen(element.open))) {
                return scalar(element.type, out) && take(element.close, std::strlen(element.close));
            }
        }
        if (take("<array>")) {
            return array(depth, out);
        }
        if (take("<struct>")) {
            return structure(depth, out);
        }
        return false;
    }

    // After <array>, up to and including </array>.
    bool array(int depth, XmlRpcValue* out) {
        skipSpace();
        XmlRpcValue items = XmlRpcValue::array();
        if (!take("<data/>")) {
            if (!take("<data>")) {
                return false;
            }
            for (;;) {
                skipSpace();
                if (take("</data>")) {
                    break;
                }
                XmlRpcValue v;
                if (!valueElement(depth + 1, &v)) {
                    return false;
                }
                items.append(v);
            }
        }
        skipSpace();
        if (!take("</array>")) {
            return false;
        }
        *out = std::move(items);
        return true;
    }

    // After <struct>, up to and including </struct>.
    bool structure(int depth, XmlRpcValue* out) {
        XmlRpcValue members = XmlRpcValue::structure();
        for (;;) {
            skipSpace();
            if (take("</struct>")) {
                break;
            }
            if (!take("<member>")) {
                return false;
            }
            skipSpace();
            QString name;
            if (!take("<name>") || !keptText(&name) || !take("</name>")) {
                return false;
            }
            skipSpace();
            XmlRpcValue v;
            if (!valueElement(depth + 1, &v)) {
                return false;
            }
            members.insert(name, v);
            skipSpace();
            if (!take("</member>")) {
                return false;
            }
        }
        *out = std::move(members);
        return true;
    }

    // Text kept as it stands (a string, a name). The stream reader turns raw carriage returns into line feeds;
    // such text is left to it.
    bool keptText(QString* out) {
        bool rawCarriageReturn = false;
        return readText(out, &rawCarriageReturn) && !rawCarriageReturn;
    }

    bool keptText(XmlRpcValue* out) {
        QString text;
        if (!keptText(&text)) {
            return false;
        }
        *out = XmlRpcValue(text);
        return true;
    }

    // The text of a typed scalar, which is trimmed or stripped of line breaks before it is read, so raw carriage
    // returns read the same as the line feeds the stream reader makes of them.
    bool scalar(Scalar type, XmlRpcValue* out) {
        QString text;
        bool rawCarriageReturn = false;
        return readText(&text, &rawCarriageReturn) && scalarFromText(type, text, out);
    }

    // Text up to the next '<', which must be there; references resolved. False on anything the reader does not
    // take as it stands: control characters, '>', characters the stream reader may judge otherwise.
    bool readText(QString* out, bool* rawCarriageReturn) {
        const char* const stop = static_cast<const char*>(std::memchr(m_p, '<', static_cast<size_t>(m_end - m_p)));
        if (!stop) {
            return false;
        }
        if (stop == m_p) {
            *out = QString();
            return true;
        }
        out->reserve(static_cast<int>(stop - m_p));
        while (m_p < stop) {
            const char* amp = static_cast<const char*>(std::memchr(m_p, '&', static_cast<size_t>(stop - m_p)));
            const char* const segmentEnd = amp ? amp : stop;
            if (segmentEnd > m_p && !appendSegment(m_p, segmentEnd, out, rawCarriageReturn)) {
                return false;
            }
            m_p = segmentEnd;
            if (amp && !appendReference(stop, out)) {
                return false;
            }
        }
        return true;
    }

    bool appendSegment(const char* begin, const char* end, QString* out, bool* rawCarriageReturn) const {
        const int size = static_cast<int>(end - begin);
        const int first = out->size();
        if (m_encoding == Encoding::Windows1251) {
            *out += win1251::toUnicode(QByteArray::fromRawData(begin, size));
        } else {
            if (size >= 3 && std::memcmp(begin, "\xEF\xBB\xBF", 3) == 0) {
                return false; // a byte order mark inside text: whether a decoder drops it is not this reader's call
            }
            *out += QString::fromUtf8(begin, size);
        }
        const QChar* chars = out->constData();
        for (int i = first; i < out->size(); ++i) {
            const ushort u = chars[i].unicode();
            if (u >= 0x20 && u < 0x7F) {
                if (u == '>') {
                    return false;
                }
            } else if (u == '\r') {
                *rawCarriageReturn = true;
            } else if (u != '\n' && u != '\t' && !(u >= 0xA0 && u < 0xD800)) {
                return false; // controls, surrogates, undecodable bytes (U+FFFD) and the like
            }
        }
        return true;
    }

    // On '&': one of the five predefined entities or a character reference, ending before stop.
    bool appendReference(const char* stop, QString* out) {
        const char* p = m_p + 1;
        const char* const semicolon = static_cast<const char*>(std::memchr(p, ';', static_cast<size_t>(stop - p)));
        if (!semicolon) {
            return false;
        }
        const size_t length = static_cast<size_t>(semicolon - p);
        auto is = [&](const char* name) { return length == std::strlen(name) && std::memcmp(p, name, length) == 0; };
        uint code = 0;
        if (is("lt")) {
            code = '<';
        } else if (is("gt")) {
            code = '>';
        } else if (is("amp")) {
            code = '&';
        } else if (is("quot")) {
            code = '"';
        } else if (is("apos")) {
            code = '\'';
        } else if (length >= 2 && *p == '#') {
            const bool hex = p[1] == 'x';
            const char* digit = p + (hex ? 2 : 1);
            if (digit == semicolon || semicolon - digit > 7) {
                return false;
            }
            for (; digit < semicolon; ++digit) {
                const int d = hex ? hexDigit(*digit) : isDigit(*digit) ? *digit - '0' : -1;
                if (d < 0) {
                    return false;
                }
                code = code * (hex ? 16 : 10) + static_cast<uint>(d);
            }
            if (!referable(code)) {
                return false;
            }
        } else {
            return false;
        }
        if (QChar::requiresSurrogates(code)) {
            *out += QChar(QChar::highSurrogate(code));
            *out += QChar(QChar::lowSurrogate(code));
        } else {
            *out += QChar(static_cast<ushort>(code));
        }
        m_p = semicolon + 1;
        return true;
    }

    const char* m_p;
    const char* const m_end;
    const Encoding m_encoding;
};

} // namespace

bool parseRequestFast(const QByteArray& document, XmlRpcRequest* out) {
    Encoding encoding = Encoding::Utf8;
    int body = 0;
    if (!commonEncoding(document, &encoding, &body)) {
        return false;
    }
    XmlRpcRequest request;
    FastReader reader(document.constData() + body, document.constData() + document.size(), encoding);
    if (!reader.request(&request)) {
        return false;
    }
    *out = std::move(request);
    return true;
}

} // namespace detail
} // namespace XmlRpcCodec
