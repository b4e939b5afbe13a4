#include "platform/ErrorReporter.h"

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
