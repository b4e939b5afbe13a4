#include "display/uEventText.h"

namespace eventtext {

QString timeText(TDateTime value, const TRegionalSettings& settings) {
    // Formatted in two pieces: inside one pattern the separating "/" would turn into the date separator.
    return datetime::formatDateTime(QStringLiteral("hh:mm:ss"), value, settings) + QStringLiteral(" / ") +
           datetime::formatDateTime(QStringLiteral("dd/mm/yy"), value, settings);
}

QString fullName(const TPerson& person) {
    return person.Name + QLatin1Char(' ') + person.FirstName + QLatin1Char(' ') + person.MidName;
}

} // namespace eventtext
