#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

#include "platform/XmlRpcValue.h"

class QTimer;
class TRoutingState;
class XmlRpcClient;
class XmlRpcServer;

// The station's registration with the workplaces whose readers its windows use, and their liveness checks.
//
// A registration pass calls "Nomik" on every configured workplace that is not registered yet; a cycle (every
// TimerReconnectShell period, counted from the end of the previous cycle) first calls "OnSearchingWorkPlaces" on
// the registered ones, drops those that did not answer, and then runs a registration pass. Calls go to each
// workplace's address, port iHostPort, path EndPoint. Only an answer to the call itself counts (a fault is an
// answer too); a transport error, an unreadable answer or no answer within AnswerWaitMs does not. The calls of one
// pass, and the checks of one cycle, are sent together and share one wait of at most AnswerWaitMs, so dead
// workplaces do not delay live ones.
//
// Main thread only. The waits run a nested event loop, so XML-RPC calls to the station, timers, user commands and
// the exit run inside them. Passes and cycles do not nest: a second one requested during a wait is refused. The
// exit pass (ConnectShell(1)) and SetClosing(true) abandon whatever is waiting, which then changes nothing; so does
// the application's quit. The object may be deleted during a wait: the waiting frames then return without touching
// it. The routing state must outlive it.
class TWorkplaceRegistration : public QObject {
    Q_OBJECT
public:
    static constexpr int ReconnectIntervalMs = 5000;
    static constexpr int AnswerWaitMs = 5000;
    // A call's own time-out, longer than its wait: a late answer is read and dropped, rather than the connection
    // torn down at the end of every wait.
    static constexpr int CallTimeoutMs = 3 * AnswerWaitMs;
    static const char* const EndPoint; // "/xml-rpc"

    // routing gives the workplace list (nullptr: none); server is activated by the first registration call of a
    // pass (nullptr: none to activate). Nothing is sent until ConnectShell or the timer runs.
    TWorkplaceRegistration(TRoutingState* routing, XmlRpcServer* server, QObject* parent = nullptr);
    ~TWorkplaceRegistration() override;

    // Addresses of the workplaces that answered a registration call, in the order they were registered (within one
    // pass, the settings' order); none twice.
    const QStringList& RegisteredWorkplaces() const { return m_registered; }
    // The configured workplaces: every computer some window uses, once each, in the settings' order.
    QStringList WorkplaceAddresses() const;

    // True once the exit was confirmed: no pass, check or cycle runs any more, and the timer is not armed again.
    bool Closing() const { return m_closing; }
    void SetClosing(bool closing);

    // Interval ReconnectIntervalMs; stopped while a cycle runs. The main object starts it at the end of start-up.
    QTimer* TimerReconnectShell = nullptr;

    // One registration pass. Mode 0 at start-up and from the cycle; mode 1 at exit (after the exit was confirmed,
    // before SetClosing(true)): it abandons any waiting pass or check; when the last calls sent got no answer at all
    // it only deactivates the server, otherwise it sends "Nomik" with 1 to the configured workplaces that are not
    // registered, like a mode-0 pass. Nothing is sent while Closing or without a central server connection
    // (ServerConnected). Returns false.
    bool ConnectShell(int Mode);
    // One liveness check of a registered workplace: true when it answered. An unregistered one gets no call
    // (false); one that does not answer is removed from RegisteredWorkplaces. A check abandoned by the exit, or
    // refused because a pass or cycle is waiting, returns false and changes nothing.
    bool Ping(const QString& Host);
    // One cycle: the timer's handler.
    void TimerReconnectShellTimer();

    // The exit command's share: stop the timer, ConnectShell(1), SetClosing(true).
    void Exit();

    // True while a pass, check or cycle runs (waiting included).
    bool IsBusy() const { return m_busy > 0; }

signals:
    // Emitted at the end of every cycle with the configured workplaces and the registered ones.
    void StatusUpdated(const QStringList& Hosts, const QStringList& Registered);

private:
    struct Round;

    // Sends one call per host with the same method and parameters; every result is tied to its own call.
    std::shared_ptr<Round> send(const QStringList& hosts, const QString& method, const XmlRpcValue::Array& params);
    // Waits until every call of the round has its result, AnswerWaitMs passed on a monotonic clock, or the round is
    // abandoned. False when abandoned; the caller must then return at once if the object is gone (self is null).
    bool wait(const std::shared_ptr<Round>& round, const QPointer<TWorkplaceRegistration>& self);
    void abandonWaits();
    // The pass itself, without the nesting guard; false when it was abandoned or the object is gone.
    bool runPass(int mode);
    // Checks the given registered hosts together; false when abandoned or the object is gone.
    bool checkHosts(const QStringList& hosts, QStringList* answered);

    TRoutingState* m_routing;
    QPointer<XmlRpcServer> m_server;
    XmlRpcClient* m_client;
    QStringList m_registered;
    bool m_closing = false;
    int m_busy = 0;
    // Whether any call of the most recent round was answered in time; the exit pass sends only after one was.
    bool m_lastAnswerReceived = false;
    std::vector<std::weak_ptr<Round>> m_waiting;
};
