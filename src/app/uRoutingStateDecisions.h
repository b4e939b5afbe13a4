#pragma once

#include "app/uEventRouting.h"
#include "settings/uRoutingState.h"

// The routing state's decisions as the display asks for them. The state is not owned.
class TRoutingStateDecisions : public IEventRouting {
public:
    explicit TRoutingStateDecisions(TRoutingState& state) : m_state(state) {}
    bool ProtocolAcceptsEvent(TMessageKolvex& Msg) override { return m_state.ProtocolAcceptsEvent(Msg); }
    bool WindowAcceptsEvent(int Index, TMessageKolvex& Msg) override { return m_state.WindowAcceptsEvent(Index, Msg); }
    // The decisions follow the reader's nodes and the event code and stop list alone.
    bool DecisionsDependOnReaderAndEventOnly() const override { return true; }

private:
    TRoutingState& m_state;
};
