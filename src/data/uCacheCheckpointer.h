#pragma once

#include <QString>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

class QSqlQuery;

// Moves the cache's write-ahead log into the database file on a thread of its own, with a connection of its own,
// so that the file sync a checkpoint ends with never holds up the main thread (events are committed there, one
// transaction each, and answered only after it). Checkpoints are passive: they never block the writer and never
// wait for readers; what one cannot move goes with the next.
//
// Under constant writes no passive checkpoint finds the log wholly moved, and only then does the writer start the
// log again from its beginning, so it would grow without end. Once the frames in the log pass the bound, a restart
// follows the passive pass at once: it takes the write lock, moves the little the pass left, syncs, and the next
// commit writes the log from its beginning again (the file keeps its size, so nothing is truncated while commits
// wait). The lock is taken between two commits and held for that last step only: a commit meanwhile waits that
// long (the main connection's busy wait retries at a fine grain, see uSqliteBusyWait.h). The log file thus stays
// near the bound under load; one left larger than the bound is cut down once no commit came for a second.
class TCacheCheckpointer {
public:
    // file: the cache database; the thread starts at once.
    explicit TCacheCheckpointer(const QString& file, int pauseMs = 20, qint64 maxLogBytes = 64 * 1024 * 1024);
    ~TCacheCheckpointer(); // stops the thread and waits for it
    TCacheCheckpointer(const TCacheCheckpointer&) = delete;
    TCacheCheckpointer& operator=(const TCacheCheckpointer&) = delete;

    // A commit added to the log: a checkpoint follows within the pause. Cheap; any thread.
    void Nudge();
    // While held, no checkpoint runs (commits only mark the log as dirty); released, the next one follows within
    // the pause. A reload holds them: it writes a lot, and a checkpoint then syncs the file and restarts the log
    // under heavy file I/O, which makes the commits of events that meet it wait (the restart holds the write lock,
    // and the first commit into a restarted log syncs its header). Any thread.
    void SetHeld(bool held);
    // Checkpoints run so far, and frames of the log that the last one could not move.
    int Checkpoints() const { return m_checkpoints.load(); }
    int FramesLeft() const { return m_framesLeft.load(); }
    // Restarts of the log, and the longest time a restart held or waited for the write lock (commits wait that
    // long); the same for a cut of the log file (run only while no commits come).
    int Restarts() const { return m_restarts.load(); }
    double LongestRestartLockMs() const { return m_longestRestartMicros.load() / 1000.0; }
    double LongestCutLockMs() const { return m_longestCutMicros.load() / 1000.0; }

private:
    void run();
    // Runs a checkpoint that needs the write lock; true when it moved everything. Times the lock.
    bool lockedCheckpoint(QSqlQuery& q, const QString& mode, std::atomic<qint64>& longestMicros);

    const QString m_file;
    const int m_pauseMs;
    const qint64 m_maxLogBytes;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_dirty = false;
    bool m_stop = false;
    bool m_held = false;
    std::atomic<int> m_checkpoints{0};
    std::atomic<int> m_framesLeft{0};
    std::atomic<int> m_restarts{0};
    std::atomic<qint64> m_longestRestartMicros{0};
    std::atomic<qint64> m_longestCutMicros{0};
    std::thread m_thread;
};
