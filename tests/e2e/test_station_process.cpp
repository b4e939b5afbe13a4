// The station executable as an operator runs it: events sent by a workplace stored in the station's protocol table,
// and a second start refused while the first runs.

#include "StationFixture.h"
#include "support/EventLoopWait.h"

namespace e2e {
namespace {

TEST_F(StationProcess, StoresWorkplaceEventsAndRefusesASecondStart) {
    Child first(QStringLiteral("station"));
    startStation(first);
    ASSERT_TRUE(logIn(first)) << first.output().toStdString();
    // The workplace registered the station with its first pass.
    EXPECT_TRUE(waitUntil([&] { return first.output().contains(QStringLiteral("registered with workplace")); }, 30000))
        << first.output().toStdString();

    Child sender(QStringLiteral("sender"));
    sender.start(Bin + "/tools/workplace-emulator/workplace-emulator",
                 {"--listen", "0", "--station", "127.0.0.1:8882", "--db", central, "--count", "25", "--seed", "4"});
    ASSERT_TRUE(sender.p().waitForStarted(30000));
    ASSERT_TRUE(waitUntil([&] { return sender.p().state() == QProcess::NotRunning; }, 120000));
    EXPECT_TRUE(sender.output().contains(QStringLiteral("sent 25 calls, 25 answered normally")))
        << sender.output().toStdString();
    // An answered event is a stored one.
    EXPECT_EQ(storedEvents(), 25);

    Child second(QStringLiteral("second"));
    startStation(second);
    EXPECT_TRUE(waitUntil(
        [&] { return second.output().contains(QStringLiteral("another station is already running")); }, 60000))
        << second.output().toStdString();
    // The refusal is a message box that waits for the operator; the second process ends once it is closed.
    EXPECT_EQ(second.p().state(), QProcess::Running);
    waitUntil(
        [&] {
            const QStringList w = windows(second, QStringLiteral("Nomik"));
            if (!w.isEmpty()) {
                xdotool({"windowfocus", w.last()});
                xdotool({"key", "Return"});
            }
            return second.p().waitForFinished(500);
        },
        60000);
    EXPECT_EQ(second.p().state(), QProcess::NotRunning);
    EXPECT_EQ(first.p().state(), QProcess::Running);

    // An orderly end on SIGTERM: the station stops and its log says so.
    first.p().terminate();
    ASSERT_TRUE(first.p().waitForFinished(60000));
    EXPECT_EQ(first.p().exitStatus(), QProcess::NormalExit);
    EXPECT_TRUE(first.output().contains(QStringLiteral("station stopped"))) << first.output().toStdString();
    EXPECT_EQ(storedEvents(), 25);
}

} // namespace
} // namespace e2e
