// TOCommand and TODBCommand against the emulated server: one request, its routed answer; nothing at once without a
// connected client; a lost link ends the wait with no answer.
#include "MdsServer.h"
#include "dbclient/UOCommand.h"
#include "dbclient/UZentarTCPConnection.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

class CommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        server.SetPassword("7");
        server.SetRequestHandler([this](const TOPacket& request) {
            std::vector<std::unique_ptr<TOPacket>> answers;
            if (request.Command() == 77) {
                const std::string body(reinterpret_cast<const char*>(request.Body()),
                                       static_cast<size_t>(request.BodySize()));
                answers.push_back(MdsServer::Answer(200, body + "!"));
            }
            ++requests;
            return answers; // other commands: no answer at all
        });
        std::string error;
        ASSERT_TRUE(server.Start(0, &error)) << error;
        factory.SetPort(server.Port());
        client.SetConnectionFactory(&factory);
        client.SetPassWord("7");
        client.SetTiming(TClientTiming{10, 100});
        client.SetDispatcher(notices.Dispatcher());
        client.SetAsyncConnect(false);
        client.SetSyncWait(TSyncWait::swAccept);
    }
    void TearDown() override {
        client.SetActive(false);
        server.Stop();
    }

    MdsServer server;
    std::atomic<int> requests{0};
    TZentarTCPClientConnectionFactory factory;
    TNoticeQueue notices;
    TOClient client;
};

TEST_F(CommandTest, ExecuteReturnsTheRoutedAnswer) {
    TODBCommand command;                                         // without a running table it is a plain command
    EXPECT_EQ(command.TryExecuteCommand(77, 3, "abc"), nullptr); // no client
    command.SetOClient(&client);
    EXPECT_EQ(command.TryExecuteCommand(77, 3, "abc"), nullptr); // client not connected
    client.SetActive(true);
    ASSERT_TRUE(client.Accepted());
    for (const std::string text : {"abc", "second"}) {
        auto answer = command.TryExecuteCommand(77, static_cast<int>(text.size()), text.data());
        ASSERT_NE(answer, nullptr);
        EXPECT_EQ(answer->Command(), 200u);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(answer->Body()), static_cast<size_t>(answer->BodySize())),
                  text + "!");
        EXPECT_EQ(answer->RouteCount(), 0u); // the command's own entry was taken off
    }
    command.SetOClient(nullptr);
}

TEST_F(CommandTest, ALostLinkEndsTheWaitWithoutAnswerAndTheHookRunsMeanwhile) {
    client.SetActive(true);
    ASSERT_TRUE(client.Accepted());
    TOCommand command;
    command.SetOClient(&client);
    int calls = 0;
    command.SetWaitHook([&] {
        if (++calls == 1 || requests.load() == 0)
            return;
        server.CloseLinks(TLinkKind::lkExchange);
        server.CloseLinks(TLinkKind::lkReceiveOnly);
    });
    EXPECT_EQ(command.ExecuteCommand(78, 0, nullptr), nullptr);
    EXPECT_GE(calls, 2);
    command.SetOClient(nullptr);
}

} // namespace
