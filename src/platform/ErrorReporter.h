#pragma once

#include <QString>
#include <functional>

// Where failures that the operator must see are reported ("Load Parameters error: ...", "save parameter error:
// ..."). The user interface installs a reporter that shows a modal message box; tests install one that records.
// The default reporter drops the text: core code never prints instead of reporting.
class IErrorReporter {
public:
    virtual ~IErrorReporter() = default;
    virtual void ShowError(const QString& text) = 0;
};

// Installs reporter (not owned; nullptr restores the default). Main thread only.
void SetErrorReporter(IErrorReporter* reporter);
// The reporter in use; never nullptr.
IErrorReporter* GetErrorReporter();
// Shorthand for GetErrorReporter()->ShowError(text).
void ReportError(const QString& text);

// Runs f; an exception it raises is logged and reported as its text ("Unknown error" when it carries none), and
// false is returned. Where the station goes on after a failure: the message loop, the steps of start-up.
bool RunReportingErrors(const std::function<void()>& f);

// Installs a reporter for the lifetime of the object and restores the previous one afterwards.
class TScopedErrorReporter {
public:
    explicit TScopedErrorReporter(IErrorReporter* reporter) : m_previous(GetErrorReporter()) {
        SetErrorReporter(reporter);
    }
    ~TScopedErrorReporter() { SetErrorReporter(m_previous); }
    TScopedErrorReporter(const TScopedErrorReporter&) = delete;
    TScopedErrorReporter& operator=(const TScopedErrorReporter&) = delete;

private:
    IErrorReporter* m_previous;
};
