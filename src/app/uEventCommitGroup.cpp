#include "app/uEventCommitGroup.h"

#include <QMetaObject>
#include <utility>

TEventCommitGroup::TEventCommitGroup(Store store) : m_store(std::move(store)) {}

TEventCommitGroup::~TEventCommitGroup() {
    flush();
}

void TEventCommitGroup::Add(TMessageKolvex&& msg, XmlRpcServer::DeferredAnswer answer) {
    m_events.push_back(std::move(msg));
    m_answers.push_back(std::move(answer));
    if (!m_posted) {
        // Posted: it runs after the calls already waiting in this turn of the event loop.
        m_posted = true;
        QMetaObject::invokeMethod(
            &m_context, [this] { flush(); }, Qt::QueuedConnection);
    }
}

void TEventCommitGroup::flush() {
    m_posted = false;
    // Taken out first: storing and routing may process events, and calls handled inside start a batch of their own.
    std::vector<TMessageKolvex> events;
    std::vector<XmlRpcServer::DeferredAnswer> answers;
    events.swap(m_events);
    answers.swap(m_answers);
    if (events.empty()) {
        return;
    }
    try {
        m_store(events);
    } catch (...) {
        // The store function reports its own failures; the callers are answered in any case.
    }
    for (const XmlRpcServer::DeferredAnswer& answer : answers) {
        answer(XmlRpcValue());
    }
}
