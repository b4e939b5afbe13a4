// Calls that arrive while the cache reloads from the emulated central server.

#include <QCoreApplication>

#include "CacheSyncSupport.h"
#include "app/uRpcHandlers.h"
#include "platform/XmlRpcClient.h"
#include "platform/XmlRpcServer.h"

namespace {

class ReloadCalls : public CacheSyncFixture {
    std::unique_ptr<TDataBase> m_firstDb = std::make_unique<TDataBase>(); // outlives the handlers and the server

public:
    void SetUp() override {
        CacheSyncFixture::SetUp();
        first.SetCentralPort(m_server.Port());
        first.DataModuleCreate();
        ASSERT_TRUE(waitUntil([&] { return first.Connected() && ServerConnected; }, 20000));
        handlers.Install(rpc);
        rpc.setListenAddress(QHostAddress::LocalHost, 0);
        ASSERT_TRUE(rpc.activate());
        handlers.OnMessage = [this](TMessageKolvex& msg) { routed << msg.Person.ID; };
    }
    void TearDown() override {
        first.DataModuleDestroy();
        CacheSyncFixture::TearDown();
    }
    void send(const QString& method, const XmlRpcValue::Array& params, XmlRpcClient::Callback done) {
        client.call(QStringLiteral("127.0.0.1"), rpc.serverPort(), QStringLiteral("/RPC2"), method, params,
                    std::move(done), 60000);
    }

    XmlRpcServer rpc;
    XmlRpcClient client;
    QVector<int> routed;
    // The station's module, made by SetUp before the handlers are installed.
    TDataBase& first = *m_firstDb;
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
            waitUntil([&] { return answered; }, 20000); // the reload's event processing
        }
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
    handlers.OnUpdateDB = [&] {
        ++reloads;
        first.RefreshCache(false);
    };
    bool sent = false;
    bool answered = false;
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
    clearLog();
    bool outerAnswered = false;
    send(QStringLiteral("UpdateDB"), {}, [&](const XmlRpcClientResult& r) { outerAnswered = r.answered(); });
    ASSERT_TRUE(waitUntil([&] { return outerAnswered && answered; }, 60000));
    EXPECT_EQ(reloads, 1);
    EXPECT_FALSE(answeredDuringReload);
    EXPECT_EQ(log().filter(QStringLiteral("[pCompany]")).size(), 1);
}
