/*
 * Watches for main-loop stalls: each run of a precise repeating timer passes a monotonic clock's
 * reading to tick(), which logs how late that run was when this passes the threshold; stop() logs
 * the totals.
 */
#include "platform/StallWatch.h"

#include <algorithm>

#include "platform/Logging.h"

StallWatch::StallWatch(int intervalMs, int thresholdMs, QObject* parent)
    : QObject(parent), m_intervalMs(intervalMs), m_thresholdMs(thresholdMs) {
    m_timer.setInterval(intervalMs);
    // Precise: a coarse timer may itself run up to 5 % late.
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        const qint64 stall = tick(m_clock.elapsed());
        if (stall > 0) {
            qCWarning(lcStation, "main loop stalled for %lld ms", static_cast<long long>(stall));
        }
    });
}

void StallWatch::start() {
    m_clock.start();
    // Starting over from tick(0) measures the first gap from this start; the counters are kept, so
    // a restart adds to them.
    m_last = -1;
    tick(0);
    m_timer.start();
}

void StallWatch::stop() {
    if (!m_timer.isActive()) {
        return;
    }
    m_timer.stop();
    qCInfo(lcStation, "main loop: %d stalls over %d ms, longest %lld ms; longest delay of its %d ms timer %lld ms",
           m_stalls, m_thresholdMs, static_cast<long long>(m_longest), m_intervalMs,
           static_cast<long long>(m_longestDelay));
}

qint64 StallWatch::tick(qint64 nowMs) {
    const qint64 previous = m_last;
    m_last = nowMs;
    if (previous < 0) {
        return 0;
    }
    // With a 100 ms interval and a 1000 ms threshold, runs at 0 and 1250 give a delay of 1150, a
    // stall; runs at 0 and 900 give 800, which only raises the longest delay.
    const qint64 delay = nowMs - previous - m_intervalMs;
    m_longestDelay = std::max(m_longestDelay, delay);
    if (delay <= m_thresholdMs) {
        return 0;
    }
    ++m_stalls;
    m_longest = std::max(m_longest, delay);
    return delay;
}
