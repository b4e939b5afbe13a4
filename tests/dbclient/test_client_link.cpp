// TOClient against the emulated central server over loopback: logon, events, supervision, link loss and
// reconnection, routing of answers by link kind. Intervals are shortened through the client's properties.
#include "MdsServer.h"
#include "dbclient/UOClient.h"
#include "dbclient/UZentarTCPConnection.h"
#include "test_link_support.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;

namespace {
constexpr auto kWait = 10s; // upper bound of every wait; a passing test never comes near it

// Records the command number of each answer routed to it, and counts a loss each time the client
// hands it a null packet; the mutex is there because the test thread reads these while answers are
// still coming in.
class WaitingCommand : public TOAbstractCommand {
public:
    // Detaches from the client before the object goes away, so that no answer or loss is routed to
    // a destroyed command.
    ~WaitingCommand() override { SetOClient(nullptr); }
    void HandleAnswer(std::unique_ptr<TOPacket> packet) override {
        std::lock_guard<std::mutex> guard(lock);
        if (packet) {
            commands.push_back(packet->Command());
        } else {
            ++lost;
        }
    }
    // Asks to be told of link loss, which arrives as a HandleAnswer call with a null packet and
    // increments lost.
    bool WantsLinkLoss() const override { return true; }
    // Returns a copy so the caller can look at it without holding the lock.
    std::vector<uint32_t> Commands() {
        std::lock_guard<std::mutex> guard(lock);
        return commands;
    }
    int Lost() {
        std::lock_guard<std::mutex> guard(lock);
        return lost;
    }

private:
    std::mutex lock;
    std::vector<uint32_t> commands;
    int lost = 0;
};

// StartServerForClient wires the emulated server, the connection factory, the client and the
// notice queue together; the callbacks append to events and errors only while notices are being
// pumped, so those vectors are read on the test thread without a lock.
class ClientLink : public ::testing::Test {
protected:
    void SetUp() override {
        StartServerForClient(server, factory, client, notices);
        client.OnConnect = [this](TOClient&) { events.push_back("connect"); };
        client.OnAccept = [this](TOClient&) { events.push_back("accept"); };
        client.OnDisconnect = [this](TOClient&) { events.push_back("disconnect"); };
        client.OnError = [this](TOClient&, const std::string& text) { errors.push_back(text); };
    }
    void TearDown() override {
        // Deactivating the client first stops it from reconnecting to a server that is being
        // stopped.
        client.SetActive(false);
        server.Stop();
    }

    int count(const std::string& event) const {
        return static_cast<int>(std::count(events.begin(), events.end(), event));
    }
    // For conditions on events and errors, which change only while notices are pumped.
    bool pumpUntil(const std::function<bool()>& done) { return notices.PumpUntil(done, kWait); }
    // Polls a condition on other threads' state while pumping notices; bounded by kWait.
    bool waitFor(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            // Pumps for at most 10 ms with a condition that never holds, so notices keep being
            // delivered while done() is polled about every 10 ms.
            notices.PumpUntil([] { return false; }, 10ms);
        }
        return true;
    }
    // Counts the packets the server has received with this command number on this kind of link;
    // Received() is fetched once per call.
    size_t receivedCount(uint32_t command, TLinkKind kind) const {
        auto all = server.Received();
        return static_cast<size_t>(std::count_if(
            all.begin(), all.end(), [&](const MdsReceived& r) { return r.command == command && r.kind == kind; }));
    }

    MdsServer server;
    TZentarTCPClientConnectionFactory factory;
    TNoticeQueue notices;
    TOClient client;
    std::vector<std::string> events;
    std::vector<std::string> errors;
};
} // namespace

// With the default MaxConnecion of 2, there are two logons, and both carry the client's single
// guid.
TEST_F(ClientLink, ConnectThenAcceptAndEveryLinkLogsOn) {
    client.SetActive(true);
    ASSERT_TRUE(pumpUntil([&] { return count("accept") == 1; }));
    EXPECT_EQ(events, (std::vector<std::string>{"connect", "accept"}));
    EXPECT_TRUE(client.Connected());
    ASSERT_TRUE(waitFor([&] { return server.Logons().size() == 2; }));
    for (const auto& logon : server.Logons()) {
        EXPECT_TRUE(logon.accepted);
        EXPECT_EQ(logon.guid, client.ClientGuid());
        EXPECT_EQ(logon.clientName, "Nomik\\TESTHOST");
        EXPECT_EQ(logon.clientType, 0);
    }
    EXPECT_TRUE(errors.empty());
}

// The link kinds follow a fixed pattern by index, but the links log on in whatever order they
// connect, so the kinds seen are compared after sorting.
TEST_F(ClientLink, LinkKindsFollowMaxConnecion) {
    struct Case {
        unsigned max;
        std::vector<TLinkKind> kinds;
    };
    const std::vector<Case> cases = {
        {1, {TLinkKind::lkExchange}},
        {2, {TLinkKind::lkExchange, TLinkKind::lkReceiveOnly}},
        {4, {TLinkKind::lkExchange, TLinkKind::lkReceiveOnly, TLinkKind::lkSendOnly, TLinkKind::lkReceiveOnly}},
    };
    // The server keeps its logon list across activations, so each case looks only at the logons
    // after this offset; for example, after max 1 and max 2 the third case reads from logon 3
    // onward.
    size_t logonsBefore = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.max);
        client.SetMaxConnecion(c.max);
        client.SetActive(true);
        EXPECT_EQ(client.LinkKinds(), c.kinds);
        ASSERT_TRUE(waitFor([&] { return server.Logons().size() == logonsBefore + c.max; }));
        auto logons = server.Logons();
        std::vector<TLinkKind> seen;
        for (size_t i = logonsBefore; i < logons.size(); ++i) {
            seen.push_back(logons[i].kind);
        }
        auto expected = c.kinds;
        std::sort(seen.begin(), seen.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(seen, expected);
        logonsBefore = logons.size();
        client.SetActive(false);
    }
}

// TimeControlOut(1): after one second with nothing sent, the exchange link sends a keep-alive; the
// 900 ms bound leaves room for clock granularity.
TEST_F(ClientLink, KeepAliveAfterSendSilence) {
    client.SetTimeControlOut(1);
    client.SetMaxConnecion(1);
    client.SetActive(true);
    ASSERT_TRUE(pumpUntil([&] { return count("accept") == 1; }));
    const auto accepted = std::chrono::steady_clock::now();
    ASSERT_TRUE(waitFor([&] { return receivedCount(packet::CmdKeepAlive, TLinkKind::lkExchange) >= 1; }));
    EXPECT_GE(std::chrono::steady_clock::now() - accepted, 900ms) << "not before the silence lasted a second";
    // The exchange link got its answer (268) and goes on: a second keep-alive follows the next silence.
    ASSERT_TRUE(waitFor([&] { return receivedCount(packet::CmdKeepAlive, TLinkKind::lkExchange) >= 2; }));
    EXPECT_EQ(count("disconnect"), 0);
    EXPECT_TRUE(errors.empty());
}

// The client stays Active after the timeout because it goes on trying to reconnect; the link count
// reaches zero on other threads, so it is polled.
TEST_F(ClientLink, ReceiveTimeoutClosesAllLinks) {
    client.SetTimeControlOut(0); // nothing is sent, so nothing is received
    client.SetTimeControlIn(1);
    client.SetActive(true);
    ASSERT_TRUE(pumpUntil([&] { return count("disconnect") == 1; }));
    EXPECT_EQ(events, (std::vector<std::string>{"connect", "accept", "disconnect"}));
    EXPECT_NE(std::find(errors.begin(), errors.end(), TOClient::TimeoutError), errors.end());
    EXPECT_FALSE(client.Connected());
    EXPECT_TRUE(client.Active());
    ASSERT_TRUE(waitFor([&] { return client.LinkCount() == 0; }));
}

// DisconnectOnError is on by default, so losing the one receive-only link takes down both links
// with a single disconnect event, and the reconnection logs on again under a new guid.
TEST_F(ClientLink, OneLostLinkBringsAllDownOnceAndTheyComeBackWithANewGuid) {
    WaitingCommand command;
    command.SetOClient(&client);
    client.SetActive(true);
    ASSERT_TRUE(pumpUntil([&] { return count("accept") == 1; }));
    ASSERT_TRUE(waitFor([&] { return server.Logons().size() == 2; }));
    const TClientGuid firstGuid = client.ClientGuid();

    ASSERT_EQ(server.CloseLinks(TLinkKind::lkReceiveOnly), 1u);
    ASSERT_TRUE(pumpUntil([&] { return count("accept") == 2; }));
    EXPECT_EQ(events, (std::vector<std::string>{"connect", "accept", "disconnect", "connect", "accept"}));
    // Told at the loss, and again by every third supervision pass of the reconnection pause.
    EXPECT_GE(command.Lost(), 1);
    EXPECT_NE(client.ClientGuid(), firstGuid);
    // Logons 0 and 1 belong to the first session, and 2 and 3 to the reconnection.
    ASSERT_TRUE(waitFor([&] { return server.Logons().size() == 4; }));
    auto logons = server.Logons();
    EXPECT_EQ(logons[2].guid, client.ClientGuid());
    EXPECT_EQ(logons[3].guid, client.ClientGuid());
}

// With DisconnectOnError off, only the receive-only link logs on again, with the same guid, and no
// disconnect event is raised.
TEST_F(ClientLink, WithoutDisconnectOnErrorOnlyTheLostLinkReconnects) {
    client.SetDisconnectOnError(false);
    client.SetActive(true);
    ASSERT_TRUE(pumpUntil([&] { return count("accept") == 1; }));
    ASSERT_TRUE(waitFor([&] { return server.Logons().size() == 2; }));
    const TClientGuid guid = client.ClientGuid();
    ASSERT_EQ(server.CloseLinks(TLinkKind::lkReceiveOnly), 1u);
    ASSERT_TRUE(waitFor([&] { return server.Logons().size() == 3; }));
    EXPECT_EQ(server.Logons()[2].kind, TLinkKind::lkReceiveOnly);
    EXPECT_EQ(server.Logons()[2].guid, guid);
    EXPECT_EQ(count("disconnect"), 0);
    EXPECT_TRUE(client.Connected());
}

// A refused logon still gives a connect event, because the link came up, but no accept; the server
// records the attempt as not accepted.
TEST_F(ClientLink, RefusedLogonGivesConnectAndDisconnect) {
    client.SetPassWord("wrong");
    client.SetMaxConnecion(1);
    client.SetActive(true);
    ASSERT_TRUE(pumpUntil([&] { return count("disconnect") == 1; }));
    EXPECT_EQ(events, (std::vector<std::string>{"connect", "disconnect"}));
    EXPECT_TRUE(errors.empty()) << "a refusal posts no error of its own";
    ASSERT_EQ(server.Logons().size(), 1u);
    EXPECT_FALSE(server.Logons()[0].accepted);
}

// The server expects the first nine characters; the twelve-character setting goes out cut to nine,
// and TClientType::Kolvexs reaches the server as type 9.
TEST_F(ClientLink, LogonCarriesTypeAndAPasswordCutToNineCharacters) {
    server.SetPassword("123456789");
    client.SetPassWord("123456789ABC");
    client.SetClientType(TClientType::Kolvexs);
    client.SetMaxConnecion(1);
    client.SetActive(true);
    EXPECT_TRUE(pumpUntil([&] { return count("accept") == 1; }));
    ASSERT_EQ(server.Logons().size(), 1u);
    EXPECT_EQ(server.Logons()[0].passwordLength, 9);
    EXPECT_EQ(server.Logons()[0].password, "123456789");
    EXPECT_EQ(server.Logons()[0].clientType, 9);
    EXPECT_EQ(client.PassWord(), "123456789ABC") << "the setting itself is kept whole";
}

// After Stop nobody listens on the port, so a blocking activation gives up, leaves the client
// inactive and tells the waiting command of the loss; no connect notice was posted.
TEST_F(ClientLink, BlockingActivationAgainstARefusingServerGivesUp) {
    WaitingCommand command;
    command.SetOClient(&client);
    server.Stop(); // nobody listens on the port any more
    client.SetAsyncConnect(false);
    client.SetActive(true); // returns after three supervision passes without a connection
    EXPECT_FALSE(client.Active());
    EXPECT_FALSE(client.Connected());
    EXPECT_GE(command.Lost(), 1);
    notices.Pump();
    EXPECT_EQ(count("connect"), 0);
}

// With swAccept, a blocking SetActive returns only after the logon is accepted; the connect and
// accept notices are still queued until the Pump.
TEST_F(ClientLink, BlockingActivationWaitsForTheLogonWhenAsked) {
    client.SetAsyncConnect(false);
    client.SetSyncWait(TSyncWait::swAccept);
    client.SetActive(true);
    EXPECT_TRUE(client.Active());
    EXPECT_TRUE(client.Accepted());
    notices.Pump();
    EXPECT_EQ(events, (std::vector<std::string>{"connect", "accept"}));
}

// The server is brought back on its old port, because the factory still points there; the client
// sees one disconnect and then connects and logs on again by itself.
TEST_F(ClientLink, ServerRestartReconnects) {
    client.SetActive(true);
    ASSERT_TRUE(pumpUntil([&] { return count("accept") == 1; }));
    const uint16_t port = server.Port();
    server.Stop();
    ASSERT_TRUE(pumpUntil([&] { return count("disconnect") == 1; }));
    std::string error;
    ASSERT_TRUE(server.Start(port, &error)) << error;
    ASSERT_TRUE(pumpUntil([&] { return count("accept") == 2; }));
    EXPECT_EQ(events, (std::vector<std::string>{"connect", "accept", "disconnect", "connect", "accept"}));
    EXPECT_TRUE(client.Connected());
}

TEST_F(ClientLink, DeactivationLogsOffAndTellsWaitingCommands) {
    // The logoff is offered for long enough that a slow, loaded machine still gets it out; the bound itself is
    // checked with a peer that stopped reading.
    client.SetTiming(TClientTiming{100, 1000, 20000});
    WaitingCommand command;
    command.SetOClient(&client);
    client.SetActive(true);
    ASSERT_TRUE(pumpUntil([&] { return count("accept") == 1; }));
    ASSERT_TRUE(waitFor([&] { return server.Logons().size() == 2; })) << "the exchange link has logged on too";
    client.SetActive(false);
    EXPECT_FALSE(client.Active());
    EXPECT_FALSE(client.Connected());
    EXPECT_TRUE(client.LinkKinds().empty());
    EXPECT_GE(command.Lost(), 1);
    // The logoff goes out on the exchange link only; the receive-only link gets none, as the last
    // check confirms.
    ASSERT_TRUE(waitFor([&] { return receivedCount(packet::CmdLogoff, TLinkKind::lkExchange) == 1; }));
    ASSERT_TRUE(pumpUntil([&] { return count("disconnect") == 1; }));
    EXPECT_EQ(receivedCount(packet::CmdLogoff, TLinkKind::lkReceiveOnly), 0u);
}

// The handler answers one request with a column packet (133) followed by three row packets (134),
// numbered 1 to 3, with the last flag 0xFF set only on the third.
TEST_F(ClientLink, MultiPacketAnswerTravelsOnTheExchangeLinkThroughNext) {
    server.SetRequestHandler([](const TOPacket&) {
        std::vector<std::unique_ptr<TOPacket>> answers;
        answers.push_back(MdsServer::Answer(133, "columns"));
        for (int seq = 1; seq <= 3; ++seq) {
            auto rows = MdsServer::Answer(134, "rows" + std::to_string(seq));
            rows->SetSequence(seq);
            rows->SetLastFlag(seq == 3 ? 0xFF : 0);
            answers.push_back(std::move(rows));
        }
        return answers;
    });
    WaitingCommand command;
    command.SetOClient(&client);
    client.SetMaxConnecion(1);
    client.SetActive(true);
    ASSERT_TRUE(pumpUntil([&] { return count("accept") == 1; }));
    // PushRoute puts the command's identity on the packet, so its answers are routed back to this
    // command.
    auto request = client.MakePacket(5, 4, "SQL!");
    TOClient::PushRoute(*request, command);
    client.Enqueue(std::move(request));
    ASSERT_TRUE(waitFor([&] { return command.Commands().size() == 4; }));
    EXPECT_EQ(command.Commands(), (std::vector<uint32_t>{133, 134, 134, 134}));
    // One request and a Next after each of its four answers, the last answered by 268; then the exchange is over.
    ASSERT_TRUE(waitFor([&] { return receivedCount(packet::CmdNext, TLinkKind::lkExchange) == 4; }));
    // The pause gives a fifth Next time to appear if one were sent; the count still has to be 4.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(receivedCount(packet::CmdNext, TLinkKind::lkExchange), 4u);
}

TEST_F(ClientLink, ARequestQueuedWhileAnAnswerStreamsGoesOutAndBothAnswersArriveWhole) {
    // "A" is answered by a column list and five row packets, "B" by one packet.
    server.SetRequestHandler([](const TOPacket& request) {
        std::vector<std::unique_ptr<TOPacket>> answers;
        const std::string body(reinterpret_cast<const char*>(request.Body()), static_cast<size_t>(request.BodySize()));
        if (body == "B") {
            answers.push_back(MdsServer::Answer(135, "done"));
            return answers;
        }
        answers.push_back(MdsServer::Answer(133, "columns"));
        for (int seq = 1; seq <= 5; ++seq) {
            // Each row packet carries 40000 bytes, so "A" is still streaming when "B" is queued;
            // each row packet is filled with the digit of its sequence number.
            auto rows = MdsServer::Answer(134, std::string(40000, static_cast<char>('0' + seq)));
            rows->SetSequence(seq);
            rows->SetLastFlag(seq == 5 ? 0xFF : 0);
            answers.push_back(std::move(rows));
        }
        return answers;
    });
    WaitingCommand first;
    WaitingCommand second;
    first.SetOClient(&client);
    second.SetOClient(&client);
    client.SetMaxConnecion(1);
    client.SetActive(true);
    ASSERT_TRUE(pumpUntil([&] { return count("accept") == 1; }));
    auto a = client.MakePacket(5, 1, "A");
    TOClient::PushRoute(*a, first);
    client.Enqueue(std::move(a));
    auto b = client.MakePacket(5, 1, "B");
    TOClient::PushRoute(*b, second);
    client.Enqueue(std::move(b));
    // The first command has to get all six answers of "A", in order, and the second only the one
    // answer of "B", with no loss reported to either.
    ASSERT_TRUE(waitFor([&] { return first.Commands().size() == 6 && second.Commands().size() == 1; }));
    EXPECT_EQ(first.Commands(), (std::vector<uint32_t>{133, 134, 134, 134, 134, 134}));
    EXPECT_EQ(second.Commands(), (std::vector<uint32_t>{135}));
    EXPECT_EQ(first.Lost() + second.Lost(), 0);
    EXPECT_TRUE(errors.empty());
}

TEST_F(ClientLink, SendOnlyRequestIsAnsweredOnAReceiveOnlyLink) {
    // With both sending links idle, the first request goes to the exchange link (the first of them) and holds it
    // until the test lets the server answer it; the second request then goes out on the send-only link, and its
    // answer can only come back on the receive-only link. (A link still busy with its logon is not idle: the
    // send-only link, idle again after each send, would then take both.)
    // The first request is held by its command: the server may run the two requests' handlers in either order.
    std::mutex gateLock;
    std::condition_variable gateCv;
    bool open = false;
    // The handler for command 5 blocks until the test opens the gate, or for at most kWait, which
    // keeps that request's link busy; command 29 is answered at once.
    server.SetRequestHandler([&](const TOPacket& request) {
        if (request.Command() == 5) {
            std::unique_lock<std::mutex> lock(gateLock);
            gateCv.wait_for(lock, kWait, [&] { return open; });
        }
        std::vector<std::unique_ptr<TOPacket>> answers;
        // Command 5 is answered with 135 and every other command with 133, so each command can
        // tell which answer it got.
        answers.push_back(MdsServer::Answer(request.Command() == 5 ? 135 : 133, ""));
        return answers;
    });
    WaitingCommand first;
    WaitingCommand second;
    first.SetOClient(&client);
    second.SetOClient(&client);
    client.SetMaxConnecion(3);
    client.SetTimeControlOut(0);
    client.SetActive(true);
    ASSERT_TRUE(pumpUntil([&] { return count("accept") == 1; }));
    ASSERT_TRUE(waitFor([&] { return server.Logons().size() == 3; }));
    // Waits until both sending links have finished logging on and are idle; otherwise the
    // send-only link could take both requests.
    ASSERT_TRUE(waitFor([&] { return client.IdleSendingLinks() == 2; }));

    auto one = client.MakePacket(5, 0, nullptr);
    TOClient::PushRoute(*one, first);
    client.Enqueue(std::move(one));
    // Checks that request 5 has reached the server on one of the two sending links before the
    // second request is queued.
    ASSERT_TRUE(waitFor(
        [&] { return receivedCount(5, TLinkKind::lkExchange) + receivedCount(5, TLinkKind::lkSendOnly) == 1; }));
    auto two = client.MakePacket(29, 0, nullptr);
    TOClient::PushRoute(*two, second);
    client.Enqueue(std::move(two));
    ASSERT_TRUE(waitFor([&] { return second.Commands().size() == 1; }));
    EXPECT_EQ(second.Commands()[0], 133u);
    {
        std::lock_guard<std::mutex> guard(gateLock);
        open = true;
    }
    gateCv.notify_all();
    ASSERT_TRUE(waitFor([&] { return first.Commands().size() == 1; }));
    EXPECT_EQ(first.Commands()[0], 135u);
    EXPECT_EQ(receivedCount(5, TLinkKind::lkExchange), 1u);
    EXPECT_EQ(receivedCount(29, TLinkKind::lkSendOnly), 1u);
    // Neither request went out on the other sending link.
    EXPECT_EQ(receivedCount(5, TLinkKind::lkSendOnly) + receivedCount(29, TLinkKind::lkExchange), 0u);
}

TEST_F(ClientLink, ABadPacketFromTheServerEndsTheLinkWithItsText) {
    // A raw listener that accepts the logon with a packet whose name length byte is 22.
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t len = sizeof addr;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    factory.SetPort(ntohs(addr.sin_port));
    // A one-shot peer: it reads until it holds one whole packet (the logon), answers with an
    // accept packet whose byte at offset 12 is set to 22, and then waits until the client closes.
    std::thread peer([listener] {
        int fd = ::accept(listener, nullptr, nullptr);
        if (fd < 0) {
            return;
        }
        TPacketReader reader;
        uint8_t buf[512];
        // Stops when a whole packet has been read, or when the connection closes or fails.
        while (!reader.Take()) {
            long n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) {
                break;
            }
            reader.Feed(buf, static_cast<size_t>(n));
        }
        auto answer = MdsServer::Answer(packet::CmdLogonAccepted, "");
        answer->Data()[12] = 22;
        ::send(fd, answer->Data(), static_cast<size_t>(answer->Length()), MSG_NOSIGNAL);
        ::recv(fd, buf, sizeof buf, 0); // until the client closes
        ::close(fd);
    });
    client.SetMaxConnecion(1);
    client.SetActive(true);
    ASSERT_TRUE(pumpUntil([&] { return count("disconnect") == 1; }));
    EXPECT_EQ(events, (std::vector<std::string>{"connect", "disconnect"}));
    // The bad packet ends the link with packet::ErrorName as the only error, and no accept event
    // is raised.
    EXPECT_EQ(errors, (std::vector<std::string>{packet::ErrorName}));
    client.SetActive(false);
    ::shutdown(listener, SHUT_RDWR);
    peer.join();
    ::close(listener);
}

// The client is destroyed while its notices are still queued; pumping them later delivers none of
// them to the callbacks of the destroyed client.
TEST_F(ClientLink, NoticesOfADestroyedClientAreDropped) {
    TNoticeQueue late;
    int delivered = 0;
    {
        TOClient shortLived;
        shortLived.SetConnectionFactory(&factory);
        shortLived.SetPassWord("7");
        shortLived.SetTiming(TClientTiming{10, 100});
        shortLived.SetDispatcher(late.Dispatcher());
        shortLived.OnConnect = [&](TOClient&) { ++delivered; };
        shortLived.OnDisconnect = [&](TOClient&) { ++delivered; };
        shortLived.SetAsyncConnect(false);
        shortLived.SetActive(true);
        ASSERT_TRUE(shortLived.Connected());
    }
    EXPECT_GE(late.Pump(), 1u) << "notices were posted";
    EXPECT_EQ(delivered, 0);
}

// An exception thrown from an answer handler is reported as an error carrying its text and ends
// the connection; the client then reconnects after its pause.
TEST_F(ClientLink, AThrowingAnswerHandlerEndsTheConnectionNotTheProcess) {
    struct Throwing : TOAbstractCommand {
        ~Throwing() override { SetOClient(nullptr); }
        void HandleAnswer(std::unique_ptr<TOPacket> packet) override {
            if (packet) {
                throw std::runtime_error("handler failed");
            }
        }
    } command;
    command.SetOClient(&client);
    client.SetMaxConnecion(1);
    client.SetActive(true);
    ASSERT_TRUE(pumpUntil([&] { return count("accept") == 1; }));
    auto request = client.MakePacket(5, 0, nullptr);
    TOClient::PushRoute(*request, command);
    client.Enqueue(std::move(request));
    ASSERT_TRUE(pumpUntil([&] { return count("disconnect") == 1; }));
    EXPECT_EQ(errors, (std::vector<std::string>{"handler failed"}));
    ASSERT_TRUE(pumpUntil([&] { return count("accept") == 2; })) << "the link comes back after the pause";
}
