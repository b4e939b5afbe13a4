#include "app/uEventCommitGroup.h"

#include <QAbstractEventDispatcher>
#include <QThread>
#include <utility>

TEventCommitGroup::TEventCommitGroup(Store store) : m_store(std::move(store)) {
    m_flushTimer.setSingleShot(true);
    m_flushTimer.setInterval(0);
    QObject::connect(&m_flushTimer, &QTimer::timeout, [this] { flush(); });
    // The loop announces that it is about to wait once the turn's calls are handled: the store runs there, and the
    // loop waits at once instead of turning once more only for the due timer. The timer stays for loops that are
    // run without waiting (processEvents() in a long task).
    if (QAbstractEventDispatcher* loop = QAbstractEventDispatcher::instance(QThread::currentThread())) {
        QObject::connect(loop, &QAbstractEventDispatcher::aboutToBlock, &m_flushTimer, [this] {
            if (!m_events.empty()) {
                flush();
            }
        });
    }
}

TEventCommitGroup::~TEventCommitGroup() {
    flush();
}

void TEventCommitGroup::Add(TMessageKolvex&& msg, XmlRpcServer::DeferredAnswer answer) {
    m_events.push_back(std::move(msg));
    m_answers.push_back(std::move(answer));
    if (!m_flushTimer.isActive()) {
        // Due at once: it runs after the calls already waiting in this turn of the event loop.
        m_flushTimer.start();
    }
}

void TEventCommitGroup::flush() {
    m_flushTimer.stop();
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
