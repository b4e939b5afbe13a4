#pragma once

#include <QChar>
#include <QString>

#include "platform/DateTime.h"

// The regional date, time and number settings of the station's computer. Taken once from the system locale at
// start; tests install their own with setCurrent(). Formats use the classic pattern letters: y, m (months, or
// minutes right after an hour), d, h, n (minutes), s, z, am/pm, a/p, with "/" standing for the date separator
// and ":" for the time separator.
struct TRegionalSettings {
    QString ShortDateFormat = QStringLiteral("dd.mm.yyyy");
    QString LongTimeFormat = QStringLiteral("hh:nn:ss");
    QChar DateSeparator = QLatin1Char('.');
    QChar TimeSeparator = QLatin1Char(':');
    QChar DecimalSeparator = QLatin1Char(',');
    // Two-digit years: a year within this many years before the current one stays in this century.
    int TwoDigitYearCenturyWindow = 50;
    QString TimeAMString = QStringLiteral("AM");
    QString TimePMString = QStringLiteral("PM");

    // Day-month-year with "." as date separator: the settings of a Russian workstation.
    static TRegionalSettings defaults();
    static TRegionalSettings fromSystemLocale();

    // The settings in force (the system locale's, unless a test installed others).
    static const TRegionalSettings& current();
    static void setCurrent(const TRegionalSettings& settings);
};

namespace datetime {

QString formatDateTime(const QString& format, TDateTime value,
                       const TRegionalSettings& settings = TRegionalSettings::current());
// The short date of value in the regional format.
QString dateToStr(TDateTime value, const TRegionalSettings& settings = TRegionalSettings::current());
// Short date, a blank and the long time; the time is left out when it is exactly midnight.
QString dateTimeToStr(TDateTime value, const TRegionalSettings& settings = TRegionalSettings::current());

} // namespace datetime
