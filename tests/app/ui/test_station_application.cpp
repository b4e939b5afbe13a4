/*
 * Tests two parts of the station application: deliverReportingErrors, which runs a callable and
 * turns an exception that escapes it into a shown message and a false result, and TStopSignals,
 * which keeps a SIGHUP even while no main event loop runs.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QSignalSpy>
#include <QTimer>
#include <csignal>
#include <stdexcept>

#include "app/ui/uStationApplication.h"
#include "platform/ErrorReporter.h"
#include "support/EventLoopWait.h"

namespace {
struct Recorder : IErrorReporter {
    QStringList shown;
    void ShowError(const QString& text) override { shown << text; }
};
} // namespace

TEST(StationApplication, AnErrorThatReachesTheLoopIsShownAndTheNextEventRuns) {
    Recorder recorder;
    TScopedErrorReporter scoped(&recorder);
    const struct {
        std::function<bool()> deliver;
        bool result;
        QString shown;
    } cases[] = {
        {[]() -> bool { throw std::runtime_error("EE: ODBCommand query failed"); }, false,
         QStringLiteral("EE: ODBCommand query failed")},
        {[]() -> bool { throw 42; }, false, QStringLiteral("Unknown error")},
        {[] { return true; }, true, QString()},
    };
    for (const auto& c : cases) {
        recorder.shown.clear();
        // A std::exception's what() text is shown as it is and any other thrown type as "Unknown
        // error"; a normal return passes its value through and shows nothing.
        EXPECT_EQ(TStationApplication::deliverReportingErrors(c.deliver), c.result);
        EXPECT_EQ(recorder.shown, c.shown.isEmpty() ? QStringList() : QStringList{c.shown});
    }
}

TEST(StationApplication, AStopSignalThatComesWhileNoLoopRunsIsKept) {
    TStopSignals stop;
    QSignalSpy told(&stop, &TStopSignals::stopRequested);
    ASSERT_FALSE(stop.Requested());
    ASSERT_EQ(::raise(SIGHUP), 0);
    // Events processed as the start-up does, without a main loop to end.
    EXPECT_TRUE(waitUntil([&] { return stop.Requested(); }, 5000));
    // The stopRequested signal must be emitted exactly once for the one raised signal.
    EXPECT_EQ(told.count(), 1);
}
