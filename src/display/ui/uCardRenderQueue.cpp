/*
 * Holds the cards waiting to render in the order they asked, each through a QPointer so a
 * destroyed card drops out. One single-shot timer is armed for the earliest moment at which both a
 * queued card's own interval and the shared budget allow a render. Each timer run renders at most
 * one card, sweeps out dead pointers and arms the timer again. rendered pushes the shared earliest
 * start later after each render.
 */
#include "display/ui/uCardRenderQueue.h"

#include <algorithm>
#include <limits>

#include "display/ui/uFrameCard.h"

TCardRenderQueue& TCardRenderQueue::instance() {
    // Parentless and never freed before the application: cards may be destroyed during its shutdown.
    static TCardRenderQueue* queue = new TCardRenderQueue;
    return *queue;
}

TCardRenderQueue::TCardRenderQueue() {
    m_clock.start();
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &TCardRenderQueue::runOne);
}

bool TCardRenderQueue::isQueued(const TFrameCard* card) const {
    return std::any_of(m_queue.begin(), m_queue.end(), [card](const QPointer<TFrameCard>& c) { return c == card; });
}

void TCardRenderQueue::request(TFrameCard* card) {
    if (!isQueued(card)) {
        m_queue.emplace_back(card);
        schedule();
    }
}

void TCardRenderQueue::remove(TFrameCard* card) {
    const auto it = std::remove_if(m_queue.begin(), m_queue.end(),
                                   [card](const QPointer<TFrameCard>& c) { return c.isNull() || c == card; });
    if (it != m_queue.end()) {
        m_queue.erase(it, m_queue.end());
        schedule();
    }
}

void TCardRenderQueue::rendered(qint64 endMs, qint64 costMs) {
    // Example: a render ends at 1000 ms after taking 20 ms, so the next may start at 1000 + 5 × 20
    // = 1100 ms, which gives rendering 20 of every 120 ms; max keeps any later limit already set.
    m_nextAllowed = std::max(m_nextAllowed, endMs + (ShareDivisor - 1) * costMs);
}

qint64 TCardRenderQueue::eligibleAt(const TFrameCard* card) const {
    // A negative end marks a card never rendered, which is eligible at once.
    return card->lastRenderEnd() < 0 ? 0 : card->lastRenderEnd() + card->renderInterval();
}

void TCardRenderQueue::schedule() {
    qint64 first = std::numeric_limits<qint64>::max();
    for (const QPointer<TFrameCard>& c : m_queue) {
        if (c) {
            first = std::min(first, eligibleAt(c));
        }
    }
    if (first == std::numeric_limits<qint64>::max()) {
        m_timer.stop();
        return;
    }
    const qint64 at = std::max(first, m_nextAllowed);
    // A moment already past gives a zero delay.
    m_timer.start(static_cast<int>(std::max<qint64>(0, at - now())));
}

void TCardRenderQueue::runOne() {
    const qint64 t = now();
    // A run before the shared budget allows renders nothing; the schedule call below arms the
    // timer again.
    if (t >= m_nextAllowed) {
        for (auto it = m_queue.begin(); it != m_queue.end(); ++it) {
            if (*it && eligibleAt(*it) <= t) {
                QPointer<TFrameCard> card = *it;
                // The card leaves the queue and the loop ends before rendering, so no queue
                // iterator is used after RenderCard runs.
                m_queue.erase(it);
                card->RenderCard();
                break;
            }
        }
    }
    m_queue.erase(
        std::remove_if(m_queue.begin(), m_queue.end(), [](const QPointer<TFrameCard>& c) { return c.isNull(); }),
        m_queue.end());
    schedule();
}
