/*
 * Builds regional settings from the system locale, keeps one process-wide instance, and formats
 * TDateTime values with the station's pattern letters. fromSystemLocale translates Qt's date and
 * time patterns into those letters and takes the separators from them. current() builds that
 * instance on first use unless setCurrent installed one before. formatInto walks a pattern, copies
 * quoted text, puts in the separators from the settings and expands each run of one letter.
 * dateToStr and dateTimeToStr pass it the short date and long time patterns.
 */
#include "platform/RegionalSettings.h"

#include <QLocale>
#include <cmath>
#include <optional>

namespace {

// Qt writes months as M and minutes as m; the station's patterns use m for months and n for minutes.
QString fromQtDateFormat(const QString& qt) {
    // Other letters keep their case: Qt's "dd.MM.yyyy HH:mm" becomes "dd.mm.yyyy hh:nn".
    QString out;
    for (int i = 0; i < qt.size(); ++i) {
        const QChar c = qt.at(i);
        if (c == QLatin1Char('M')) {
            out += QLatin1Char('m');
        } else if (c == QLatin1Char('m')) {
            out += QLatin1Char('n');
        } else if (c == QLatin1Char('H')) {
            out += QLatin1Char('h');
        } else if (c == QLatin1Char('t')) {
            // time zone: not part of the station's formats
        } else {
            out += c;
        }
    }
    // Trimming removes the blank left behind by a dropped time-zone letter, e.g. "HH:mm:ss t"
    // gives "hh:nn:ss".
    return out.trimmed();
}

QChar firstSeparator(const QString& format, QChar fallback) {
    for (const QChar c : format) {
        // Letters, quote marks and blanks are skipped, so "dd.mm.yyyy" gives '.' and "hh:nn:ss"
        // gives ':'; a pattern with no other character keeps the fallback.
        if (!c.isLetter() && c != QLatin1Char('\'') && c != QLatin1Char('"') && !c.isSpace()) {
            return c;
        }
    }
    return fallback;
}

std::optional<TRegionalSettings>& installed() {
    static std::optional<TRegionalSettings> s;
    return s;
}

} // namespace

TRegionalSettings TRegionalSettings::defaults() {
    return TRegionalSettings();
}

TRegionalSettings TRegionalSettings::fromSystemLocale() {
    const QLocale locale = QLocale::system();
    TRegionalSettings s;
    const QString date = fromQtDateFormat(locale.dateFormat(QLocale::ShortFormat));
    // Only the part before the first blank is kept, so anything after the seconds is dropped from
    // the long time pattern.
    const QString time = fromQtDateFormat(locale.timeFormat(QLocale::LongFormat)).section(QLatin1Char(' '), 0, 0);
    if (!date.isEmpty()) {
        s.ShortDateFormat = date;
        s.DateSeparator = firstSeparator(date, s.DateSeparator);
    }
    if (!time.isEmpty()) {
        s.LongTimeFormat = time;
        s.TimeSeparator = firstSeparator(time, s.TimeSeparator);
    }
    // The decimal point is always taken; the AM and PM strings only when the locale gives
    // non-empty ones, else the defaults stay.
    s.DecimalSeparator = locale.decimalPoint();
    if (!locale.amText().isEmpty()) {
        s.TimeAMString = locale.amText();
    }
    if (!locale.pmText().isEmpty()) {
        s.TimePMString = locale.pmText();
    }
    return s;
}

const TRegionalSettings& TRegionalSettings::current() {
    auto& s = installed();
    // The system locale is read once; later changes to it are not seen unless setCurrent replaces
    // the settings.
    if (!s) {
        s = fromSystemLocale();
    }
    return *s;
}

void TRegionalSettings::setCurrent(const TRegionalSettings& settings) {
    installed() = settings;
}

namespace datetime {
namespace {

QString pad(int value, int width) {
    return QStringLiteral("%1").arg(value, width, 10, QLatin1Char('0'));
}

// letter must be lower case, since each pattern character is lowered before the comparison.
int countRun(const QString& f, int i, QChar letter) {
    int n = 0;
    while (i + n < f.size() && f.at(i + n).toLower() == letter) {
        ++n;
    }
    return n;
}

bool startsWithCI(const QString& f, int i, const char* what) {
    return f.midRef(i).startsWith(QLatin1String(what), Qt::CaseInsensitive);
}

void formatInto(QString& out, const QString& f, TDateTime value, const TRegionalSettings& rs, int depth) {
    const QDateTime dt = datetime::toQDateTime(value);
    const QDate date = dt.date();
    const QTime time = dt.time();
    const QLocale locale = QLocale::system();
    bool hasAmPm = false;
    // Scanned beforehand because hour letters come before the marker: in "h:nn am/pm" the hour
    // must already be printed in 12-hour form.
    for (int k = 0; k < f.size(); ++k) {
        if (startsWithCI(f, k, "am/pm") || startsWithCI(f, k, "a/p") || startsWithCI(f, k, "ampm")) {
            hasAmPm = true;
        }
    }
    bool lastWasHour = false;
    int i = 0;
    while (i < f.size()) {
        const QChar c = f.at(i);
        const QChar lc = c.toLower();
        // Quoted text is copied without its quote marks; an unclosed quote copies the rest of the
        // pattern and ends the loop.
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            const int end = f.indexOf(c, i + 1);
            const int stop = end < 0 ? f.size() : end;
            out += f.mid(i + 1, stop - i - 1);
            i = stop + 1;
            continue;
        }
        // Separators continue before lastWasHour is updated, so in "hh:mm" the m still follows the
        // hour and means minutes.
        if (c == QLatin1Char('/')) {
            out += rs.DateSeparator;
            ++i;
            continue;
        }
        if (c == QLatin1Char(':')) {
            out += rs.TimeSeparator;
            ++i;
            continue;
        }
        if (lc == QLatin1Char('a')) {
            const int hour = time.hour();
            if (startsWithCI(f, i, "am/pm")) {
                // Copies the marker in the pattern's own case: at 15:00, "am/pm" gives "pm" and
                // "AM/PM" gives "PM".
                out += hour < 12 ? f.mid(i, 2) : f.mid(i + 3, 2);
                i += 5;
                continue;
            }
            if (startsWithCI(f, i, "a/p")) {
                out += hour < 12 ? f.mid(i, 1) : f.mid(i + 2, 1);
                i += 3;
                continue;
            }
            if (startsWithCI(f, i, "ampm")) {
                // Unlike the two forms above, this one uses the settings' AM and PM strings.
                out += hour < 12 ? rs.TimeAMString : rs.TimePMString;
                i += 4;
                continue;
            }
        }
        // The whole run is formatted once and skipped by the i += n at the end; a letter with no
        // meaning is copied as its run.
        const int n = countRun(f, i, lc);
        if (lc == QLatin1Char('y')) {
            // One or two y give two digits and more give four: 2024 prints "24" for "yy" and
            // "2024" for "yyyy".
            out += n <= 2 ? pad(date.year() % 100, 2) : pad(date.year(), 4);
        } else if (lc == QLatin1Char('m') && lastWasHour && n <= 2) {
            out += n == 1 ? QString::number(time.minute()) : pad(time.minute(), 2);
        } else if (lc == QLatin1Char('m')) {
            if (n == 1) {
                out += QString::number(date.month());
            } else if (n == 2) {
                out += pad(date.month(), 2);
            } else if (n == 3) {
                out += locale.monthName(date.month(), QLocale::ShortFormat);
            } else {
                out += locale.monthName(date.month(), QLocale::LongFormat);
            }
        } else if (lc == QLatin1Char('d')) {
            if (n == 1) {
                out += QString::number(date.day());
            } else if (n == 2) {
                out += pad(date.day(), 2);
            } else if (n == 3) {
                out += locale.dayName(date.dayOfWeek(), QLocale::ShortFormat);
            } else if (n == 4) {
                out += locale.dayName(date.dayOfWeek(), QLocale::LongFormat);
            } else if (depth == 0) {
                formatInto(out, rs.ShortDateFormat, value, rs, depth + 1);
            }
        } else if (lc == QLatin1Char('h')) {
            int hour = time.hour();
            if (hasAmPm) {
                // 12-hour form: 0 gives 12, 12 stays 12, 13 gives 1.
                hour = hour % 12 == 0 ? 12 : hour % 12;
            }
            out += n == 1 ? QString::number(hour) : pad(hour, 2);
        } else if (lc == QLatin1Char('n')) {
            out += n == 1 ? QString::number(time.minute()) : pad(time.minute(), 2);
        } else if (lc == QLatin1Char('s')) {
            out += n == 1 ? QString::number(time.second()) : pad(time.second(), 2);
        } else if (lc == QLatin1Char('z')) {
            // Fewer than three z print milliseconds unpadded: 7 ms gives "7" for "z" and "007" for
            // "zzz".
            out += n < 3 ? QString::number(time.msec()) : pad(time.msec(), 3);
        } else if (lc == QLatin1Char('t') && depth == 0) {
            // At the nested level t and c fall through to the last branch and are copied as
            // literal letters.
            formatInto(out, rs.LongTimeFormat, value, rs, depth + 1);
        } else if (lc == QLatin1Char('c') && depth == 0) {
            out += dateTimeToStr(value, rs);
        } else {
            out += QString(n, c);
        }
        // Blanks keep lastWasHour, so "hh mm" reads minutes; any other run clears it unless it is
        // an hour.
        if (lc != QLatin1Char(' ')) {
            lastWasHour = lc == QLatin1Char('h');
        }
        i += n;
    }
}

} // namespace

QString formatDateTime(const QString& format, TDateTime value, const TRegionalSettings& settings) {
    QString out;
    formatInto(out, format, value, settings, 0);
    return out;
}

QString dateToStr(TDateTime value, const TRegionalSettings& settings) {
    return formatDateTime(settings.ShortDateFormat, value, settings);
}

QString dateTimeToStr(TDateTime value, const TRegionalSettings& settings) {
    QString text = dateToStr(value, settings);
    // The fraction of the day, taken as an absolute value so dates before day 0 work too. The time
    // is shown only from half a millisecond on: 45000.0 prints the date alone, 45000.5 adds
    // 12:00:00.
    const double frac = std::fabs(value - std::trunc(value));
    if (frac * 86400000.0 >= 0.5) {
        text += QLatin1Char(' ') + formatDateTime(settings.LongTimeFormat, value, settings);
    }
    return text;
}

} // namespace datetime
