#pragma once

#include <QString>
#include <array>

#include "app/uEventRouting.h"

class TDataBase;
class TProtocolForm;
class TFormWindow;

namespace replay {

// The caption the progress of the replay carries.
QString ProgressCaption();

// Reads every stored protocol row of db (ReadProtocol, with progress), asks the thirteen decisions for each and
// hands every window what it accepted in one step: the grids their rows, the cards their last event. Null windows
// are skipped. Database errors pass as EDataBaseError, after the rows read until then were handed over.
void ReplayIntoWindows(TDataBase& db, IEventRouting& decisions, TProtocolForm* protocol,
                       const std::array<TFormWindow*, WindowCount>& cards);

} // namespace replay
