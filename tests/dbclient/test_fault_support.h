#pragma once

// Helpers of the fault tests: answer packets built by hand, and a bounded run of a call that may block for ever on
// a faulty client (the test then fails instead of hanging).
#include "MdsServer.h"
#include "dbclient/UOPacket.h"
#include "dbclient/UORowStream.h"
#include "dbclient/UOType.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <iconv.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace faults {

// Windows-1251 bytes to UTF-8 with the system's converter (not the library's own helper), as the station reads the
// library's texts; bytes the code page cannot hold make the test fail.
inline std::string Decode1251(const std::string& bytes) {
    iconv_t cd = ::iconv_open("UTF-8", "WINDOWS-1251");
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
    if (cd == reinterpret_cast<iconv_t>(-1))
        return std::string();
    std::string in = bytes;
    std::string out(in.size() * 4 + 4, '\0');
    char* src = in.data();
    size_t srcLeft = in.size();
    char* dst = out.data();
    size_t dstLeft = out.size();
    const size_t rc = ::iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    ::iconv_close(cd);
    EXPECT_NE(rc, static_cast<size_t>(-1)) << "not Windows-1251";
    out.resize(out.size() - dstLeft);
    return out;
}

// A loopback port nobody listens on (bound, then released).
inline uint16_t ClosedLoopbackPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// A column list body: (type code, size, name) per column.
struct Column {
    int type;
    int32_t size;
    std::string name;
};
inline std::unique_ptr<TOPacket> ColumnList(const std::vector<Column>& columns) {
    std::string body;
    AppendLe(body, static_cast<uint32_t>(columns.size()), 4);
    for (const Column& c : columns) {
        body.push_back(static_cast<char>(c.type));
        AppendLe(body, static_cast<uint32_t>(c.size), 4);
        body.push_back(static_cast<char>(c.name.size()));
        body += c.name;
    }
    return MdsServer::Answer(133, body);
}

// One row packet of a single non-null integer column.
inline std::unique_ptr<TOPacket> IntegerRow(int32_t value, int32_t sequence, bool last) {
    std::string body(1, '\x01');
    AppendLe(body, static_cast<uint32_t>(value), 4);
    auto packet = MdsServer::Answer(134, body);
    packet->SetSequence(sequence);
    packet->SetLastFlag(last ? packet::LastFlagFinal : 0);
    return packet;
}

// Runs `call` on its own thread, runs `meanwhile` (if any) on this one, and waits up to `bound` for the call to
// return. A call still blocked then is released by calling `release` every 50 ms until it returns, so that a faulty
// client fails the test rather than hanging it. True when the call returned by itself.
inline bool ReturnsWithin(std::chrono::milliseconds bound, const std::function<void()>& call,
                          const std::function<void()>& meanwhile, const std::function<void()>& release) {
    std::atomic<bool> done{false};
    std::thread runner([&] {
        call();
        done = true;
    });
    if (meanwhile)
        meanwhile();
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const bool byItself = done.load();
    while (!done.load()) {
        release();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    runner.join();
    return byItself;
}

// Polls `done` every 5 ms for up to `bound`; returns its last value.
inline bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A loopback listener whose accept queue is full: the kernel drops every further SYN, as a host behind a firewall
// that drops packets does, so a connect attempt neither succeeds nor fails for a long time.
class SilentListener {
public:
    SilentListener() {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(m_listen, 0) != 0)
            return;
        socklen_t len = sizeof addr;
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        // Fill the queue until an attempt stays unanswered.
        for (int i = 0; i < 16 && !m_ready; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            m_fillers.push_back(fd);
            ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
            pollfd p{fd, POLLOUT, 0};
            m_ready = ::poll(&p, 1, 300) == 0;
        }
    }
    ~SilentListener() {
        Close();
        for (int fd : m_fillers)
            ::close(fd);
    }
    bool Ready() const { return m_ready; }
    uint16_t Port() const { return m_port; }
    void Close() {
        if (m_listen >= 0)
            ::close(m_listen);
        m_listen = -1;
    }
    // How many sockets wait for an answer to their SYN to this listener, besides the one that proved it silent.
    int Attempts() const {
        std::ifstream tcp("/proc/net/tcp");
        std::string line;
        char port[8];
        std::snprintf(port, sizeof port, ":%04X", m_port);
        int count = 0;
        while (std::getline(tcp, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            if (state == "02" && remote.size() > 5 && remote.compare(remote.size() - 5, 5, port) == 0)
                ++count;
        }
        return count - 1;
    }

private:
    int m_listen = -1;
    uint16_t m_port = 0;
    bool m_ready = false;
    std::vector<int> m_fillers;
};

} // namespace faults
