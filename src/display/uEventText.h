#pragma once

#include <QString>

#include "data/uPerson.h"
#include "platform/DateTime.h"
#include "platform/RegionalSettings.h"

// Texts that the protocol grids and the cards show for one event.
namespace eventtext {

// "hh:mm:ss / dd/mm/yy" on a 24-hour clock; the "/" inside the date is the regional date separator, the one
// between time and date is literal.
QString timeText(TDateTime value, const TRegionalSettings& settings = TRegionalSettings::current());
// Surname, first name and patronymic joined by single blanks.
QString fullName(const TPerson& person);

} // namespace eventtext
