/*
 * Reads and writes XML-RPC calls, answers and faults, and turns Windows-1251 and UTF-8 documents
 * into text. Reader wraps a QXmlStreamReader over one document and walks it with nextTag,
 * expectStart and expectEnd. Any breach goes through fail, which throws BadDocument, and guarded
 * turns that into false and a message. Writer builds the XML in a QString with a QXmlStreamWriter.
 * Its finish escapes carriage returns, adds the declaration and encodes through encodeXmlWin1251,
 * which writes characters outside the code page as character references. parseRequest tries
 * detail::parseRequestFast first and falls back to the full Reader.
 */
#include "platform/XmlRpcCodec.h"

#include <QTextCodec>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <bitset>
#include <cmath>
#include <limits>

#include "platform/DateTime.h"
#include "platform/Win1251.h"
#include "platform/XmlRpcCodecDetail.h"

namespace XmlRpcCodec {
namespace {

// Thrown inside the reader only; the public functions turn it into false and a message.
struct BadDocument {
    // Holds the text already prefixed with the reader's line number by Reader::fail, so catchers
    // copy it as it stands.
    QString message;
};

// 19980717T14:08:55 is the usual form; dashes, colon-free times and fractions of a second occur as well.
XmlRpcValue parseDateTime(const QString& text) {
    // A single cursor shared by the number and skip lambdas: for "19980717T14:08:55" it gives year
    // 1998, month 7, day 17, takes 'T', then hour 14, minute 8, second 55, and ends with pos equal
    // to the length.
    int pos = 0;
    auto number = [&](int digits, int* out) {
        int n = 0;
        for (int i = 0; i < digits; ++i, ++pos) {
            // isDigit also accepts non-ASCII digits whose code is above '9'; the second test keeps
            // the subtraction below within 0 to 9.
            if (pos >= text.size() || !text.at(pos).isDigit() || text.at(pos).unicode() > '9') {
                return false;
            }
            n = n * 10 + (text.at(pos).unicode() - '0');
        }
        *out = n;
        return true;
    };
    // Separators are optional, so "1998-07-17" and "19980717" leave pos at the same field.
    auto skip = [&](char c) {
        if (pos < text.size() && text.at(pos) == QLatin1Char(c)) {
            ++pos;
        }
    };
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    bool ok = number(4, &year);
    skip('-');
    ok = ok && number(2, &month);
    skip('-');
    ok = ok && number(2, &day);
    // The 'T' is required and consumed here; a date without a time is refused.
    ok = ok && pos < text.size() && text.at(pos++) == QLatin1Char('T');
    ok = ok && number(2, &hour);
    skip(':');
    ok = ok && number(2, &minute);
    skip(':');
    ok = ok && number(2, &second);
    // Fractions are kept to the millisecond and the rest cut, so that a value never carries into the next
    // second (23:59:59.9999 of the last day the format holds stays within it).
    int msec = 0;
    // A dot or a comma may start the fraction.
    if (ok && pos < text.size() && (text.at(pos) == QLatin1Char('.') || text.at(pos) == QLatin1Char(','))) {
        ++pos;
        const int start = pos;
        for (; pos < text.size() && text.at(pos).isDigit() && text.at(pos).unicode() <= '9'; ++pos) {
            // Only the first three digits count: ".12345" gives 123 and the rest is cut.
            if (pos - start < 3) {
                msec = msec * 10 + (text.at(pos).unicode() - '0');
            }
        }
        // Pads short fractions to milliseconds: ".5" gives 5, then 50, then 500.
        for (int digits = pos - start; digits < 3; ++digits) {
            msec *= 10;
        }
        // A separator with no digits, or more than nine digits, makes the value bad.
        ok = pos > start && pos - start <= 9;
    }
    // Anything left over, such as a zone suffix like "Z", makes the result an invalid value, which
    // scalarFromText reports as a failure.
    if (!ok || pos != text.size()) {
        return {};
    }
    // QDate and QTime check the ranges, so month 13, 30 February or hour 24 end as an invalid
    // value.
    const QDate date(year, month, day);
    const QTime time(hour, minute, second, msec);
    if (!date.isValid() || !time.isValid()) {
        return {};
    }
    // Each local-time conversion asks the C library for the zone, which looks at the zone file: on a day whose
    // clock was not changed (known for the day, at most a second old) the value is kept as the time it names.
    if (datetime::isPlainLocalDay(date)) {
        return XmlRpcValue::localDateTime(date, time);
    }
    // On other days the value goes through datetime::existingLocalTime, and an invalid result
    // makes the whole value invalid.
    const QDateTime existing = datetime::existingLocalTime(date, time);
    return existing.isValid() ? XmlRpcValue(existing) : XmlRpcValue();
}

// Reads one document per instance. Each method that finds a breach throws BadDocument through
// fail, so callers reach it only through guarded.
class Reader {
public:
    explicit Reader(const QByteArray& document) {
        QString text;
        // Text decoded here reaches the stream reader as a QString, so it does no codec lookup of
        // its own.
        if (decodeCommon(document, &text)) {
            m_xml.addData(text);
        } else {
            m_xml.addData(document); // other encodings: the reader finds the codec itself
        }
    }

    // Moves to the next start or end element, skipping whitespace, comments and processing instructions. Text
    // that is not whitespace, a document type declaration or an entity reference make the document bad.
    QXmlStreamReader::TokenType nextTag() {
        // Loops until a tag is found; fail never returns, so the breaks after it are never
        // reached.
        for (;;) {
            const QXmlStreamReader::TokenType token = m_xml.readNext();
            switch (token) {
            case QXmlStreamReader::StartElement:
            case QXmlStreamReader::EndElement:
                return token;
            case QXmlStreamReader::Characters:
                if (!m_xml.isWhitespace()) {
                    fail(QStringLiteral("unexpected text \"%1\"").arg(m_xml.text().left(40).toString()));
                }
                break;
            case QXmlStreamReader::Comment:
            case QXmlStreamReader::ProcessingInstruction:
            // StartDocument is the XML declaration, which is skipped like a comment.
            case QXmlStreamReader::StartDocument:
                break;
            case QXmlStreamReader::DTD:
                fail(QStringLiteral("document type declarations are not accepted"));
                break;
            case QXmlStreamReader::EntityReference:
                fail(QStringLiteral("entity references are not accepted"));
                break;
            // Reaching the end while a tag is still wanted means the document was cut short.
            case QXmlStreamReader::EndDocument:
                fail(QStringLiteral("unexpected end of document"));
                break;
            case QXmlStreamReader::Invalid:
            case QXmlStreamReader::NoToken:
                failXml();
                break;
            }
        }
    }

    // Compares the element's local name only; any other tag, or an end tag, fails with the
    // expected name.
    void expectStart(const char* name) {
        if (nextTag() != QXmlStreamReader::StartElement || m_xml.name() != QLatin1String(name)) {
            fail(QStringLiteral("<%1> expected").arg(QLatin1String(name)));
        }
    }

    void expectEnd(const char* name) {
        if (nextTag() != QXmlStreamReader::EndElement || m_xml.name() != QLatin1String(name)) {
            fail(QStringLiteral("</%1> expected").arg(QLatin1String(name)));
        }
    }

    // After the root element: only whitespace, comments and processing instructions until the end.
    void expectEndOfDocument() {
        // Ends only on EndDocument or by throwing, so a second root element or trailing text
        // fails.
        for (;;) {
            const QXmlStreamReader::TokenType token = m_xml.readNext();
            if (token == QXmlStreamReader::EndDocument) {
                return;
            }
            if (token == QXmlStreamReader::Invalid) {
                failXml();
            }
            if (token == QXmlStreamReader::Characters && m_xml.isWhitespace()) {
                continue;
            }
            if (token == QXmlStreamReader::Comment || token == QXmlStreamReader::ProcessingInstruction) {
                continue;
            }
            fail(QStringLiteral("content after the document element"));
        }
    }

    // Reads methodCall, then methodName, then optional params, and requires the document to end
    // after </methodCall>.
    XmlRpcRequest request() {
        XmlRpcRequest out;
        expectStart("methodCall");
        expectStart("methodName");
        // Whitespace around the name is dropped; a name that is empty after trimming is refused.
        out.methodName = elementText().trimmed();
        if (out.methodName.isEmpty()) {
            fail(QStringLiteral("empty method name"));
        }
        // After </methodName> comes either <params> or </methodCall>; in the second case the call
        // has no parameters and out.params stays empty.
        if (nextTag() == QXmlStreamReader::StartElement) {
            if (m_xml.name() != QLatin1String("params")) {
                fail(QStringLiteral("<params> expected"));
            }
            out.params = params();
            expectEnd("methodCall");
        } else if (m_xml.name() != QLatin1String("methodCall")) {
            fail(QStringLiteral("</methodCall> expected"));
        }
        expectEndOfDocument();
        return out;
    }

    // Reads either params with at most one value or a fault struct; hasValue stays false for an
    // empty <params/>, as writeResponse writes for an invalid value.
    XmlRpcResponse response() {
        XmlRpcResponse out;
        expectStart("methodResponse");
        if (nextTag() != QXmlStreamReader::StartElement) {
            fail(QStringLiteral("<params> or <fault> expected"));
        }
        if (m_xml.name() == QLatin1String("params")) {
            const XmlRpcValue::Array values = params();
            // More than one param is refused rather than dropped.
            if (values.size() > 1) {
                fail(QStringLiteral("a response carries at most one value"));
            }
            if (!values.isEmpty()) {
                out.hasValue = true;
                out.value = values.first();
            }
        } else if (m_xml.name() == QLatin1String("fault")) {
            expectStart("value");
            // A fault's value counts as depth 1, the same as a parameter.
            const XmlRpcValue fault = value(1);
            expectEnd("fault");
            // A missing or mistyped faultCode or faultString throws XmlRpcTypeError; it is turned
            // into BadDocument so the message carries the line.
            try {
                out.faultCode = fault.required(QStringLiteral("faultCode")).toInt();
                out.faultString = fault.required(QStringLiteral("faultString")).toString();
            } catch (const XmlRpcTypeError& e) {
                fail(QStringLiteral("bad fault: %1").arg(QString::fromStdString(e.what())));
            }
            out.isFault = true;
        } else {
            fail(QStringLiteral("<params> or <fault> expected"));
        }
        expectEnd("methodResponse");
        expectEndOfDocument();
        return out;
    }

private:
    [[noreturn]] void fail(const QString& message) {
        throw BadDocument{QStringLiteral("line %1: %2").arg(m_xml.lineNumber()).arg(message)};
    }

    [[noreturn]] void failXml() {
        // A truncated document gets a short message of its own instead of the reader's wording.
        if (m_xml.error() == QXmlStreamReader::PrematureEndOfDocumentError) {
            fail(QStringLiteral("document ends early"));
        }
        fail(m_xml.errorString());
    }

    // Collects the text of the current element up to its end (true) or up to a child element (false).
    bool readText(QString* text) {
        for (;;) {
            switch (m_xml.readNext()) {
            case QXmlStreamReader::Characters:
                *text += m_xml.text();
                break;
            case QXmlStreamReader::Comment:
            case QXmlStreamReader::ProcessingInstruction:
                break;
            case QXmlStreamReader::EndElement:
                return true;
            case QXmlStreamReader::StartElement:
                return false;
            // fail never returns, so these cases do not fall through.
            case QXmlStreamReader::EntityReference:
                fail(QStringLiteral("entity references are not accepted"));
            case QXmlStreamReader::Invalid:
                failXml();
            // Any other token, such as a document type declaration or the end of the document, is
            // refused.
            default:
                fail(QStringLiteral("unexpected content"));
            }
        }
    }

    // The text of the current element, which must hold no elements.
    QString elementText() {
        // Used where only text may appear, such as method and member names and scalar values.
        QString text;
        if (!readText(&text)) {
            fail(QStringLiteral("unexpected element <%1>").arg(m_xml.name().toString()));
        }
        return text;
    }

    // Positioned on <params>; reads up to and including </params>.
    XmlRpcValue::Array params() {
        // Each <param> must hold exactly one <value>; the loop ends on the first end tag, which
        // must be </params>.
        XmlRpcValue::Array out;
        while (nextTag() == QXmlStreamReader::StartElement) {
            if (m_xml.name() != QLatin1String("param")) {
                fail(QStringLiteral("<param> expected"));
            }
            expectStart("value");
            out.append(value(1));
            expectEnd("param");
        }
        if (m_xml.name() != QLatin1String("params")) {
            fail(QStringLiteral("</params> expected"));
        }
        return out;
    }

    // Positioned on <value>; reads up to and including </value>.
    XmlRpcValue value(int depth) {
        // Depth grows by one for each array or struct level, so hostile nesting stops before the
        // recursion runs deep.
        if (depth > MaxDepth) {
            fail(QStringLiteral("values nested deeper than %1").arg(MaxDepth));
        }
        QString text;
        // A value with no type element is a string: <value>abc</value> gives "abc" and
        // <value></value> gives an empty string.
        if (readText(&text)) {
            return XmlRpcValue(text); // a value without a type element is a string
        }
        // Only whitespace may stand before the type element; other text there fails.
        if (!text.trimmed().isEmpty()) {
            fail(QStringLiteral("text before a typed value"));
        }
        XmlRpcValue v = typed(depth);
        expectEnd("value");
        return v;
    }

    // Positioned on the type element inside <value>; reads up to and including its end.
    XmlRpcValue typed(int depth) {
        // The reader stands on the type element's start tag, so name() is the type.
        const QString type = m_xml.name().toString();
        struct Kind {
            const char* name;
            detail::Scalar scalar;
            const char* error;
        };
        // Maps element names to scalar kinds; int, i4 and i8 all read as Int, so an i8 beyond the
        // int range fails.
        static const Kind kinds[] = {
            {"string", detail::Scalar::String, nullptr},
            {"int", detail::Scalar::Int, nullptr},
            {"i4", detail::Scalar::Int, nullptr},
            {"i8", detail::Scalar::Int, nullptr},
            {"boolean", detail::Scalar::Boolean, "bad boolean value"},
            {"double", detail::Scalar::Double, "bad double value"},
            {"dateTime.iso8601", detail::Scalar::DateTime, "bad dateTime.iso8601 value"},
            {"base64", detail::Scalar::Base64, "bad base64 value"},
        };
        for (const Kind& kind : kinds) {
            if (type == QLatin1String(kind.name)) {
                XmlRpcValue v;
                if (!detail::scalarFromText(kind.scalar, elementText(), &v)) {
                    // Kinds without a message of their own get one from the element name, such as
                    // "bad i8 value"; String never fails.
                    fail(kind.error ? QString::fromLatin1(kind.error) : QStringLiteral("bad %1 value").arg(type));
                }
                return v;
            }
        }
        // A <nil/> may hold only text, and gives an invalid value, the same value the writer
        // writes as nil.
        if (type == QLatin1String("nil")) {
            elementText();
            return XmlRpcValue();
        }
        if (type == QLatin1String("array")) {
            XmlRpcValue out = XmlRpcValue::array();
            // An array needs exactly one <data>, whose children must all be <value>.
            expectStart("data");
            while (nextTag() == QXmlStreamReader::StartElement) {
                if (m_xml.name() != QLatin1String("value")) {
                    fail(QStringLiteral("<value> expected in <data>"));
                }
                out.append(value(depth + 1));
            }
            if (m_xml.name() != QLatin1String("data")) {
                fail(QStringLiteral("</data> expected"));
            }
            expectEnd("array");
            return out;
        }
        // Each member is <name> followed by <value>, in that order, with nothing else inside
        // <member>.
        if (type == QLatin1String("struct")) {
            XmlRpcValue out = XmlRpcValue::structure();
            while (nextTag() == QXmlStreamReader::StartElement) {
                if (m_xml.name() != QLatin1String("member")) {
                    fail(QStringLiteral("<member> expected in <struct>"));
                }
                expectStart("name");
                const QString name = elementText();
                expectStart("value");
                out.insert(name, value(depth + 1));
                expectEnd("member");
            }
            if (m_xml.name() != QLatin1String("struct")) {
                fail(QStringLiteral("</struct> expected"));
            }
            return out;
        }
        // Any other element name, such as a misspelled type, fails here.
        fail(QStringLiteral("unknown value type <%1>").arg(type));
    }

    // The encodings this system's peers use (Windows-1251, UTF-8, none named) are decoded here with codecs found
    // once: the stream reader looks a codec up by name for every document, which costs more than reading a small
    // call. False leaves the document to the reader.
    static bool decodeCommon(const QByteArray& document, QString* text) {
        // MIB 106 is UTF-8 in the IANA numbering.
        static QTextCodec* const utf8 = QTextCodec::codecForMib(106);
        detail::Encoding encoding = detail::Encoding::Utf8;
        int body = 0;
        if (!detail::commonEncoding(document, &encoding, &body)) {
            return false;
        }
        if (encoding == detail::Encoding::Windows1251) {
            *text = win1251::toUnicode(document.mid(body));
            return true;
        }
        QTextCodec::ConverterState state;
        *text = utf8->toUnicode(document.constData() + body, document.size() - body, &state);
        // Bad UTF-8 sends the original bytes to the stream reader, whose error message then names
        // the fault.
        if (state.invalidChars > 0) {
            return false; // the reader reports the bad bytes
        }
        return true;
    }

    QXmlStreamReader m_xml;
};

// XML 1.0 forbids most control characters even as references; they are written as '?'.
bool isXmlChar(QChar c) {
    // Tab, line feed and carriage return are the only characters below 0x20 allowed; 0xFFFE and
    // 0xFFFF are refused as well.
    const ushort u = c.unicode();
    return u >= 0x20 ? (u != 0xFFFE && u != 0xFFFF) : (u == 0x09 || u == 0x0A || u == 0x0D);
}

// The form the reader takes back: whole seconds as the usual 19980717T14:08:55, milliseconds only when there
// are any, and values beyond the years the format holds (1 to 9999) at its nearer end. An invalid value has no
// time to tell and is written as the earliest.
QString dateTimeText(const QDateTime& value) {
    // Clamping compares dates only: year 10000 becomes 9999-12-31 23:59:59.999 and an invalid
    // value becomes 00010101T00:00:00.
    static const QDateTime first(QDate(1, 1, 1), QTime(0, 0), Qt::LocalTime);
    static const QDateTime last(QDate(9999, 12, 31), QTime(23, 59, 59, 999), Qt::LocalTime);
    const QDateTime local = value.isValid() ? value.toLocalTime() : first;
    const QDateTime v = local.date() < first.date() ? first : local.date() > last.date() ? last : local;
    // 1998-07-17 14:08:55 gives "19980717T14:08:55"; with 250 ms it gives "19980717T14:08:55.250".
    return v.toString(v.time().msec() == 0 ? QStringLiteral("yyyyMMdd'T'HH:mm:ss")
                                           : QStringLiteral("yyyyMMdd'T'HH:mm:ss.zzz"));
}

// Paired surrogates are kept for encodeXmlWin1251 to turn into one reference; lone surrogates and
// forbidden control characters become '?'.
QString xmlSafe(const QString& text) {
    QString out = text;
    for (int i = 0; i < out.size(); ++i) {
        const QChar c = out.at(i);
        if (c.isHighSurrogate() && i + 1 < out.size() && out.at(i + 1).isLowSurrogate()) {
            ++i;
        } else if (c.isSurrogate() || !isXmlChar(c)) {
            out[i] = QLatin1Char('?');
        }
    }
    return out;
}

// Collects one document as text; the bytes come only from finish, after the root element is
// closed.
class Writer {
public:
    Writer() : m_xml(&m_text) {}

    void writeValue(const XmlRpcValue& v) {
        m_xml.writeStartElement(QStringLiteral("value"));
        switch (v.type()) {
        // An invalid value is written as <nil/>, which the reader reads back as an invalid value.
        case XmlRpcValue::Type::Invalid:
            m_xml.writeEmptyElement(QStringLiteral("nil"));
            break;
        case XmlRpcValue::Type::Int:
            m_xml.writeTextElement(QStringLiteral("int"), QString::number(v.toInt()));
            break;
        case XmlRpcValue::Type::Boolean:
            m_xml.writeTextElement(QStringLiteral("boolean"), v.toBool() ? QStringLiteral("1") : QStringLiteral("0"));
            break;
        case XmlRpcValue::Type::String:
            m_xml.writeTextElement(QStringLiteral("string"), xmlSafe(v.toString()));
            break;
        case XmlRpcValue::Type::Double:
            // Seventeen significant digits let the reader get back the same double.
            m_xml.writeTextElement(QStringLiteral("double"), QString::number(v.toDouble(), 'g', 17));
            break;
        case XmlRpcValue::Type::DateTime:
            m_xml.writeTextElement(QStringLiteral("dateTime.iso8601"), dateTimeText(v.toDateTime()));
            break;
        case XmlRpcValue::Type::Base64:
            // Base64 values carry raw bytes, which are encoded here for the element text.
            m_xml.writeTextElement(QStringLiteral("base64"), QString::fromLatin1(v.toBase64().toBase64()));
            break;
        case XmlRpcValue::Type::Array:
            m_xml.writeStartElement(QStringLiteral("array"));
            m_xml.writeStartElement(QStringLiteral("data"));
            for (const XmlRpcValue& item : v.toArray()) {
                writeValue(item);
            }
            m_xml.writeEndElement();
            m_xml.writeEndElement();
            break;
        case XmlRpcValue::Type::Struct:
            m_xml.writeStartElement(QStringLiteral("struct"));
            for (const XmlRpcValue::Member& m : v.toStruct()) {
                m_xml.writeStartElement(QStringLiteral("member"));
                // Member names pass through xmlSafe like strings, so a control character in a name
                // is written as '?'.
                m_xml.writeTextElement(QStringLiteral("name"), xmlSafe(m.first));
                writeValue(m.second);
                m_xml.writeEndElement();
            }
            m_xml.writeEndElement();
            break;
        }
        m_xml.writeEndElement();
    }

    QXmlStreamWriter& xml() { return m_xml; }

    // Call only once every element is closed; the result starts with the declaration and is in
    // Windows-1251.
    QByteArray finish() {
        // The writer leaves carriage returns raw, and a reader would turn them into line feeds.
        m_text.replace(QLatin1Char('\r'), QLatin1String("&#13;"));
        return QByteArrayLiteral("<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n") + encodeXmlWin1251(m_text);
    }

private:
    // Declared before m_xml, so the string exists when the writer is built around it.
    QString m_text;
    QXmlStreamWriter m_xml;
};

// Characters Windows-1251 holds, found once from the code page itself.
const std::bitset<65536>& encodable() {
    // ASCII is set outright; each byte from 0x80 up is decoded, and a byte the code page leaves
    // empty gives the replacement character and is skipped.
    static const std::bitset<65536> table = [] {
        std::bitset<65536> t;
        for (int i = 0; i < 0x80; ++i) {
            t.set(static_cast<size_t>(i));
        }
        for (int b = 0x80; b < 0x100; ++b) {
            const QString s = win1251::toUnicode(QByteArray(1, static_cast<char>(b)));
            if (s.size() == 1 && s.at(0) != QChar::ReplacementCharacter) {
                t.set(s.at(0).unicode());
            }
        }
        return t;
    }();
    return table;
}

// Any std::exception thrown while reading is reported like a bad document; error may be null when
// only the outcome matters.
template <class F> bool guarded(F&& read, QString* error) {
    try {
        read();
        return true;
    } catch (const BadDocument& bad) {
        if (error) {
            *error = bad.message;
        }
    } catch (const std::exception& e) {
        if (error) {
            *error = QString::fromStdString(e.what());
        }
    }
    return false;
}

} // namespace

namespace detail {

bool commonEncoding(const QByteArray& document, Encoding* encoding, int* body) {
    // Only the UTF-8 byte order mark is recognised here; a UTF-16 mark fails the '<' test below.
    const int bom = document.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    const QByteArray bytes = bom ? document.mid(bom) : document;
    // A zero second byte means UTF-16 text, which is left to the stream reader.
    if (bytes.isEmpty() || bytes.at(0) != '<' || (bytes.size() > 1 && bytes.at(1) == '\0')) {
        return false; // other byte orders and other starts: the stream reader judges them
    }
    QByteArray name = "utf-8";
    // For `<?xml version="1.0" encoding="cp1251"?><methodCall>`, start is the index just past
    // "?>".
    int start = 0; // the stream reader gets the text after the declaration, or it would look the codec up again
    if (bytes.startsWith("<?xml")) {
        const int end = bytes.indexOf("?>");
        // The declaration must close within 512 bytes, otherwise the stream reader decides.
        if (end < 0 || end > 512) {
            return false;
        }
        const QByteArray declaration = bytes.left(end);
        start = end + 2;
        const int at = declaration.indexOf("encoding");
        if (at >= 0) {
            int i = at + 8;
            // Only spaces and '=' may stand between "encoding" and the quote; a tab or line break
            // there leaves the document to the stream reader.
            while (i < declaration.size() && (declaration.at(i) == ' ' || declaration.at(i) == '=')) {
                ++i;
            }
            if (i >= declaration.size() || (declaration.at(i) != '"' && declaration.at(i) != '\'')) {
                return false;
            }
            const int close = declaration.indexOf(declaration.at(i), i + 1);
            if (close < 0) {
                return false;
            }
            name = declaration.mid(i + 1, close - i - 1).toLower();
        }
    }
    // Names are compared after lowercasing, so "Windows-1251" and "CP1251" are both accepted; any
    // other name goes to the stream reader.
    if (name == "windows-1251" || name == "cp1251" || name == "x-cp1251") {
        *encoding = Encoding::Windows1251;
    } else if (name == "utf-8" || name == "utf8") {
        *encoding = Encoding::Utf8;
    } else {
        return false;
    }
    *body = bom + start;
    return true;
}

bool scalarFromText(Scalar type, const QString& text, XmlRpcValue* out) {
    switch (type) {
    case Scalar::String:
        *out = XmlRpcValue(text);
        return true;
    case Scalar::Int: {
        // The usual text, a few digits with no sign but a minus and no space, is read here directly.
        const int digits = text.startsWith(QLatin1Char('-')) ? 1 : 0;
        // Nine digits at most cannot overflow an int; "-42" gives 42 and then -42, while "+5", "
        // 7" or ten digits take the slower path below.
        if (text.size() > digits && text.size() - digits <= 9) {
            int v = 0;
            int i = digits;
            for (; i < text.size() && text.at(i).unicode() >= '0' && text.at(i).unicode() <= '9'; ++i) {
                v = v * 10 + (text.at(i).unicode() - '0');
            }
            if (i == text.size()) {
                *out = XmlRpcValue(digits ? -v : v);
                return true;
            }
        }
        bool ok = false;
        // Whitespace is trimmed before the general conversion; "2147483648" is read but fails the
        // int range check.
        const qlonglong v = text.trimmed().toLongLong(&ok);
        if (!ok || v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) {
            return false;
        }
        *out = XmlRpcValue(static_cast<int>(v));
        return true;
    }
    case Scalar::Boolean: {
        const QString t = text.trimmed();
        // Only "0" and "1" are accepted; "true" is refused.
        if (t != QLatin1String("0") && t != QLatin1String("1")) {
            return false;
        }
        *out = XmlRpcValue(t == QLatin1String("1"));
        return true;
    }
    case Scalar::Double: {
        bool ok = false;
        const double v = text.trimmed().toDouble(&ok);
        // Text that converts to an infinity or NaN is refused, so only finite doubles are read.
        if (!ok || !std::isfinite(v)) {
            return false;
        }
        *out = XmlRpcValue(v);
        return true;
    }
    case Scalar::DateTime:
        *out = parseDateTime(text.trimmed());
        return out->isValid();
    case Scalar::Base64: {
        // Base64 is often wrapped over lines, so whitespace is removed first; a character beyond
        // Latin-1 becomes '?', which makes decoding abort.
        QByteArray ascii = text.toLatin1();
        ascii.replace(' ', "").replace('\n', "").replace('\r', "").replace('\t', "");
        const QByteArray::FromBase64Result decoded =
            QByteArray::fromBase64Encoding(ascii, QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded) {
            return false;
        }
        *out = XmlRpcValue::base64(decoded.decoded);
        return true;
    }
    }
    return false;
}

bool parseRequestFull(const QByteArray& document, XmlRpcRequest* out, QString* error) {
    // A fresh Reader per call, so no reader state survives a failed document.
    return guarded([&] { *out = Reader(document).request(); }, error);
}

} // namespace detail

// Nearly every call is read by the single-pass reader; whatever it gives up on, the stream reader reads whole.
bool parseRequest(const QByteArray& document, XmlRpcRequest* out, QString* error) {
    return detail::parseRequestFast(document, out) || detail::parseRequestFull(document, out, error);
}

bool parseResponse(const QByteArray& document, XmlRpcResponse* out, QString* error) {
    // *out is written only after a whole, valid response; on failure it keeps its earlier content.
    return guarded([&] { *out = Reader(document).response(); }, error);
}

QByteArray writeRequest(const QString& methodName, const XmlRpcValue::Array& params) {
    Writer w;
    w.xml().writeStartElement(QStringLiteral("methodCall"));
    // The method name passes through xmlSafe like any string.
    w.xml().writeTextElement(QStringLiteral("methodName"), xmlSafe(methodName));
    // <params> is written even when there are no parameters.
    w.xml().writeStartElement(QStringLiteral("params"));
    for (const XmlRpcValue& p : params) {
        w.xml().writeStartElement(QStringLiteral("param"));
        w.writeValue(p);
        w.xml().writeEndElement();
    }
    w.xml().writeEndElement();
    w.xml().writeEndElement();
    return w.finish();
}

namespace {
// An invalid value gives an empty <params/>, which the reader reads as an answer without a value.
QByteArray responseDocument(const XmlRpcValue& value) {
    Writer w;
    w.xml().writeStartElement(QStringLiteral("methodResponse"));
    w.xml().writeStartElement(QStringLiteral("params"));
    if (value.isValid()) {
        w.xml().writeStartElement(QStringLiteral("param"));
        w.writeValue(value);
        w.xml().writeEndElement();
    }
    w.xml().writeEndElement();
    w.xml().writeEndElement();
    return w.finish();
}
} // namespace

QByteArray writeResponse(const XmlRpcValue& value) {
    if (!value.isValid()) {
        // The answer of most calls, written once: a stream writer looks its codec up each time one is made.
        static const QByteArray empty = responseDocument(value);
        return empty;
    }
    return responseDocument(value);
}

QByteArray writeFault(int code, const QString& text) {
    Writer w;
    w.xml().writeStartElement(QStringLiteral("methodResponse"));
    w.xml().writeStartElement(QStringLiteral("fault"));
    // The fault is a struct with faultCode and faultString, the two members the reader requires.
    XmlRpcValue fault = XmlRpcValue::structure();
    fault.insert(QStringLiteral("faultCode"), code);
    fault.insert(QStringLiteral("faultString"), text);
    w.writeValue(fault);
    w.xml().writeEndElement();
    w.xml().writeEndElement();
    return w.finish();
}

QByteArray encodeXmlWin1251(const QString& xml) {
    const std::bitset<65536>& table = encodable();
    // Counts the leading characters the code page holds; when that is all of them, the text is
    // converted directly with no copy.
    int first = 0; // the usual document needs no reference: the code page converts it as it stands
    const QChar* chars = xml.constData();
    while (first < xml.size() && table.test(chars[first].unicode())) {
        ++first;
    }
    if (first == xml.size()) {
        return win1251::fromUnicode(xml);
    }
    QString escaped;
    escaped.reserve(xml.size() + 16);
    // Copies the prefix already checked, so the loop starts at the first character needing care.
    escaped += QStringView(chars, first);
    for (int i = first; i < xml.size(); ++i) {
        const QChar c = xml.at(i);
        if (table.test(c.unicode())) {
            escaped += c;
            continue;
        }
        uint code = c.unicode();
        // A surrogate pair becomes one reference to its full code point, for example U+1F600
        // becomes "&#128512;"; a lone surrogate becomes '?'.
        if (c.isHighSurrogate() && i + 1 < xml.size() && xml.at(i + 1).isLowSurrogate()) {
            code = QChar::surrogateToUcs4(c, xml.at(i + 1));
            ++i;
        } else if (c.isSurrogate()) {
            escaped += QLatin1Char('?');
            continue;
        }
        // A character outside the code page becomes a decimal reference: U+4E2D becomes
        // "&#20013;".
        escaped += QStringLiteral("&#%1;").arg(code);
    }
    // Only characters the code page holds are left, so the conversion produces no '?' of its own.
    return win1251::fromUnicode(escaped);
}

} // namespace XmlRpcCodec
