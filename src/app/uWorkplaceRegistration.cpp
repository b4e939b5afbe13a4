#include "app/uWorkplaceRegistration.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QTimer>
#include <QVector>
#include <algorithm>

#include "platform/XmlRpcClient.h"
#include "platform/XmlRpcServer.h"
#include "settings/uGlobal.h"
#include "settings/uRoutingState.h"

namespace {

Q_LOGGING_CATEGORY(lcRegistration, "nomik.registration")

// Keeps a pass, check or cycle counted as running for its whole frame, even when the object is deleted inside.
class BusyScope {
public:
    BusyScope(QPointer<TWorkplaceRegistration> owner, int& counter) : m_owner(std::move(owner)), m_counter(counter) {
        ++m_counter;
    }
    ~BusyScope() {
        if (m_owner) {
            --m_counter;
        }
    }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    QPointer<TWorkplaceRegistration> m_owner;
    int& m_counter;
};

} // namespace

const char* const TWorkplaceRegistration::EndPoint = "/xml-rpc";

// The calls of one pass or check. Shared by the waiting frame and the calls' callbacks, so that neither a late
// result nor the owner's deletion can reach a dead frame.
struct TWorkplaceRegistration::Round {
    QStringList hosts;
    QVector<bool> answered;
    QVector<bool> notSent; // the call could not even be made: an error on our side, not the workplace's silence
    int outstanding = 0;
    bool over = false;      // the wait has ended: results from now on count for nothing
    bool abandoned = false; // by the exit or the application's quit
    bool woken = false;     // the wait's own reasons ended the nested loop
    QEventLoop* loop = nullptr;

    void wake() {
        woken = true;
        if (loop) {
            loop->quit();
        }
    }
    bool anyAnswered() const { return answered.contains(true); }
};

TWorkplaceRegistration::TWorkplaceRegistration(TRoutingState* routing, XmlRpcServer* server, QObject* parent)
    : QObject(parent), TimerReconnectShell(new QTimer(this)), m_routing(routing), m_server(server),
      m_client(new XmlRpcClient(this)) {
    TimerReconnectShell->setInterval(ReconnectIntervalMs);
    connect(TimerReconnectShell, &QTimer::timeout, this, &TWorkplaceRegistration::TimerReconnectShellTimer);
}

TWorkplaceRegistration::~TWorkplaceRegistration() {
    // Frames still waiting hold their rounds; they must see them abandoned when they come back.
    for (const std::weak_ptr<Round>& weak : m_waiting) {
        if (const std::shared_ptr<Round> round = weak.lock()) {
            round->abandoned = true;
            round->wake();
        }
    }
}

QStringList TWorkplaceRegistration::WorkplaceAddresses() const {
    QStringList hosts;
    if (m_routing) {
        m_routing->GetWorkplaceAddresses(hosts);
    }
    return hosts;
}

void TWorkplaceRegistration::SetClosing(bool closing) {
    m_closing = closing;
    if (closing) {
        TimerReconnectShell->stop();
        abandonWaits();
    }
}

void TWorkplaceRegistration::abandonWaits() {
    for (const std::weak_ptr<Round>& weak : m_waiting) {
        if (const std::shared_ptr<Round> round = weak.lock()) {
            round->abandoned = true;
            round->wake();
        }
    }
}

std::shared_ptr<TWorkplaceRegistration::Round>
TWorkplaceRegistration::send(const QStringList& hosts, const QString& method, const XmlRpcValue::Array& params) {
    auto round = std::make_shared<Round>();
    round->hosts = hosts;
    round->answered.fill(false, hosts.size());
    round->notSent.fill(false, hosts.size());
    const quint16 port = static_cast<quint16>(iHostPort);
    for (int i = 0; i < hosts.size(); ++i) {
        ++round->outstanding;
        try {
            m_client->call(
                hosts[i], port, QLatin1String(EndPoint), method, params,
                [round, i](const XmlRpcClientResult& result) {
                    if (round->over) {
                        return; // a late result: its wait is over, it counts for nothing
                    }
                    round->answered[i] = result.answered();
                    if (--round->outstanding == 0) {
                        round->wake();
                    }
                },
                CallTimeoutMs);
        } catch (const std::exception& e) {
            // This workplace gets no call; the others go on.
            --round->outstanding;
            round->notSent[i] = true;
            qCWarning(lcRegistration) << "call" << method << "to" << hosts[i] << "failed:" << e.what();
        }
    }
    return round;
}

bool TWorkplaceRegistration::wait(const std::shared_ptr<Round>& round, const QPointer<TWorkplaceRegistration>& self) {
    m_waiting.push_back(round);
    QElapsedTimer clock; // monotonic
    clock.start();
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.setTimerType(Qt::PreciseTimer);
    QObject::connect(&deadline, &QTimer::timeout, &loop, [&round] { round->wake(); });
    round->loop = &loop;
    while (!round->abandoned && round->outstanding > 0) {
        const qint64 left = AnswerWaitMs - clock.elapsed();
        if (left <= 0) {
            break;
        }
        round->woken = false;
        deadline.start(static_cast<int>(left));
        loop.exec();
        if (!round->woken) {
            // Not ended by us: the application is quitting (it ends every running loop, and a loop started after
            // its quit returns at once).
            round->abandoned = true;
        }
    }
    round->loop = nullptr;
    round->over = true;
    if (!self) {
        return false;
    }
    m_waiting.erase(std::remove_if(m_waiting.begin(), m_waiting.end(),
                                   [&round](const std::weak_ptr<Round>& w) {
                                       const std::shared_ptr<Round> r = w.lock();
                                       return !r || r == round;
                                   }),
                    m_waiting.end());
    if (!round->abandoned) {
        m_lastAnswerReceived = round->anyAnswered();
    }
    return !round->abandoned;
}

bool TWorkplaceRegistration::ConnectShell(int Mode) {
    if (m_closing || !ServerConnected) {
        return false;
    }
    if (Mode == 1) {
        // The exit: whatever waits now is abandoned, and this pass runs on top of it.
        abandonWaits();
        if (!m_lastAnswerReceived) {
            if (m_server) {
                m_server->deactivate();
            }
            return false;
        }
    } else if (m_busy > 0) {
        return false;
    }
    runPass(Mode);
    return false;
}

bool TWorkplaceRegistration::runPass(int mode) {
    QStringList hosts;
    for (const QString& host : WorkplaceAddresses()) {
        if (!m_registered.contains(host)) {
            hosts << host;
        }
    }
    if (hosts.isEmpty()) {
        return true;
    }
    // Events reach the station only once it listens; it starts to when it first asks to be told.
    if (m_server) {
        QString error;
        if (!m_server->activate(&error)) {
            qCWarning(lcRegistration) << "cannot listen for the workplaces' calls:" << error;
            return true;
        }
    }
    const QPointer<TWorkplaceRegistration> self(this);
    BusyScope busy(self, m_busy);
    const std::shared_ptr<Round> round = send(hosts, QStringLiteral("Nomik"), {XmlRpcValue(mode)});
    if (!wait(round, self)) {
        return false;
    }
    for (int i = 0; i < round->hosts.size(); ++i) {
        const QString& host = round->hosts[i];
        if (round->answered[i] && !m_registered.contains(host)) {
            m_registered << host;
            qCInfo(lcRegistration) << "registered with workplace" << host << (mode == 1 ? "(exit)" : "");
        }
    }
    return true;
}

bool TWorkplaceRegistration::checkHosts(const QStringList& hosts, QStringList* answered) {
    XmlRpcValue ping = XmlRpcValue::structure();
    ping.insert(QStringLiteral("ping"), QStringLiteral("how are you?"));
    ping.insert(QStringLiteral("IP"), LocalHostAddress);
    const QPointer<TWorkplaceRegistration> self(this);
    BusyScope busy(self, m_busy);
    const std::shared_ptr<Round> round = send(hosts, QStringLiteral("OnSearchingWorkPlaces"), {ping});
    if (!wait(round, self)) {
        return false;
    }
    for (int i = 0; i < round->hosts.size(); ++i) {
        const QString& host = round->hosts[i];
        if (round->answered[i]) {
            *answered << host;
        } else if (!round->notSent[i] && m_registered.removeAll(host) > 0) {
            qCInfo(lcRegistration) << "workplace" << host << "did not answer its check: registering again";
        }
    }
    return true;
}

bool TWorkplaceRegistration::Ping(const QString& Host) {
    if (m_closing || m_busy > 0 || !m_registered.contains(Host)) {
        return false;
    }
    QStringList answered;
    return checkHosts({Host}, &answered) && answered.contains(Host);
}

void TWorkplaceRegistration::TimerReconnectShellTimer() {
    TimerReconnectShell->stop();
    if (m_closing) {
        return;
    }
    if (m_busy > 0) {
        // A pass started elsewhere is waiting: this cycle comes again a period later.
        TimerReconnectShell->start();
        return;
    }
    const QPointer<TWorkplaceRegistration> self(this);
    BusyScope busy(self, m_busy);
    const QStringList hosts = WorkplaceAddresses();
    QStringList registeredHosts;
    for (const QString& host : hosts) {
        if (m_registered.contains(host)) {
            registeredHosts << host;
        }
    }
    QStringList answered;
    bool abandoned = false;
    if (!registeredHosts.isEmpty()) {
        abandoned = !checkHosts(registeredHosts, &answered);
        if (!self) {
            return;
        }
    }
    if (!abandoned && !m_closing && ServerConnected) {
        runPass(0);
        if (!self) {
            return;
        }
    }
    emit StatusUpdated(hosts, m_registered);
    if (!self) {
        return;
    }
    if (!m_closing) {
        TimerReconnectShell->start();
    }
}

void TWorkplaceRegistration::Exit() {
    TimerReconnectShell->stop();
    const QPointer<TWorkplaceRegistration> self(this);
    ConnectShell(1);
    if (self) {
        SetClosing(true);
    }
}
