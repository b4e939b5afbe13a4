#pragma once

#include <array>

#include "data/uMessageKolvex.h"
#include "display/uEventDisplay.h"
#include "settings/uGlobal.h"

// The routing decisions the display asks for every event. Each decision writes the reader text, the computer name
// and, when it accepts, the colour of its own window into the message.
class IEventRouting {
public:
    virtual ~IEventRouting() = default;
    virtual bool ProtocolAcceptsEvent(TMessageKolvex& Msg) = 0;
    // Index: card window 0..WindowCount - 1.
    virtual bool WindowAcceptsEvent(int Index, TMessageKolvex& Msg) = 0;
    // True when the decisions read nothing of a message but its reader index, event code, stop list, reader text,
    // computer name and colour (besides the routing settings): two messages alike in these get the same decisions
    // while the settings stay, so a replay may decide such rows once.
    virtual bool DecisionsDependOnReaderAndEventOnly() const { return false; }
};

namespace routing {

// Asks the protocol window's decision first, then card windows 0..11 in order; every accepting window copies the
// message before the next decision overwrites it. A null display is skipped. The message stays the caller's.
void RouteMessage(IEventRouting& decisions, TMessageKolvex& message, IEventDisplay* protocol,
                  const std::array<IEventDisplay*, WindowCount>& windows);

} // namespace routing
