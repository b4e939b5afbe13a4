#pragma once

#include <QTimer>
#include <functional>
#include <vector>

#include "data/uMessageKolvex.h"
#include "platform/XmlRpcServer.h"

// Events whose calls are handled in one turn of the event loop (several connections' requests ready at once)
// share one commit. Each call's answer is deferred; once the turn's calls are in, the events are handed to the
// store function together (it stores and routes them), and only then is each call answered. So an event is
// stored before it is answered, as with a commit of its own, and a single event waits no longer than one turn.
// Main thread only.
class TEventCommitGroup {
public:
    using Store = std::function<void(std::vector<TMessageKolvex>& events)>;

    explicit TEventCommitGroup(Store store);
    // Stores and answers what is still held.
    ~TEventCommitGroup();
    TEventCommitGroup(const TEventCommitGroup&) = delete;
    TEventCommitGroup& operator=(const TEventCommitGroup&) = delete;

    // Holds the event until the end of the turn; answer is called after it was handed to the store function.
    void Add(TMessageKolvex&& msg, XmlRpcServer::DeferredAnswer answer);
    // Events held now.
    int Pending() const { return static_cast<int>(m_events.size()); }

private:
    void flush();

    Store m_store;
    std::vector<TMessageKolvex> m_events;
    std::vector<XmlRpcServer::DeferredAnswer> m_answers;
    // A zero-time timer rather than a posted call: posting wakes the event loop through its event descriptor (a
    // write and a read per turn), while a due timer is found by the loop itself. It ends with this object.
    QTimer m_flushTimer;
};
