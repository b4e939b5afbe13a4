#pragma once

#include "settings/uEventParams.h"

// The set of a computer, device or reader node. Derive: the node takes the set of the node above it.
class TCompDeviceReaderEventParams : public TEventParams {
public:
    bool Derive = true;

    static std::unique_ptr<TEventParams> Create();
    TEventParamsClass ClassType() const override { return &TCompDeviceReaderEventParams::Create; }
    void Assign(const TEventParams& source) override;
};
