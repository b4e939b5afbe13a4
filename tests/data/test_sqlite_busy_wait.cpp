// A connection's wait for a lock that another connection holds.
#include <gtest/gtest.h>

#include <QSqlDatabase>
#include <QSqlQuery>
#include <chrono>
#include <future>
#include <thread>

#include "data/uSqliteBusyWait.h"
#include "support/TempDir.h"

namespace {

// Holds the write lock of the file on a thread of its own from start() until release() (or for holdMs).
class LockHolder {
public:
    // The promise reports whether BEGIN IMMEDIATE took the write lock, so a test calls waitLocked
    // before writing. The thread keeps the lock until release() or until holdMs runs out, then
    // commits and closes.
    LockHolder(const QString& file, int holdMs) {
        std::promise<bool> locked;
        m_locked = locked.get_future();
        m_thread = std::thread([this, file, holdMs, locked = std::move(locked)]() mutable {
            {
                QSqlDatabase c = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("lock-holder"));
                c.setDatabaseName(file);
                const bool ok = c.open() && QSqlQuery(c).exec(QStringLiteral("BEGIN IMMEDIATE"));
                locked.set_value(ok);
                std::unique_lock<std::mutex> lock(m_mutex);
                // The predicate ends the wait as soon as m_released is set and ignores spurious
                // wakeups.
                m_wake.wait_for(lock, std::chrono::milliseconds(holdMs), [this] { return m_released; });
                lock.unlock();
                if (ok) {
                    QSqlQuery(c).exec(QStringLiteral("COMMIT"));
                }
                c.close();
            }
            // The inner braces drop the connection handle before removeDatabase, so Qt no longer
            // counts the connection as in use.
            QSqlDatabase::removeDatabase(QStringLiteral("lock-holder"));
        });
    }
    // Releasing first ends the hold at once, so join doesn't wait out a 60-second hold.
    ~LockHolder() {
        release();
        m_thread.join();
    }
    // A future's get can be called only once, so waitLocked is too.
    bool waitLocked() { return m_locked.get(); }
    void release() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_released = true;
        }
        m_wake.notify_one();
    }

private:
    std::future<bool> m_locked;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_released = false;
    std::thread m_thread;
};

struct Writer {
    explicit Writer(const QString& file) {
        db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("busy-writer"));
        db.setDatabaseName(file);
        // The driver's own wait is off: whatever waiting happens is the fine wait's.
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=0"));
    }
    ~Writer() {
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("busy-writer"));
    }
    bool insert() { return QSqlQuery(db).exec(QStringLiteral("INSERT INTO t (v) VALUES (1)")); }
    QSqlDatabase db;
};

} // namespace

// A 300 ms hold ends within the 60-second wait, so the insert is stored. Against a 60-second hold,
// a 200 ms limit or no wait at all makes the insert fail, and release then lets the holder end at
// once.
TEST(SqliteBusyWait, ACommitWaitsForTheLockWithinItsLimitAndFailsBeyondIt) {
    struct Case {
        const char* name;
        int holdMs;  // the other connection's hold on the write lock
        int limitMs; // the writer's wait; 0: none
        bool stored;
    };
    const Case cases[] = {
        {"released within the wait", 300, 60000, true},
        {"held beyond the wait", 60000, 200, false},
        {"no wait at all", 60000, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const QString file = dir.file(QStringLiteral("wait.db"));
        {
            Writer w(file);
            ASSERT_TRUE(w.db.open());
            ASSERT_TRUE(QSqlQuery(w.db).exec(QStringLiteral("PRAGMA journal_mode=WAL")));
            ASSERT_TRUE(QSqlQuery(w.db).exec(QStringLiteral("CREATE TABLE t (v INTEGER)")));
            // The limit is set after open because SetFineBusyWait refuses a connection that is not
            // open.
            ASSERT_TRUE(SetFineBusyWait(w.db, c.limitMs));
            LockHolder holder(file, c.holdMs);
            ASSERT_TRUE(holder.waitLocked());
            EXPECT_EQ(w.insert(), c.stored);
            holder.release();
        }
    }
}

// SetFineBusyWait returns false before open and again after close, and true only while the
// connection is open.
TEST(SqliteBusyWait, RefusesAConnectionThatIsNotOpen) {
    TempDir dir;
    Writer w(dir.file(QStringLiteral("closed.db")));
    EXPECT_FALSE(SetFineBusyWait(w.db, 100));
    ASSERT_TRUE(w.db.open());
    EXPECT_TRUE(SetFineBusyWait(w.db, 100));
    w.db.close();
    EXPECT_FALSE(SetFineBusyWait(w.db, 100));
}
