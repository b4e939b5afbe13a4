/*
 * Converts between TDateTime, a double of days since 1899-12-30 read as local time, and both
 * QDateTime and ISO-8601 text. Every path goes through the local date and time of day.
 * fromQDateTime takes the local parts and fromLocalParts does the arithmetic, while toQDateTime
 * splits the number into days and rounded milliseconds. A wall time the clock skipped is moved to
 * the nearer existing time by a search over UTC instants. isPlainLocalDay keeps a small per-thread
 * cache of whether a day's offset stays the same.
 */
#include "platform/DateTime.h"

#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>

namespace datetime {
namespace {
constexpr qint64 kMsecPerDay = 86400000;

// A local time the clock skipped when it was put forward: the nearer end of the gap (its end on a tie). The
// offsets a day before and a day after bound the gap; the moment of the change is found by halving.
QDateTime nearestExisting(const QDate& date, const QTime& time) {
    const QDateTime dayBefore(date.addDays(-1), time, Qt::LocalTime);
    const QDateTime dayAfter(date.addDays(1), time, Qt::LocalTime);
    if (!dayBefore.isValid() || !dayAfter.isValid()) {
        return {};
    }
    // Offsets are taken in milliseconds, the same unit as the instants below.
    const qint64 offsetBefore = dayBefore.offsetFromUtc() * qint64(1000);
    const qint64 offsetAfter = dayAfter.offsetFromUtc() * qint64(1000);
    // There is no forward jump between the two days (no change, or the clock went back), so there
    // is nothing to search.
    if (offsetAfter <= offsetBefore) {
        return {};
    }
    // The wall time is counted as if it were UTC, so the wall time minus an offset is the instant
    // that offset would give it.
    const qint64 wall = QDateTime(date, time, Qt::UTC).toMSecsSinceEpoch();
    auto offsetAt = [](qint64 instant) {
        return QDateTime::fromMSecsSinceEpoch(instant, Qt::LocalTime).offsetFromUtc() * qint64(1000);
    };
    // the change lies after low and at or before high
    qint64 low = wall - offsetAfter;
    qint64 high = wall - offsetBefore;
    // Both ends must show the outer offsets. Otherwise the gap is not a single change between
    // them, and no time is returned.
    if (offsetAt(low) != offsetBefore || offsetAt(high) != offsetAfter) {
        return {};
    }
    // Halves the range until low and high are neighbouring milliseconds, keeping the earlier
    // offset at low and the later one at high.
    while (high - low > 1) {
        const qint64 middle = low + (high - low) / 2;
        (offsetAt(middle) == offsetAfter ? high : low) = middle;
    }
    const qint64 gapStart = low + offsetBefore; // wall time of the last millisecond before the gap
    const qint64 gapEnd = high + offsetAfter;   // wall time of the first millisecond after it
    // Example with offsets of +1 h then +2 h and a wall time of 02:30: low and high end at
    // 00:59:59.999 and 01:00:00.000 UTC. The gap then runs from wall 01:59:59.999 to 03:00. 03:00
    // is 30 min away and 01:59:59.999 is 30 min 1 ms away, so 03:00 local is returned.
    return QDateTime::fromMSecsSinceEpoch(gapEnd - wall <= wall - gapStart ? high : low, Qt::LocalTime);
}

} // namespace

QDate epoch() {
    return QDate(1899, 12, 30);
}

TDateTime fromQDateTime(const QDateTime& value) {
    if (!value.isValid()) {
        return 0;
    }
    // Converted to local time first, so a UTC or offset value becomes the local wall time it
    // names.
    const QDateTime local = value.toLocalTime();
    return fromLocalParts(local.date(), local.time());
}

TDateTime fromLocalParts(const QDate& date, const QTime& time) {
    if (!date.isValid()) {
        return 0;
    }
    const qint64 days = epoch().daysTo(date);
    // An invalid time counts as midnight.
    const double frac = time.isValid() ? static_cast<double>(time.msecsSinceStartOfDay()) / kMsecPerDay : 0.0;
    // Below day 0 the fraction is subtracted, so it still counts forward from midnight. For
    // 1899-12-29 06:00, days is -1 and the fraction 0.25, giving -1.25.
    return days >= 0 ? static_cast<double>(days) + frac : static_cast<double>(days) - frac;
}

QDateTime existingLocalTime(const QDate& date, const QTime& time) {
    const QDateTime value(date, time, Qt::LocalTime);
    // The search runs only for a valid date and a valid time that together make no valid local
    // time, which is a skipped one. Every other case returns value as it is.
    return value.isValid() || !date.isValid() || !time.isValid() ? value : nearestExisting(date, time);
}

bool isPlainLocalDay(const QDate& date) {
    if (!date.isValid()) {
        return false;
    }
    struct Entry {
        QDate date;
        bool plain = false;
        std::chrono::steady_clock::time_point checked;
    };
    struct Cache {
        std::array<Entry, 4> entries;
        size_t next = 0;
        std::string zone; // the TZ variable the entries were found under
        bool zoneSet = false;
    };
    // Kept per thread, so no lock is needed. It holds four dates, replaced in turn.
    thread_local Cache cache;
    const char* zone = std::getenv("TZ");
    // Any change in whether TZ is set, or in its text, drops all entries, since they were found
    // under another zone.
    if ((zone != nullptr) != cache.zoneSet || (zone && cache.zone != zone)) {
        cache = Cache();
        cache.zoneSet = zone != nullptr;
        cache.zone = zone ? zone : "";
    }
    const auto now = std::chrono::steady_clock::now();
    Entry* slot = nullptr;
    // Invalid dates are refused above, so the default entries, whose dates are invalid, never
    // match.
    for (Entry& e : cache.entries) {
        if (e.date == date) {
            slot = &e;
        }
    }
    // An entry older than a second is found but recomputed, and it reuses its slot.
    if (slot && now - slot->checked < std::chrono::seconds(1)) {
        return slot->plain;
    }
    const QDateTime start(date, QTime(0, 0), Qt::LocalTime);
    const QDateTime end(date.addDays(1), QTime(0, 0), Qt::LocalTime);
    // A day is plain when both of its midnights are valid and share one offset.
    const bool plain = start.isValid() && end.isValid() && start.offsetFromUtc() == end.offsetFromUtc();
    if (!slot) {
        slot = &cache.entries[cache.next];
        cache.next = (cache.next + 1) % cache.entries.size();
    }
    *slot = Entry{date, plain, now};
    return plain;
}

QDateTime toQDateTime(TDateTime value) {
    if (!std::isfinite(value) || std::fabs(value) > 3.0e6) {
        return QDateTime();
    }
    double whole = std::trunc(value);
    // The fraction's milliseconds, rounded. For 1.5 this gives 1 day and 43200000 ms, which is
    // 1899-12-31 12:00.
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
    // An invalid date gives 0, the same value as the epoch itself.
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
    // An invalid or out-of-range value gives 0 for all three parts.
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
        // The formats are tried in order and the first that parses wins. Its date and time are
        // then taken as local time.
        const QDateTime dt = QDateTime::fromString(t, QLatin1String(format));
        if (dt.isValid()) {
            *value = fromQDateTime(QDateTime(dt.date(), dt.time(), Qt::LocalTime));
            return true;
        }
    }
    // No format matched, so *value is left as it was.
    return false;
}

} // namespace datetime
