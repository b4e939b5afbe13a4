#pragma once

#include "app/uRoutingStateDecisions.h"
#include "app/uStationParts.h"
#include "settings/uRoutingState.h"
#include "settings/uSettings.h"

// The window parameters of param.xml (names, selections, parameter sets) in a routing state of their own: the
// settings as the station reads them when no settings dialog holds them.
class TWindowParametersFile : public IStationSettings {
public:
    TWindowParametersFile() : m_decisions(m_state) {}

    void LoadParameters() override { LoadWindowParameters(m_state); }
    QStringList WindowNames() const override { return m_state.WindowNames; }
    IEventRouting* Routing() override { return &m_decisions; }
    TRoutingState& State() { return m_state; }

private:
    TRoutingState m_state;
    TRoutingStateDecisions m_decisions;
};
