#pragma once

#include <memory>

#include "settings/uEventParams.h"

// The parameter frame a node is edited with (the dialog keeps one frame of each kind).
enum class TParamFrame { None, Window, Computer, Device, Reader };

// The data of one equipment tree node: the applied set (read by routing and saving) and the working copy the
// dialog edits, both of the class given at construction.
class TItemParam {
public:
    explicit TItemParam(TEventParamsClass paramsClass, int gIndex = 0, TParamFrame frame = TParamFrame::None);

    std::unique_ptr<TEventParams> Params;
    std::unique_ptr<TEventParams> EditParams;
    int GIndex = 0; // global index of the computer, device or reader in the central database; 0 for a root
    TParamFrame Frame = TParamFrame::None;

    void ApplyEdit() { Params->Assign(*EditParams); }
    void CancelEdit() { EditParams->Assign(*Params); }
};
