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
