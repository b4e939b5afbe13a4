#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>

// The system's date-time: days since 1899-12-30 as a double, local time, the fraction being the time of day.
// For negative values the fraction still counts forward from midnight: -1.25 is 1899-12-29 06:00.
using TDateTime = double;

namespace datetime {

// 1899-12-30, day 0.
QDate epoch();
// Midnight-based conversion in local time; an invalid QDateTime gives 0.
TDateTime fromQDateTime(const QDateTime& value);
// The same from the local date and time of day themselves (no time-zone lookup); an invalid date gives 0.
TDateTime fromLocalParts(const QDate& date, const QTime& time);
// The local time of that date and time of day; one the clock skipped when it was put forward gives the nearer
// end of the gap (its end on a tie). Invalid for an invalid date or time.
QDateTime existingLocalTime(const QDate& date, const QTime& time);
// True when the local clock neither skipped nor repeated any time on that day (the zone's offset from UTC is the
// same at its midnight and at the next one): every wall-clock time of the day then names exactly one moment.
// Asking the C library costs a look at the zone file, so the answer is kept per thread for a few days and at most
// a second: a changed zone file is seen within a second, a changed TZ variable at once.
bool isPlainLocalDay(const QDate& date);
// Local time; milliseconds are rounded to the nearest.
QDateTime toQDateTime(TDateTime value);
TDateTime encodeDate(int year, int month, int day);
TDateTime encodeDateTime(int year, int month, int day, int hour, int minute, int second, int msec = 0);
void decodeDate(TDateTime value, int* year, int* month, int* day);
int yearOf(TDateTime value);
// ISO-8601 text with milliseconds ("yyyy-MM-dd HH:mm:ss.zzz"): how the cache stores date-times.
QString toIsoText(TDateTime value);
// Reads what toIsoText writes, and the other ISO-8601 forms (with 'T', without milliseconds, date only).
bool fromIsoText(const QString& text, TDateTime* value);

} // namespace datetime
