#pragma once

#include <memory>

#include "settings/uEventParams.h"

// A parameter frame as the tree pages use it: it shows a node's edit copy and builds a new set from its controls.
// Frames are owned by their widgets' parents; holders of this interface never free them.
class IFrameEventParamsInterface {
public:
    virtual ~IFrameEventParamsInterface() = default;
    // Shows params in the frame.
    virtual void LoadParams(const TEventParams& params) = 0;
    // A new set of the frame's class (owned by the caller) with the values of the frame's controls.
    virtual std::unique_ptr<TEventParams> CreateParams() const = 0;
};
