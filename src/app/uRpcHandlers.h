#pragma once

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "data/uMessageKolvex.h"
#include "platform/XmlRpcServer.h"
#include "platform/XmlRpcValue.h"

class TDataBase;
class TEventCommitGroup;
class TRoutingState;
struct TProgressLoad;

// The station's XML-RPC method table and its handlers: event intake and reference change commands. They run on
// the main thread, one at a time (a handler that processes events may see another call run inside it); they share
// only the reference lists and the cache.
class TRpcHandlers {
public:
    using TMessageEvent = std::function<void(TMessageKolvex& msg)>;

    // The station's listening port.
    static constexpr quint16 ListenPort = 8882;

    explicit TRpcHandlers(TDataBase& db);
    ~TRpcHandlers();
    TRpcHandlers(const TRpcHandlers&) = delete;
    TRpcHandlers& operator=(const TRpcHandlers&) = delete;

    // Set by the main object: routes a stored event to the protocol and card windows.
    TMessageEvent OnMessage;
    // Set by the main object: the whole-cache reload of UpdateDB (answered only once it has returned). Not called
    // while the central server is disconnected, nor while a reload runs: a call arriving then (nested in the
    // running reload's event processing) is answered when that reload ends.
    std::function<void()> OnUpdateDB;
    // The routing state whose computer list names the workplaces allowed to call; none until set.
    void SetRoutingState(const TRoutingState* routing) { m_routing = routing; }

    // Fills the server's table: UpdateDB, NewNomikEvent, UpdateEmployeeInfo, RefreshTablesData, and makes it
    // listen on ListenPort (all interfaces) once activated; callers that are not known peers get a fault.
    void Install(XmlRpcServer& server);

    // Loopback, the central server's address (IPAdress) and the workplace computers' addresses.
    bool PeerAllowed(const QHostAddress& peer) const;

    // UpdateDB.
    XmlRpcValue RpcServerMethods0Execute(const XmlRpcCall& call);
    // NewNomikEvent: never fails; an event whose "HozOrgan" names no listed person is dropped. An event the cache
    // cannot store is still routed; it is logged, and the first of a run of such failures is reported.
    XmlRpcValue RpcServerMethods1Execute(const XmlRpcCall& call);
    // UpdateEmployeeInfo: items for table "pList" (exact letter case). Raises at the first bad item or the first
    // change the cache refuses (that item changes nothing); the items before it stay applied.
    XmlRpcValue RpcServerMethods2Execute(const XmlRpcCall& call);
    // RefreshTablesData: items for pCompany, pDivision, pPost and Groups (letter case ignored). Raises as above.
    XmlRpcValue RpcServerMethods3Execute(const XmlRpcCall& call);

private:
    void eventNotStored(const TMessageKolvex& msg);
    // Stores the events (together when there are several), then routes each.
    void storeEvents(std::vector<TMessageKolvex>& events);
    // Answers the UpdateDB calls that waited for the reload that has just ended.
    void answerWaitingUpdates();
    // Applies again the reference changes handled while the reload that has just ended ran.
    void redoChangesAfterReload();

    TDataBase& m_db;
    const TRoutingState* m_routing = nullptr;
    XmlRpcServer* m_server = nullptr;
    bool m_storeFailing = false; // the last event could not be stored
    bool m_updateRunning = false;
    std::vector<XmlRpcServer::DeferredAnswer> m_waitingUpdates;
    std::vector<std::function<void()>> m_redoAfterReload;
    std::unique_ptr<QObject> m_context;          // ends the connection to the module's signal with this object
    std::unique_ptr<TEventCommitGroup> m_events; // last: gone first, while what it stores with is still here
};

// A progress window as the load progress sees it.
class IProgressView {
public:
    virtual ~IProgressView() = default;
    virtual bool IsProgressVisible() const = 0;
    virtual void ShowProgress(int position, const QString& text) = 0;
};

// The main object's OnProgressLoad: the splash screen while it is visible, else the load window, gets the
// position rounded to the nearest whole per cent (0..100) and the text; pending events are then processed so
// that the progress is painted during a long load. Either view may be absent.
void ShowLoadProgress(IProgressView* splash, IProgressView* loadForm, const TProgressLoad& progress);
// The progress bar position of a percentage: nearest whole number, within 0..100.
int ProgressPosition(double percent);
