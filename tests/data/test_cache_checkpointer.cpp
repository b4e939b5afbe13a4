// The write-ahead log of the cache is moved into the database file on the checkpointer's own thread.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "data/uCacheCheckpointer.h"
#include "data/uDateBase.h"
#include "settings/uGlobal.h"
#include "support/TempDir.h"

namespace {

// Rows of the protocol table in a copy of the database file alone, without its log: what a checkpoint has moved.
long rowsInFileAlone(const QString& file, const QString& copy) {
    QFile::remove(copy);
    if (!QFile::copy(file, copy)) {
        return -1;
    }
    long rows = -1;
    {
        QSqlDatabase c = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("checkpoint-copy"));
        c.setDatabaseName(copy);
        if (c.open()) {
            QSqlQuery q(c);
            if (q.exec(QStringLiteral("SELECT COUNT(*) FROM protocol")) && q.next()) {
                rows = q.value(0).toLongLong();
            }
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("checkpoint-copy"));
    return rows;
}

// Waits without running the event loop (as a main thread busy elsewhere would), up to ms.
bool waitBlocked(const std::function<bool()>& cond, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Opens a writer connection on file in WAL mode that leaves every checkpoint to the checkpointer.
bool openWalWriter(QSqlDatabase& w, const QString& connection, const QString& file) {
    w = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
    w.setDatabaseName(file);
    if (!w.open()) {
        return false;
    }
    QSqlQuery q(w);
    return q.exec(QStringLiteral("PRAGMA journal_mode=WAL")) && q.exec(QStringLiteral("PRAGMA wal_autocheckpoint=0"));
}

} // namespace

TEST(CacheCheckpointer, CommittedEventsReachTheFileWhileTheMainThreadIsBusy) {
    TempDir dir;
    CacheDir = dir.path() + QStringLiteral("/NomikCache/");
    QDir().mkpath(CacheDir);
    {
        TDataBase db;
        db.CreateLocalDB();
        TMessageKolvex msg;
        msg.EventName = QStringLiteral("Проход");
        for (int i = 0; i < 300; ++i) {
            msg.Event = i;
            ASSERT_TRUE(db.AddProtocolEntry(msg));
        }
        // no event processing from here on: only another thread can move the log
        EXPECT_TRUE(waitBlocked([&] { return rowsInFileAlone(TDataBase::CacheFileName(), dir.file("copy.db")) == 300; },
                                10000));
    }
}

TEST(CacheCheckpointer, TheLogStaysWithinItsBoundUnderConstantWrites) {
    TempDir dir;
    const QString file = dir.file(QStringLiteral("log.db"));
    const qint64 bound = 256 * 1024;
    {
        QSqlDatabase w;
        ASSERT_TRUE(openWalWriter(w, QStringLiteral("checkpoint-writer"), file));
        QSqlQuery q(w);
        ASSERT_TRUE(q.exec(QStringLiteral("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)")));
        {
            TCacheCheckpointer checkpointer(file, 5, bound);
            const QString value(500, QLatin1Char('x'));
            const QString walFile = file + QStringLiteral("-wal");
            ASSERT_TRUE(q.prepare(QStringLiteral("INSERT INTO t (v) VALUES (?)")));
            qint64 largest = 0;
            for (int i = 0; i < 4000; ++i) { // some 16 MB of log without checkpoints
                q.bindValue(0, value);
                ASSERT_TRUE(q.exec());
                checkpointer.Nudge();
                largest = std::max(largest, QFileInfo(walFile).size());
            }
            // Started over from its beginning while the writes went on, so the file grew only past the bound by
            // what came in between two checkpoints, never towards the 16 MB. How much that is depends on when the
            // checkpointer's thread gets the processor: on a loaded machine it was seen at 18 times the bound.
            EXPECT_LT(largest, 32 * bound);
            // Once the writes pause, everything is moved and the file is cut back within the bound.
            const int before = checkpointer.Checkpoints();
            checkpointer.Nudge();
            EXPECT_TRUE(waitBlocked([&] { return checkpointer.Checkpoints() > before; }, 10000));
            EXPECT_GT(checkpointer.Checkpoints(), 1);
            EXPECT_EQ(checkpointer.FramesLeft(), 0);
            EXPECT_TRUE(waitBlocked([&] { return QFileInfo(walFile).size() <= bound; }, 10000));
        }
        q.finish();
        w.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("checkpoint-writer"));
}

// A reload holds the checkpoints: commits go on into the log, nothing is moved into the file until the release,
// and then without another commit.
TEST(CacheCheckpointer, HeldMovesNothingUntilReleased) {
    TempDir dir;
    const QString file = dir.file(QStringLiteral("held.db"));
    {
        QSqlDatabase w;
        ASSERT_TRUE(openWalWriter(w, QStringLiteral("checkpoint-held"), file));
        QSqlQuery q(w);
        {
            TCacheCheckpointer checkpointer(file, 5);
            checkpointer.SetHeld(true);
            ASSERT_TRUE(q.exec(QStringLiteral("CREATE TABLE protocol (id INTEGER PRIMARY KEY, v TEXT)")));
            for (int i = 0; i < 50; ++i) {
                ASSERT_TRUE(q.exec(QStringLiteral("INSERT INTO protocol (v) VALUES ('x')")));
                checkpointer.Nudge();
                std::this_thread::sleep_for(std::chrono::milliseconds(10)); // past the pause of 5 ms
            }
            EXPECT_EQ(checkpointer.Checkpoints(), 0);
            EXPECT_EQ(rowsInFileAlone(file, dir.file(QStringLiteral("copy.db"))), -1) << "the table is in the log only";
            checkpointer.SetHeld(false);
            EXPECT_TRUE(waitBlocked([&] { return checkpointer.Checkpoints() > 0; }, 10000));
            EXPECT_EQ(rowsInFileAlone(file, dir.file(QStringLiteral("copy.db"))), 50);
        }
        q.finish();
        w.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("checkpoint-held"));
}
