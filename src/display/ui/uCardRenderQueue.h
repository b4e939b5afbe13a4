#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <deque>

class TFrameCard;

// Spreads card renders over time for the whole process. A card that changed asks for a render and gets one as
// soon as (1) its own interval has passed since its last render ended, so a card shows its latest event at most
// once per interval, and (2) the time since the previous render of any card is at least (ShareDivisor - 1) times as
// long as that render took, so rendering never takes more than 1/ShareDivisor of the main thread however slow a
// render is: under a full load of events the rest stays for taking them in, the grids and the painting. Cards are
// served in the order they asked. Main thread only.
class TCardRenderQueue : public QObject {
    Q_OBJECT
public:
    static constexpr int ShareDivisor = 6;

    static TCardRenderQueue& instance();

    // Milliseconds on the queue's clock (monotonic).
    qint64 now() const { return m_clock.elapsed(); }
    void request(TFrameCard* card);
    void remove(TFrameCard* card);
    bool isQueued(const TFrameCard* card) const;
    // Called by a card after any render, queued or not: its cost counts against the shared budget.
    void rendered(qint64 endMs, qint64 costMs);

private:
    TCardRenderQueue();
    void schedule();
    void runOne();
    qint64 eligibleAt(const TFrameCard* card) const;

    std::deque<QPointer<TFrameCard>> m_queue;
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_nextAllowed = 0;
};
