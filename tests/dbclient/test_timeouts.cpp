// Deadlines: a request the server never answers ends after its command's AnswerTimeoutMs while the link lives on;
// its late answer never becomes the next request's; an answer that keeps coming keeps its request alive; a connect
// attempt to a host that never answers ends after the factory's ConnectTimeoutMs.
#include "MdsServer.h"
#include "dbclient/UOTable.h"
#include "dbclient/UZentarTCPConnection.h"
#include "test_fault_support.h"
#include "test_table_support.h"

#include <gtest/gtest.h>

#include <mutex>

using namespace std::chrono_literals;

namespace {

std::string bodyOf(const TOPacket& packet) {
    return std::string(reinterpret_cast<const char*>(packet.Body()), static_cast<size_t>(packet.BodySize()));
}

// A logged-on client with a plain command beside the fixture's query command; each test answers as it needs.
class Deadlines : public QueryFixture {
protected:
    void SetUp() override {
        Serve();
        plain.SetOClient(&client);
    }
    void TearDown() override {
        plain.SetOClient(nullptr);
        QueryFixture::TearDown();
    }

    TOCommand plain;
};

TEST_F(Deadlines, ARequestTheServerNeverAnswersEndsAtItsDeadline) {
    server.SetRequestHandler([](const TOPacket& request) {
        std::vector<std::unique_ptr<TOPacket>> answers;
        if (request.Command() == 77) // others: never answered
            answers.push_back(MdsServer::Answer(200, "answered"));
        return answers;
    });
    EXPECT_EQ(plain.AnswerTimeoutMs(), TOCommand::DefaultAnswerTimeoutMs);
    plain.SetAnswerTimeoutMs(300);
    EXPECT_EQ(plain.ExecuteCommand(78, 0, nullptr), nullptr);
    EXPECT_TRUE(plain.TimedOut());
    EXPECT_TRUE(client.Connected()) << "a deadline ends the request, not the link";
    auto next = plain.ExecuteCommand(77, 0, nullptr);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(bodyOf(*next), "answered");
    EXPECT_FALSE(plain.TimedOut());

    command.SetAnswerTimeoutMs(300);
    TOTable table;
    table.SetODBCommand(&command);
    table.SetSQLText("select V from X");
    table.Open();
    EXPECT_FALSE(table.Active());
    EXPECT_TRUE(table.TimedOut());
    EXPECT_FALSE(table.LinkLost());
    EXPECT_EQ(command.Table(), nullptr);
}

TEST_F(Deadlines, TheLateAnswerOfARequestThatTimedOutIsDropped) {
    std::mutex lock;
    std::unique_ptr<TOPacket> first;
    server.SetRequestHandler([&](const TOPacket& request) {
        std::vector<std::unique_ptr<TOPacket>> answers;
        std::lock_guard<std::mutex> guard(lock);
        if (!first) { // the first request: remembered, answered only with the next one
            first = std::make_unique<TOPacket>(std::vector<uint8_t>(request.Data(), request.Data() + request.Length()));
            return answers;
        }
        auto late = MdsServer::Answer(200, "late");
        late->CopyRoute(*first);
        answers.push_back(std::move(late));
        answers.push_back(MdsServer::Answer(200, "fresh"));
        return answers;
    });
    plain.SetAnswerTimeoutMs(300);
    EXPECT_EQ(plain.ExecuteCommand(80, 0, nullptr), nullptr);
    auto answer = plain.ExecuteCommand(81, 0, nullptr);
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(bodyOf(*answer), "fresh");
}

TEST_F(Deadlines, AnAnswerThatKeepsComingKeepsItsRequestAlive) {
    constexpr int kRows = 8;
    server.SetRequestHandler([](const TOPacket&) {
        std::vector<std::unique_ptr<TOPacket>> answers;
        answers.push_back(faults::ColumnList({{ftInteger, 0, "V"}}));
        for (int i = 1; i <= kRows; ++i)
            answers.push_back(faults::IntegerRow(i, i, i == kRows));
        return answers;
    });
    // Each packet takes about a quarter of the deadline; the whole answer takes about twice the deadline.
    command.SetAnswerTimeoutMs(1500);
    server.SetSendPace(8, 40);
    TOTable table;
    table.SetODBCommand(&command);
    table.SetSQLText("select V from X");
    table.Open();
    server.SetSendPace(0, 0);
    ASSERT_TRUE(table.Active());
    EXPECT_FALSE(table.TimedOut());
    EXPECT_EQ(table.RecordCount(), kRows);
}

TEST(ConnectTimeout, AnAttemptToAHostThatNeverAnswersEndsAtTheTimeOut) {
    faults::SilentListener silent;
    ASSERT_TRUE(silent.Ready());
    TZentarTCPClientConnectionFactory factory;
    factory.SetPort(silent.Port());
    EXPECT_EQ(factory.ConnectTimeoutMs(), TZentarTCPClientConnectionFactory::DefaultConnectTimeoutMs);
    factory.SetConnectTimeoutMs(300);
    EXPECT_EQ(factory.CreateConnection(), nullptr);
    EXPECT_EQ(factory.LastError(), W1251("Соединение: Тайм-аут соединения"));
}

} // namespace
