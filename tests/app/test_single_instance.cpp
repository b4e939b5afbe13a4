/*
 * Tests that SingleInstance lets only one holder own a named lock in a directory. A second holder
 * is refused while the first lives. A lock file aged a day still holds. A lock left by a killed
 * process can be taken. For the crash case, the test binary re-runs itself as a child with
 * kHolderEnv set and a gtest filter that selects the holder test; the parent waits for its
 * "locked" line before checking.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QProcess>
#include <QThread>

#include "platform/SingleInstance.h"
#include "support/TempDir.h"

namespace {
// Carries the lock directory to the child process; only when it is set does the holder test run
// instead of skipping.
const char* const kHolderEnv = "NOMIK_TEST_LOCK_HOLDER_DIR";
}

// Run as a child process by the crash test: takes the lock, says so, and waits to be killed.
TEST(SingleInstanceHolder, HoldsTheLockUntilKilled) {
    const QString dir = qEnvironmentVariable(kHolderEnv);
    if (dir.isEmpty()) {
        GTEST_SKIP() << "helper for SingleInstance.ALockLeftByAKilledProcessIsTakenOver";
    }
    SingleInstance lock(QStringLiteral("Zentar_Nomik"), dir);
    ASSERT_TRUE(lock.tryAcquire());
    fputs("locked\n", stdout);
    fflush(stdout);
    // The parent kills the process during this sleep, so the lock is left without this test's
    // destructors running.
    QThread::sleep(30);
}

TEST(SingleInstance, ASecondHolderIsRefusedUntilTheFirstEnds) {
    TempDir dir;
    auto first = std::make_unique<SingleInstance>(QStringLiteral("Zentar_Nomik"), dir.path());
    ASSERT_TRUE(first->tryAcquire());
    EXPECT_TRUE(first->tryAcquire()); // asking again keeps it
    // The lock file's contents are kept to prove that the refused second start leaves them
    // unchanged.
    const QByteArray owner = dir.read(QStringLiteral("Zentar_Nomik.lock"));
    ASSERT_FALSE(owner.isEmpty());

    SingleInstance second(QStringLiteral("Zentar_Nomik"), dir.path());
    EXPECT_FALSE(second.tryAcquire());
    EXPECT_FALSE(second.isHeld());
    // The refused start leaves the first one's lock as it was.
    EXPECT_EQ(dir.read(QStringLiteral("Zentar_Nomik.lock")), owner);
    EXPECT_TRUE(first->isHeld());

    // Destroying the first holder releases the lock, which is what lets the second one acquire it.
    first.reset();
    EXPECT_TRUE(second.tryAcquire());
}

TEST(SingleInstance, ALockOlderThanAnyTimeOutStillHolds) {
    TempDir dir;
    SingleInstance first(QStringLiteral("Zentar_Nomik"), dir.path());
    ASSERT_TRUE(first.tryAcquire());
    // Age the lock file by a day: a running station is never taken over because it has run long.
    QFile f(first.lockFilePath());
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTime().addDays(-1), QFileDevice::FileModificationTime));
    f.close();
    SingleInstance second(QStringLiteral("Zentar_Nomik"), dir.path());
    EXPECT_FALSE(second.tryAcquire());
}

TEST(SingleInstance, ALockLeftByAKilledProcessIsTakenOver) {
    TempDir dir;
    QProcess holder;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QLatin1String(kHolderEnv), dir.path());
    holder.setProcessEnvironment(env);
    holder.start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--gtest_filter=SingleInstanceHolder.HoldsTheLockUntilKilled")});
    ASSERT_TRUE(holder.waitForStarted(10000));
    QByteArray out;
    // Output may arrive in pieces, so reads accumulate until "locked" appears or 20 s pass with
    // nothing to read.
    while (!out.contains("locked") && holder.waitForReadyRead(20000)) {
        out += holder.readAllStandardOutput();
    }
    ASSERT_TRUE(out.contains("locked")) << out.constData();

    SingleInstance refused(QStringLiteral("Zentar_Nomik"), dir.path());
    EXPECT_FALSE(refused.tryAcquire());

    // Killing the child skips its cleanup, leaving the lock as a crashed process would.
    holder.kill();
    ASSERT_TRUE(holder.waitForFinished(10000));
    SingleInstance next(QStringLiteral("Zentar_Nomik"), dir.path());
    EXPECT_TRUE(next.tryAcquire());
}
