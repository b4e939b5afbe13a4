// TOClient without links: properties, packet building, the send queue and answer routing.
#include "dbclient/UOClient.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace {
// Records what the client hands it.
class RecordingCommand : public TOAbstractCommand {
public:
    // Keeps every packet handed to it, including the null packets that report link loss when
    // wantsLinkLoss is true.
    explicit RecordingCommand(bool wantsLinkLoss = true) : m_wantsLinkLoss(wantsLinkLoss) {}
    ~RecordingCommand() override { SetOClient(nullptr); }
    void HandleAnswer(std::unique_ptr<TOPacket> packet) override { answers.push_back(std::move(packet)); }
    bool WantsLinkLoss() const override { return m_wantsLinkLoss; }

    std::vector<std::unique_ptr<TOPacket>> answers;

private:
    bool m_wantsLinkLoss;
};

// Builds an empty packet for the given command with the given send priority.
std::unique_ptr<TOPacket> withPriority(TOClient& client, uint32_t command, uint8_t priority) {
    auto p = client.MakePacket(command, 0, nullptr);
    p->SetSendPriority(priority);
    return p;
}
} // namespace

// Defaults first; then a 30-character name is kept as its first 21 characters, the same name goes
// out as the packet sender, and MaxConnecion is clamped so that 0 becomes 1 and 1000 becomes 64.
TEST(OClientProperties, DefaultsAndStoredName) {
    TOClient client;
    EXPECT_FALSE(client.Active());
    EXPECT_EQ(client.ConnectionFactory(), nullptr);
    EXPECT_TRUE(client.AsyncConnect());
    EXPECT_TRUE(client.DisconnectOnError());
    EXPECT_EQ(client.ClientName(), "");
    EXPECT_EQ(client.ClientType(), TClientType::Any);
    EXPECT_EQ(client.PassWord(), "");
    EXPECT_EQ(client.MaxConnecion(), 2u);
    EXPECT_EQ(client.SyncWait(), TSyncWait::swConnect);
    EXPECT_EQ(client.TimeControlOut(), 5);
    EXPECT_EQ(client.TimeControlIn(), 20);
    EXPECT_FALSE(client.Connected());

    client.SetClientName("Nomik\\ABCDEFGHIJKLMNOPQRSTUVWX"); // 30 characters
    EXPECT_EQ(client.ClientName(), "Nomik\\ABCDEFGHIJKLMNO");
    EXPECT_EQ(client.MakePacket(1, 0, nullptr)->SenderName(), "Nomik\\ABCDEFGHIJKLMNO");
    client.SetMaxConnecion(0);
    EXPECT_EQ(client.MaxConnecion(), 1u);
    client.SetMaxConnecion(1000);
    EXPECT_EQ(client.MaxConnecion(), 64u);
}

// Without a connection factory there is nothing to connect with, so the client stays inactive and
// has no links.
TEST(OClientProperties, ActivationWithoutFactoryDoesNothing) {
    TOClient client;
    client.SetActive(true);
    EXPECT_FALSE(client.Active());
    EXPECT_TRUE(client.LinkKinds().empty());
}

// Index 0 is the exchange link; after it, odd indexes are receive-only and even indexes are
// send-only.
TEST(OClientProperties, LinkKindsByIndex) {
    const std::vector<TLinkKind> expected = {TLinkKind::lkExchange, TLinkKind::lkReceiveOnly, TLinkKind::lkSendOnly,
                                             TLinkKind::lkReceiveOnly, TLinkKind::lkSendOnly};
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(LinkKindAt(static_cast<int>(i)), expected[i]) << i;
    }
}

// A higher priority byte goes out first, and equal priorities go out in the order they were
// queued: 0x80 gives 4 and 6, 0x10 gives 1, 2 and 3, and 0x05 gives 5.
TEST(OClientQueue, PriorityFirstThenAge) {
    TOClient client; // no links: everything is queued
    client.Enqueue(withPriority(client, 1, 0x10));
    client.Enqueue(withPriority(client, 2, 0x10));
    client.Enqueue(withPriority(client, 3, 0x10));
    client.Enqueue(withPriority(client, 4, 0x80));
    client.Enqueue(withPriority(client, 5, 0x05));
    client.Enqueue(withPriority(client, 6, 0x80));
    std::vector<uint32_t> order;
    while (auto p = client.TakeNext()) {
        order.push_back(p->Command());
    }
    EXPECT_EQ(order, (std::vector<uint32_t>{4, 6, 1, 2, 3, 5}));
    EXPECT_EQ(client.TakeNext(), nullptr);
}

TEST(OClientQueue, ClearQueueEmptiesIt) {
    TOClient client;
    client.Enqueue(client.MakePacket(1, 0, nullptr));
    client.Enqueue(client.MakePacket(2, 0, nullptr));
    EXPECT_EQ(client.QueueLength(), 2u);
    client.ClearQueue();
    EXPECT_EQ(client.QueueLength(), 0u);
    EXPECT_EQ(client.TakeNext(), nullptr);
}

// The route is a stack: the entry pushed last picks the command, and it is popped before delivery,
// so b's answer still holds a's identity as its only entry.
TEST(OClientRouting, TopRouteEntryPicksTheCommand) {
    TOClient client;
    RecordingCommand a;
    RecordingCommand b;
    a.SetOClient(&client);
    b.SetOClient(&client);
    ASSERT_NE(a.Identity(), b.Identity());

    auto p = client.MakePacket(133, 0, nullptr);
    ASSERT_TRUE(TOClient::PushRoute(*p, a)); // an outer hop
    ASSERT_TRUE(TOClient::PushRoute(*p, b)); // the top
    client.DispatchPacket(std::move(p));
    ASSERT_EQ(b.answers.size(), 1u);
    EXPECT_TRUE(a.answers.empty());
    EXPECT_EQ(b.answers[0]->RouteCount(), 1u) << "the top entry is popped";
    EXPECT_EQ(b.answers[0]->Route(0), a.Identity());
}

// A packet with an empty route, or whose top entry belongs to a command that was never registered,
// is dropped without calling any handler.
TEST(OClientRouting, UnroutableAnswersAreDiscarded) {
    TOClient client;
    RecordingCommand a;
    a.SetOClient(&client);
    client.DispatchPacket(client.MakePacket(133, 0, nullptr)); // RouteCount 0
    RecordingCommand gone;
    auto p = client.MakePacket(133, 0, nullptr);
    TOClient::PushRoute(*p, gone); // never registered
    client.DispatchPacket(std::move(p));
    EXPECT_TRUE(a.answers.empty());
    EXPECT_TRUE(gone.answers.empty());
}

// The stack holds packet::MaxRouteCount entries (five); a sixth push fails and leaves the count at
// five.
TEST(OClientRouting, RouteStackHoldsFive) {
    TOClient client;
    RecordingCommand a;
    auto p = client.MakePacket(5, 0, nullptr);
    for (int i = 0; i < packet::MaxRouteCount; ++i) {
        EXPECT_TRUE(TOClient::PushRoute(*p, a));
    }
    EXPECT_FALSE(TOClient::PushRoute(*p, a));
    EXPECT_EQ(p->RouteCount(), 5u);
}

// A command destroyed first leaves the client's list, and the destroyed client then detaches the
// commands still registered; attaching to a second client also unregisters from the first.
TEST(OClientRouting, CommandsDetachBothWays) {
    RecordingCommand survivor;
    {
        TOClient client;
        RecordingCommand a;
        a.SetOClient(&client);
        survivor.SetOClient(&client);
        // a is destroyed first and leaves the client's list; the client then detaches the survivor.
    }
    EXPECT_EQ(survivor.OClient(), nullptr);

    TOClient first;
    TOClient second;
    RecordingCommand moved;
    moved.SetOClient(&first);
    moved.SetOClient(&second);
    auto p = first.MakePacket(133, 0, nullptr);
    TOClient::PushRoute(*p, moved);
    first.DispatchPacket(std::move(p));
    EXPECT_TRUE(moved.answers.empty()) << "no longer registered with the first client";
}

// An auto-reset event: a single Set is taken by one SpinFor or WaitFor, Reset throws away a
// pending signal, and a failed spin returns false once its time is up.
TEST(AutoEvent, ASpinTakesASignalGivenBeforeOrDuringItAndNothingElse) {
    TAutoEvent event;
    EXPECT_FALSE(event.SpinFor(std::chrono::microseconds(200))); // nothing signalled: gives up
    event.Set();
    EXPECT_TRUE(event.SpinFor(std::chrono::microseconds(0)));    // taken at once
    EXPECT_FALSE(event.SpinFor(std::chrono::microseconds(200))); // and consumed: an auto-reset event
    event.Set();
    event.Reset();
    EXPECT_FALSE(event.SpinFor(std::chrono::microseconds(200)));
    // A signal from another thread while spinning; the spin is long enough that only a lost signal fails it.
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        event.Set();
    });
    EXPECT_TRUE(event.SpinFor(std::chrono::seconds(10)));
    setter.join();
    // A spin that took the signal leaves nothing for a sleeping wait either.
    EXPECT_FALSE(event.WaitFor(std::chrono::milliseconds(20)));
}
