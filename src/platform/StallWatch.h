#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

// Watches the event loop of the thread it lives on: a timer due every interval that runs more than the threshold
// late means the loop could not run for that long (no painting, no answers to the workplaces). Each such stall is
// logged as a warning with its length; the count and the longest one are kept for the summary at the end.
class StallWatch : public QObject {
    Q_OBJECT
public:
    static constexpr int DefaultIntervalMs = 100;
    static constexpr int DefaultThresholdMs = 1000;

    explicit StallWatch(int intervalMs = DefaultIntervalMs, int thresholdMs = DefaultThresholdMs,
                        QObject* parent = nullptr);

    void start();
    // Stops watching and logs the summary once, when it was started.
    void stop();

    // One run of the timer at nowMs of a monotonic clock: the time since the previous run beyond the interval is
    // how late the loop ran it. Returns that delay when it counts as a stall, else 0. The first run only notes the
    // time.
    qint64 tick(qint64 nowMs);

    int stalls() const { return m_stalls; }
    qint64 longestStallMs() const { return m_longest; }
    // The longest delay of any run, stall or not.
    qint64 longestDelayMs() const { return m_longestDelay; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    int m_intervalMs;
    int m_thresholdMs;
    qint64 m_last = -1;
    int m_stalls = 0;
    qint64 m_longest = 0;
    qint64 m_longestDelay = 0;
};
