#pragma once

#include "data/uMessageKolvex.h"

// A window that shows events: it takes its own copy at once.
class IEventDisplay {
public:
    virtual ~IEventDisplay() = default;
    virtual int ShowEvent(const TMessageKolvex& Message) = 0;
};
