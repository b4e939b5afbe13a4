#pragma once

#include <QtGlobal>
#include <vector>

#include "data/uMessageKolvex.h"

// A window that shows events: it takes its own copy at once.
class IEventDisplay {
public:
    virtual ~IEventDisplay() = default;
    virtual int ShowEvent(const TMessageKolvex& Message) = 0;
};

// The events one window accepted during a replay, handed over in one step: Count of them in all, of which Newest
// holds the last ones (oldest first) as the window's decision completed them. A window shows a batch as it would
// have shown each of the Count events in turn, as long as Newest holds at least as many as its grid keeps.
struct TEventBatch {
    qint64 Count = 0;
    std::vector<TMessageKolvex> Newest;
};
