// TCP transport, its error texts, and the factory chain.
#include "dbclient/UOType.h"
#include "dbclient/UZentarAbstracts.h"
#include "dbclient/UZentarTCPConnection.h"
#include "test_fault_support.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

namespace {
// Creates a connected pair of local stream sockets. The destructor closes only fds[1], because
// fds[0] is handed to the connection under test, which owns it. If socketpair fails, both stay -1
// and nothing is closed.
struct SocketPair {
    SocketPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0); }
    ~SocketPair() {
        if (fds[1] >= 0) {
            ::close(fds[1]);
        }
    }
    // fds[0] goes to the connection under test, which closes it.
    int fds[2] = {-1, -1};
};

// Logs the byte count of every SendSome call that the base Write makes, then passes the call on,
// so a test can see how Write cuts a buffer into sends.
class RecordingConnection : public TZentarTCPConnection {
public:
    using TZentarTCPConnection::TZentarTCPConnection;
    std::vector<int> sends;

protected:
    long SendSome(const uint8_t* data, int count) override {
        sends.push_back(count);
        return TZentarTCPConnection::SendSome(data, count);
    }
};

// Appends itself to a shared call list on every CreateConnection, so a test can see the order in
// which an enumerator tries factories. A failing one sets LastError to "fail <priority>" and
// returns null. A succeeding one clears the error and returns a connection on one end of a new
// socket pair.
class FakeFactory : public TZentarClientConnectionFactory {
public:
    FakeFactory(int priority, std::vector<FakeFactory*>* calls, bool succeed = false)
        : m_calls(calls), m_succeed(succeed) {
        SetPriority(priority);
    }
    std::unique_ptr<TZentarAbstractConnection> CreateConnection() override {
        m_calls->push_back(this);
        SetLastError(m_succeed ? "" : "fail " + std::to_string(Priority()));
        if (!m_succeed) {
            return nullptr;
        }
        int fds[2];
        ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
        ::close(fds[1]);
        return std::make_unique<TZentarTCPConnection>(fds[0], 16);
    }

private:
    std::vector<FakeFactory*>* m_calls;
    bool m_succeed;
};
} // namespace

// A code found in the table gives its text. Any other code, 0 included, falls back to LAN_ERROR
// and eight upper-case hex digits of the 32-bit value: 10059 is 0x274B, 111 is 0x6F, and -2 prints
// as FFFFFFFE in two's complement.
TEST(WinSockErrorText, TableAndFallback) {
    struct Case {
        int code;
        const char* text;
    } cases[] = {
        {10004, "Прерванный вызов функции"},
        {10037, "Операция уже выполняется"},
        {10047, "Семейство адресов не поддерживается семейством протоколов"},
        {10061, "Соединение отвергнуто"},
        {10067, "Слишком много процессок"},
        {10092, "Неправильная версия Winsock.dll "},
        {10101, "\"Изящное\" закрытие работает"},
        {11001, "Не найден хост"},
        {11004, "Valid name, no data record of requested type."},
        {0, "LAN_ERROR 00000000"},
        {10059, "LAN_ERROR 0000274B"},
        {111, "LAN_ERROR 0000006F"},
        {-2, "LAN_ERROR FFFFFFFE"},
    };
    // The texts are Windows-1251, read back as the station reads them.
    for (const auto& c : cases) {
        EXPECT_EQ(faults::Decode1251(WinSockErrorText(c.code)), c.text) << c.code;
    }
}

// Platform errno values and resolver codes are translated into table codes so that the same texts
// apply. An errno with no counterpart keeps its own number.
TEST(WinSockErrorText, PlatformErrorsMapOntoTheTable) {
    EXPECT_EQ(WinSockCodeFromErrno(ECONNREFUSED), 10061);
    EXPECT_EQ(WinSockCodeFromErrno(ECONNRESET), 10054);
    EXPECT_EQ(WinSockCodeFromErrno(ETIMEDOUT), 10060);
    EXPECT_EQ(WinSockCodeFromErrno(EHOSTUNREACH), 10065);
    EXPECT_EQ(WinSockCodeFromErrno(EADDRINUSE), 10048);
    EXPECT_EQ(WinSockCodeFromErrno(ENOENT), ENOENT) << "no counterpart: the platform's number stays";
    EXPECT_EQ(WinSockCodeFromResolver(EAI_NONAME), 11001);
    EXPECT_EQ(WinSockCodeFromResolver(EAI_AGAIN), 11002);
}

TEST(TcpFactory, Defaults) {
    TZentarTCPClientConnectionFactory factory;
    EXPECT_EQ(factory.IPAddress(), "127.0.0.1");
    EXPECT_EQ(factory.Port(), 2001);
    EXPECT_EQ(factory.PacketSize(), 8192);
    EXPECT_EQ(factory.Priority(), 0);
    EXPECT_EQ(factory.Enumerator(), nullptr);
}

TEST(TcpFactory, UnresolvableHost) {
    TZentarTCPClientConnectionFactory factory;
    factory.SetIPAddress(""); // fails in the resolver itself, without asking any name server
    EXPECT_EQ(factory.CreateConnection(), nullptr);
    // rfind at position 0 is a prefix test: the error must start with the host-not-found text, and
    // anything may follow it.
    EXPECT_EQ(factory.LastError().rfind(W1251("Не найден хост"), 0), 0u) << factory.LastError();
}

TEST(TcpFactory, AHostNameIsLookedUp) {
    MdsServer server;
    std::string error;
    ASSERT_TRUE(server.Start(0, &error)) << error;
    TZentarTCPClientConnectionFactory factory;
    factory.SetIPAddress("localhost"); // from the hosts file, no name server asked
    factory.SetPort(server.Port());
    EXPECT_NE(factory.CreateConnection(), nullptr) << factory.LastError();
    EXPECT_EQ(factory.LastError(), "");
    server.Stop();
}

TEST(TcpFactory, RefusedConnection) {
    TZentarTCPClientConnectionFactory factory;
    factory.SetPort(faults::ClosedLoopbackPort());
    EXPECT_EQ(factory.CreateConnection(), nullptr);
    // The refused connect reports the table text with "Соединение: " in front of it.
    EXPECT_EQ(factory.LastError(), W1251("Соединение: Соединение отвергнуто"));
}

TEST(TcpConnection, ReadWholeCountAndPeerClose) {
    SocketPair pair;
    TZentarTCPConnection connection(pair.fds[0], 8192);
    std::thread writer([&] {
        const char part1[] = "abc";
        ::send(pair.fds[1], part1, 3, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ::send(pair.fds[1], "defg", 4, 0);
    });
    char buffer[7] = {};
    // Read gathers the whole count across separate arrivals: 3 bytes, a 5 ms pause, then 4 more,
    // and Read(7) returns 7 only after both have arrived.
    EXPECT_EQ(connection.Read(buffer, 7), 7);
    writer.join();
    EXPECT_EQ(std::string(buffer, 7), "abcdefg");
    EXPECT_EQ(connection.LastError(), "");

    ::send(pair.fds[1], "xy", 2, 0);
    ::shutdown(pair.fds[1], SHUT_WR);
    // A peer that closes after 2 of the 4 requested bytes makes Read return 0 rather than the
    // partial count. The error left behind is the code-0 fallback text.
    EXPECT_EQ(connection.Read(buffer, 4), 0) << "two of four bytes, then the peer closed";
    EXPECT_EQ(connection.LastError(), "LAN_ERROR 00000000");
}

TEST(TcpConnection, WriteIsCutByPacketSize) {
    SocketPair pair;
    // Megabyte socket buffers let the kernel take all 20000 bytes, so the send sizes depend only
    // on the packet size: 8192 + 8192 + 3616 = 20000.
    int big = 1 << 20;
    ::setsockopt(pair.fds[1], SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    ::setsockopt(pair.fds[0], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    RecordingConnection connection(pair.fds[0], 8192);
    std::vector<uint8_t> data(20000, 0x42);
    std::vector<uint8_t> received;
    std::thread reader([&] {
        uint8_t buf[4096];
        while (received.size() < data.size()) {
            long n = ::recv(pair.fds[1], buf, sizeof buf, 0);
            if (n <= 0) {
                break;
            }
            received.insert(received.end(), buf, buf + n);
        }
    });
    EXPECT_EQ(connection.Write(data.data(), 20000), 20000);
    reader.join();
    EXPECT_EQ(received, data);
    EXPECT_EQ(connection.sends, (std::vector<int>{8192, 8192, 3616}));
    EXPECT_EQ(connection.LastError(), "");
    EXPECT_LE(connection.Write(data.data(), 0), 0) << "an empty write counts as a failure";
}

TEST(TcpConnection, CloseFromAnotherThreadEndsABlockedRead) {
    SocketPair pair;
    TZentarTCPConnection connection(pair.fds[0], 8192);
    int result = -1;
    std::thread reader([&] {
        char buf[16];
        result = connection.Read(buf, sizeof buf);
    });
    // The 20 ms pause lets the reader block inside Read before Close runs on this thread. Close
    // ends that read with 0 and the not-a-socket text and sets Socket() to -1. A later Write then
    // fails with an error.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    connection.Close();
    reader.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(connection.LastError(), W1251("Операция выполняется на несокете"));
    EXPECT_EQ(connection.Socket(), -1);
    connection.Close(); // a second close does nothing
    EXPECT_EQ(connection.Socket(), -1);
    char byte = 0;
    EXPECT_LE(connection.Write(&byte, 1), 0);
    EXPECT_NE(connection.LastError(), "");
}

TEST(FactoryEnumerator, EmptyListText) {
    TZentarClientFactoryEnumerator chain;
    // With no factories there is nothing to try, so the chain returns null with its fixed
    // empty-list text.
    EXPECT_EQ(chain.CreateConnection(), nullptr);
    EXPECT_EQ(chain.LastError(), "FactoryList is Emty");
}

TEST(FactoryEnumerator, PriorityOrderStableForEqualPriorities) {
    std::vector<FakeFactory*> calls;
    TZentarClientFactoryEnumerator chain;
    FakeFactory first5(5, &calls);
    FakeFactory ten(10, &calls);
    FakeFactory second5(5, &calls);
    first5.SetEnumerator(&chain);
    ten.SetEnumerator(&chain);
    second5.SetEnumerator(&chain);
    // Factories are held in descending priority, and equal priorities keep their registration
    // order, so registering 5, 10, 5 gives 10, first 5, second 5. All of them fail, each is tried
    // once, and LastError is that of the last one tried, "fail 5".
    EXPECT_EQ(chain.Factories(), (std::vector<TZentarClientConnectionFactory*>{&ten, &first5, &second5}));
    EXPECT_EQ(chain.CreateConnection(), nullptr);
    EXPECT_EQ(calls, (std::vector<FakeFactory*>{&ten, &first5, &second5}));
    EXPECT_EQ(chain.LastError(), "fail 5") << "the last factory's text";
}

TEST(FactoryEnumerator, StopsAtTheFirstConnection) {
    std::vector<FakeFactory*> calls;
    TZentarClientFactoryEnumerator chain;
    FakeFactory good(3, &calls, true);
    FakeFactory bad(7, &calls);
    good.SetEnumerator(&chain);
    bad.SetEnumerator(&chain);
    FakeFactory never(1, &calls, true);
    never.SetEnumerator(&chain);
    // The chain tries priority 7, then 3, and stops at 3 because it returns a connection. The
    // priority-1 factory is never called, and the success leaves LastError empty.
    EXPECT_NE(chain.CreateConnection(), nullptr);
    EXPECT_EQ(calls, (std::vector<FakeFactory*>{&bad, &good}));
    EXPECT_EQ(chain.LastError(), "");
}

// Membership ends from either side. A destroyed factory leaves its chain, moving a factory to
// another chain takes it out of the first, and a destroyed chain resets its factories' Enumerator
// to null.
TEST(FactoryEnumerator, MembershipFollowsLifetimes) {
    std::vector<FakeFactory*> calls;
    FakeFactory survivor(1, &calls);
    {
        TZentarClientFactoryEnumerator chain;
        TZentarClientFactoryEnumerator other;
        {
            FakeFactory shortLived(2, &calls);
            shortLived.SetEnumerator(&chain);
            survivor.SetEnumerator(&chain);
            EXPECT_EQ(chain.Factories().size(), 2u);
        }
        EXPECT_EQ(chain.Factories(), (std::vector<TZentarClientConnectionFactory*>{&survivor}));
        survivor.SetEnumerator(&other);
        EXPECT_TRUE(chain.Factories().empty());
        EXPECT_EQ(other.Factories().size(), 1u);
    }
    EXPECT_EQ(survivor.Enumerator(), nullptr);
}
