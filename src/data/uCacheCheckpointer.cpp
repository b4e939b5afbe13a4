#include "data/uCacheCheckpointer.h"

#include <QAtomicInt>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>
#include <chrono>

namespace {
QAtomicInt checkpointerCounter;
}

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

void TCacheCheckpointer::run() {
    const QString name = QStringLiteral("nomik_checkpointer_%1").arg(checkpointerCounter.fetchAndAddRelaxed(1));
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(m_file);
        // Never wait for a lock: a checkpoint that would have to wait is simply left to the next one.
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=0"));
        const bool open = db.open();
        const QString walFile = m_file + QStringLiteral("-wal");
        std::unique_lock<std::mutex> lock(m_mutex);
        while (open) {
            m_wake.wait(lock, [this] { return m_stop || m_dirty; });
            if (m_stop) {
                break;
            }
            // Commits that follow soon after share the checkpoint.
            m_wake.wait_for(lock, std::chrono::milliseconds(m_pauseMs), [this] { return m_stop; });
            if (m_stop) {
                break;
            }
            m_dirty = false;
            lock.unlock();
            QSqlQuery q(db);
            if (q.exec(QStringLiteral("PRAGMA wal_checkpoint(PASSIVE)")) && q.next()) {
                // busy, frames in the log, frames moved
                m_framesLeft = q.value(1).toInt() - q.value(2).toInt();
            }
            q.finish();
            // Under constant writes no passive checkpoint ever finds the log wholly moved, and only then does the
            // writer start it again from the beginning. Past its bound the log is emptied: TRUNCATE needs the
            // writer's lock for as long as it moves what the passive pass just left and syncs, so it follows that
            // pass at once and is tried only when the lock is free.
            if (QFileInfo(walFile).size() > m_maxLogBytes &&
                q.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)")) && q.next() && q.value(0).toInt() == 0) {
                m_framesLeft = 0;
            }
            q.finish();
            ++m_checkpoints;
            lock.lock();
        }
        if (open) {
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(name);
}
