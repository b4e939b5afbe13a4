#include "data/uCacheCheckpointer.h"

#include "data/uSqliteBusyWait.h"

#include <QAtomicInt>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>
#include <chrono>

namespace {
QAtomicInt checkpointerCounter;
constexpr int kLockWaitMs = 10;
// Without a commit for this long, the writes have paused.
constexpr int kQuietMs = 1000;
constexpr qint64 kFrameHeaderBytes = 24;
} // namespace

TCacheCheckpointer::TCacheCheckpointer(const QString& file, int pauseMs, qint64 maxLogBytes)
    : m_file(file), m_pauseMs(pauseMs), m_maxLogBytes(maxLogBytes), m_thread([this] { run(); }) {}

TCacheCheckpointer::~TCacheCheckpointer() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void TCacheCheckpointer::Nudge() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_dirty) {
            return;
        }
        m_dirty = true;
    }
    m_wake.notify_one();
}

void TCacheCheckpointer::SetHeld(bool held) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_held = held;
    }
    m_wake.notify_one();
}

bool TCacheCheckpointer::lockedCheckpoint(QSqlQuery& q, const QString& mode, std::atomic<qint64>& longestMicros) {
    const auto start = std::chrono::steady_clock::now();
    const bool whole =
        q.exec(QStringLiteral("PRAGMA wal_checkpoint(%1)").arg(mode)) && q.next() && q.value(0).toInt() == 0;
    const qint64 micros =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
    q.finish();
    qint64 longest = longestMicros.load();
    while (micros > longest && !longestMicros.compare_exchange_weak(longest, micros)) {
    }
    return whole;
}

void TCacheCheckpointer::run() {
    const QString name = QStringLiteral("nomik_checkpointer_%1").arg(checkpointerCounter.fetchAndAddRelaxed(1));
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(m_file);
        // A passive pass never waits. A restart waits a moment for the write lock, which the main connection
        // takes and gives back with every commit, and for readers to leave the log; failing that, the next pass
        // tries again. (The driver's own wait, in coarse steps, only if the fine one cannot be set.)
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(kLockWaitMs));
        const bool open = db.open();
        if (open) {
            SetFineBusyWait(db, kLockWaitMs);
        }
        qint64 frameBytes = 0;
        if (open) {
            QSqlQuery q(db);
            if (q.exec(QStringLiteral("PRAGMA page_size")) && q.next()) {
                frameBytes = q.value(0).toLongLong() + kFrameHeaderBytes;
            }
        }
        const QString walFile = m_file + QStringLiteral("-wal");
        bool cutDue = false; // the log file is larger than the bound: cut it once the writes pause
        std::unique_lock<std::mutex> lock(m_mutex);
        while (open) {
            m_wake.wait(lock, [this] { return m_stop || !m_held; });
            if (m_stop) {
                break;
            }
            const auto woken = [this] { return m_stop || m_dirty || m_held; };
            if (cutDue) {
                if (!m_wake.wait_for(lock, std::chrono::milliseconds(kQuietMs), woken) && !m_held) {
                    // No commit for a while. Cutting a file of many megabytes takes tens of milliseconds with the
                    // write lock held, and the commit that comes meanwhile waits that long: never under load.
                    lock.unlock();
                    QSqlQuery q(db);
                    if (lockedCheckpoint(q, QStringLiteral("TRUNCATE"), m_longestCutMicros)) {
                        m_framesLeft = 0;
                    }
                    cutDue = false;
                    ++m_checkpoints;
                    lock.lock();
                    continue;
                }
            } else {
                m_wake.wait(lock, woken);
            }
            if (m_stop) {
                break;
            }
            // Commits that follow soon after share the checkpoint.
            m_wake.wait_for(lock, std::chrono::milliseconds(m_pauseMs), [this] { return m_stop || m_held; });
            if (m_stop) {
                break;
            }
            if (m_held || !m_dirty) {
                continue; // m_dirty stays set: the checkpoint follows the release
            }
            m_dirty = false;
            lock.unlock();
            QSqlQuery q(db);
            qint64 logFrames = 0;
            if (q.exec(QStringLiteral("PRAGMA wal_checkpoint(PASSIVE)")) && q.next()) {
                // busy, frames in the log, frames moved
                logFrames = q.value(1).toLongLong();
                m_framesLeft = static_cast<int>(logFrames - q.value(2).toLongLong());
            }
            q.finish();
            if (logFrames * frameBytes > m_maxLogBytes &&
                lockedCheckpoint(q, QStringLiteral("RESTART"), m_longestRestartMicros)) {
                m_framesLeft = 0;
                ++m_restarts;
            }
            cutDue = QFileInfo(walFile).size() > m_maxLogBytes;
            ++m_checkpoints;
            lock.lock();
        }
        if (open) {
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(name);
}
