/*
 * Turns SIGTERM, SIGINT and SIGHUP into a stop request handled inside the Qt event loop, and
 * passes every event delivery through the error reporter. The signal handler writes one byte into
 * a file-scope socket pair, and a notifier on the other end reads it on the owner's thread,
 * records the request and emits stopRequested, which the application connects to quit.
 */
#include "app/ui/uStationApplication.h"

#include <QSocketNotifier>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/ErrorReporter.h"

namespace {

// A signal handler may only write to a descriptor: the loop reads the other end.
int signalPipe[2] = {-1, -1};

// This runs in signal context, so it only calls write, which is async-signal-safe; the byte's
// value is never read.
void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[0], &byte, 1);
}

} // namespace

TStopSignals::TStopSignals(QObject* parent) : QObject(parent) {
    // On failure no notifier or handler is installed, so the signals keep their default action and
    // the destructor returns at once.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) {
        return;
    }
    m_notifier = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        char byte = 0;
        [[maybe_unused]] const ssize_t n = ::read(signalPipe[1], &byte, 1);
        m_requested = true;
        emit stopRequested();
    });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // With SA_RESTART, system calls interrupted by these signals resume instead of failing with
    // EINTR.
    action.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        sigaction(sig, &action, nullptr);
    }
}

TStopSignals::~TStopSignals() {
    if (!m_notifier) {
        return;
    }
    // The handlers go back to the default first, so a signal that comes later no longer reaches
    // onSignal and its write into the descriptors closed below.
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        std::signal(sig, SIG_DFL);
    }
    delete m_notifier;
    for (int& fd : signalPipe) {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }
}

TStationApplication::TStationApplication(int& argc, char** argv) : QApplication(argc, argv) {
    m_stopSignals = new TStopSignals(this);
    connect(m_stopSignals, &TStopSignals::stopRequested, this, &QCoreApplication::quit);
}

TStationApplication::~TStationApplication() {
    delete m_stopSignals;
}

bool TStationApplication::notify(QObject* receiver, QEvent* event) {
    return deliverReportingErrors([&] { return QApplication::notify(receiver, event); });
}

bool TStationApplication::deliverReportingErrors(const std::function<bool()>& deliver) {
    bool result = false;
    RunReportingErrors([&] { result = deliver(); });
    return result;
}
