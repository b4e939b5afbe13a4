// Links under faults: a connect attempt that hangs (it must not stall the owner, and deactivation must end it), a
// large packet over a slow link, the client name read while the owner changes it, and a shutdown against a peer
// that stopped reading.
#include "MdsServer.h"
#include "dbclient/UOCommand.h"
#include "dbclient/UZentarTCPConnection.h"
#include "test_fault_support.h"
#include "test_link_support.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>

using namespace std::chrono_literals;

namespace {

// A factory whose attempts hang until the gate opens.
class GateFactory : public TZentarClientConnectionFactory {
public:
    std::unique_ptr<TZentarAbstractConnection> CreateConnection() override {
        std::unique_lock<std::mutex> lock(m_lock);
        ++m_entered;
        m_cv.notify_all();
        m_cv.wait(lock, [this] { return m_open; });
        SetLastError("gate");
        return nullptr;
    }
    void Open() {
        std::lock_guard<std::mutex> guard(m_lock);
        m_open = true;
        m_cv.notify_all();
    }
    bool WaitEntered() {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_cv.wait_for(lock, 10s, [this] { return m_entered > 0; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_cv;
    int m_entered = 0;
    bool m_open = false;
};

std::string decodedError(const std::string& text) {
    return text == W1251("Соединение: Прерванный вызов функции") ? "aborted" : text;
}

} // namespace

TEST(ConnectOutsideTheLock, AHangingAttemptDoesNotStallTheOwner) {
    GateFactory gate;
    TOClient client;
    client.SetConnectionFactory(&gate);
    client.SetTiming(TClientTiming{10, 100});
    client.SetActive(true); // asynchronous: returns while the links connect
    ASSERT_TRUE(gate.WaitEntered());
    // Calls of the owner that need the client lock.
    const bool returned = faults::ReturnsWithin(
        5s,
        [&] {
            client.Enqueue(client.MakePacket(1, 0, nullptr));
            EXPECT_EQ(client.QueueLength(), 1u);
            EXPECT_EQ(client.LinkKinds().size(), 2u);
        },
        nullptr, [&] { gate.Open(); });
    gate.Open();
    client.SetActive(false);
    EXPECT_TRUE(returned) << "the owner waited for a connect attempt";
}

TEST(ConnectOutsideTheLock, DeactivationAbortsAnAttemptToASilentHost) {
    faults::SilentListener silent;
    ASSERT_TRUE(silent.Ready());
    TZentarTCPClientConnectionFactory factory;
    factory.SetPort(silent.Port());
    TOClient client;
    client.SetConnectionFactory(&factory);
    client.SetMaxConnecion(1);
    client.SetTiming(TClientTiming{10, 100});
    client.SetActive(true);
    ASSERT_TRUE(faults::Eventually([&] { return silent.Attempts() >= 1; })) << "no attempt under way";
    const bool returned = faults::ReturnsWithin(
        10s, [&] { client.SetActive(false); }, nullptr, [&] { silent.Close(); });
    EXPECT_TRUE(returned) << "deactivation waited for the connect attempt";
    EXPECT_EQ(decodedError(factory.LastError()), "aborted");
}

TEST(SlowLink, APacketThatTakesLongerThanTheSilenceLimitStillArrives) {
    MdsServer server;
    TZentarTCPClientConnectionFactory factory;
    TNoticeQueue notices;
    TOClient client;
    StartServerForClient(server, factory, client, notices);
    const std::string big(3000, 'x');
    server.SetRequestHandler([&](const TOPacket&) {
        std::vector<std::unique_ptr<TOPacket>> answers;
        answers.push_back(MdsServer::Answer(200, big));
        return answers;
    });
    std::vector<std::string> errors;
    client.OnError = [&](TOClient&, const std::string& text) { errors.push_back(text); };
    client.SetTimeControlIn(1); // one second without a byte closes the links
    client.SetAsyncConnect(false);
    client.SetSyncWait(TSyncWait::swAccept);
    client.SetActive(true);
    ASSERT_TRUE(client.Accepted());
    TOCommand command;
    command.SetOClient(&client);
    // About two seconds for the answer, a piece every 40 ms: slow, but never silent for a second.
    server.SetSendPace(64, 40);
    auto answer = command.ExecuteCommand(77, 0, nullptr);
    server.SetSendPace(0, 0);
    notices.Pump();
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer->BodySize(), static_cast<int>(big.size()));
    EXPECT_EQ(std::count(errors.begin(), errors.end(), TOClient::TimeoutError), 0);
    command.SetOClient(nullptr);
    client.SetActive(false);
    server.Stop();
}

TEST(ClientProperties, TheNameIsReadSafelyWhileTheOwnerChangesIt) {
    TOClient client;
    // Long enough to live on the heap, so that a torn read shows as a use after free.
    const std::string names[2] = {std::string(21, 'a'), std::string(17, 'b')};
    client.SetClientName(names[0]);
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::thread builder([&] {
        while (!stop.load()) {
            const std::string name = client.MakePacket(1, 0, nullptr)->SenderName();
            if (name != names[0] && name != names[1])
                ++wrong;
        }
    });
    for (int i = 0; i < 20000; ++i)
        client.SetClientName(names[i % 2]);
    stop = true;
    builder.join();
    EXPECT_EQ(wrong.load(), 0);
}

namespace {

// A peer that accepted the logon and then stopped reading: every later write blocks until the connection is closed,
// as a socket write does once the peer's buffers are full; reads wait for the close as well.
struct StalledPeerLog {
    std::mutex lock;
    int writes = 0;
    bool releasedByClose = false;
    bool releasedBySafety = false;
};

class StalledPeer : public TZentarAbstractConnection {
public:
    explicit StalledPeer(std::shared_ptr<StalledPeerLog> log) : m_log(std::move(log)) {
        auto accepted = BuildPacket(packet::CmdLogonAccepted, nullptr, 0, "MDS", 0);
        m_input.assign(accepted->Data(), accepted->Data() + accepted->Length());
    }
    int Read(void* buffer, int count) override {
        std::unique_lock<std::mutex> lock(m_lock);
        if (m_offset + static_cast<size_t>(count) <= m_input.size()) {
            std::memcpy(buffer, m_input.data() + m_offset, static_cast<size_t>(count));
            m_offset += static_cast<size_t>(count);
            SetLastError(std::string());
            return count;
        }
        m_cv.wait_for(lock, 20s, [this] { return m_closed; });
        SetLastError("closed");
        return 0;
    }
    int Write(const void*, int count) override {
        std::unique_lock<std::mutex> lock(m_lock);
        int writes;
        {
            std::lock_guard<std::mutex> guard(m_log->lock);
            writes = ++m_log->writes;
        }
        if (writes == 1 && !m_closed) {
            SetLastError(std::string()); // the logon went out
            return count;
        }
        const bool closed = m_cv.wait_for(lock, 20s, [this] { return m_closed; });
        std::lock_guard<std::mutex> guard(m_log->lock);
        (closed ? m_log->releasedByClose : m_log->releasedBySafety) = true;
        SetLastError("closed");
        return 0;
    }
    void Close() override {
        std::lock_guard<std::mutex> guard(m_lock);
        m_closed = true;
        m_cv.notify_all();
    }

private:
    std::shared_ptr<StalledPeerLog> m_log;
    std::mutex m_lock;
    std::condition_variable m_cv;
    std::vector<uint8_t> m_input;
    size_t m_offset = 0;
    bool m_closed = false;
};

class StalledPeerFactory : public TZentarClientConnectionFactory {
public:
    std::unique_ptr<TZentarAbstractConnection> CreateConnection() override {
        return std::make_unique<StalledPeer>(log);
    }
    std::shared_ptr<StalledPeerLog> log = std::make_shared<StalledPeerLog>();
};

} // namespace

TEST(Shutdown, APeerThatStoppedReadingDoesNotHoldItUp) {
    StalledPeerFactory factory;
    TOClient client;
    client.SetConnectionFactory(&factory);
    client.SetMaxConnecion(1);
    client.SetTiming(TClientTiming{10, 100});
    client.SetAsyncConnect(false);
    client.SetSyncWait(TSyncWait::swAccept);
    client.SetActive(true);
    ASSERT_TRUE(client.Accepted());
    client.SetActive(false);
    std::lock_guard<std::mutex> guard(factory.log->lock);
    EXPECT_GE(factory.log->writes, 2) << "the logoff was offered";
    EXPECT_FALSE(factory.log->releasedBySafety) << "the shutdown waited for the peer";
}
