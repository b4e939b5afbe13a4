#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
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
        EXPECT_EQ(TStationApplication::deliverReportingErrors(c.deliver), c.result);
        EXPECT_EQ(recorder.shown, c.shown.isEmpty() ? QStringList() : QStringList{c.shown});
    }
}
