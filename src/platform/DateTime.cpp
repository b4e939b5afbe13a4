#include "platform/DateTime.h"

#include <cmath>

namespace datetime {
namespace {
constexpr qint64 kMsecPerDay = 86400000;
}

QDate epoch() {
    return QDate(1899, 12, 30);
}

TDateTime fromQDateTime(const QDateTime& value) {
    if (!value.isValid()) {
        return 0;
    }
    const QDateTime local = value.toLocalTime();
    const qint64 days = epoch().daysTo(local.date());
    const double frac = static_cast<double>(local.time().msecsSinceStartOfDay()) / kMsecPerDay;
    return days >= 0 ? static_cast<double>(days) + frac : static_cast<double>(days) - frac;
}

QDateTime toQDateTime(TDateTime value) {
    if (!std::isfinite(value) || std::fabs(value) > 3.0e6) {
        return QDateTime();
    }
    double whole = std::trunc(value);
    qint64 msecs = std::llround(std::fabs(value - whole) * kMsecPerDay);
    qint64 days = static_cast<qint64>(whole);
    if (msecs >= kMsecPerDay) {
        // Rounding carried into the next (or, below zero, the previous) day.
        msecs -= kMsecPerDay;
        days += value >= 0 ? 1 : -1;
    }
    const QDate date = epoch().addDays(days);
    return QDateTime(date, QTime::fromMSecsSinceStartOfDay(static_cast<int>(msecs)), Qt::LocalTime);
}

TDateTime encodeDate(int year, int month, int day) {
    const QDate date(year, month, day);
    return date.isValid() ? static_cast<double>(epoch().daysTo(date)) : 0.0;
}

TDateTime encodeDateTime(int year, int month, int day, int hour, int minute, int second, int msec) {
    const QDate date(year, month, day);
    const QTime time(hour, minute, second, msec);
    if (!date.isValid() || !time.isValid()) {
        return 0;
    }
    return fromQDateTime(QDateTime(date, time, Qt::LocalTime));
}

void decodeDate(TDateTime value, int* year, int* month, int* day) {
    const QDate date = toQDateTime(value).date();
    *year = date.isValid() ? date.year() : 0;
    *month = date.isValid() ? date.month() : 0;
    *day = date.isValid() ? date.day() : 0;
}

int yearOf(TDateTime value) {
    int y = 0, m = 0, d = 0;
    decodeDate(value, &y, &m, &d);
    return y;
}

QString toIsoText(TDateTime value) {
    const QDateTime dt = toQDateTime(value);
    return dt.isValid() ? dt.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")) : QString();
}

bool fromIsoText(const QString& text, TDateTime* value) {
    const QString t = text.trimmed();
    static const char* const formats[] = {"yyyy-MM-dd HH:mm:ss.zzz", "yyyy-MM-ddTHH:mm:ss.zzz", "yyyy-MM-dd HH:mm:ss",
                                          "yyyy-MM-ddTHH:mm:ss",     "yyyy-MM-dd HH:mm",        "yyyy-MM-dd"};
    for (const char* format : formats) {
        const QDateTime dt = QDateTime::fromString(t, QLatin1String(format));
        if (dt.isValid()) {
            *value = fromQDateTime(QDateTime(dt.date(), dt.time(), Qt::LocalTime));
            return true;
        }
    }
    return false;
}

} // namespace datetime
