#pragma once

#include <QApplication>
#include <functional>

class QSocketNotifier;

// SIGTERM, SIGINT and SIGHUP as a request to stop, told on the owner's thread by stopRequested() from its event
// loop. The request is also kept: one that comes while no main loop runs yet (the start-up processes events without
// one) would otherwise be lost, since quitting ends only loops that run.
class TStopSignals : public QObject {
    Q_OBJECT
public:
    explicit TStopSignals(QObject* parent = nullptr);
    ~TStopSignals() override;
    bool Requested() const { return m_requested; }

signals:
    void stopRequested();

private:
    QSocketNotifier* m_notifier = nullptr;
    bool m_requested = false;
};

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

    // Whether a stop signal came; the caller then runs no main loop after its start-up.
    bool StopRequested() const { return m_stopSignals->Requested(); }

private:
    TStopSignals* m_stopSignals = nullptr;
};
