/*
 * Keeps one process-wide reporter pointer that falls back to a silent reporter whenever nullptr is
 * installed, so ReportError calls through it without a check. RunReportingErrors turns an
 * exception from its function into a log line and a report.
 */
#include "platform/ErrorReporter.h"

#include <exception>

namespace {

class TSilentReporter : public IErrorReporter {
public:
    void ShowError(const QString&) override {}
};

TSilentReporter g_silent;
IErrorReporter* g_reporter = &g_silent;

} // namespace

void SetErrorReporter(IErrorReporter* reporter) {
    g_reporter = reporter ? reporter : &g_silent;
}

IErrorReporter* GetErrorReporter() {
    return g_reporter;
}

void ReportError(const QString& text) {
    g_reporter->ShowError(text);
}

bool RunReportingErrors(const std::function<void()>& f) {
    try {
        f();
        return true;
    } catch (const std::exception& e) {
        // what() is read in the local 8-bit encoding.
        const QString text = QString::fromLocal8Bit(e.what());
        qCritical("unhandled error: %s", qPrintable(text));
        ReportError(text);
    } catch (...) {
        qCritical("unhandled error of unknown type");
        ReportError(QStringLiteral("Unknown error"));
    }
    return false;
}
