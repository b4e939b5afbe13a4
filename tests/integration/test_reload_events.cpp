// Calls that arrive while the cache reloads from the emulated central server.

#include <QCoreApplication>

#include "CacheSyncSupport.h"
#include "app/uRpcHandlers.h"
#include "platform/XmlRpcClient.h"
#include "platform/XmlRpcServer.h"

namespace {

// Fixture giving a connected station module an XML-RPC server on a free loopback port with the
// handlers installed, and a client that calls it. `routed` collects the person ID of each message
// the handlers pass to OnMessage.
class ReloadCalls : public CacheSyncFixture {
    // Declared first, so it is built before `first` and `handlers` bind to it and destroyed after
    // `rpc`, `client` and `handlers`, which are declared later.
    std::unique_ptr<TDataBase> m_firstDb = std::make_unique<TDataBase>(); // outlives the handlers and the server

public:
    // Order matters: the module is pointed at the emulated server and connected before the
    // handlers are installed and the RPC server starts listening.
    void SetUp() override {
        CacheSyncFixture::SetUp();
        first.SetCentralPort(m_server.Port());
        first.DataModuleCreate();
        // SetUp stops here if the module and the server link are not both up within 20000.
        ASSERT_TRUE(waitUntil([&] { return first.Connected() && ServerConnected; }, 20000));
        handlers.Install(rpc);
        // Port 0 lets the system choose a port; send() reads the bound one back through
        // serverPort().
        rpc.setListenAddress(QHostAddress::LocalHost, 0);
        ASSERT_TRUE(rpc.activate());
        handlers.OnMessage = [this](TMessageKolvex& msg) { routed << msg.Person.ID; };
    }
    // The module is destroyed before the base fixture's own teardown runs.
    void TearDown() override {
        first.DataModuleDestroy();
        CacheSyncFixture::TearDown();
    }
    // Asynchronous: `done` runs only once the event loop delivers the answer, so callers must keep
    // pumping events until it fires.
    void send(const QString& method, const XmlRpcValue::Array& params, XmlRpcClient::Callback done) {
        client.call(QStringLiteral("127.0.0.1"), rpc.serverPort(), QStringLiteral("/RPC2"), method, params,
                    std::move(done), 60000);
    }

    XmlRpcServer rpc;
    XmlRpcClient client;
    QVector<int> routed;
    // The station's module, made by SetUp before the handlers are installed.
    TDataBase& first = *m_firstDb;
    // Must follow `first` in declaration order, because it is initialised from that reference.
    TRpcHandlers handlers{first};
};

} // namespace

TEST_F(ReloadCalls, AnEventSentDuringAFullReloadIsStoredAnsweredAndRoutedAtOnce) {
    ASSERT_TRUE(first.LoadCache());
    const int person = PersonList.Object(0)->ID;
    bool sent = false;
    bool answered = false;
    bool answeredDuringReload = false;
    first.OnProgressLoad = [&](TDataBase*, const TProgressLoad& p) {
        // The `sent` flag makes the event go out only once, even though the callback runs on every
        // progress step.
        if (!sent && p.Text.startsWith(QStringLiteral("Сохрание таблицы Сотрудников"))) {
            sent = true;
            XmlRpcValue event = XmlRpcValue::structure();
            event.insert(QStringLiteral("Event"), 32);
            event.insert(QStringLiteral("HozOrgan"), person);
            event.insert(QStringLiteral("EvName"), QStringLiteral("Проход"));
            send(QStringLiteral("NewNomikEvent"), {event}, [&](const XmlRpcClientResult& r) {
                answered = r.answered() && !r.response.isFault;
                answeredDuringReload = first.Reloading();
            });
            // The result of the wait is not checked here; the expectations after RefreshCache
            // report a missing answer.
            waitUntil([&] { return answered; }, 20000); // the reload's event processing
        }
        // Pumping events on every step lets RPC traffic that is still pending be served while the
        // reload runs.
        QCoreApplication::processEvents();
    };
    ASSERT_TRUE(first.RefreshCache(true));
    EXPECT_TRUE(answered);
    EXPECT_TRUE(answeredDuringReload);
    EXPECT_EQ(routed, QVector<int>{person});
    EXPECT_EQ(cacheScalar(QStringLiteral("select Person from protocol")).toInt(), person);
}

TEST_F(ReloadCalls, AnUpdateDBDuringAReloadStartsNoSecondOneAndIsAnsweredWhenItEnds) {
    ASSERT_TRUE(first.LoadCache());
    int reloads = 0;
    // The first UpdateDB starts an incremental reload. The second one, sent from inside it, must
    // not run this handler again, which `reloads == 1` checks.
    handlers.OnUpdateDB = [&] {
        ++reloads;
        first.RefreshCache(false);
    };
    bool sent = false;
    bool answered = false;
    // Starts true, so the EXPECT_FALSE below passes only if the answer arrived and Reloading() was
    // already false at that moment.
    bool answeredDuringReload = true;
    first.OnProgressLoad = [&](TDataBase*, const TProgressLoad&) {
        if (!sent) {
            sent = true;
            send(QStringLiteral("UpdateDB"), {}, [&](const XmlRpcClientResult& r) {
                answered = r.answered() && !r.response.isFault;
                answeredDuringReload = first.Reloading();
            });
            // Long enough for the second call to arrive and be handled inside this reload.
            waitUntil([&] { return answered; }, 1500);
        }
        QCoreApplication::processEvents();
    };
    // Cleared so the `[pCompany]` count covers only the reload started by the outer call.
    clearLog();
    bool outerAnswered = false;
    send(QStringLiteral("UpdateDB"), {}, [&](const XmlRpcClientResult& r) { outerAnswered = r.answered(); });
    // Both the outer call and the inner one, which is answered after the reload ends, must be
    // answered within 60000.
    ASSERT_TRUE(waitUntil([&] { return outerAnswered && answered; }, 60000));
    EXPECT_EQ(reloads, 1);
    EXPECT_FALSE(answeredDuringReload);
    // A single log line tagged `[pCompany]` agrees with exactly one reload having run.
    EXPECT_EQ(log().filter(QStringLiteral("[pCompany]")).size(), 1);
}

namespace {

// A reference change command as a workplace sends it: one item of action on table with the record's fields.
XmlRpcCall changeCommand(int action, const QString& table, const XmlRpcValue::Struct& record) {
    // The record is wrapped as `Changes = [ {Action, TableName, DataList = [record]} ]`. The call
    // carries an empty method name, a localhost peer and port 0.
    XmlRpcValue item = XmlRpcValue::structure();
    item.insert(QStringLiteral("Action"), action);
    item.insert(QStringLiteral("TableName"), table);
    item.insert(QStringLiteral("DataList"), XmlRpcValue::array({XmlRpcValue::structure(record)}));
    XmlRpcValue envelope = XmlRpcValue::structure();
    envelope.insert(QStringLiteral("Changes"), XmlRpcValue::array({item}));
    return XmlRpcCall{QString(), {envelope}, QHostAddress::LocalHost, 0};
}

} // namespace

// A change command handled while a reload runs, after the reload read the server's rows, is not undone when the
// reload's contents take over: lists and cache tables hold it afterwards. For a full and an incremental reload (which
// writes the persons it read as changed at its end).
TEST_F(ReloadCalls, ChangeCommandsHandledDuringAReloadOutliveIt) {
    ASSERT_TRUE(first.LoadCache());
    // The same cache goes through a full pass and then an incremental pass. Each pass uses its own
    // name, added ID (9001/9002) and removed ID (2/3), so the second pass cannot pass on the first
    // pass's results.
    for (const bool full : {true, false}) {
        SCOPED_TRACE(full ? "full reload" : "incremental reload");
        const QString renamed = full ? QStringLiteral("Переименован") : QStringLiteral("Переименован снова");
        const int added = full ? 9001 : 9002;
        const int removed = full ? 2 : 3;
        const int company = CompanyList.Object(0)->ID;
        // The incremental reload reads person 1 as changed on the server, with a name that is now outdated.
        ASSERT_TRUE(centralExec(QStringLiteral("update pList set Name = 'Старое', ChangeTime = '2099-01-0%1 "
                                               "00:00:00.000' where ID = 1")
                                    .arg(full ? 1 : 2)));
        // The full reload is hooked at the employee table's save step and the incremental one at
        // the company table's. Each hook comes after the reload has read the server's rows.
        const QString caption =
            full ? QStringLiteral("Сохрание таблицы Сотрудников") : QStringLiteral("Сохрание таблицы Компаний");
        bool sent = false;
        first.OnProgressLoad = [&](TDataBase*, const TProgressLoad& p) {
            if (sent || !p.Text.startsWith(caption)) {
                return;
            }
            sent = true;
            // The checks below treat action 1 as a rename, 0 as an add and 2 as a removal. pList
            // changes go through RpcServerMethods2Execute; pCompany and pPost changes go through
            // RpcServerMethods3Execute.
            handlers.RpcServerMethods2Execute(changeCommand(
                1, QStringLiteral("pList"), {{QStringLiteral("ID"), 1}, {QStringLiteral("Name"), renamed}}));
            handlers.RpcServerMethods2Execute(
                changeCommand(0, QStringLiteral("pList"),
                              {{QStringLiteral("ID"), added}, {QStringLiteral("Name"), QStringLiteral("Новый")}}));
            handlers.RpcServerMethods2Execute(
                changeCommand(2, QStringLiteral("pList"), {{QStringLiteral("ID"), removed}}));
            handlers.RpcServerMethods3Execute(changeCommand(
                1, QStringLiteral("pCompany"), {{QStringLiteral("ID"), company}, {QStringLiteral("Name"), renamed}}));
            handlers.RpcServerMethods3Execute(
                changeCommand(0, QStringLiteral("pPost"),
                              {{QStringLiteral("ID"), added}, {QStringLiteral("Name"), QStringLiteral("Новая")}}));
        };
        ASSERT_TRUE(first.RefreshCache(full));
        ASSERT_TRUE(sent);
        // The callback captures this iteration's locals by reference, so it is cleared before they
        // go out of scope.
        first.OnProgressLoad = nullptr;

        // The in-memory lists are checked first, then the same facts in the cache tables.
        ASSERT_NE(PersonList.Find(QStringLiteral("1")), nullptr);
        EXPECT_EQ(PersonList.Find(QStringLiteral("1"))->Name, renamed);
        EXPECT_NE(PersonList.Find(QString::number(added)), nullptr);
        EXPECT_EQ(PersonList.Find(QString::number(removed)), nullptr);
        ASSERT_NE(CompanyList.Find(QString::number(company)), nullptr);
        EXPECT_EQ(CompanyList.Find(QString::number(company))->Name, renamed);
        EXPECT_NE(PostList.Find(QString::number(added)), nullptr);

        // The cache table must hold the renamed person even though the server's row still says
        // `Старое`.
        EXPECT_EQ(cacheScalar(QStringLiteral("select Name from person where ID = 1")).toString(), renamed);
        EXPECT_EQ(cacheScalar(QStringLiteral("select count(*) from person where ID = %1").arg(added)).toInt(), 1);
        EXPECT_EQ(cacheScalar(QStringLiteral("select count(*) from person where ID = %1").arg(removed)).toInt(), 0);
        EXPECT_EQ(cacheScalar(QStringLiteral("select Name from company where ID = %1").arg(company)).toString(),
                  renamed);
        EXPECT_EQ(cacheScalar(QStringLiteral("select count(*) from post where ID = %1").arg(added)).toInt(), 1);
    }
}
