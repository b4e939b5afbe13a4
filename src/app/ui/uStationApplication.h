#pragma once

#include <QApplication>
#include <functional>

class QSocketNotifier;

// The station's application object. An exception that reaches the message loop is shown (through the error
// reporter, "Nomik" message box) and logged, and the station goes on with the next event. SIGTERM, SIGINT and
// SIGHUP end the loop in order, as any end of the process other than the exit command does: the caller's teardown
// then runs, without the exit command's steps.
class TStationApplication : public QApplication {
    Q_OBJECT
public:
    TStationApplication(int& argc, char** argv);
    ~TStationApplication() override;

    bool notify(QObject* receiver, QEvent* event) override;

    // Runs deliver; an exception it raises is reported as its text and false is returned.
    static bool deliverReportingErrors(const std::function<bool()>& deliver);

private:
    QSocketNotifier* m_signalNotifier = nullptr;
};
