// Requests under faults, against the emulated server over loopback: the rest of an abandoned query, a request
// failed by deactivation, a link loss announced at any moment, a lost link among live ones, an inactive client, and
// a wait hook that deletes the command or the table that waits.
#include "MdsServer.h"
#include "dbclient/UOTable.h"
#include "dbclient/UZentarTCPConnection.h"
#include "test_fault_support.h"
#include "test_link_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>

using namespace std::chrono_literals;

namespace {

constexpr int kBcd = 8; // a column type code the client cannot take

std::string bodyOf(const TOPacket& packet) {
    return std::string(reinterpret_cast<const char*>(packet.Body()), static_cast<size_t>(packet.BodySize()));
}

std::vector<int> integers(TOTable& table) {
    std::vector<int> values;
    for (table.First(); !table.Eof(); table.Next())
        values.push_back(table.Fields(0)->AsInteger());
    return values;
}

class RequestFaults : public ::testing::Test {
protected:
    void SetUp() override { StartServerForClient(server, factory, client, notices); }
    void TearDown() override {
        command.SetOClient(nullptr);
        client.SetActive(false);
        server.Stop();
    }
    void logOn() {
        client.SetAsyncConnect(false);
        client.SetSyncWait(TSyncWait::swAccept);
        client.SetActive(true);
        ASSERT_TRUE(client.Accepted());
        command.SetOClient(&client);
    }
    size_t received(uint32_t code) const {
        const auto all = server.Received();
        return static_cast<size_t>(
            std::count_if(all.begin(), all.end(), [code](const MdsReceived& r) { return r.command == code; }));
    }

    MdsServer server;
    TZentarTCPClientConnectionFactory factory;
    TNoticeQueue notices;
    TOClient client;
    TODBCommand command;
};

TEST_F(RequestFaults, TheRestOfAnAbandonedQueryIsNeverTheNextQuerysResult) {
    std::mutex lock;
    std::unique_ptr<TOPacket> first;
    int queries = 0;
    server.SetRequestHandler([&](const TOPacket& request) {
        std::vector<std::unique_ptr<TOPacket>> answers;
        std::lock_guard<std::mutex> guard(lock);
        ++queries;
        if (queries == 1) {
            // The client gives this query up at its column list; the rows of its answer are still to come.
            first = std::make_unique<TOPacket>(std::vector<uint8_t>(request.Data(), request.Data() + request.Length()));
            answers.push_back(faults::ColumnList({{kBcd, 0, "V"}}));
        } else if (queries == 2) {
            // The server streams the rest of the first answer before it answers the second query.
            for (int i = 1; i <= 4; ++i) {
                auto row = faults::IntegerRow(1000 + i, i, i == 4);
                row->CopyRoute(*first);
                answers.push_back(std::move(row));
            }
            answers.push_back(faults::ColumnList({{ftInteger, 0, "V"}}));
            answers.push_back(faults::IntegerRow(42, 1, true));
        } else {
            answers.push_back(faults::ColumnList({{ftInteger, 0, "V"}}));
            answers.push_back(faults::IntegerRow(7, 1, true));
        }
        return answers;
    });
    logOn();
    TOTable table;
    table.Name = "T";
    table.SetODBCommand(&command);
    table.SetSQLText("select V from X");
    EXPECT_THROW(table.Open(), EDatabaseError);
    EXPECT_FALSE(table.Active());
    for (int expected : {42, 7}) {
        table.Close();
        table.Open();
        ASSERT_TRUE(table.Active()) << expected;
        EXPECT_EQ(integers(table), std::vector<int>{expected});
    }
}

TEST_F(RequestFaults, ARequestFailedByDeactivationIsNeverSentAfterwards) {
    server.SetRequestHandler([](const TOPacket& request) {
        std::vector<std::unique_ptr<TOPacket>> answers;
        answers.push_back(MdsServer::Answer(200, "answer to " + std::to_string(request.Command())));
        return answers;
    });
    // The server is down: the client is active but has no link, so the request waits in the queue.
    const uint16_t port = server.Port();
    server.Stop();
    client.SetTiming(TClientTiming{10, 60000}); // no supervision pass fails it meanwhile
    client.SetActive(true);
    command.SetOClient(&client);
    std::unique_ptr<TOPacket> answer = MdsServer::Answer(0, "not yet");
    std::thread requester([&] { answer = command.ExecuteCommand(77, 3, "abc"); });
    const bool queued = faults::Eventually([&] { return client.QueueLength() == 1; });
    client.SetActive(false);
    requester.join();
    ASSERT_TRUE(queued);
    EXPECT_EQ(answer, nullptr);

    std::string error;
    ASSERT_TRUE(server.Start(port, &error)) << error;
    client.SetTiming(TClientTiming{10, 100});
    logOn();
    auto fresh = command.ExecuteCommand(79, 0, nullptr);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(bodyOf(*fresh), "answer to 79");
    EXPECT_EQ(received(77), 0u) << "the failed request was run after all";
}

TEST(RequestWakeUps, ALinkLossAnnouncedAtAnyMomentEndsTheWait) {
    // In a child process, so that a wait that never ends fails the test instead of hanging it.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int code = 3;
        {
            TZentarTCPClientConnectionFactory factory;
            factory.SetPort(faults::ClosedLoopbackPort()); // active without a link: requests wait in the queue
            TOClient client;
            client.SetConnectionFactory(&factory);
            client.SetTiming(TClientTiming{10, 60000});
            client.SetActive(true);
            TOCommand command;
            command.SetOClient(&client);
            std::atomic<bool> stop{false};
            // What a link thread does when a link goes down, as fast as it can, at any moment of a request.
            std::thread announcer([&] {
                while (!stop.load())
                    command.HandleAnswer(nullptr);
            });
            int ended = 0;
            for (int i = 0; i < 20000; ++i) {
                if (!command.ExecuteCommand(78, 0, nullptr))
                    ++ended;
            }
            stop = true;
            announcer.join();
            command.SetOClient(nullptr);
            code = ended == 20000 ? 0 : 2;
        }
        ::_exit(code);
    }
    int status = 0;
    const bool exited = faults::Eventually([&] { return ::waitpid(child, &status, WNOHANG) == child; }, 120s);
    if (!exited) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
    }
    ASSERT_TRUE(exited) << "a request waited for ever although the loss of its link was announced";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(RequestFaults, ARequestFailsWhenTheLinkThatCarriedItIsLostWhileOthersLive) {
    std::atomic<int> requests{0};
    server.SetRequestHandler([&](const TOPacket&) {
        ++requests;
        return std::vector<std::unique_ptr<TOPacket>>(); // never answered
    });
    client.SetDisconnectOnError(false); // the receive-only link lives on when the exchange link goes
    // An idle exchange link learns of its loss at its next write: the keep-alive after a second.
    client.SetTimeControlOut(1);
    logOn();
    ASSERT_TRUE(faults::Eventually([&] { return server.Logons().size() >= 2; }));
    std::unique_ptr<TOPacket> answer = MdsServer::Answer(0, "not yet");
    const bool failed = faults::ReturnsWithin(
        10s, [&] { answer = command.ExecuteCommand(78, 0, nullptr); },
        [&] {
            ASSERT_TRUE(faults::Eventually([&] { return requests.load() == 1; }));
            server.CloseLinks(TLinkKind::lkExchange);
        },
        [&] { client.SetActive(false); });
    EXPECT_TRUE(failed) << "the request outlived the link that carried it";
    EXPECT_EQ(answer, nullptr);
}

TEST_F(RequestFaults, ARequestOnAnInactiveClientFailsAtOnce) {
    command.SetOClient(&client); // never activated
    std::unique_ptr<TOPacket> answer = MdsServer::Answer(0, "not yet");
    const bool returned = faults::ReturnsWithin(
        10s, [&] { answer = command.ExecuteCommand(77, 3, "abc"); }, nullptr, [&] { command.HandleAnswer(nullptr); });
    EXPECT_TRUE(returned);
    EXPECT_EQ(answer, nullptr);
    EXPECT_EQ(client.QueueLength(), 0u) << "nothing is left to be sent on a later activation";
}

TEST_F(RequestFaults, AHookThatDeletesTheWaitingCommandEndsTheWait) {
    server.SetRequestHandler([](const TOPacket&) { return std::vector<std::unique_ptr<TOPacket>>(); }); // no answer
    logOn();
    auto* victim = new TOCommand;
    victim->SetOClient(&client);
    int calls = 0;
    victim->SetWaitHook([&] {
        ++calls;
        if (TOCommand* dying = victim) {
            victim = nullptr;
            delete dying; // a nested event of the owner deletes the command
        }
    });
    TOCommand* caller = victim;
    EXPECT_EQ(caller->ExecuteCommand(78, 0, nullptr), nullptr);
    EXPECT_EQ(victim, nullptr);
    EXPECT_EQ(calls, 1);
}

TEST_F(RequestFaults, AHookThatDeletesTheWaitingTableEndsTheOpening) {
    std::atomic<int> queries{0};
    server.SetRequestHandler([&](const TOPacket&) {
        std::vector<std::unique_ptr<TOPacket>> answers;
        answers.push_back(faults::ColumnList({{ftInteger, 0, "V"}}));
        answers.push_back(faults::IntegerRow(++queries, 1, true));
        return answers;
    });
    logOn();
    server.SetSendPace(8, 10); // the answer takes long enough for the hook to run while the table waits
    auto* victim = new TOTable;
    victim->SetODBCommand(&command);
    victim->SetSQLText("select V from X");
    victim->WaitHook = [&] {
        // Deleted once the server has the request, so that its answer is on the way.
        if (queries.load() == 0)
            return;
        if (TOTable* dying = victim) {
            victim = nullptr;
            delete dying;
        }
    };
    TOTable* opener = victim;
    opener->Open(); // returns without touching the deleted table
    EXPECT_EQ(victim, nullptr);
    EXPECT_EQ(command.Table(), nullptr);

    // The late answer of the deleted table's query goes nowhere; the next query gets its own.
    server.SetSendPace(0, 0);
    TOTable next;
    next.SetODBCommand(&command);
    next.SetSQLText("select V from X");
    next.Open();
    ASSERT_TRUE(next.Active());
    EXPECT_EQ(integers(next), std::vector<int>{2});
}

TEST_F(RequestFaults, AHookThatDeletesTheCommandOfAWaitingTableEndsTheQueryAsLost) {
    server.SetRequestHandler([](const TOPacket&) { return std::vector<std::unique_ptr<TOPacket>>(); });
    logOn();
    auto* victim = new TODBCommand;
    victim->SetOClient(&client);
    TOTable table;
    table.SetODBCommand(victim);
    table.SetSQLText("select V from X");
    table.WaitHook = [&] {
        if (TODBCommand* dying = victim) {
            victim = nullptr;
            delete dying;
        }
    };
    table.Open();
    EXPECT_EQ(victim, nullptr);
    EXPECT_FALSE(table.Active());
    EXPECT_TRUE(table.LinkLost());
    EXPECT_EQ(table.ODBCommand(), nullptr);
}

} // namespace
