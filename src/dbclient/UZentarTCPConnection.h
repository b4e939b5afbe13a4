#pragma once

// The TCP transport of the central database link: a blocking IPv4 socket and the factory that opens it, plus the
// socket error texts. Every text here (the socket error texts and the prefixes the factory joins to them) is
// Windows-1251, like every other text of this library.
//
// Error numbers: texts are keyed by WinSock error numbers (the codes the central system's programs show).
// WinSockCodeFromErrno/WinSockCodeFromResolver translate this platform's errno and getaddrinfo codes onto them;
// a number without a counterpart passes through unchanged and is shown in the "LAN_ERROR XXXXXXXX" form.

#include "dbclient/UZentarAbstracts.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

// The text for a WinSock error number; unknown numbers give "LAN_ERROR " + 8 upper-case hexadecimal digits.
std::string WinSockErrorText(int code);
// errno -> WinSock number (ECONNREFUSED -> 10061 and so on); unknown values are returned as they are.
int WinSockCodeFromErrno(int err);
// getaddrinfo result (EAI_*) -> WinSock number (EAI_NONAME -> 11001 ...); unknown values are returned as they are.
int WinSockCodeFromResolver(int eaiCode);

// A connected TCP socket with Nagle's algorithm off. Writes are cut into sends of at most PacketSize bytes.
// Close() shuts the socket down and marks it closed (Socket() becomes -1); the descriptor itself is released by
// the destructor on the owning thread, so a Read blocked on another thread never sees a reused descriptor.
class TZentarTCPConnection : public TZentarAbstractConnection {
public:
    TZentarTCPConnection(int socket, int packetSize);
    ~TZentarTCPConnection() override;

    int Read(void* buffer, int count) override;
    // One receive: returns as soon as any bytes arrived.
    int ReadSome(void* buffer, int count) override;
    int Write(const void* buffer, int count) override;
    void Close() override;

    int Socket() const { return m_closed.load() ? -1 : m_fd; }
    int PacketSize() const { return m_packetSize; }

protected:
    // One send call; a seam for tests that watch how a write is cut.
    virtual long SendSome(const uint8_t* data, int count);

private:
    const int m_fd;
    const int m_packetSize;
    std::atomic<bool> m_closed{false};
    std::mutex m_closeLock;
};

class TZentarTCPClientConnectionFactory : public TZentarClientConnectionFactory {
public:
    TZentarTCPClientConnectionFactory() = default;

    // A dotted address or a host name; resolved on each attempt, the first IPv4 address is tried.
    std::string IPAddress() const { return m_address.Get(); }
    void SetIPAddress(std::string address) { m_address.Set(std::move(address)); }
    uint16_t Port() const { return m_port.load(); }
    void SetPort(uint16_t port) { m_port = port; }
    int PacketSize() const { return m_packetSize.load(); }
    void SetPacketSize(int size) { m_packetSize = size; }
    // How long a connect attempt may take before it fails with the time-out text (10060); at least 1 ms.
    static constexpr int DefaultConnectTimeoutMs = 5000;
    int ConnectTimeoutMs() const { return m_connectTimeoutMs.load(); }
    void SetConnectTimeoutMs(int ms) { m_connectTimeoutMs = ms < 1 ? 1 : ms; }

    // Both connect without blocking: the attempt (name lookup and connect together) ends on success, failure,
    // ConnectTimeoutMs or the abort signal; an aborted attempt reports the text of 10004 (an interrupted call), one
    // out of time that of 10060. A dotted address is taken as it is; a host name is looked up by the system
    // resolver on a thread of its own, which an attempt that gives up leaves to finish alone.
    std::unique_ptr<TZentarAbstractConnection> CreateConnection() override;
    std::unique_ptr<TZentarAbstractConnection> CreateAbortableConnection(const TConnectAbort& abort) override;

private:
    TSharedText m_address{"127.0.0.1"};
    std::atomic<uint16_t> m_port{2001};
    std::atomic<int> m_packetSize{8192};
    std::atomic<int> m_connectTimeoutMs{DefaultConnectTimeoutMs};
};
