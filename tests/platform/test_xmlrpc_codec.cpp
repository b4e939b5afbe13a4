/*
 * Tests XmlRpcCodec. writeRequest, writeResponse and writeFault produce windows-1251 XML
 * documents, and parseRequest and parseResponse read them back, returning false with a non-empty
 * error on bad input. The support helpers call and param build documents; readParam and
 * writtenDateTime read one parameter or pull out the written dateTime text. ZoneScope switches TZ
 * so that reading local date-times can be checked across daylight-saving changes and zone switches
 * made at run time.
 */
#include <gtest/gtest.h>

#include <QDateTime>

#include "platform/DateTime.h"
#include "platform/Win1251.h"
#include "platform/XmlRpcCodec.h"
#include "support/XmlRpcDocuments.h"

namespace {

// A struct nesting another struct whose text needs XML escaping, an array mixing a struct, a
// boolean and nil, and both an empty array and an empty struct, so round trips cover nesting and
// empty containers.
XmlRpcValue sampleStruct() {
    XmlRpcValue inner = XmlRpcValue::structure();
    inner.insert(QStringLiteral("ID"), 17);
    inner.insert(QStringLiteral("Name"), QStringLiteral("Иванов & <Сын> \"ООО\""));
    XmlRpcValue list = XmlRpcValue::array({inner, XmlRpcValue(true), XmlRpcValue()});
    XmlRpcValue s = XmlRpcValue::structure();
    s.insert(QStringLiteral("DataList"), list);
    s.insert(QStringLiteral("Empty"), XmlRpcValue::array());
    s.insert(QStringLiteral("EmptyStruct"), XmlRpcValue::structure());
    return s;
}

// Depth 1 is a plain int, and each further level wraps the value in a one-element array; for
// example, nested(3) is [[1]].
XmlRpcValue nested(int depth) {
    XmlRpcValue v(1);
    for (int i = 1; i < depth; ++i) {
        v = XmlRpcValue::array({v});
    }
    return v;
}

using xmlrpc_documents::call;
using xmlrpc_documents::param;

} // namespace

TEST(XmlRpcCodec, ValuesOfEveryTypeSurviveARoundTrip) {
    const QDateTime when(QDate(2026, 12, 13), QTime(9, 45, 7), Qt::LocalTime);
    // Edge values: the int32 minimum and maximum, an empty string, blanks at both ends, tabs and
    // line breaks, non-BMP text, a CDATA terminator and entity-like text, doubles that need full
    // precision, empty base64, and the deepest nesting MaxDepth allows.
    const XmlRpcValue cases[] = {
        XmlRpcValue(0),
        XmlRpcValue(-2147483647 - 1),
        XmlRpcValue(2147483647),
        XmlRpcValue(true),
        XmlRpcValue(false),
        XmlRpcValue(QString()),
        XmlRpcValue(QStringLiteral("  leading and trailing blanks  ")),
        XmlRpcValue(QStringLiteral("Ёжик №5 — «кавычки» ü 中文 \U0001F600 \t line\nbreak\r\n")),
        XmlRpcValue(QStringLiteral("]]> &amp; <b/> ' \"")),
        XmlRpcValue(3.25),
        XmlRpcValue(-1.0e-300),
        XmlRpcValue(0.1),
        XmlRpcValue(when),
        XmlRpcValue::base64(QByteArray("\x00\xff\x10 binary", 10)),
        XmlRpcValue::base64(QByteArray()),
        sampleStruct(),
        nested(XmlRpcCodec::MaxDepth),
    };
    for (const XmlRpcValue& v : cases) {
        // The trailing 5 checks that the value's end is found exactly and does not disturb the
        // next parameter.
        const QByteArray doc = XmlRpcCodec::writeRequest(QStringLiteral("NewNomikEvent"), {v, 5});
        XmlRpcRequest request;
        QString error;
        ASSERT_TRUE(XmlRpcCodec::parseRequest(doc, &request, &error)) << error.toStdString() << doc.constData();
        EXPECT_EQ(request.methodName, QStringLiteral("NewNomikEvent"));
        ASSERT_EQ(request.params.size(), 2);
        EXPECT_EQ(request.params[0], v) << doc.constData();
        EXPECT_EQ(request.params[1], XmlRpcValue(5));

        XmlRpcResponse response;
        // The same value must also survive as the value of a response.
        ASSERT_TRUE(XmlRpcCodec::parseResponse(XmlRpcCodec::writeResponse(v), &response, &error))
            << error.toStdString();
        EXPECT_FALSE(response.isFault);
        EXPECT_TRUE(response.hasValue);
        EXPECT_EQ(response.value, v);
    }
}

TEST(XmlRpcCodec, WritesWindows1251AndEscapesWhatTheCodePageLacks) {
    const QByteArray doc =
        XmlRpcCodec::writeRequest(QStringLiteral("Nomik"), {XmlRpcValue(QStringLiteral("Жук 中 \U0001F600"))});
    // The declaration names windows-1251, and letters the code page holds are written as one byte
    // each.
    EXPECT_TRUE(doc.startsWith("<?xml version=\"1.0\" encoding=\"windows-1251\"?>")) << doc.constData();
    EXPECT_TRUE(doc.contains(win1251::fromUnicode(QStringLiteral("Жук")))); // one byte a letter
    // A character outside the code page becomes a decimal character reference, and a non-BMP
    // character becomes one reference for its code point.
    EXPECT_TRUE(doc.contains("&#20013;"));
    EXPECT_TRUE(doc.contains("&#128512;")); // one reference for the whole surrogate pair
    // No NUL byte appears anywhere in the document.
    for (char c : doc) {
        EXPECT_NE(c, '\0');
    }
    // Control characters XML cannot carry at all become '?', so the document stays readable.
    XmlRpcRequest request;
    QString error;
    // A control character that XML cannot carry is written as '?', so the read value is "a?z".
    ASSERT_TRUE(XmlRpcCodec::parseRequest(XmlRpcCodec::writeRequest("m", {QStringLiteral("a\x01z")}), &request, &error))
        << error.toStdString();
    EXPECT_EQ(request.params[0].toString(), QStringLiteral("a?z"));
}

TEST(XmlRpcCodec, ReadsTheEncodingTheDeclarationNames) {
    const QString name = QStringLiteral("Петров Пётр");
    const QByteArray body = "<methodCall><methodName>NewNomikEvent</methodName><params><param><value><struct>"
                            "<member><name>EvName</name><value>";
    const QByteArray tail = "</value></member></struct></value></param></params></methodCall>";
    const QByteArray cp1251 =
        "<?xml version=\"1.0\" encoding=\"windows-1251\"?>" + body + win1251::fromUnicode(name) + tail;
    const QByteArray utf8 = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + body + name.toUtf8() + tail;
    const QByteArray noDeclaration = body + name.toUtf8() + tail;
    // The declared encoding decides how the bytes are decoded, and a document without a
    // declaration is read as UTF-8.
    for (const QByteArray& doc : {cp1251, utf8, noDeclaration}) {
        XmlRpcRequest request;
        QString error;
        ASSERT_TRUE(XmlRpcCodec::parseRequest(doc, &request, &error)) << error.toStdString();
        // untyped value = string; member looked up in another letter case
        const XmlRpcValue* v = request.params.at(0).member(QStringLiteral("evname"));
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->toString(), name);
    }
}

// Accepted forms include blanks inside integer tags, i8, int and a leading '+', untyped text with
// entities, an empty value as an empty string, CDATA, decimal and hex references, whitespace
// around a typed element, both dateTime layouts with milliseconds, base64 across lines, nil, an
// empty data element, and a struct holding only a comment.
TEST(XmlRpcCodec, ReadsTheValueFormsOtherWritersUse) {
    struct Case {
        QByteArray value;
        XmlRpcValue expected;
    } cases[] = {
        {"<i4> 42 </i4>", XmlRpcValue(42)},
        {"<i8>-7</i8>", XmlRpcValue(-7)},
        {"<int>+3</int>", XmlRpcValue(3)},
        {"untyped &lt;text&gt;", XmlRpcValue(QStringLiteral("untyped <text>"))},
        {"", XmlRpcValue(QString())},
        {"<string><![CDATA[a<b]]></string>", XmlRpcValue(QStringLiteral("a<b"))},
        {"<string>&#1046;&#x416;</string>", XmlRpcValue(QStringLiteral("ЖЖ"))},
        {"\n  <boolean>1</boolean>\n", XmlRpcValue(true)},
        {"<double>-0.5</double>", XmlRpcValue(-0.5)},
        {"<dateTime.iso8601>19980717T14:08:55</dateTime.iso8601>",
         XmlRpcValue(QDateTime(QDate(1998, 7, 17), QTime(14, 8, 55), Qt::LocalTime))},
        {"<dateTime.iso8601>1998-07-17T14:08:55.250</dateTime.iso8601>",
         XmlRpcValue(QDateTime(QDate(1998, 7, 17), QTime(14, 8, 55, 250), Qt::LocalTime))},
        {"<base64>aGVs\nbG8=</base64>", XmlRpcValue::base64("hello")},
        {"<nil/>", XmlRpcValue()},
        {"<array><data/></array>", XmlRpcValue::array()},
        {"<struct><!-- none --></struct>", XmlRpcValue::structure()},
    };
    for (const Case& c : cases) {
        XmlRpcRequest request;
        QString error;
        ASSERT_TRUE(XmlRpcCodec::parseRequest(call(param(c.value)), &request, &error))
            << c.value.constData() << ": " << error.toStdString();
        EXPECT_EQ(request.params.at(0), c.expected) << c.value.constData();
    }
    XmlRpcRequest request;
    QString error;
    // A call with no params element reads successfully with an empty parameter list.
    ASSERT_TRUE(
        XmlRpcCodec::parseRequest("<methodCall><methodName>UpdateDB</methodName></methodCall>", &request, &error));
    EXPECT_TRUE(request.params.isEmpty());
}

TEST(XmlRpcCodec, BadDocumentsGiveAnErrorNotACrash) {
    // Each bad document must fail both as a request and as a response.
    for (const QByteArray& doc : xmlrpc_documents::badRequests()) {
        XmlRpcRequest request;
        XmlRpcResponse response;
        QString error;
        EXPECT_FALSE(XmlRpcCodec::parseRequest(doc, &request, &error)) << doc.constData();
        EXPECT_FALSE(error.isEmpty()) << doc.constData();
        EXPECT_FALSE(XmlRpcCodec::parseResponse(doc, &response, &error)) << doc.constData();
    }
}

TEST(XmlRpcCodec, ResponsesCarryAValueNoValueOrAFault) {
    XmlRpcResponse response;
    QString error;
    // A nil value is written as a response without a value, so hasValue is false and it is not a
    // fault.
    ASSERT_TRUE(XmlRpcCodec::parseResponse(XmlRpcCodec::writeResponse(XmlRpcValue()), &response, &error));
    EXPECT_FALSE(response.isFault);
    EXPECT_FALSE(response.hasValue);

    ASSERT_TRUE(
        XmlRpcCodec::parseResponse(XmlRpcCodec::writeFault(-32601, QStringLiteral("нет метода")), &response, &error));
    EXPECT_TRUE(response.isFault);
    EXPECT_EQ(response.faultCode, -32601);
    EXPECT_EQ(response.faultString, QStringLiteral("нет метода"));

    // A fault whose struct lacks faultCode is refused, and the error names the missing member.
    const QByteArray faultWithoutCode = "<methodResponse><fault><value><struct><member><name>faultString</name>"
                                        "<value>x</value></member></struct></value></fault></methodResponse>";
    EXPECT_FALSE(XmlRpcCodec::parseResponse(faultWithoutCode, &response, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("faultCode"))) << error.toStdString();
}

namespace {

// The value a one-parameter document reads as; an invalid value when it does not read.
XmlRpcValue readParam(const QByteArray& document) {
    XmlRpcRequest request;
    QString error;
    // A parse failure and a document without parameters both give a default XmlRpcValue.
    return XmlRpcCodec::parseRequest(document, &request, &error) ? request.params.value(0) : XmlRpcValue();
}

QByteArray writtenDateTime(const QDateTime& value) {
    const QByteArray doc = XmlRpcCodec::writeRequest(QStringLiteral("m"), {value});
    // 18 is the length of "<dateTime.iso8601>", so start is the first character of the text.
    const int start = doc.indexOf("<dateTime.iso8601>") + 18;
    return doc.mid(start, doc.indexOf("</dateTime.iso8601>") - start);
}

// Runs the test body in the named time zone and restores the previous one afterwards.
class ZoneScope {
public:
    // Remembers whether TZ was set and its old value before replacing it. tzset makes the C
    // library take up the new zone at once.
    explicit ZoneScope(const char* zone) : m_had(qEnvironmentVariableIsSet("TZ")), m_old(qgetenv("TZ")) {
        qputenv("TZ", zone);
        tzset();
    }
    ~ZoneScope() {
        // When TZ was absent it is unset again rather than set to an empty value, so the
        // environment returns to exactly its earlier state.
        if (m_had) {
            qputenv("TZ", m_old);
        } else {
            qunsetenv("TZ");
        }
        tzset();
    }

private:
    bool m_had;
    QByteArray m_old;
};

} // namespace

// What the reader takes, the writer writes back in a form the reader takes again, with the same value: fractions
// of a second are kept to the millisecond and never carry into the next second (or year).
TEST(XmlRpcCodec, DateTimesWriteBackWhatTheyReadToTheMillisecond) {
    // Fractions beyond milliseconds are cut, not rounded: .9999 and .9996 both give 999, so
    // 9999-12-31T23:59:59.9999 stays in year 9999. A comma separator and dashes are read. A whole
    // second is written without a fraction, and year 1 is written with four digits.
    const struct {
        const char* read;
        QDateTime value;
        const char* written;
    } cases[] = {
        {"99991231T23:59:59.9999", QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59, 999)), "99991231T23:59:59.999"},
        {"20260101T10:00:00.9", QDateTime(QDate(2026, 1, 1), QTime(10, 0, 0, 900)), "20260101T10:00:00.900"},
        {"20260101T10:00:00.9996", QDateTime(QDate(2026, 1, 1), QTime(10, 0, 0, 999)), "20260101T10:00:00.999"},
        {"2026-01-01T10:00:00,0004", QDateTime(QDate(2026, 1, 1), QTime(10, 0, 0)), "20260101T10:00:00"},
        {"00010101T00:00:00", QDateTime(QDate(1, 1, 1), QTime(0, 0)), "00010101T00:00:00"},
    };
    for (const auto& c : cases) {
        const XmlRpcValue v = readParam(call(param("<dateTime.iso8601>" + QByteArray(c.read) + "</dateTime.iso8601>")));
        ASSERT_EQ(v.type(), XmlRpcValue::Type::DateTime) << c.read;
        EXPECT_EQ(v.toDateTime(), c.value) << c.read;
        EXPECT_EQ(writtenDateTime(v.toDateTime()), QByteArray(c.written)) << c.read;
        // Reading the written text must give an equal value.
        EXPECT_EQ(readParam(XmlRpcCodec::writeRequest(QStringLiteral("m"), {v})), v) << c.read;
    }
    // values made in code beyond what the format holds are written at its ends, never as text the reader refuses
    for (const QDateTime& beyond : {QDateTime(QDate(10000, 1, 1), QTime(0, 0)), QDateTime(QDate(0, 6, 1), QTime()),
                                    QDateTime(QDate(-5, 1, 1), QTime(12, 0)), QDateTime()}) {
        // Only the type is checked, since these values cannot read back as the same date.
        const XmlRpcValue again = readParam(XmlRpcCodec::writeRequest(QStringLiteral("m"), {beyond}));
        EXPECT_EQ(again.type(), XmlRpcValue::Type::DateTime) << writtenDateTime(beyond).constData();
    }
}

// A local time the clock skipped (the spring-forward hour) is an event all the same: it reads as the nearest
// time that exists.
TEST(XmlRpcCodec, ALocalTimeInADaylightSavingGapReadsAsTheNearestValidTime) {
    // 02:10 lies 10 minutes into the gap and 50 minutes before its end, so it reads as
    // 01:59:59.999. 02:30 lies 30 minutes from either edge and 02:45:10 lies nearer the end, so
    // both read as 03:00. Times outside the gap stay as written.
    ZoneScope moscow("Europe/Moscow"); // 2010-03-28: 02:00 became 03:00
    const struct {
        const char* read;
        QDateTime value;
    } cases[] = {
        {"20100328T02:30:00", QDateTime(QDate(2010, 3, 28), QTime(3, 0))},
        {"20100328T02:45:10", QDateTime(QDate(2010, 3, 28), QTime(3, 0))},
        {"20100328T02:10:00", QDateTime(QDate(2010, 3, 28), QTime(1, 59, 59, 999))},
        {"20100328T03:00:00", QDateTime(QDate(2010, 3, 28), QTime(3, 0))},
        {"20100328T01:59:59", QDateTime(QDate(2010, 3, 28), QTime(1, 59, 59))},
    };
    for (const auto& c : cases) {
        const XmlRpcValue v = readParam(call(param("<dateTime.iso8601>" + QByteArray(c.read) + "</dateTime.iso8601>")));
        ASSERT_EQ(v.type(), XmlRpcValue::Type::DateTime) << c.read;
        EXPECT_TRUE(v.toDateTime().isValid()) << c.read;
        EXPECT_EQ(v.toDateTime(), c.value)
            << c.read << " read as " << v.toDateTime().toString(Qt::ISODateWithMs).toStdString();
    }
}

// Whether a day's clock was changed, per zone: the days of a change either way are not plain, their neighbours are.
TEST(XmlRpcCodec, OnlyDaysWithoutAClockChangeArePlain) {
    const struct {
        const char* zone;
        QDate date;
        bool plain;
    } cases[] = {
        {"Europe/Moscow", QDate(2010, 3, 27), true},
        {"Europe/Moscow", QDate(2010, 3, 28), false},
        {"Europe/Moscow", QDate(2010, 3, 29), true},
        {"Europe/Moscow", QDate(2010, 10, 31), false},
        {"Europe/Moscow", QDate(2026, 3, 29), true},
        {"Europe/Berlin", QDate(2026, 3, 29), false},
        {"Europe/Berlin", QDate(2026, 10, 25), false},
        {"UTC", QDate(2026, 3, 29), true},
        {"UTC", QDate(), false},
    };
    // Each case sets its own zone, so no answer carries over between cases. An invalid date is
    // never plain.
    for (const auto& c : cases) {
        ZoneScope zone(c.zone);
        EXPECT_EQ(datetime::isPlainLocalDay(c.date), c.plain) << c.zone << ' ' << c.date.toString().toStdString();
    }
}

// A date-time read without a look at the zone is the same value, with the same local parts and the same days
// since 1899, as one built in local time, on plain days and on days of a change, in zones either side of UTC.
TEST(XmlRpcCodec, DateTimesReadOnPlainDaysEqualLocalTimes) {
    // The read value must equal the local-time value, keep the LocalTime spec, give the same local
    // date and time parts, give the same day count through fromLocalParts, and write back as the
    // text read. The Moscow cases fall on a plain day and on both of the 2010 clock-change days.
    const struct {
        const char* zone;
        const char* read;
        QDateTime value;
    } cases[] = {
        {"Europe/Moscow", "20261213T10:15:30", QDateTime(QDate(2026, 12, 13), QTime(10, 15, 30), Qt::LocalTime)},
        {"Europe/Moscow", "20100328T01:59:59", QDateTime(QDate(2010, 3, 28), QTime(1, 59, 59), Qt::LocalTime)},
        {"Europe/Moscow", "20101031T02:30:00", QDateTime(QDate(2010, 10, 31), QTime(2, 30), Qt::LocalTime)},
        {"America/New_York", "20260101T23:59:59.999",
         QDateTime(QDate(2026, 1, 1), QTime(23, 59, 59, 999), Qt::LocalTime)},
        {"UTC", "00010101T00:00:00", QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::LocalTime)},
    };
    for (const auto& c : cases) {
        ZoneScope zone(c.zone);
        const XmlRpcValue v = readParam(call(param("<dateTime.iso8601>" + QByteArray(c.read) + "</dateTime.iso8601>")));
        ASSERT_EQ(v.type(), XmlRpcValue::Type::DateTime) << c.read;
        EXPECT_EQ(v.toDateTime(), c.value) << c.zone << ' ' << c.read;
        EXPECT_EQ(v.toDateTime().timeSpec(), Qt::LocalTime) << c.read;
        EXPECT_EQ(v, XmlRpcValue(c.value)) << c.read;
        QDate date;
        QTime time;
        v.toLocalParts(&date, &time);
        EXPECT_EQ(date, c.value.date()) << c.read;
        EXPECT_EQ(time, c.value.time()) << c.read;
        EXPECT_DOUBLE_EQ(datetime::fromLocalParts(date, time), datetime::fromQDateTime(c.value)) << c.read;
        EXPECT_EQ(writtenDateTime(v.toDateTime()), QByteArray(c.read)) << c.read;
    }
}

// Another zone named by TZ counts at once: a day found plain in one zone is asked again in the next.
TEST(XmlRpcCodec, AnotherZoneCountsAtOnce) {
    const QByteArray gapTime = call(param("<dateTime.iso8601>20100328T02:30:00</dateTime.iso8601>"));
    {
        // The UTC scope ends before Moscow's begins. Under UTC the gap time reads unchanged, and
        // the second read of the same document must move it to 03:00.
        ZoneScope utc("UTC");
        EXPECT_EQ(readParam(gapTime).toDateTime(), QDateTime(QDate(2010, 3, 28), QTime(2, 30), Qt::LocalTime));
    }
    ZoneScope moscow("Europe/Moscow");
    const XmlRpcValue moved = readParam(gapTime);
    EXPECT_EQ(moved.toDateTime(), QDateTime(QDate(2010, 3, 28), QTime(3, 0), Qt::LocalTime))
        << moved.toDateTime().toString(Qt::ISODateWithMs).toStdString();
}
