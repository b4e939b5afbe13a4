#pragma once

#include <QString>

#include "settings/uCompDeviceReaderEventParams.h"

// The set of a window's root node. Derive here means: the window uses the global set.
class TWindowEventParams : public TCompDeviceReaderEventParams {
public:
    QString WindowName; // the window's display name; empty after construction

    static std::unique_ptr<TEventParams> Create();
    TEventParamsClass ClassType() const override { return &TWindowEventParams::Create; }
    void Assign(const TEventParams& source) override;
};
