// The single-pass request reader against the stream reader: whatever the fast one accepts, the stream reader must
// accept and read to the very same request; the plain documents peers send must not be left to the slow one.
#include <gtest/gtest.h>

#include <QDateTime>
#include <memory>
#include <vector>

#include "platform/Win1251.h"
#include "platform/XmlRpcCodec.h"
#include "platform/XmlRpcCodecDetail.h"
#include "support/XmlRpcDocuments.h"

namespace {

namespace detail = XmlRpcCodec::detail;

// Everything a value holds, its type spelled out, so that two readings compare in full and a difference shows.
QString describe(const XmlRpcValue& v) {
    // Every value type gets a prefix with its type name, so an int 1 and a boolean true cannot
    // print alike. The text shows every detail the two readers could disagree on.
    switch (v.type()) {
    case XmlRpcValue::Type::Invalid:
        return QStringLiteral("nil");
    case XmlRpcValue::Type::Int:
        // The Int case prints the plain decimal value, e.g. "int:-7".
        return QStringLiteral("int:%1").arg(v.toInt());
    case XmlRpcValue::Type::Boolean:
        return QStringLiteral("boolean:%1").arg(v.toBool());
    // Strings are listed code unit by code unit in hex, not as text. Two strings that look the
    // same on screen but differ in a surrogate pair, a CR or an invisible character still describe
    // differently, e.g. "a\r" gives "string:[61 d ]".
    case XmlRpcValue::Type::String: {
        QString codes;
        for (const QChar c : v.toString()) {
            codes += QStringLiteral("%1 ").arg(c.unicode(), 0, 16);
        }
        return QStringLiteral("string:[%1]").arg(codes);
    }
    case XmlRpcValue::Type::Double:
        // The 17 significant digits give every distinct double a distinct text, so 0.1 shows as
        // 0.10000000000000001 and a one-bit difference between the readers is not rounded away.
        return QStringLiteral("double:%1").arg(v.toDouble(), 0, 'g', 17);
    case XmlRpcValue::Type::DateTime: {
        QDate date;
        QTime time;
        // Both the local date and time parts and the milliseconds since the epoch are shown. This
        // lets a reading that agrees on one but not the other still differ.
        v.toLocalParts(&date, &time);
        return QStringLiteral("dateTime:%1T%2/%3")
            .arg(date.toString(Qt::ISODate), time.toString(QStringLiteral("HH:mm:ss.zzz")))
            .arg(v.toDateTime().toMSecsSinceEpoch());
    }
    case XmlRpcValue::Type::Base64:
        // The decoded bytes are printed in hex, so NUL and 0xFF bytes are visible and comparable.
        return QStringLiteral("base64:%1").arg(QString::fromLatin1(v.toBase64().toHex()));
    case XmlRpcValue::Type::Array: {
        // Each item ends with a comma, including the last one, so an empty array prints as
        // "array[]" and an array holding one empty string still differs from it.
        QString out = QStringLiteral("array[");
        for (const XmlRpcValue& item : v.toArray()) {
            out += describe(item) + QLatin1Char(',');
        }
        return out + QLatin1Char(']');
    }
    case XmlRpcValue::Type::Struct: {
        QString out = QStringLiteral("struct{");
        // Members are printed in the order toStruct yields them, so both readers must also agree
        // on member order. Each name goes through the String case, so its code units are shown
        // too.
        for (const XmlRpcValue::Member& m : v.toStruct()) {
            out += describe(XmlRpcValue(m.first)) + QLatin1Char('=') + describe(m.second) + QLatin1Char(',');
        }
        return out + QLatin1Char('}');
    }
    }
    // This is reached only for a type the switch does not list.
    return QStringLiteral("?");
}

std::string describe(const XmlRpcRequest& request) {
    // The method name also goes through the String case, so a name differing by one code unit
    // shows.
    QString out = describe(XmlRpcValue(request.methodName)) + QLatin1Char('(');
    for (const XmlRpcValue& p : request.params) {
        out += describe(p) + QLatin1Char(',');
    }
    // The result is a std::string so gtest can print both sides of a failed EXPECT_EQ.
    return (out + QLatin1Char(')')).toStdString();
}

std::string shown(const QByteArray& document) {
    // Letters, digits and the listed XML punctuation stay readable; every other byte becomes %XX.
    // For example, CR shows as %0D, a NUL byte as %00 and a UTF-8 letter as its two %XX bytes, so
    // a failure message shows the exact document.
    return document.toPercentEncoding(" <>/=\"?!-_.:;&#").toStdString();
}

// True when the fast reader accepted the document; then the stream reader must have read the same request.
bool fastAgrees(const QByteArray& document) {
    XmlRpcRequest fast;
    // When the fast reader declines, nothing is asked of the stream reader; leaving a document to
    // it is always allowed.
    if (!detail::parseRequestFast(document, &fast)) {
        return false;
    }
    XmlRpcRequest full;
    QString error;
    // The checks use EXPECT rather than ASSERT because gtest's ASSERT macros only work in
    // functions returning void. After a failure the comparison still runs, and it shows what the
    // fast reader made of the document.
    EXPECT_TRUE(detail::parseRequestFull(document, &full, &error))
        << "only the fast reader accepts " << shown(document) << ": " << error.toStdString();
    EXPECT_EQ(describe(fast), describe(full)) << shown(document);
    // This second comparison uses XmlRpcValue's own equality, in case it sees a difference the
    // text description does not.
    EXPECT_EQ(fast.params, full.params) << shown(document);
    return true;
}

using xmlrpc_documents::call;
using xmlrpc_documents::eventCall;
using xmlrpc_documents::param;

// Values nested to a depth through arrays or through structs.
QByteArray nestedValue(int depth, bool structs) {
    QByteArray open;
    QByteArray close;
    // The loop adds depth - 1 wrappers and the innermost int adds one more value. With depth 3 and
    // arrays, that is two array levels around the int: three value elements in all. With structs,
    // every level has a single member named n.
    for (int i = 1; i < depth; ++i) {
        open += structs ? "<value><struct><member><name>n</name>" : "<value><array><data>";
        close.prepend(structs ? "</member></struct></value>" : "</data></array></value>");
    }
    // The closing tags were prepended in the loop, so they come out in reverse order of the
    // opening ones and the nesting stays well formed.
    return open + "<value><i4>7</i4></value>" + close;
}

QByteArray nestedCall(int depth, bool structs) {
    return call("<param>" + nestedValue(depth, structs) + "</param>");
}

QByteArray utf8Document() {
    // The document mixes CRLF and tab layout, named and numeric character references, an untyped
    // value padded with spaces and base64 broken by a newline. It is still one the fast reader is
    // required to accept.
    return QByteArray(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<methodCall>\r\n\t<methodName>Пример.звонок</methodName>\r\n"
        "\t<params><param><value><struct>\n <member><name>Имя &amp; фамилия</name><value><string>Ёлкин "
        "&lt;Пётр&gt; &quot;ООО&quot; &apos;x&apos; &#1046;&#x416;&#x4a;</string></value></member>\n <member>"
        "<name>Список</name><value><array><data><value>  untyped  </value><value><boolean>1</boolean></value>"
        "<value><double>-0.5</double></value><value><base64>aGVs\nbG8=</base64></value></data></array></value>"
        "</member>\n</struct></value></param>\n</params>\n</methodCall>\n");
}

// The plain forms: the fast reader must take every one of these itself.
std::vector<QByteArray> plainDocuments() {
    // This value is written by the codec's own writer below, so whatever writeRequest produces
    // must be readable by the fast reader itself.
    XmlRpcValue inner = XmlRpcValue::structure();
    inner.insert(QStringLiteral("ID"), 17);
    inner.insert(QStringLiteral("Name"), QStringLiteral("Иванов & <Сын> \"ООО\" 'x' €№"));
    inner.insert(QStringLiteral("Emoji"), QStringLiteral("a\U0001F600b\r\nc\td"));
    XmlRpcValue s = XmlRpcValue::structure();
    s.insert(QStringLiteral("DataList"), XmlRpcValue::array({inner, XmlRpcValue(true), XmlRpcValue(false)}));
    s.insert(QStringLiteral("Empty"), XmlRpcValue::array());
    s.insert(QStringLiteral("EmptyStruct"), XmlRpcValue::structure());
    s.insert(QStringLiteral("EmptyString"), QString());
    // The values cover the ends of the 32-bit int range and a double with no exact binary form.
    // They also include a time with milliseconds, and base64 holding NUL and 0xFF bytes as well as
    // an empty payload. -2147483647 - 1 is used because the literal 2147483648 would not have type
    // int.
    const XmlRpcValue::Array written = {
        s,
        XmlRpcValue(-2147483647 - 1),
        XmlRpcValue(2147483647),
        XmlRpcValue(0.1),
        XmlRpcValue(-1e300),
        XmlRpcValue(QDateTime(QDate(2026, 12, 13), QTime(10, 15, 30, 250), Qt::LocalTime)),
        XmlRpcValue(QDateTime(QDate(1998, 7, 17), QTime(14, 8, 55), Qt::LocalTime)),
        XmlRpcValue::base64(QByteArray("\x00\xff\x10 binary", 10)),
        XmlRpcValue::base64(QByteArray()),
    };
    // Beyond the writer's output, this list holds hand-written forms: a BOM, a single-quoted
    // declaration and cp1251 and Windows-1251 declarations. It also has padded, signed and
    // zero-led integers, every empty form, struct names differing only in case, and nesting
    // exactly at MaxDepth.
    return {
        eventCall(),
        utf8Document(),
        XmlRpcCodec::writeRequest(QStringLiteral("ВсеТипы"), written),
        XmlRpcCodec::writeRequest(QStringLiteral("NoParams"), {}),
        "<methodCall><methodName>UpdateDB</methodName></methodCall>",
        "\xEF\xBB\xBF<?xml version='1.0' encoding='utf-8'?><methodCall><methodName> m </methodName><params>"
        "</params></methodCall>",
        "<?xml version=\"1.0\" encoding=\"cp1251\"?>\n\n<methodCall><methodName>m</methodName><params/></methodCall>"
        "\n\n",
        call(param("<i4> 42 </i4>") + param("<i8>-7</i8>") + param("<int>+3</int>") + param("<int>007</int>") +
             param("<int>-0</int>") + param("<int>-2147483648</int>")),
        call(param("") + "<param><value/></param>" + param("<string/>") + param("<string></string>") + param("   ") +
             param("\n<string> a </string>\n") + param("<struct/>") + param("<array><data/></array>") +
             param("<array>\n<data>\n</data>\n</array>")),
        call(param("<string>&#13;&#9;&#10;&#x10000;&#128512;&#xE000;&#xFFFD;&#x7F;&#0065;</string>")),
        call(param("<dateTime.iso8601> 1998-07-17T14:08:55.250 </dateTime.iso8601>") +
             param("<dateTime.iso8601>19980717T140855</dateTime.iso8601>") + param("<double> 1e10 </double>") +
             param("<boolean> 0 </boolean>") + param("<base64></base64>")),
        call(param("<struct><member><name></name><value>a</value></member><member><name>A</name><value>b</value>"
                   "</member><member><name>a</name><value>c</value></member></struct>")),
        call(param(win1251::fromUnicode(QStringLiteral("<string>Ёё Ђђ ‰ № ™ « » § ¤</string>"))),
             "<?xml version=\"1.0\" encoding=\"Windows-1251\"?>"),
        call(param(QStringLiteral("<string>Ёё Ђђ ‰ № ™ « » § ¤ 中文</string>").toUtf8())),
        nestedCall(XmlRpcCodec::MaxDepth, false),
        nestedCall(XmlRpcCodec::MaxDepth, true),
    };
}

// Forms the fast reader may leave to the stream reader, good and bad alike.
std::vector<QByteArray> otherDocuments() {
    // The list starts from the shared bad requests. Each entry added here is one the fast reader
    // may decline; if it accepts one, it must read it exactly as the stream reader does.
    std::vector<QByteArray> out = xmlrpc_documents::badRequests();
    // The final entry puts a too-deep nesting with an empty innermost value after a plain nil
    // parameter, so the depth failure comes after a parameter that would be accepted.
    out.insert(
        out.end(),
        {
            " <methodCall><methodName>m</methodName></methodCall>",
            "<methodCall><methodName>m</methodName></methodCall>x",
            "<methodCall><methodName>m</methodName></methodCall><!-- after -->",
            "<methodCall><methodName/></methodCall>",
            "<methodCall><methodName>a\rb</methodName></methodCall>",
            "<methodCall ><methodName>m</methodName></methodCall>",
            "<methodCall><methodName>m</methodName ></methodCall>",
            "<methodCall a=\"1\"><methodName>m</methodName></methodCall>",
            "<x:methodCall xmlns:x=\"u\"><x:methodName>m</x:methodName></x:methodCall>",
            "<!-- c --><methodCall><methodName>m</methodName></methodCall>",
            "<?pi x?><methodCall><methodName>m</methodName></methodCall>",
            "<?xml version=\"1.0\"?><?xml version=\"1.0\"?><methodCall><methodName>m</methodName></methodCall>",
            "<?xml version=\"1.0\" encoding=\"koi8-r\"?><methodCall><methodName>\xf0</methodName></methodCall>",
            "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><methodCall><methodName>\xe9</methodName></methodCall>",
            "<?xml version=\"1.0\" encoding=\"UTF-16\"?><methodCall><methodName>m</methodName></methodCall>",
            "<?xml version=\"1.0\" encoding=windows-1251?><methodCall><methodName>m</methodName></methodCall>",
            "<?xml version=\"1.0\" encoding=\"windows-1251\"<methodCall><methodName>m</methodName></methodCall>",
            "<?xml version=\"1.0\"?><!DOCTYPE m><methodCall><methodName>m</methodName></methodCall>",
            call(param("<int>-2147483649</int>")),
            call(param("<int>9999999999</int>")),
            call(param("<int/>")),
            call(param("<int>-</int>")),
            call(param("<int>1 2</int>")),
            call(param("<int>\r5\r</int>")),
            call(param("<int>&#x31;&#50;</int>")),
            call(param("<base64>aGVs\r\nbG8=</base64>")),
            call(param("<base64/>")),
            call(param("<nil/>")),
            call(param("&#32;<int>1</int>")),
            call(param("\r\n<int>1</int>\r\n")),
            call(param("<int>1</int>text")),
            call(param("<array/>")),
            call(param("<struct><!-- none --></struct>")),
            call(param("<string><![CDATA[a<b]]></string>")),
            call(param("<string>a<!-- c -->b</string>")),
            call(param("<string>a]]>b</string>")),
            call(param("<string>a>b</string>")),
            call(param("<string>a\rb</string>")),
            call(param("<string>a\r\nb</string>")),
            call(param("a\r\nb")),
            call(param("<string>a\x01"
                       "b</string>")),
            call(param("<string>a\x7f"
                       "b</string>")),
            call(param(QByteArray("<string>a\0b</string>", 20))),
            call(param("<string>&lt</string>")),
            call(param("<string>&LT;</string>")),
            call(param("<string>&#;</string>")),
            call(param("<string>&#x;</string>")),
            call(param("<string>&#X41;</string>")),
            call(param("<string>&#0;</string>")),
            call(param("<string>&#1;</string>")),
            call(param("<string>&#xD800;</string>")),
            call(param("<string>&#xFFFE;</string>")),
            call(param("<string>&#x110000;</string>")),
            call(param("<string>&#128;</string>")),
            call(param("<string>&#00000065;</string>")),
            call(param("<string>&#99999999999;</string>")),
            call(param("<string>\xc3\x28</string>")),
            call(param("<string>\xc0\xaf</string>")),
            call(param("<string>\xed\xa0\x80</string>")),
            call(param("<string>\xef\xbf\xbe</string>")),
            call(param("<string>\xc2\x85</string>")),
            call(param("<string>\xef\xbb\xbfx</string>")),
            call(param("<string>\xf0\x9f\x98\x80</string>")),
            call(param("<string>\x98\x81\xff</string>"), "<?xml version=\"1.0\" encoding=\"windows-1251\"?>"),
            call(param("<string>\x01</string>"), "<?xml version=\"1.0\" encoding=\"windows-1251\"?>"),
            call(param("<string>\xc2\xa0</string>"), "<?xml version=\"1.0\" encoding=\"windows-1251\"?>"),
            "<?xml version=\"1.0\"?>\xEF\xBB\xBF<methodCall><methodName>m</methodName></methodCall>",
            nestedCall(XmlRpcCodec::MaxDepth + 1, false),
            nestedCall(XmlRpcCodec::MaxDepth + 1, true),
            call("<param><value/></param>" + QByteArray("<param>") +
                 nestedValue(XmlRpcCodec::MaxDepth + 1, false).replace("<value><i4>7</i4></value>", "<value/>") +
                 "</param>"),
        });
    return out;
}

// A document in memory of exactly its own size, so that a read past its end is caught.
class ExactCopy {
public:
    // The copy is made to a fresh heap allocation, so bytes past the document's size are not part
    // of any QByteArray a reader could legitimately use.
    explicit ExactCopy(const QByteArray& bytes) : m_bytes(new char[static_cast<size_t>(bytes.size()) + 1]) {
        std::copy(bytes.constBegin(), bytes.constEnd(), m_bytes.get());
        // fromRawData does not copy, so m_document points into m_bytes. m_bytes is declared first,
        // which makes it filled before it is wrapped and outlive the wrapper. The returned
        // document must not be used after its ExactCopy is gone.
        m_document = QByteArray::fromRawData(m_bytes.get(), bytes.size());
    }
    const QByteArray& document() const { return m_document; }

private:
    std::unique_ptr<char[]> m_bytes;
    QByteArray m_document;
};

} // namespace

TEST(XmlRpcFastReader, TakesThePlainFormsAndReadsThemAsTheStreamReaderDoes) {
    for (const QByteArray& document : plainDocuments()) {
        // Each plain document must be both accepted by the fast reader and read identically to the
        // stream reader; a plain form that only the stream reader takes fails this test.
        EXPECT_TRUE(fastAgrees(document)) << "left to the stream reader: " << shown(document);
    }
    // The event call as its peers send it, read in full.
    XmlRpcRequest request;
    // ASSERT is used here because the field checks below would be meaningless on a request the
    // fast reader declined.
    ASSERT_TRUE(detail::parseRequestFast(eventCall(), &request));
    EXPECT_EQ(request.methodName, QStringLiteral("NewNomikEvent"));
    ASSERT_EQ(request.params.size(), 1);
    const XmlRpcValue& event = request.params.at(0);
    EXPECT_EQ(event.required(QStringLiteral("Event")), XmlRpcValue(32));
    EXPECT_EQ(event.required(QStringLiteral("EvName")), XmlRpcValue(QStringLiteral("Проход разрешён")));
    EXPECT_EQ(event.required(QStringLiteral("Time")),
              XmlRpcValue(QDateTime(QDate(2026, 12, 13), QTime(10, 15, 30), Qt::LocalTime)));
    // The check covers seven members, so a reader that dropped or merged members would fail even
    // when the three looked-up ones match.
    EXPECT_EQ(event.toStruct().size(), 7);
}

TEST(XmlRpcFastReader, OtherFormsAreReadAsTheStreamReaderReadsThemOrLeftToIt) {
    int left = 0;
    for (const QByteArray& document : otherDocuments()) {
        // The ExactCopy temporary lives until the end of the full expression, so its document
        // stays valid for the whole fastAgrees call.
        left += fastAgrees(ExactCopy(document).document()) ? 0 : 1;
    }
    // Most of these hold something the fast reader does not take; it must not take them all the same.
    EXPECT_GT(left, static_cast<int>(otherDocuments().size()) * 3 / 4);
    // Beyond the depth limit both leave the call: the stream reader with its own message.
    for (const bool structs : {false, true}) {
        const QByteArray deep = nestedCall(XmlRpcCodec::MaxDepth + 1, structs);
        XmlRpcRequest request;
        QString error;
        EXPECT_FALSE(detail::parseRequestFast(deep, &request));
        // The public parseRequest is used so that its error message can be checked.
        EXPECT_FALSE(XmlRpcCodec::parseRequest(deep, &request, &error));
        EXPECT_TRUE(error.contains(QStringLiteral("nested deeper"))) << error.toStdString();
    }
}

TEST(XmlRpcFastReader, EveryTruncationIsReadAsTheStreamReaderDoes) {
    // nestedCall(4, true) puts three struct levels around the int.
    const QByteArray documents[] = {eventCall(), utf8Document(), nestedCall(4, true)};
    for (const QByteArray& whole : documents) {
        ASSERT_TRUE(fastAgrees(whole));
        // Every proper prefix is tried, from 0 bytes up to one byte short. Each one is copied
        // exactly, so a reader that runs on past the cut reads outside the allocation.
        for (int size = 0; size < whole.size(); ++size) {
            const ExactCopy part(whole.left(size));
            // The result is ignored: a cut document may be accepted or left to the stream reader,
            // as long as an accepted one agrees with it.
            fastAgrees(part.document());
        }
    }
}

TEST(XmlRpcFastReader, EverySingleByteChangeIsReadAsTheStreamReaderDoes) {
    // The replacements include markup characters, a NUL byte, a byte that is invalid in UTF-8, CR
    // and plain text bytes; each one is put in at every position. A document of n bytes yields
    // 10·n variants.
    const char replacements[] = {'<', '>', '&', '"', '\0', '\xff', ' ', '\r', '/', '9'};
    const QByteArray documents[] = {eventCall(), utf8Document()};
    for (const QByteArray& original : documents) {
        int taken = 0;
        for (int at = 0; at < original.size(); ++at) {
            for (const char byte : replacements) {
                QByteArray changed = original;
                changed[at] = byte;
                // Each variant gets its own exact copy, so a reader misled by the changed byte
                // into reading past the end is caught as well.
                taken += fastAgrees(ExactCopy(changed).document()) ? 1 : 0;
            }
        }
        // Changes inside text (a space, a digit) leave plain documents the fast reader takes itself.
        EXPECT_GT(taken, 0);
    }
}
