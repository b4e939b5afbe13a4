#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTimer>

#include "WorkplaceFixtures.h"
#include "app/uWorkplaceRegistration.h"
#include "platform/XmlRpcClient.h"
#include "platform/XmlRpcServer.h"
#include "support/EventLoopWait.h"

namespace {

using Answer = WorkplaceAnswering::Answer;

class WorkplaceRegistrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        LocalHostAddress = QStringLiteral("10.20.30.40");
        station.setListenAddress(QHostAddress::LocalHost, 0);
    }
    void TearDown() override { LocalHostAddress.clear(); }

    // The registration over the workplaces at these addresses.
    TWorkplaceRegistration& registration(const QStringList& addresses) {
        routing = routingFor(addresses);
        reg = std::make_unique<TWorkplaceRegistration>(routing.get(), &station);
        return *reg;
    }

    SettingsFixture fx; // ServerConnected is true
    Workplaces workplaces;
    XmlRpcServer station;
    std::unique_ptr<TRoutingState> routing;
    std::unique_ptr<TWorkplaceRegistration> reg;
};

TEST_F(WorkplaceRegistrationTest, WithoutAConfiguredWorkplaceNothingIsCalledAndTheServerStaysInactive) {
    ASSERT_TRUE(workplaces.start({answering(Answer::All)}));
    TWorkplaceRegistration& r = registration({Workplaces::address(0)});
    // The computer exists, but no window uses its reader.
    TEquipmentTree* tree = routing->ProtocolTree();
    tree->SetCheck(tree->RootNode(), csUnchecked);
    tree->SetDescendantsState(tree->RootNode(), csUnchecked);
    ASSERT_TRUE(r.WorkplaceAddresses().isEmpty());
    QSignalSpy status(&r, &TWorkplaceRegistration::StatusUpdated);

    r.ConnectShell(0);
    r.TimerReconnectShellTimer();
    EXPECT_FALSE(station.isActive());
    EXPECT_EQ(workplaces[0].registrations(), 0);
    EXPECT_EQ(workplaces[0].pings(), 0);
    EXPECT_TRUE(r.RegisteredWorkplaces().isEmpty());
    ASSERT_EQ(status.size(), 1);
    EXPECT_EQ(status[0][0].toStringList(), QStringList());
    EXPECT_TRUE(r.TimerReconnectShell->isActive());
}

TEST_F(WorkplaceRegistrationTest, OnePassRegistersExactlyTheWorkplacesThatAnswerTheirOwnCall) {
    struct Case {
        const char* what;
        WorkplaceAnswering policy;
        bool registered;
    };
    const Case cases[] = {
        {"answers", answering(Answer::All), true},
        {"answers registration only", answering(Answer::RegistrationOnly), true},
        {"answers within the wait", answering(Answer::All, 1500), true},
        {"answers nothing", answering(Answer::Nothing), false},
        {"answers after the wait", answering(Answer::All, 7000), false},
    };
    std::vector<WorkplaceAnswering> policies;
    QStringList addresses;
    for (const Case& c : cases) {
        policies.push_back(c.policy);
        addresses << Workplaces::address(static_cast<int>(addresses.size()));
    }
    addresses.insert(2, Workplaces::unreachable()); // connection refused: an error, no answer
    ASSERT_TRUE(workplaces.start(policies));
    TWorkplaceRegistration& r = registration(addresses);
    ASSERT_EQ(r.WorkplaceAddresses(), addresses);
    EXPECT_FALSE(station.isActive());

    EXPECT_FALSE(r.ConnectShell(0));
    EXPECT_TRUE(station.isActive());
    QStringList expected;
    for (int i = 0; i < static_cast<int>(std::size(cases)); ++i) {
        EXPECT_EQ(workplaces[i].registrationModes(), QVector<int>({0})) << cases[i].what;
        if (cases[i].registered) {
            expected << Workplaces::address(i);
        }
    }
    EXPECT_EQ(r.RegisteredWorkplaces(), expected);

    // A second pass asks only those not registered; the list gains no duplicates.
    ASSERT_TRUE(waitUntil([&] { return workplaces[4].answeredRegistrations() == 1; }, 15000));
    r.ConnectShell(0);
    EXPECT_EQ(r.RegisteredWorkplaces(), expected);
    EXPECT_EQ(workplaces[0].registrations(), 1);
    EXPECT_EQ(workplaces[3].registrations(), 2);
}

TEST_F(WorkplaceRegistrationTest, TheLivenessCheckAsksHowAreYouWithTheStationsAddressAndDropsTheSilent) {
    ASSERT_TRUE(workplaces.start({answering(Answer::All), answering(Answer::RegistrationOnly)}));
    TWorkplaceRegistration& r =
        registration({Workplaces::address(0), Workplaces::address(1), Workplaces::unreachable()});
    r.ConnectShell(0);
    ASSERT_EQ(r.RegisteredWorkplaces(), QStringList({Workplaces::address(0), Workplaces::address(1)}));

    EXPECT_FALSE(r.Ping(Workplaces::unreachable())); // not registered: not called
    EXPECT_TRUE(r.Ping(Workplaces::address(0)));
    EXPECT_EQ(workplaces[0].pings(), 1);
    EXPECT_EQ(workplaces[0].lastPingAddress(), QStringLiteral("10.20.30.40"));
    EXPECT_EQ(workplaces[0].lastPingText(), QStringLiteral("how are you?"));
    EXPECT_EQ(workplaces[0].lastPath(), QByteArray("/xml-rpc"));
    EXPECT_EQ(r.RegisteredWorkplaces(), QStringList({Workplaces::address(0), Workplaces::address(1)}));

    EXPECT_FALSE(r.Ping(Workplaces::address(1)));
    EXPECT_EQ(workplaces[1].pings(), 1);
    EXPECT_EQ(r.RegisteredWorkplaces(), QStringList({Workplaces::address(0)}));
    EXPECT_FALSE(r.Ping(Workplaces::address(1))); // now unregistered: no second call
    EXPECT_EQ(workplaces[1].pings(), 1);
}

TEST_F(WorkplaceRegistrationTest, AWorkplaceSilentToItsCheckIsRemovedAndRegisteredAgainEveryCycle) {
    ASSERT_TRUE(workplaces.start({answering(Answer::All), answering(Answer::RegistrationOnly)}));
    const QStringList hosts = {Workplaces::address(0), Workplaces::address(1), Workplaces::unreachable()};
    TWorkplaceRegistration& r = registration(hosts);
    EXPECT_EQ(r.TimerReconnectShell->interval(), 5000);
    QSignalSpy status(&r, &TWorkplaceRegistration::StatusUpdated);
    QVector<bool> timerActiveDuringCycle;
    workplaces[1].OnCall = [&](const QString&) { timerActiveDuringCycle << r.TimerReconnectShell->isActive(); };
    r.ConnectShell(0);
    r.TimerReconnectShell->start();
    // The first cycle is run by hand, the second by the timer itself.
    r.TimerReconnectShellTimer();
    ASSERT_TRUE(waitUntil([&] { return status.size() == 2; }, 60000));
    for (int cycle = 1; cycle <= 2; ++cycle) {
        const QList<QVariant>& s = status[cycle - 1];
        EXPECT_EQ(s[0].toStringList(), hosts);
        EXPECT_EQ(s[1].toStringList().size(), 2);
        EXPECT_TRUE(s[1].toStringList().contains(Workplaces::address(1))); // removed, then registered again
    }
    EXPECT_EQ(workplaces[1].pings(), 2);
    EXPECT_EQ(workplaces[1].registrations(), 3);
    EXPECT_EQ(workplaces[0].pings(), 2);
    EXPECT_EQ(workplaces[0].registrations(), 1);    // answered its checks: never asked again
    EXPECT_TRUE(r.TimerReconnectShell->isActive()); // armed again once the cycle had ended
    EXPECT_EQ(timerActiveDuringCycle, QVector<bool>({false, false, false, false, false}));
}

TEST_F(WorkplaceRegistrationTest, WithoutTheCentralServerTheFirstRegistrationComesInTheFirstCycleAfterItIsUp) {
    ASSERT_TRUE(workplaces.start({answering(Answer::All)}));
    TWorkplaceRegistration& r = registration({Workplaces::address(0)});
    ServerConnected = false;
    r.ConnectShell(0);
    r.TimerReconnectShellTimer();
    EXPECT_EQ(workplaces[0].registrations(), 0);
    EXPECT_FALSE(station.isActive());
    EXPECT_TRUE(r.RegisteredWorkplaces().isEmpty());

    ServerConnected = true;
    r.TimerReconnectShellTimer();
    EXPECT_EQ(workplaces[0].registrationModes(), QVector<int>({0}));
    EXPECT_TRUE(station.isActive());
    EXPECT_EQ(r.RegisteredWorkplaces(), QStringList({Workplaces::address(0)}));

    // Liveness checks of registered workplaces go on while the link is down again.
    ServerConnected = false;
    r.TimerReconnectShellTimer();
    EXPECT_EQ(workplaces[0].pings(), 1);
}

TEST_F(WorkplaceRegistrationTest, ALateAnswerRegistersNeitherItsWorkplaceNorAnother) {
    // The first workplace answers every call 6.5 s late: its answer to the first pass arrives during the second
    // pass's wait, where only the second pass's own calls may count.
    ASSERT_TRUE(workplaces.start({answering(Answer::All, 6500), answering(Answer::Nothing)}));
    TWorkplaceRegistration& r = registration({Workplaces::address(0), Workplaces::address(1)});
    r.ConnectShell(0);
    EXPECT_TRUE(r.RegisteredWorkplaces().isEmpty());
    r.ConnectShell(0);
    EXPECT_GE(workplaces[0].answeredRegistrations(), 1); // the stale answer did come
    EXPECT_EQ(workplaces[0].registrations(), 2);
    EXPECT_EQ(workplaces[1].registrations(), 2);
    EXPECT_TRUE(r.RegisteredWorkplaces().isEmpty());
}

TEST_F(WorkplaceRegistrationTest, ExitDuringAWaitAbandonsThePass) {
    struct Case {
        const char* what;
        bool earlierAnswer; // a workplace answered the calls before: the exit pass then sends its own call
    };
    for (const Case c : {Case{"nothing answered before", false}, Case{"an earlier answer", true}}) {
        SCOPED_TRACE(c.what);
        // The first answers the pass's call after 4 s, within the wait that the exit cuts short; the exit pass's
        // own call at once.
        ASSERT_TRUE(workplaces.start({answering(Answer::All, 4000), answering(Answer::All)}));
        QStringList hosts = {Workplaces::address(0)};
        if (c.earlierAnswer) {
            hosts << Workplaces::address(1);
        }
        TWorkplaceRegistration& r = registration(hosts);
        if (c.earlierAnswer) {
            workplaces[0].setAnswering(answering(Answer::Nothing));
            r.ConnectShell(0);
            ASSERT_EQ(r.RegisteredWorkplaces(), QStringList({Workplaces::address(1)}));
            workplaces[0].setAnswering(answering(Answer::All, 4000));
        }
        r.TimerReconnectShell->start();
        bool exited = false;
        workplaces[0].OnCall = [&](const QString&) {
            if (!exited) {
                exited = true;
                workplaces[0].setAnswering(answering(Answer::All));
                // The exit command runs inside the pass's wait, as a menu command does.
                QTimer::singleShot(0, [&] { r.Exit(); });
            }
        };
        r.ConnectShell(0);
        ASSERT_TRUE(exited);
        EXPECT_TRUE(r.Closing());
        EXPECT_FALSE(r.TimerReconnectShell->isActive());
        if (c.earlierAnswer) {
            // The exit call went to the workplace not registered, which answered it.
            EXPECT_EQ(workplaces[0].registrationModes(), QVector<int>({0, 0, 1}));
            EXPECT_EQ(workplaces[1].registrationModes(), QVector<int>({0}));
            EXPECT_EQ(r.RegisteredWorkplaces(), QStringList({Workplaces::address(1), Workplaces::address(0)}));
            EXPECT_TRUE(station.isActive());
        } else {
            // Without an earlier answer the exit only stops listening; the waited-for workplace is not registered
            // although its answer comes within what would have been the wait.
            EXPECT_EQ(workplaces[0].registrationModes(), QVector<int>({0}));
            EXPECT_TRUE(r.RegisteredWorkplaces().isEmpty());
            EXPECT_FALSE(station.isActive());
            EXPECT_TRUE(waitUntil([&] { return workplaces[0].answeredRegistrations() == 1; }));
            EXPECT_TRUE(r.RegisteredWorkplaces().isEmpty());
        }
        // Once closing, nothing runs any more.
        r.ConnectShell(0);
        r.TimerReconnectShellTimer();
        EXPECT_EQ(workplaces[0].registrations(), c.earlierAnswer ? 3 : 1);
        EXPECT_FALSE(r.TimerReconnectShell->isActive());
        reg.reset();
        station.deactivate();
    }
}

TEST_F(WorkplaceRegistrationTest, TheApplicationsQuitEndsAWaitingPassWithoutRegistering) {
    ASSERT_TRUE(workplaces.start({answering(Answer::All, 4000)}));
    TWorkplaceRegistration& r = registration({Workplaces::address(0)});
    workplaces[0].OnCall = [&](const QString&) {
        workplaces[0].setAnswering(answering(Answer::All)); // the next call at once
        QCoreApplication::quit();
    };
    bool returned = false;
    QTimer::singleShot(0, [&] {
        r.ConnectShell(0);
        returned = true;
    });
    QCoreApplication::exec();
    EXPECT_TRUE(returned);
    EXPECT_EQ(workplaces[0].registrations(), 1);
    EXPECT_TRUE(r.RegisteredWorkplaces().isEmpty());
    // The loop's quit stays with that run: the next pass works normally.
    workplaces[0].OnCall = nullptr;
    r.ConnectShell(0);
    EXPECT_EQ(r.RegisteredWorkplaces(), QStringList({Workplaces::address(0)}));
}

TEST_F(WorkplaceRegistrationTest, PassesAndCyclesDoNotNestAndTheObjectMayGoDuringAWait) {
    ASSERT_TRUE(workplaces.start({answering(Answer::All, 1500), answering(Answer::All)}));
    TWorkplaceRegistration& r = registration({Workplaces::address(0)});
    int nested = 0;
    workplaces[0].OnCall = [&](const QString&) {
        // Inside the first pass's wait: a second pass, a check and a cycle are refused and change nothing.
        QTimer::singleShot(0, [&] {
            ++nested;
            EXPECT_TRUE(r.IsBusy());
            r.ConnectShell(0);
            EXPECT_FALSE(r.Ping(Workplaces::address(0)));
            r.TimerReconnectShellTimer();
            EXPECT_TRUE(r.TimerReconnectShell->isActive()); // the refused cycle comes again later
        });
    };
    r.ConnectShell(0);
    EXPECT_EQ(nested, 1);
    EXPECT_EQ(workplaces[0].registrations(), 1);
    EXPECT_EQ(r.RegisteredWorkplaces(), QStringList({Workplaces::address(0)}));
    EXPECT_FALSE(r.IsBusy());

    // Deleted while its cycle waits for a check: the cycle returns without touching it.
    r.TimerReconnectShell->stop();
    workplaces[0].setAnswering(answering(Answer::Nothing));
    workplaces[0].OnCall = [&](const QString&) { QTimer::singleShot(0, [&] { reg.reset(); }); };
    r.TimerReconnectShellTimer();
    EXPECT_EQ(reg, nullptr);
    EXPECT_EQ(workplaces[0].pings(), 1);
}

TEST_F(WorkplaceRegistrationTest, TheStationKeepsServingCallsWhileAPassWaits) {
    ASSERT_TRUE(workplaces.start({answering(Answer::Nothing)}));
    TWorkplaceRegistration& r = registration({Workplaces::address(0)});
    int served = 0;
    station.addMethod(QStringLiteral("NewNomikEvent"), [&](const XmlRpcCall&) {
        ++served;
        return XmlRpcValue();
    });
    XmlRpcClient client;
    bool answeredDuringThePass = false;
    workplaces[0].OnCall = [&](const QString&) {
        // The server was activated for this pass; a workplace's event arrives while the pass waits.
        client.call(QStringLiteral("127.0.0.1"), station.serverPort(), "/RPC2", "NewNomikEvent", {XmlRpcValue(1)},
                    [&](const XmlRpcClientResult& result) { answeredDuringThePass = result.answered() && r.IsBusy(); });
    };
    r.ConnectShell(0);
    EXPECT_EQ(served, 1);
    EXPECT_TRUE(answeredDuringThePass);
    EXPECT_TRUE(r.RegisteredWorkplaces().isEmpty());
}

TEST_F(WorkplaceRegistrationTest, TenSilentWorkplacesDoNotHoldBackTheLiveOneBehindThem) {
    std::vector<WorkplaceAnswering> policies(10, answering(Answer::Nothing));
    policies.push_back(answering(Answer::All));
    ASSERT_TRUE(workplaces.start(policies));
    QStringList hosts;
    for (int i = 0; i < 11; ++i) {
        hosts << Workplaces::address(i);
    }
    TWorkplaceRegistration& r = registration(hosts);
    QElapsedTimer clock;
    clock.start();
    r.ConnectShell(0);
    const qint64 passMs = clock.elapsed();
    EXPECT_EQ(r.RegisteredWorkplaces(), QStringList({Workplaces::address(10)}));
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(workplaces[i].registrations(), 1) << i;
    }
    // One shared wait, not one wait per silent workplace (ten of them would take fifty seconds); the bound is
    // generous for a loaded machine.
    EXPECT_LT(passMs, 5 * TWorkplaceRegistration::AnswerWaitMs);

    // Their liveness checks share one wait as well.
    r.TimerReconnectShellTimer();
    EXPECT_EQ(workplaces[10].pings(), 1);
    EXPECT_EQ(r.RegisteredWorkplaces(), QStringList({Workplaces::address(10)}));
}

} // namespace
