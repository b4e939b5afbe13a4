/*
 * Hands one message to each display whose decision accepts it, the protocol window first and then
 * the card windows by index.
 */
#include "app/uEventRouting.h"

namespace routing {

void RouteMessage(IEventRouting& decisions, TMessageKolvex& message, IEventDisplay* protocol,
                  const std::array<IEventDisplay*, WindowCount>& windows) {
    // The decision is asked before the null check, so it still writes into the message when there
    // is no display.
    if (decisions.ProtocolAcceptsEvent(message) && protocol) {
        protocol->ShowEvent(message);
    }
    for (int k = 0; k < WindowCount; ++k) {
        if (decisions.WindowAcceptsEvent(k, message) && windows[static_cast<size_t>(k)]) {
            windows[static_cast<size_t>(k)]->ShowEvent(message);
        }
    }
}

} // namespace routing
