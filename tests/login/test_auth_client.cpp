// The authorisation service client against the emulated service on loopback.
#include <gtest/gtest.h>

#include <QTcpServer>
#include <QTimer>

#include "AuthEmulator.h"
#include "LoginTestSupport.h"
#include "login/uAutClassClient.h"
#include "platform/LocalHost.h"
#include "platform/XmlRpcClient.h"
#include "support/EventLoopWait.h"

namespace {

const QString NoConnection = QStringLiteral("Нет соединения с авторизацией");

// A loopback port where nothing listens.
quint16 closedPort() {
    // Listening on port 0 makes the system pick a free loopback port. Closing the probe again
    // leaves a port with no listener, so the client meets a refused connection instead of a wait.
    QTcpServer probe;
    // EXPECT rather than ASSERT, because gtest's fatal assertions may only be used in functions
    // returning void.
    EXPECT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

// Emulator options whose password list is the given one, with every other field left at its
// AuthOptions default.
AuthOptions answering(const QStringList& passwords) {
    AuthOptions o;
    o.passwords = passwords;
    return o;
}

// A service that accepts "1111" after a delay, and a client pointed at it.
struct SlowService {
    // The service must be started before SetPort, because the client is pointed at the port the
    // emulator was given.
    explicit SlowService(int delayMs) {
        AuthOptions options = answering({QStringLiteral("1111")});
        options.delayMs = delayMs;
        service = StartAuthService(options);
        client.SetPort(service->port());
    }
    // Declared before client, so the client is destroyed first and the service is still running
    // while the client goes away.
    std::unique_ptr<AuthService> service;
    TAutClassClient client;
};

} // namespace

// Each case gets its own service and client, so calls() holds exactly the one request that the
// case made.
TEST(AutClassClient, ReportsTheServicesVerdict) {
    AuthOptions fault;
    fault.mode = AuthOptions::Mode::Fault;
    fault.faultCode = 42;
    fault.faultText = QStringLiteral("Служба занята");
    // The same fault with code 0. The case below shows that a fault whose code is 0 is still
    // reported as 113, never as acceptance, while its text is kept.
    AuthOptions faultZero = fault;
    faultZero.faultCode = 0;
    struct Case {
        const char* name;
        AuthOptions options;
        QString pass;
        int code;
        QString message;
    };
    // The accepted case uses the second list entry, so the whole list is searched. The refused
    // password differs only in the case of its first letter, so the comparison is case-sensitive.
    const Case cases[] = {
        {"accepted", answering({QStringLiteral("x"), QStringLiteral("пароль 1")}), QStringLiteral("пароль 1"), 0,
         QStringLiteral("OK")},
        {"refused", answering({QStringLiteral("пароль 1")}), QStringLiteral("Пароль 1"), AuthService::RefusedCode,
         QStringLiteral("Неверный пароль")},
        {"fault", fault, QStringLiteral("any"), 42, QStringLiteral("Служба занята")},
        {"a fault never accepts", faultZero, QStringLiteral("any"), 113, QStringLiteral("Служба занята")},
    };
    for (const Case& c : cases) {
        auto service = StartAuthService(c.options);
        TAutClassClient client;
        client.SetPort(service->port());
        TDataResult res;
        // The password, program 1, the result filled by reference and event 5001 are passed. The
        // checks below see 1 and 5001 arrive as prog and event.
        client.ConfirmPassword(c.pass, 1, res, 5001);
        EXPECT_EQ(res.Code, c.code) << c.name;
        EXPECT_EQ(res.Message, c.message) << c.name;
        // ASSERT, so that calls()[0] below is never read from an empty list.
        ASSERT_EQ(service->calls().size(), 1) << c.name;
        EXPECT_EQ(service->calls()[0].event, 5001);
        EXPECT_EQ(service->calls()[0].prog, 1);
        QString hostName;
        QString address;
        // The service must have recorded the same address that localHostInfo reports for this
        // machine.
        localHostInfo(&hostName, &address);
        EXPECT_EQ(service->calls()[0].ipComp, address) << "this computer's address, empty when unknown";
    }
}

TEST(AutClassClient, NoServiceGivesTheNoConnectionAnswer) {
    TAutClassClient down;
    down.SetPort(closedPort());
    TDataResult res;
    // Code is preset to 0, the accepting value, so the check proves that the failure overwrites it
    // with 113.
    res.Code = 0;
    down.ConfirmPassword(QStringLiteral("1111"), 1, res, 5000);
    EXPECT_EQ(res.Code, 113);
    EXPECT_EQ(res.Message, NoConnection);

    // A service that accepts the connection but never answers. With the wait cut to 700 ms, the
    // client must give up with the same answer as when no service exists.
    AuthOptions silent;
    silent.mode = AuthOptions::Mode::Silent;
    auto service = StartAuthService(silent);
    TAutClassClient client;
    client.SetPort(service->port());
    client.SetWaitMs(700);
    // Reset, so that a message left from the first half cannot satisfy the checks.
    res = TDataResult();
    client.ConfirmPassword(QStringLiteral("1111"), 1, res, 5000);
    EXPECT_EQ(res.Code, 113);
    EXPECT_EQ(res.Message, NoConnection);
}

TEST(AutClassClient, ReadsArrayAnswersByPositionUpToAWrongItem) {
    // ApplyAnswer is called directly, with no network. The result starts at 113/"start", so every
    // field the answer leaves alone stays visible.
    auto answer = [](const XmlRpcValue& value) {
        XmlRpcClientResult result;
        result.outcome = XmlRpcClientResult::Outcome::Answered;
        result.response.hasValue = value.isValid();
        result.response.value = value;
        TDataResult res;
        res.Code = 113;
        res.Message = QStringLiteral("start");
        TAutClassClient::ApplyAnswer(result, res);
        return res;
    };
    // Positions map as 0 Code, 1 Message, 2–4 Value2..Value4, 5 Text5 and 6 Value6, and the eighth
    // item is ignored. So 2+3+4+6 gives 15.
    const XmlRpcValue full = XmlRpcValue::array({0, "OK", 2, 3, 4, "five", 6, "ignored"});
    TDataResult res = answer(full);
    EXPECT_EQ(res.Code, 0);
    EXPECT_EQ(res.Message, QStringLiteral("OK"));
    EXPECT_EQ(res.Value2 + res.Value3 + res.Value4 + res.Value6, 15);
    EXPECT_EQ(res.Text5, QStringLiteral("five"));

    // A one-item array sets only Code (7). Message keeps "start".
    res = answer(XmlRpcValue::array({7}));
    EXPECT_EQ(res.Code, 7);
    EXPECT_EQ(res.Message, QStringLiteral("start")) << "a short array leaves the rest";

    // The third item is not a number, so reading stops there. Code and Message from the first two
    // items are kept, and Value3 stays 0.
    res = answer(XmlRpcValue::array({5, "text", "not a number", 3}));
    EXPECT_EQ(res.Code, 5);
    EXPECT_EQ(res.Message, QStringLiteral("text"));
    EXPECT_EQ(res.Value3, 0) << "reading stops at the wrong item";

    // A code sent as text rejects the whole answer, so Code stays at 113.
    res = answer(XmlRpcValue::array({"0", "OK"}));
    EXPECT_EQ(res.Code, 113) << "a text code is no verdict";
    res = answer(XmlRpcValue(0));
    EXPECT_EQ(res.Code, 113) << "a plain value is no answer";
    res = answer(XmlRpcValue());
    EXPECT_EQ(res.Code, 113) << "nor is an answer without a value";
}

// The service answers after 300 ms. A zero-delay timer queued before the call must fire during
// ConfirmPassword, so the client waits inside a running event loop. At that moment Message already
// holds the no-connection text.
TEST(AutClassClient, WindowsKeepWorkingWhileTheServiceIsAsked) {
    SlowService slow(300);
    bool ranMeanwhile = false;
    TDataResult res;
    QTimer::singleShot(0, [&] { ranMeanwhile = res.Message == NoConnection; });
    slow.client.ConfirmPassword(QStringLiteral("1111"), 1, res, 5000);
    EXPECT_TRUE(ranMeanwhile) << "a timer ran while the call was under way";
    // Once the delayed acceptance arrives, it replaces the preset no-connection answer.
    EXPECT_EQ(res.Code, 0);
}

TEST(AutClassClient, LateAnswerAfterTheWaitCountsForNothing) {
    // The service delay of 1500 ms exceeds the 200 ms wait set below, so the first call ends with
    // 113.
    SlowService slow(1500);
    TAutClassClient& client = slow.client;
    client.SetWaitMs(200);
    TDataResult res;
    client.ConfirmPassword(QStringLiteral("1111"), 1, res, 5000);
    EXPECT_EQ(res.Code, 113);
    // The service answers the first call late; the next call gets its own answer only.
    AuthOptions refusing = answering({});
    // An empty password list, so this service refuses every password.
    auto other = StartAuthService(refusing);
    client.SetPort(other->port());
    // The wait is long enough that the second call surely gets its own answer.
    client.SetWaitMs(10000);
    client.ConfirmPassword(QStringLiteral("1111"), 1, res, 5001);
    EXPECT_EQ(res.Code, AuthService::RefusedCode);
    // The predicate is always false, so waitUntil keeps the event loop running for the full 1800
    // ms. The first service's reply, due about 1500 ms after the first call, comes in during this
    // time.
    waitUntil([&] { return false; }, 1800); // let the late answer come in, if anything still waited for it
    EXPECT_EQ(res.Code, AuthService::RefusedCode);
}

TEST(AutClassClient, FreeingTheClientEndsItsWait) {
    AuthOptions silent;
    silent.mode = AuthOptions::Mode::Silent;
    auto service = StartAuthService(silent);
    auto* client = new TAutClassClient;
    client->SetPort(service->port());
    // QPointer is used because the raw client pointer dangles once the timer has deleted the
    // object.
    QPointer<TAutClassClient> guard(client);
    QTimer::singleShot(100, [&] { delete guard.data(); });
    TDataResult res;
    // The client is freed 100 ms into its wait on a silent service. The call must return with 113,
    // and the guard shows the object is gone.
    client->ConfirmPassword(QStringLiteral("1111"), 1, res, 5000);
    EXPECT_TRUE(guard.isNull());
    EXPECT_EQ(res.Code, 113);
}
