#include "display/uEventText.h"

namespace eventtext {

QString timeText(TDateTime value, const TRegionalSettings& settings) {
    // One event is shown by up to thirteen windows in a row: the last text is kept (main thread only).
    static TDateTime lastValue = 0;
    static QChar lastDateSeparator;
    static QChar lastTimeSeparator;
    static QString lastText;
    if (!lastText.isNull() && value == lastValue && settings.DateSeparator == lastDateSeparator &&
        settings.TimeSeparator == lastTimeSeparator) {
        return lastText;
    }
    // Formatted in two pieces: inside one pattern the separating "/" would turn into the date separator.
    lastText = datetime::formatDateTime(QStringLiteral("hh:mm:ss"), value, settings) + QStringLiteral(" / ") +
               datetime::formatDateTime(QStringLiteral("dd/mm/yy"), value, settings);
    lastValue = value;
    lastDateSeparator = settings.DateSeparator;
    lastTimeSeparator = settings.TimeSeparator;
    return lastText;
}

QString fullName(const TPerson& person) {
    return person.Name + QLatin1Char(' ') + person.FirstName + QLatin1Char(' ') + person.MidName;
}

} // namespace eventtext
