/*
 * Tests the platform helpers. win1251 conversions are checked against Qt's windows-1251 codec.
 * datetime converts between a day count from 1899-12-30, with the time of day as the fraction, and
 * QDateTime, date parts, ISO text and format strings under TRegionalSettings. XmlRpcValue is
 * checked for struct member lookup and for copying and comparison.
 */
#include <gtest/gtest.h>

#include <QTextCodec>

#include "platform/DateTime.h"
#include "platform/RegionalSettings.h"
#include "platform/Win1251.h"
#include "platform/XmlRpcValue.h"

// Every character of the sample is in the code page, so there is one byte per character. Indices
// 0, 7 and 10 pick И, Ё and №. canEncode is false for a CJK ideograph and true for Ж.
TEST(Win1251, RoundTripsCyrillicAndMarksWhatItCannotHold) {
    const QString text = QStringLiteral("Иванов Ёж №5");
    const QByteArray bytes = win1251::fromUnicode(text);
    ASSERT_EQ(bytes.size(), text.size()); // one byte a character
    EXPECT_EQ(static_cast<unsigned char>(bytes.at(0)), 0xC8);  // И
    EXPECT_EQ(static_cast<unsigned char>(bytes.at(7)), 0xA8);  // Ё
    EXPECT_EQ(static_cast<unsigned char>(bytes.at(10)), 0xB9); // №
    EXPECT_EQ(win1251::toUnicode(bytes), text);
    EXPECT_EQ(win1251::toUnicode(std::string(bytes.constData(), bytes.size())), text);
    EXPECT_FALSE(win1251::canEncode(QChar(0x4E2D)));
    EXPECT_TRUE(win1251::canEncode(QChar(0x0416)));
}

// The same bytes go through both decoders: all 256 byte values in one buffer and one at a time,
// plus empty input and input holding NUL bytes. isNull is compared too, so an empty buffer decodes
// to a null or empty string exactly as the codec's does.
TEST(Win1251, DecodesEveryByteAsTheCodePageDoes) {
    QTextCodec* const codec = QTextCodec::codecForName("windows-1251");
    ASSERT_NE(codec, nullptr);
    QByteArray all;
    for (int b = 0; b < 256; ++b) {
        all.append(static_cast<char>(b));
    }
    const QByteArray cases[] = {all, QByteArray(), QByteArray("\0a\0", 3), QByteArray("\x98\xC0\xFF", 3)};
    for (const QByteArray& bytes : cases) {
        EXPECT_EQ(win1251::toUnicode(bytes), codec->toUnicode(bytes)) << bytes.toHex().constData();
        EXPECT_EQ(win1251::toUnicode(bytes).isNull(), codec->toUnicode(bytes).isNull());
        EXPECT_EQ(win1251::toUnicode(std::string(bytes.constData(), bytes.size())), codec->toUnicode(bytes));
    }
    for (int b = 0; b < 256; ++b) {
        const QByteArray one(1, static_cast<char>(b));
        EXPECT_EQ(win1251::toUnicode(one), codec->toUnicode(one)) << b;
    }
}

// Day 0 is 1899-12-30 at midnight, and 1.25 is one day plus 6 hours. For -1.25 the whole part
// counts back one day to the 29th, while the fraction still adds 6 hours. 40244.5 is 2010-03-07 at
// noon. A value 0.0004 s short of day 2 rounds to midnight of 1900-01-01.
TEST(DateTime, DaysSince1899WithTimeAsFraction) {
    struct Case {
        double value;
        QDateTime expected;
    } cases[] = {
        {0.0, QDateTime(QDate(1899, 12, 30), QTime(0, 0), Qt::LocalTime)},
        {1.25, QDateTime(QDate(1899, 12, 31), QTime(6, 0), Qt::LocalTime)},
        {-1.25, QDateTime(QDate(1899, 12, 29), QTime(6, 0), Qt::LocalTime)},
        {40244.5, QDateTime(QDate(2010, 3, 7), QTime(12, 0), Qt::LocalTime)},
        // 23:59:59.9996 rounds up into the next day rather than to an invalid time
        {2.0 - 0.0004 / 86400.0, QDateTime(QDate(1900, 1, 1), QTime(0, 0), Qt::LocalTime)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(datetime::toQDateTime(c.value), c.expected) << c.value;
    }
    EXPECT_DOUBLE_EQ(datetime::fromQDateTime(cases[2].expected), -1.25);
    EXPECT_DOUBLE_EQ(datetime::fromQDateTime(cases[3].expected), 40244.5);
    // An invalid QDateTime converts to 0.0, and a value far past any date gives an invalid
    // QDateTime.
    EXPECT_EQ(datetime::fromQDateTime(QDateTime()), 0.0);
    EXPECT_FALSE(datetime::toQDateTime(1e300).isValid());

    int y = 0, m = 0, d = 0;
    datetime::decodeDate(datetime::encodeDate(1985, 3, 1), &y, &m, &d);
    EXPECT_EQ(std::make_tuple(y, m, d), std::make_tuple(1985, 3, 1));
    // Day 0 falls on 1899-12-30, so its year is 1899.
    EXPECT_EQ(datetime::yearOf(0), 1899);
}

TEST(DateTime, IsoTextRoundTrip) {
    // The last argument is milliseconds, written as ".120". Reading the text back gives the value
    // within 1e-9 days. A 'T' separator and a date without time are also read, but a day-first
    // dotted date is refused.
    const TDateTime v = datetime::encodeDateTime(2010, 3, 7, 9, 5, 3, 120);
    EXPECT_EQ(datetime::toIsoText(v), QStringLiteral("2010-03-07 09:05:03.120"));
    TDateTime back = 0;
    ASSERT_TRUE(datetime::fromIsoText(datetime::toIsoText(v), &back));
    EXPECT_NEAR(back, v, 1e-9);
    ASSERT_TRUE(datetime::fromIsoText(QStringLiteral("2010-03-07T09:05:03"), &back));
    ASSERT_TRUE(datetime::fromIsoText(QStringLiteral("2010-03-07"), &back));
    EXPECT_DOUBLE_EQ(back, datetime::encodeDate(2010, 3, 7));
    EXPECT_FALSE(datetime::fromIsoText(QStringLiteral("07.03.2010"), &back));
}

// '/' in a format becomes DateSeparator. "mm" after an hour token means minutes and elsewhere
// means month, and "nn" is minutes too. "am/pm" switches to a 12-hour clock, and quoted text is
// copied as it stands.
TEST(RegionalSettings, FormatsWithSeparatorsAndMinutesAfterHours) {
    TRegionalSettings rs = TRegionalSettings::defaults();
    const TDateTime v = datetime::encodeDateTime(2010, 3, 7, 9, 5, 3);
    struct Case {
        const char* format;
        QChar dateSep;
        const char* expected;
    } cases[] = {
        {"hh:mm:ss", '.', "09:05:03"},
        {"dd/mm/yy", '.', "07.03.10"},
        {"dd/mm/yy", '-', "07-03-10"},
        {"d/m/yyyy", '/', "7/3/2010"},
        {"hh:nn", '.', "09:05"},
        {"h:mm am/pm", '.', "9:05 am"},
        {"'dd' dd", '.', "dd 07"},
    };
    for (const Case& c : cases) {
        rs.DateSeparator = c.dateSep;
        EXPECT_EQ(datetime::formatDateTime(QString::fromLatin1(c.format), v, rs), QString::fromLatin1(c.expected))
            << c.format;
    }
    rs = TRegionalSettings::defaults();
    // The defaults give dd.mm.yyyy dates. dateTimeToStr drops the time when the value falls
    // exactly at midnight.
    EXPECT_EQ(datetime::dateToStr(v, rs), QStringLiteral("07.03.2010"));
    EXPECT_EQ(datetime::dateTimeToStr(v, rs), QStringLiteral("07.03.2010 09:05:03"));
    EXPECT_EQ(datetime::dateTimeToStr(datetime::encodeDate(2010, 3, 7), rs), QStringLiteral("07.03.2010"));
}

// Lookup ignores case and returns the first matching member, yet a second name differing only in
// case is still stored as the third entry. member returns null for an absent name, required
// throws, and reading a string as an int throws.
TEST(XmlRpcValue, StructLookupIgnoresCaseAndKeepsOrder) {
    XmlRpcValue s = XmlRpcValue::structure();
    s.insert(QStringLiteral("GroupId"), 7);
    s.insert(QStringLiteral("Name"), QStringLiteral("Отдел"));
    s.insert(QStringLiteral("NAME"), QStringLiteral("second"));
    ASSERT_NE(s.member(QStringLiteral("groupid")), nullptr);
    EXPECT_EQ(s.member(QStringLiteral("GROUPID"))->toInt(), 7);
    EXPECT_EQ(s.member(QStringLiteral("name"))->toString(), QStringLiteral("Отдел"));
    EXPECT_EQ(s.toStruct().at(2).first, QStringLiteral("NAME"));
    EXPECT_EQ(s.member(QStringLiteral("ID")), nullptr);
    EXPECT_THROW(s.required(QStringLiteral("ID")), XmlRpcTypeError);
    EXPECT_THROW(s.member(QStringLiteral("Name"))->toInt(), XmlRpcTypeError);
}

// The copy is changed without touching the original. Equality compares type as well as value, so 1
// differs from true, while base64 values with the same bytes are equal.
TEST(XmlRpcValue, CopiesAreIndependent) {
    XmlRpcValue a = XmlRpcValue::array({1, 2});
    XmlRpcValue b = a;
    b.append(QStringLiteral("x"));
    EXPECT_EQ(a.toArray().size(), 2);
    EXPECT_EQ(b.toArray().size(), 3);
    EXPECT_NE(a, b);
    EXPECT_EQ(XmlRpcValue::base64("ab"), XmlRpcValue::base64("ab"));
    EXPECT_NE(XmlRpcValue(1), XmlRpcValue(true));
}
