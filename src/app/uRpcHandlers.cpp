#include "app/uRpcHandlers.h"

#include <QCoreApplication>
#include <QTimer>
#include <cmath>
#include <memory>

#include "app/uEventCommitGroup.h"
#include "data/uDateBase.h"
#include "data/uRecordFill.h"
#include "data/uReferenceLists.h"
#include "platform/ErrorReporter.h"
#include "settings/uGlobal.h"
#include "settings/uRoutingState.h"

namespace {

enum Action { ActionAdd = 0, ActionUpdate = 1, ActionDelete = 2 };

// The cache operations of one record kind.
template <class T> struct TCacheOps {
    bool (TDataBase::*add)(const T&);
    bool (TDataBase::*update)(const T&);
    bool (TDataBase::*remove)(const QString&);
};

// The array of change items: the first member of the call's struct, whatever its name.
const XmlRpcValue::Array& changeItems(const XmlRpcCall& call) {
    const XmlRpcValue::Struct& envelope = call.params.value(0).toStruct();
    if (envelope.isEmpty()) {
        throw XmlRpcTypeError("the change list is missing");
    }
    return envelope.first().second.toArray();
}

// The record data of an item: the first element of its "DataList".
const XmlRpcValue& itemData(const XmlRpcValue& item) {
    const XmlRpcValue::Array& list = item.required(QStringLiteral("DataList")).toArray();
    if (list.isEmpty()) {
        throw XmlRpcTypeError("\"DataList\" is empty");
    }
    return list.first();
}

// A cache write that did not happen: the handler ends at this item with a fault.
[[noreturn]] void cacheRefused(const char* what, const QString& key) {
    throw EDataBaseError(QStringLiteral("the cache did not take the %1 of ID %2").arg(QLatin1String(what), key));
}

// One add, update or delete on a reference list and its cache table. An add never overwrites; update and delete
// of an ID the list lacks change nothing. The cache is written first and the list changed only when that
// succeeded, so that list and cache never part (a change the cache refused would otherwise vanish at the next
// start). A record reader that fails leaves list and cache as they were (an update reads into a copy first,
// since a reader stops half-way).
template <class T>
void applyChange(TDataBase& db, TKeyedList<T>& list, const TCacheOps<T>& ops, int action, const XmlRpcValue& data) {
    const QString key = QString::number(data.required(QStringLiteral("ID")).toInt());
    const int index = list.IndexOf(key);
    switch (action) {
    case ActionAdd:
        if (index < 0) {
            auto record = std::make_unique<T>();
            if (record->InsertFromStruct(data)) {
                if (!(db.*ops.add)(*record)) {
                    cacheRefused("addition", key);
                }
                list.Add(key, record.release());
            }
        }
        break;
    case ActionUpdate:
        if (index >= 0) {
            T changed = *list.Object(index);
            if (changed.UpdateFromStruct(data)) {
                (db.*ops.update)(changed); // raises when the cache refuses
                list.Object(index)->Assign(changed);
            }
        }
        break;
    case ActionDelete:
        if (index >= 0) {
            if (!(db.*ops.remove)(key)) {
                cacheRefused("deletion", key);
            }
            list.Delete(index);
        }
        break;
    default: // other actions are ignored
        break;
    }
}

// applyChange, and while a reload runs the same change remembered in redo: the reload's contents were read from
// the central server before the change may have reached it, and would otherwise undo it when they take over.
// Applying a change again is harmless where the reload already holds it (an add finds the ID, a delete does not).
template <class T>
void handleChange(TDataBase& db, TKeyedList<T>& list, const TCacheOps<T>& ops, int action, const XmlRpcValue& data,
                  std::vector<std::function<void()>>& redo) {
    applyChange(db, list, ops, action, data);
    if (db.Reloading()) {
        redo.push_back([&db, &list, &ops, action, data] { applyChange(db, list, ops, action, data); });
    }
}

const TCacheOps<TPerson> kPersonOps{&TDataBase::AddPerson, &TDataBase::UpdatePerson, &TDataBase::DeletePerson};
const TCacheOps<TCompany> kCompanyOps{&TDataBase::AddCompany, &TDataBase::UpdateCompany, &TDataBase::DeleteCompany};
const TCacheOps<TDivision> kDivisionOps{&TDataBase::AddDivision, &TDataBase::UpdateDivision,
                                        &TDataBase::DeleteDivision};
const TCacheOps<TPost> kPostOps{&TDataBase::AddPost, &TDataBase::UpdatePost, &TDataBase::DeletePost};
const TCacheOps<TGroup> kGroupOps{&TDataBase::AddGroup, &TDataBase::UpdateGroup, &TDataBase::DeleteGroup};

bool sameAddress(const QHostAddress& peer, const QString& text) {
    const QHostAddress address(text.trimmed());
    return !address.isNull() && address.isEqual(peer, QHostAddress::TolerantConversion);
}

} // namespace

TRpcHandlers::TRpcHandlers(TDataBase& db)
    : m_db(db), m_context(std::make_unique<QObject>()),
      m_events(
          std::make_unique<TEventCommitGroup>([this](std::vector<TMessageKolvex>& events) { storeEvents(events); })) {
    // A reload that another caller started (the menu, the start-up load) answers the calls that waited for it.
    QObject::connect(&m_db, &TDataBase::ReloadFinished, m_context.get(), [this] {
        redoChangesAfterReload();
        if (!m_updateRunning) {
            answerWaitingUpdates();
        }
    });
}

TRpcHandlers::~TRpcHandlers() {
    OnMessage = nullptr; // the windows may be gone: events still held are stored and answered, not shown
    m_events.reset();
}

void TRpcHandlers::Install(XmlRpcServer& server) {
    m_server = &server;
    server.setListenAddress(QHostAddress::Any, ListenPort);
    server.addMethod(QStringLiteral("UpdateDB"), [this](const XmlRpcCall& c) { return RpcServerMethods0Execute(c); });
    server.addMethod(QStringLiteral("NewNomikEvent"),
                     [this](const XmlRpcCall& c) { return RpcServerMethods1Execute(c); });
    server.addMethod(QStringLiteral("UpdateEmployeeInfo"),
                     [this](const XmlRpcCall& c) { return RpcServerMethods2Execute(c); });
    server.addMethod(QStringLiteral("RefreshTablesData"),
                     [this](const XmlRpcCall& c) { return RpcServerMethods3Execute(c); });
    server.setPeerFilter([this](const QHostAddress& peer) { return PeerAllowed(peer); });
}

bool TRpcHandlers::PeerAllowed(const QHostAddress& peer) const {
    if (peer.isLoopback() || sameAddress(peer, IPAdress)) {
        return true;
    }
    if (m_routing) {
        for (const TCompHelper& comp : m_routing->Computers()) {
            if (sameAddress(peer, comp.Address)) {
                return true;
            }
        }
    }
    return false;
}

XmlRpcValue TRpcHandlers::RpcServerMethods0Execute(const XmlRpcCall&) {
    if (!ServerConnected) {
        return XmlRpcValue(); // accepted and ignored
    }
    if (m_updateRunning || m_db.Reloading()) {
        // The running reload is further down this very stack: waiting for it here would wait for ourselves.
        // The call joins it and is answered when it ends.
        if (m_server) {
            m_waitingUpdates.push_back(m_server->deferAnswer());
        }
        return XmlRpcValue();
    }
    m_updateRunning = true;
    try {
        if (OnUpdateDB) {
            OnUpdateDB();
        }
    } catch (...) {
        m_updateRunning = false;
        answerWaitingUpdates();
        throw;
    }
    m_updateRunning = false;
    answerWaitingUpdates();
    return XmlRpcValue();
}

void TRpcHandlers::redoChangesAfterReload() {
    std::vector<std::function<void()>> redo;
    redo.swap(m_redoAfterReload);
    for (const std::function<void()>& change : redo) {
        try {
            change();
        } catch (const std::exception& e) {
            // Its command was answered long ago: the log is where a change the cache now refuses can go.
            qWarning("A reference change handled during the reload could not be applied again: %s", e.what());
        }
    }
}

void TRpcHandlers::answerWaitingUpdates() {
    std::vector<XmlRpcServer::DeferredAnswer> waiting;
    waiting.swap(m_waitingUpdates);
    for (const XmlRpcServer::DeferredAnswer& answer : waiting) {
        answer(XmlRpcValue());
    }
}

XmlRpcValue TRpcHandlers::RpcServerMethods1Execute(const XmlRpcCall& call) {
    try {
        TMessageKolvex msg;
        const XmlRpcValue& event = call.params.value(0);
        event.toStruct(); // raises when the parameter is not a struct
        recordfill::member(event, "Event", msg.Event);
        recordfill::member(event, "Access", msg.Access);
        recordfill::member(event, "Time", msg.Time);
        if (const XmlRpcValue* person = event.member(QStringLiteral("HozOrgan"))) {
            const TPerson* listed = PersonList.Find(QString::number(person->toInt()));
            if (!listed) {
                return XmlRpcValue(); // not a person of ours: neither stored nor shown
            }
            msg.Person.Assign(*listed);
        }
        recordfill::member(event, "EvName", msg.EventName);
        recordfill::member(event, "ReaderIndex", msg.ReaderIndex);
        recordfill::member(event, "StopList", msg.StopList);
        if (m_server && m_server->canDeferAnswer()) {
            // Answered once stored, together with the other events of this turn of the event loop.
            m_events->Add(std::move(msg), m_server->deferAnswer());
        } else {
            std::vector<TMessageKolvex> one;
            one.push_back(std::move(msg));
            storeEvents(one);
        }
    } catch (...) {
        // The workplace always gets a normal answer; a bad event is dropped silently.
    }
    return XmlRpcValue();
}

void TRpcHandlers::storeEvents(std::vector<TMessageKolvex>& events) {
    // Stored before routing: the protocol row carries no reader text, computer name or colour. A batch the cache
    // refuses as a whole is stored event by event, so each failure is told apart.
    const bool together = events.size() > 1 && m_db.AddProtocolEntries(events);
    for (TMessageKolvex& msg : events) {
        try {
            if (together || m_db.AddProtocolEntry(msg)) {
                m_storeFailing = false;
            } else {
                eventNotStored(msg);
            }
            if (OnMessage) {
                OnMessage(msg);
            }
        } catch (...) {
            // as above: dropped silently
        }
    }
}

// The workplace still gets its normal answer and the event is still shown; what is lost is the stored row.
void TRpcHandlers::eventNotStored(const TMessageKolvex& msg) {
    qWarning("NewNomikEvent: event not stored in the cache: time %s, reader %d, person %d, event %d",
             qPrintable(datetime::toIsoText(msg.Time)), msg.ReaderIndex, msg.Person.ID, msg.Event);
    if (m_storeFailing) {
        return; // told once per run of failures; the log has each event
    }
    m_storeFailing = true;
    const QString text =
        QStringLiteral("Событие не записано в кэш и не будет показано после перезапуска: время %1, считыватель %2, "
                       "сотрудник %3. Следующие такие события записываются только в журнал, пока запись не "
                       "восстановится.")
            .arg(datetime::toQDateTime(msg.Time).toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")))
            .arg(msg.ReaderIndex)
            .arg(msg.Person.ID);
    // The message box runs an event loop: shown after this call is answered, not inside it.
    QTimer::singleShot(0, QCoreApplication::instance(), [text] { ReportError(text); });
}

XmlRpcValue TRpcHandlers::RpcServerMethods2Execute(const XmlRpcCall& call) {
    for (const XmlRpcValue& item : changeItems(call)) {
        const int action = item.required(QStringLiteral("Action")).toInt();
        const QString table = item.required(QStringLiteral("TableName")).toString();
        if (table != QLatin1String("pList")) {
            continue;
        }
        handleChange(m_db, PersonList, kPersonOps, action, itemData(item), m_redoAfterReload);
    }
    return XmlRpcValue();
}

XmlRpcValue TRpcHandlers::RpcServerMethods3Execute(const XmlRpcCall& call) {
    for (const XmlRpcValue& item : changeItems(call)) {
        const int action = item.required(QStringLiteral("Action")).toInt();
        const QString table = item.required(QStringLiteral("TableName")).toString().toLower();
        if (table == QLatin1String("pcompany")) {
            handleChange(m_db, CompanyList, kCompanyOps, action, itemData(item), m_redoAfterReload);
        } else if (table == QLatin1String("pdivision")) {
            handleChange(m_db, DivisionList, kDivisionOps, action, itemData(item), m_redoAfterReload);
        } else if (table == QLatin1String("ppost")) {
            handleChange(m_db, PostList, kPostOps, action, itemData(item), m_redoAfterReload);
        } else if (table == QLatin1String("groups")) {
            handleChange(m_db, GroupList, kGroupOps, action, itemData(item), m_redoAfterReload);
        }
    }
    return XmlRpcValue();
}

int ProgressPosition(double percent) {
    if (!(percent > 0)) { // also NaN
        return 0;
    }
    return percent >= 100 ? 100 : static_cast<int>(std::floor(percent + 0.5));
}

void ShowLoadProgress(IProgressView* splash, IProgressView* loadForm, const TProgressLoad& progress) {
    IProgressView* target = (splash && splash->IsProgressVisible()) ? splash : loadForm;
    if (target) {
        target->ShowProgress(ProgressPosition(progress.Position), progress.Text);
    }
    QCoreApplication::processEvents();
}
