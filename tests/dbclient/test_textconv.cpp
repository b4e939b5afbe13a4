// Locale-aware recognisers of numbers, Boolean constants and date-times, and the text forms of values.

#include <gtest/gtest.h>

#include "test_memtable_support.h"

namespace {

// Builds a TDateTime from calendar parts and fails the calling test on invalid ones. Before day 0
// the date part is negative, so the time fraction is subtracted to keep its distance from
// midnight. Time-only values sit on day 0, 1899-12-30.
TDateTime dt(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
    TDateTime date = 0, time = 0;
    EXPECT_TRUE(TryEncodeDate(y, mo, d, &date));
    EXPECT_TRUE(TryEncodeTime(h, mi, s, ms, &time));
    return date >= 0 ? date + time : date - time;
}

} // namespace

TEST(TextToNumber, UsesTheLocaleDecimalSeparatorAndTheWholeWord) {
    const TOLocaleSettings ru = TestLocale();
    struct Case {
        const char* word;
        bool ok;
        double value;
    };
    // Spaces around the word are trimmed, but the rest must be one whole number using the locale's
    // separator. With a comma, "1," and ",5" pass, while "1.5", a lone comma, "1e" and "1 2" fail.
    // "1e999" fails because it overflows a double. With '.' as the separator, the two spellings of
    // 1.5 swap results.
    const Case cases[] = {
        {"12", true, 12},  {" -1,5 ", true, -1.5}, {"+3", true, 3},   {"1e3", true, 1000},   {"2,5E-1", true, 0.25},
        {"1,", true, 1},   {",5", true, 0.5},      {"1.5", false, 0}, {"", false, 0},        {",", false, 0},
        {"1 2", false, 0}, {"abc", false, 0},      {"1e", false, 0},  {"1,000,0", false, 0}, {"1e999", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        double v = -99;
        EXPECT_EQ(TextToNumber(c.word, &v, ru), c.ok);
        if (c.ok) {
            EXPECT_DOUBLE_EQ(v, c.value);
        }
    }
    TOLocaleSettings en = ru;
    en.DecimalSeparator = '.';
    double v = 0;
    EXPECT_TRUE(TextToNumber("1.5", &v, en));
    EXPECT_DOUBLE_EQ(v, 1.5);
    EXPECT_FALSE(TextToNumber("1,5", &v, en));
}

// Only true and false match, in any letter case after trimming. Digits, yes, and trailing letters
// are rejected.
TEST(TextToBoolean, OnlyTrueAndFalseInAnyCase) {
    bool b = false;
    EXPECT_TRUE(TextToBoolean(" true ", &b));
    EXPECT_TRUE(b);
    EXPECT_TRUE(TextToBoolean("FaLsE", &b));
    EXPECT_FALSE(b);
    EXPECT_FALSE(TextToBoolean("yes", &b));
    EXPECT_FALSE(TextToBoolean("1", &b));
    EXPECT_FALSE(TextToBoolean("truex", &b));
}

TEST(TextToDateTime, DayMonthYearLocale) {
    const TOLocaleSettings ru = TestLocale(2026);
    struct Case {
        const char* word;
        bool ok;
        TDateTime value;
    };
    // The cases read day.month.year. Two-digit years fall in the 100 years from 2026 - 50 = 1976:
    // 80 gives 1980 and 75 gives 2075. Three or four digits count as written, and a missing year
    // is the current one. Dates are checked against the calendar, so 29.02.2100 and 31.04 fail.
    // Text may follow a complete time but not a bare date. AM/PM may stand on either side, with 12
    // AM meaning hour 0; 13 PM, 0 AM, 24:00 and minute 60 are out of range.
    const Case cases[] = {
        {"01.02.03", true, dt(2003, 2, 1)},
        {"01.02", true, dt(2026, 2, 1)}, // the current year
        {"01.02.80", true, dt(1980, 2, 1)},
        {"01.02.75", true, dt(2075, 2, 1)}, // 1975 falls before 2026 - 50
        {"1.2.1903", true, dt(1903, 2, 1)},
        {"01.02.003", true, dt(3, 2, 1)}, // three digits are a year as written
        {" 01 . 02 . 2003 ", true, dt(2003, 2, 1)},
        {"29.02.2000", true, dt(2000, 2, 29)},
        {"29.02.2100", false, 0},
        {"31.04.2003", false, 0},
        {"00.01.2003", false, 0},
        {"01.13.2003", false, 0},
        {"01.02.2003 12:30", true, dt(2003, 2, 1, 12, 30)},
        {"01.02.2003 12:30:15,250", true, dt(2003, 2, 1, 12, 30, 15, 250)},
        {"01.02.2003 12:30 trailing", true, dt(2003, 2, 1, 12, 30)},
        {"01.02.2003x", false, 0},
        {"12:30", true, dt(1899, 12, 30, 12, 30)},
        {"12:30x", false, 0},
        {"7", true, dt(1899, 12, 30, 7)}, // a lone number is an hour
        {"1:00 PM", true, dt(1899, 12, 30, 13)},
        {"PM 12:00", true, dt(1899, 12, 30, 12)},
        {"12:00 am", true, dt(1899, 12, 30, 0)},
        {"13:00 PM", false, 0},
        {"0:00 AM", false, 0},
        {"24:00", false, 0},
        {"10:60", false, 0},
        {"01.01.1899 06:00", true, dt(1899, 1, 1, 6)}, // before day 0 the time is subtracted
        {"", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        TDateTime v = -12345;
        EXPECT_EQ(TextToDateTime(c.word, &v, ru), c.ok);
        if (c.ok) {
            EXPECT_NEAR(v, c.value, 1e-9);
        }
    }
}

TEST(TextToDateTime, OrderSeparatorsWindowAndEras) {
    TOLocaleSettings us = TestLocale(2026);
    us.ShortDateFormat = "M/d/yyyy";
    us.DateSeparator = '/';
    TDateTime v = 0;
    // With M/d/yyyy and '/' the month comes first. A dot-separated date fails, since only the
    // locale's separator counts.
    EXPECT_TRUE(TextToDateTime("02/01/2003", &v, us));
    EXPECT_DOUBLE_EQ(v, dt(2003, 2, 1));
    EXPECT_TRUE(TextToDateTime("2/1", &v, us));
    EXPECT_DOUBLE_EQ(v, dt(2026, 2, 1));
    EXPECT_FALSE(TextToDateTime("02.01.2003", &v, us));

    TOLocaleSettings iso = TestLocale(2026);
    iso.ShortDateFormat = "yyyy-mm-dd";
    iso.DateSeparator = '-';
    EXPECT_TRUE(TextToDateTime("2003-02-01", &v, iso));
    EXPECT_DOUBLE_EQ(v, dt(2003, 2, 1));
    EXPECT_TRUE(TextToDateTime("02-01", &v, iso)); // two numbers are month and day unless day comes first
    EXPECT_DOUBLE_EQ(v, dt(2026, 2, 1));

    TOLocaleSettings window0 = TestLocale(2026);
    window0.TwoDigitYearCenturyWindow = 0;
    // A window of 0 keeps two-digit years in the current century, so 99 gives 2099.
    EXPECT_TRUE(TextToDateTime("01.02.99", &v, window0));
    EXPECT_DOUBLE_EQ(v, dt(2099, 2, 1));

    TOLocaleSettings era = TestLocale(2026);
    era.ShortDateFormat = "gg e.mm.dd";
    era.Eras = {{"Heisei", 1988}};
    // gg matches an era name, and e is the year within that era, added to the era's offset: Heisei
    // 10 with offset 1988 gives 1998. Without gg the year is still counted in the listed era.
    EXPECT_TRUE(TextToDateTime("Heisei 10.02.01", &v, era));
    EXPECT_DOUBLE_EQ(v, dt(1998, 2, 1));
    era.ShortDateFormat = "e.mm.dd";
    EXPECT_TRUE(TextToDateTime("10.02.01", &v, era));
    EXPECT_DOUBLE_EQ(v, dt(1998, 2, 1));

    TOLocaleSettings farEast = TestLocale(2026);
    farEast.ShortDateFormat = "yyyy/mm/dd ddd";
    farEast.DateSeparator = '/';
    farEast.FarEast = true;
    // FarEast lets a weekday name stand between the date and the time. Without it the same text
    // fails.
    EXPECT_TRUE(TextToDateTime("2003/02/01 Sat 10:00", &v, farEast));
    EXPECT_NEAR(v, dt(2003, 2, 1, 10), 1e-9);
    farEast.FarEast = false;
    EXPECT_FALSE(TextToDateTime("2003/02/01 Sat 10:00", &v, farEast));

    TOLocaleSettings custom = TestLocale(2026);
    custom.TimeAMString = W1251("ДП");
    custom.TimePMString = W1251("ПП");
    // Custom AM/PM strings match in any letter case within Windows-1251, so пп matches ПП.
    EXPECT_TRUE(TextToDateTime("1:30 " + W1251("пп"), &v, custom));
    EXPECT_NEAR(v, dt(1899, 12, 30, 13, 30), 1e-9);
}

TEST(TextForms, DatesAndNumbersFollowTheLocale) {
    const TOLocaleSettings ru = TestLocale();
    // A value with no time part prints as the date alone. In format strings '/' prints the
    // locale's date separator, a dot here, so d/m/yy gives 1.2.03. am/pm switches to a 12-hour
    // clock, quoted text is literal, and zzz gives three-digit milliseconds.
    EXPECT_EQ(DateTimeToText(dt(2003, 2, 1, 12, 30, 5), ru), "01.02.2003 12:30:05");
    EXPECT_EQ(DateTimeToText(dt(2003, 2, 1), ru), "01.02.2003");
    EXPECT_EQ(FormatDateTimeText("d/m/yy h:mm", dt(2003, 2, 1, 9, 5), ru), "1.2.03 9:05");
    EXPECT_EQ(FormatDateTimeText("hh:nn am/pm", dt(2003, 2, 1, 13, 5), ru), "01:05 PM");
    EXPECT_EQ(FormatDateTimeText("yyyy-mm-dd\"T\"hh:nn:ss.zzz", dt(1999, 12, 31, 23, 59, 59, 7), ru),
              "1999-12-31T23:59:59.007");
    EXPECT_EQ(FloatToText(1.5, ru), "1,5");
    EXPECT_EQ(FloatToText(-0.125, ru), "-0,125");
    int y = 0, m = 0, d = 0;
    // Each decoded date is packed as y*10000 + m*100 + d, so 2000-02-29 gives 20000229. The range
    // ends 1-01-01 and 9999-12-31 also decode correctly.
    DecodeDate(dt(2000, 2, 29), &y, &m, &d);
    EXPECT_EQ(y * 10000 + m * 100 + d, 20000229);
    DecodeDate(dt(1, 1, 1), &y, &m, &d);
    EXPECT_EQ(y * 10000 + m * 100 + d, 10101);
    DecodeDate(dt(9999, 12, 31), &y, &m, &d);
    EXPECT_EQ(y * 10000 + m * 100 + d, 99991231);
}

TEST(NativeDates, DayNumbersAndMilliseconds) {
    // 2000-01-01 is day 730120, and its milliseconds are the day number times 86400000: 730120 ×
    // 86400000 = 63082368000000. Adding 43200000 gives noon. The last check round-trips a time
    // before 1899-12-30.
    EXPECT_EQ(DateTimeToDayNumber(dt(2000, 1, 1)), 730120);
    EXPECT_DOUBLE_EQ(DateTimeToMSecs(dt(2000, 1, 1)), 63082368000000.0);
    EXPECT_DOUBLE_EQ(MSecsToDateTime(63082368000000.0 + 43200000), dt(2000, 1, 1, 12));
    EXPECT_NEAR(MSecsToDateTime(DateTimeToMSecs(dt(1899, 1, 1, 6))), dt(1899, 1, 1, 6), 1e-9);
}
