#pragma once

#include <QString>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

// Moves the cache's write-ahead log into the database file on a thread of its own, with a connection of its own,
// so that the file sync a checkpoint ends with never holds up the main thread (events are committed there, one
// transaction each, and answered only after it). Checkpoints are passive: they never block the writer and never
// wait for readers; what one cannot move goes with the next. Under constant writes the log is never found wholly
// moved, so it would grow without end: once it holds more than the bound, the checkpointer empties it right after
// a passive pass (the writer then waits for what that pass left, and one file sync).
class TCacheCheckpointer {
public:
    // file: the cache database; the thread starts at once.
    explicit TCacheCheckpointer(const QString& file, int pauseMs = 20, qint64 maxLogBytes = 256 * 1024 * 1024);
    ~TCacheCheckpointer(); // stops the thread and waits for it
    TCacheCheckpointer(const TCacheCheckpointer&) = delete;
    TCacheCheckpointer& operator=(const TCacheCheckpointer&) = delete;

    // A commit added to the log: a checkpoint follows within the pause. Cheap; any thread.
    void Nudge();
    // Checkpoints run so far, and frames of the log that the last one could not move.
    int Checkpoints() const { return m_checkpoints.load(); }
    int FramesLeft() const { return m_framesLeft.load(); }

private:
    void run();

    const QString m_file;
    const int m_pauseMs;
    const qint64 m_maxLogBytes;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_dirty = false;
    bool m_stop = false;
    std::atomic<int> m_checkpoints{0};
    std::atomic<int> m_framesLeft{0};
    std::thread m_thread;
};
