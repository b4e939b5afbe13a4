/*
 * Turns filter words into numbers, Boolean constants and date-times, and turns numbers and
 * date-times back into text, all driven by a TOLocaleSettings value. Functions without a settings
 * argument read the process-wide settings. Those settings sit in one shared_ptr slot that is
 * loaded and replaced atomically, so a reader keeps the snapshot it took. TextToDateTime runs a
 * Scanner over the word: a date first, then an optional time, or, if no date is found, a rewind
 * and a time alone. Dates are encoded and decoded as a Gregorian day count offset by DateDelta.
 * FormatDateTimeText expands the same format letters the parser reads.
 */
#include "dbclient/UTextConversion.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace {

enum class DateOrder { MDY, DMY, YMD };

// A function-local static, so it is built once, on first use, with the default settings. Only
// non-null pointers are ever stored in it.
std::shared_ptr<const TOLocaleSettings>& currentSlot() {
    static std::shared_ptr<const TOLocaleSettings> slot = std::make_shared<const TOLocaleSettings>();
    return slot;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

unsigned char upper1251(unsigned char c) {
    return UpperChar1251(c);
}

// Compares symbol with the text at pos, ignoring Windows-1251 letter case. It is false when symbol
// would run past the end, and an empty symbol matches anywhere.
bool sameTextAt(const std::string& s, size_t pos, const std::string& symbol) {
    if (pos + symbol.size() > s.size())
        return false;
    for (size_t i = 0; i < symbol.size(); ++i) {
        if (upper1251(static_cast<unsigned char>(s[pos + i])) != upper1251(static_cast<unsigned char>(symbol[i])))
            return false;
    }
    return true;
}

// A non-zero CurrentYear overrides the clock, so two-digit years and two-number dates can be made
// repeatable.
int currentYear(const TOLocaleSettings& settings) {
    if (settings.CurrentYear > 0)
        return settings.CurrentYear;
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local.tm_year + 1900;
}

// The first of E/Y, M or D in the format, in any case, decides the order. For example,
// "dd.mm.yyyy" gives DMY and "yyyy/mm/dd" gives YMD. A format with none of them, such as an empty
// one, gives MDY.
DateOrder dateOrder(const std::string& format) {
    for (char c : format) {
        switch (upper1251(static_cast<unsigned char>(c))) {
        case 'E':
        case 'Y':
            return DateOrder::YMD;
        case 'M':
            return DateOrder::MDY;
        case 'D':
            return DateOrder::DMY;
        default:
            break;
        }
    }
    return DateOrder::MDY;
}

bool isLeapYear(int year) {
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

// month must be 1..12. TryEncodeDate checks the month before it gets here.
int daysInMonth(int year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : days[month - 1];
}

// The scanner of a date-time word: a position that moves over blanks, numbers, characters and symbols.
class Scanner {
public:
    Scanner(const std::string& text, const TOLocaleSettings& settings) : m_s(text), m_settings(settings) {}

    size_t pos = 0;
    bool atEnd() const { return pos >= m_s.size(); }

    void blanks() {
        while (pos < m_s.size() && m_s[pos] == ' ')
            ++pos;
    }

    // Stops taking digits once the value reaches 1000, which keeps n from overflowing. For
    // example, "12345" yields 1234 with 4 digits and leaves the "5" unread, so a following
    // separator test then fails.
    bool number(int* value, int* digits) {
        blanks();
        size_t i = pos;
        int n = 0;
        while (i < m_s.size() && isDigit(m_s[i]) && n < 1000) {
            n = n * 10 + (m_s[i] - '0');
            ++i;
        }
        if (i == pos)
            return false;
        *digits = static_cast<int>(i - pos);
        *value = n;
        pos = i;
        return true;
    }

    // Blanks before the character are skipped, so "1 . 2" reads like "1.2".
    bool character(char c) {
        blanks();
        if (pos < m_s.size() && m_s[pos] == c) {
            ++pos;
            return true;
        }
        return false;
    }

    // An empty text never matches, so an unset AM/PM string does not match every position.
    bool symbol(const std::string& text) {
        if (text.empty())
            return false;
        blanks();
        if (sameTextAt(m_s, pos, text)) {
            pos += text.size();
            return true;
        }
        return false;
    }

    void toNumber() {
        while (pos < m_s.size() && !isDigit(m_s[pos]))
            ++pos;
    }

    bool date(TDateTime* value);
    bool time(TDateTime* value);

private:
    // Takes the first era whose Name contains the given text. An empty name or no match gives 0,
    // which date() treats as "no era".
    int eraOffset(const std::string& name) const {
        if (name.empty())
            return 0;
        for (const TOEra& era : m_settings.Eras) {
            if (era.Name.find(name) != std::string::npos)
                return era.YearOffset;
        }
        return 0;
    }

    const std::string& m_s;
    const TOLocaleSettings& m_settings;
};

bool Scanner::date(TDateTime* value) {
    const std::string& format = m_settings.ShortDateFormat;
    const DateOrder order = dateOrder(format);
    int eraYearOffset = 0;
    // With a format that starts with 'g', everything before the first digit is taken as the era
    // name and trimmed of blanks. The substr from 0 relies on the scan starting at the beginning
    // of the word.
    if (!format.empty() && format[0] == 'g') {
        toNumber();
        std::string name = m_s.substr(0, pos);
        while (!name.empty() && name.back() == ' ')
            name.pop_back();
        while (!name.empty() && name.front() == ' ')
            name.erase(0, 1);
        eraYearOffset = eraOffset(name);
    } else if (format.find('e') != std::string::npos && !m_settings.Eras.empty()) {
        eraYearOffset = m_settings.Eras.front().YearOffset;
    }
    int n1 = 0, n2 = 0, n3 = 0, l1 = 0, l2 = 0, l3 = 0;
    // At least two numbers joined by DateSeparator are required, or there is no date.
    if (!(number(&n1, &l1) && character(m_settings.DateSeparator) && number(&n2, &l2)))
        return false;
    int year = 0, month = 0, day = 0;
    if (character(m_settings.DateSeparator)) {
        if (!number(&n3, &l3))
            return false;
        int yearLen = 0;
        switch (order) {
        case DateOrder::MDY:
            year = n3, yearLen = l3, month = n1, day = n2;
            break;
        case DateOrder::DMY:
            year = n3, yearLen = l3, month = n2, day = n1;
            break;
        case DateOrder::YMD:
            year = n1, yearLen = l1, month = n2, day = n3;
            break;
        }
        // Year window, with a window of 50 and a current year of 2024. centuryBase is 1974, so
        // 1900 is added to the year. "05" becomes 1905, which is below 1974, so it becomes 2005.
        // "80" stays 1980. A window of 0 always adds the current century (2000).
        if (eraYearOffset > 0) {
            year += eraYearOffset;
        } else if (yearLen <= 2) {
            const int window = m_settings.TwoDigitYearCenturyWindow;
            const int centuryBase = currentYear(m_settings) - window;
            year += centuryBase / 100 * 100;
            if (window > 0 && year < centuryBase)
                year += 100;
        }
    } else {
        year = currentYear(m_settings);
        if (order == DateOrder::DMY)
            day = n1, month = n2;
        else
            month = n1, day = n2;
    }
    // A trailing separator is allowed, as in "01.02.2024.".
    character(m_settings.DateSeparator);
    blanks();
    if (m_settings.FarEast && format.find("ddd") != std::string::npos) {
        // A day-name word may follow the date: skip words up to a number or an AM/PM marker.
        while (!atEnd() && !isDigit(m_s[pos]) && !sameTextAt(m_s, pos, m_settings.TimeAMString) &&
               !sameTextAt(m_s, pos, m_settings.TimePMString)) {
            while (!atEnd() && m_s[pos] != ' ')
                ++pos;
            blanks();
        }
    }
    // Range checks happen only here, so "31.02.2024" scans fine but fails to encode.
    return TryEncodeDate(year, month, day, value);
}

// Accepts a time such as "h", "h:n", "h:n:s" or "h:n:s<DecimalSeparator>ms", with an AM/PM marker
// before or after it. The locale's marker strings are tried before the literal "AM" and "PM".
bool Scanner::time(TDateTime* value) {
    int baseHour = -1;
    if (symbol(m_settings.TimeAMString) || symbol("AM"))
        baseHour = 0;
    else if (symbol(m_settings.TimePMString) || symbol("PM"))
        baseHour = 12;
    if (baseHour >= 0)
        blanks();
    int hour = 0, minute = 0, second = 0, msec = 0, digits = 0;
    if (!number(&hour, &digits))
        return false;
    if (character(m_settings.TimeSeparator)) {
        if (!number(&minute, &digits))
            return false;
        if (character(m_settings.TimeSeparator)) {
            if (!number(&second, &digits))
                return false;
            // The part after the decimal separator is taken as a count of milliseconds, not a
            // fraction: "10:00:05,5" gives 5 ms.
            if (character(m_settings.DecimalSeparator) && !number(&msec, &digits))
                return false;
        }
    }
    if (baseHour < 0) {
        if (symbol(m_settings.TimeAMString) || symbol("AM"))
            baseHour = 0;
        else if (symbol(m_settings.TimePMString) || symbol("PM"))
            baseHour = 12;
    }
    // With a marker, the hour must be 1..12. 12 AM becomes 0, 12 PM stays 12 and 1 PM becomes 13.
    if (baseHour >= 0) {
        if (hour == 0 || hour > 12)
            return false;
        if (hour == 12)
            hour = 0;
        hour += baseHour;
    }
    // Trailing blanks are consumed so that a time alone can reach atEnd.
    blanks();
    return TryEncodeTime(hour, minute, second, msec, value);
}

// Pads to two digits; values of 100 or more print in full.
std::string twoDigits(int value) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d", value);
    return buf;
}

} // namespace

// The free atomic shared_ptr functions give each caller its own snapshot, which a later
// SetCurrentLocaleSettings does not change.
std::shared_ptr<const TOLocaleSettings> CurrentLocaleSettings() {
    return std::atomic_load(&currentSlot());
}

// Copies the settings, so later edits to the caller's object have no effect.
void SetCurrentLocaleSettings(const TOLocaleSettings& settings) {
    std::atomic_store(&currentSlot(),
                      std::shared_ptr<const TOLocaleSettings>(std::make_shared<TOLocaleSettings>(settings)));
}

// Rebuilds the word with '.' as the decimal point, because from_chars ignores the locale. With ','
// as the separator, " -1,5e3 " becomes "-1.5e3", which is -1500. "1.5" fails because the '.' is
// left over as trailing text. Also rejected are "-", "1e", and values that overflow or are not
// finite.
bool TextToNumber(const std::string& word, double* value, const TOLocaleSettings& settings) {
    size_t i = 0;
    const size_t n = word.size();
    while (i < n && word[i] == ' ')
        ++i;
    std::string normal;
    if (i < n && (word[i] == '+' || word[i] == '-'))
        normal += word[i++];
    int digits = 0;
    while (i < n && isDigit(word[i]))
        normal += word[i++], ++digits;
    if (i < n && word[i] == settings.DecimalSeparator) {
        normal += '.';
        ++i;
        while (i < n && isDigit(word[i]))
            normal += word[i++], ++digits;
    }
    if (digits == 0)
        return false;
    if (i < n && (word[i] == 'e' || word[i] == 'E')) {
        normal += 'e';
        ++i;
        if (i < n && (word[i] == '+' || word[i] == '-'))
            normal += word[i++];
        int expDigits = 0;
        while (i < n && isDigit(word[i]))
            normal += word[i++], ++expDigits;
        if (expDigits == 0)
            return false;
    }
    while (i < n && word[i] == ' ')
        ++i;
    if (i != n)
        return false;
    // A leading '+' is stepped over because from_chars does not accept one.
    const char* begin = normal.c_str();
    if (*begin == '+')
        ++begin;
    double result = 0;
    auto [end, ec] = std::from_chars(begin, normal.c_str() + normal.size(), result);
    if (ec != std::errc() || end != normal.c_str() + normal.size() || !std::isfinite(result))
        return false;
    *value = result;
    return true;
}

bool TextToNumber(const std::string& word, double* value) {
    return TextToNumber(word, value, *CurrentLocaleSettings());
}

// Unlike TextToNumber, this trims every byte up to ' ', control characters included. The size
// tests make the whole word match.
bool TextToBoolean(const std::string& word, bool* value) {
    size_t b = 0, e = word.size();
    while (b < e && static_cast<unsigned char>(word[b]) <= ' ')
        ++b;
    while (e > b && static_cast<unsigned char>(word[e - 1]) <= ' ')
        --e;
    const std::string trimmed = word.substr(b, e - b);
    if (trimmed.size() == 4 && sameTextAt(trimmed, 0, "TRUE")) {
        *value = true;
        return true;
    }
    if (trimmed.size() == 5 && sameTextAt(trimmed, 0, "FALSE")) {
        *value = false;
        return true;
    }
    return false;
}

bool TextToDateTime(const std::string& word, TDateTime* value, const TOLocaleSettings& settings) {
    Scanner scan(word, settings);
    TDateTime date = 0;
    TDateTime time = 0;
    // A failed date may have moved pos, so the scan restarts at 0 before trying a time alone,
    // which must then use up the whole word.
    if (!scan.date(&date)) {
        scan.pos = 0;
        if (!scan.time(&time) || !scan.atEnd())
            return false;
        *value = time;
        return true;
    }
    if (!scan.atEnd() && !scan.time(&time))
        return false;
    *value = date >= 0 ? date + time : date - time;
    return true;
}

bool TextToDateTime(const std::string& word, TDateTime* value) {
    return TextToDateTime(word, value, *CurrentLocaleSettings());
}

// Counts the days before the year as 365 per year plus the leap days, then subtracts DateDelta so
// that 1899-12-30 is 0. For 1900-01-01 this is 693135 + 474 - 18 + 4 + 1 - 693594 = 2.
bool TryEncodeDate(int year, int month, int day, TDateTime* value) {
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month))
        return false;
    int dayOfYear = day;
    for (int m = 1; m < month; ++m)
        dayOfYear += daysInMonth(year, m);
    const int y = year - 1;
    *value = static_cast<double>(y * 365 + y / 4 - y / 100 + y / 400 + dayOfYear - DateDelta);
    return true;
}

// Returns a fraction of a day; 12:00:00.000 is 0.5.
bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime* value) {
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || msec < 0 || msec > 999)
        return false;
    *value = (((hour * 60.0 + minute) * 60.0 + second) * 1000.0 + msec) / 86400000.0;
    return true;
}

void DecodeDate(TDateTime value, int* year, int* month, int* day) {
    int days = DateTimeToDayNumber(value); // 0001-01-01 is day 1
    if (days <= 0) {
        *year = *month = *day = 0;
        return;
    }
    // Switches to a 0-based count and peels off 400-, 100-, 4- and 1-year cycles. The clamps to 3
    // handle the last day of a cycle. For example, 1460 days into a 4-year cycle gives 1460 / 365
    // = 4, which is clamped to 3, leaving day 365: 31 December of the leap year.
    --days;
    int y = 1;
    const int d400 = 146097, d100 = 36524, d4 = 1461;
    y += (days / d400) * 400;
    days %= d400;
    int c = days / d100;
    if (c == 4)
        c = 3;
    y += c * 100;
    days -= c * d100;
    y += (days / d4) * 4;
    days %= d4;
    int yy = days / 365;
    if (yy == 4)
        yy = 3;
    y += yy;
    days -= yy * 365;
    int m = 1;
    while (days >= daysInMonth(y, m)) {
        days -= daysInMonth(y, m);
        ++m;
    }
    *year = y;
    *month = m;
    *day = days + 1;
}

void DecodeTime(TDateTime value, int* hour, int* minute, int* second, int* msec) {
    int ms = DateTimeToTimeMs(value);
    *hour = ms / 3600000;
    ms %= 3600000;
    *minute = ms / 60000;
    ms %= 60000;
    *second = ms / 1000;
    *msec = ms % 1000;
}

// %.15G gives up to 15 significant digits and switches to an upper-case exponent for large or
// small values (1e20 gives "1E+20"). The '.' is then replaced, so 0.1 becomes "0,1" with a ','
// separator.
std::string FloatToText(double value, const TOLocaleSettings& settings) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.15G", value);
    std::string text(buf);
    for (char& c : text) {
        if (c == '.')
            c = settings.DecimalSeparator;
    }
    return text;
}

std::string FloatToText(double value) {
    return FloatToText(value, *CurrentLocaleSettings());
}

// Letters are read in any case, but "am/pm" must be all lower or all upper case. Quoted text is
// copied as written, and an unclosed quote copies the rest of the format. The '/', ':' and other
// literal branches "continue" without clearing afterHour, so the 'm' in "hh:mm" means minutes. Any
// D, Y, N, S, Z, am/pm or quote clears it.
std::string FormatDateTimeText(const std::string& format, TDateTime value, const TOLocaleSettings& settings) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
    DecodeDate(value, &year, &month, &day);
    DecodeTime(value, &hour, &minute, &second, &msec);
    std::string out;
    bool afterHour = false;
    const bool twelveHour = format.find("am/pm") != std::string::npos || format.find("AM/PM") != std::string::npos;
    size_t i = 0;
    auto run = [&](char letter) {
        size_t n = 0;
        while (i + n < format.size() && upper1251(static_cast<unsigned char>(format[i + n])) == letter)
            ++n;
        i += n;
        return n;
    };
    while (i < format.size()) {
        const char c = format[i];
        const unsigned char u = upper1251(static_cast<unsigned char>(c));
        if (c == '\'' || c == '"') {
            const size_t end = format.find(c, i + 1);
            out += format.substr(i + 1, end == std::string::npos ? std::string::npos : end - i - 1);
            i = end == std::string::npos ? format.size() : end + 1;
        } else if (c == '/') {
            out += settings.DateSeparator, ++i;
            continue;
        } else if (c == ':') {
            out += settings.TimeSeparator, ++i;
            continue;
        } else if (u == 'A' && (format.compare(i, 5, "am/pm") == 0 || format.compare(i, 5, "AM/PM") == 0)) {
            out += hour < 12 ? settings.TimeAMString : settings.TimePMString;
            i += 5;
        } else if (u == 'D') {
            const size_t n = run('D');
            // Only a single 'd' is unpadded; "dd" and "ddd" both give the padded day number.
            out += n >= 2 ? twoDigits(day) : std::to_string(day);
        } else if (u == 'Y' || u == 'E') {
            const size_t n = run(static_cast<char>(u));
            // "y" and "yy" give the last two digits, and three or more letters give the full year.
            out += n <= 2 ? twoDigits(year % 100) : std::to_string(year);
        } else if (u == 'M') {
            const size_t n = run('M');
            const int v = afterHour ? minute : month;
            out += n >= 2 ? twoDigits(v) : std::to_string(v);
            afterHour = false;
            continue;
        } else if (u == 'H') {
            const size_t n = run('H');
            int h = hour;
            // Any "am/pm" in the format switches every hour to 1..12: 0 becomes 12 and 13 becomes
            // 1.
            if (twelveHour) {
                h %= 12;
                if (h == 0)
                    h = 12;
            }
            out += n >= 2 ? twoDigits(h) : std::to_string(h);
            afterHour = true;
            continue;
        } else if (u == 'N') {
            const size_t n = run('N');
            out += n >= 2 ? twoDigits(minute) : std::to_string(minute);
        } else if (u == 'S') {
            const size_t n = run('S');
            out += n >= 2 ? twoDigits(second) : std::to_string(second);
        } else if (u == 'Z') {
            const size_t n = run('Z');
            char buf[8];
            std::snprintf(buf, sizeof buf, n >= 3 ? "%03d" : "%d", msec);
            out += buf;
        } else {
            out += c, ++i;
            continue;
        }
        afterHour = false;
    }
    return out;
}

// With the defaults, 2024-03-05 14:07 gives "05.03.2024 14:07:00". The '.' in the format is a
// literal, not DateSeparator. The time part is left out only when the milliseconds of the day are
// 0.
std::string DateTimeToText(TDateTime value, const TOLocaleSettings& settings) {
    std::string text = FormatDateTimeText(settings.ShortDateFormat, value, settings);
    if (DateTimeToTimeMs(value) != 0)
        text += ' ' + FormatDateTimeText(settings.LongTimeFormat, value, settings);
    return text;
}

std::string DateTimeToText(TDateTime value) {
    return DateTimeToText(value, *CurrentLocaleSettings());
}
