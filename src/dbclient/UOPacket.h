#pragma once

// Packets of the central database link: the 66-byte header, the masked body, the builder used by the client and
// by the emulated server, and an I/O-free reader (feed bytes, take whole packets or a sticky error).
//
// Wire layout (little-endian):
//   0 int32 Length, 4 uint32 Command, 8 int32 LengthGuard (= Length + PacketLengthGuard), 12 SenderName
//   (length byte 0..21 + 21 characters), 34 int32 Sequence, 38 byte LastFlag, 39 byte SendPriority, 40 byte Mask,
//   41 byte Checksum, 42 uint32 RouteCount (0..5), 46 5 x uint32 Route, 66 body (each byte XOR Mask).
//
// Thread contract: a TOPacket and a TPacketReader are plain values, owned and used by one thread at a time.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace packet {
constexpr int HeaderSize = 66;
// The value client and server add to Length to form LengthGuard. Small enough that Length + guard stays far below
// INT32_MAX for every Length the reader accepts.
constexpr int32_t PacketLengthGuard = 0x2B17C3A5;
// Largest Length the reader accepts; a larger header ends the link before anything is allocated.
constexpr int32_t MaxPacketLength = 64 * 1024 * 1024;
constexpr int MaxRouteCount = 5;
constexpr int MaxSenderName = 21;
constexpr uint8_t LastFlagFinal = 0xFF;

// Link-level command codes.
constexpr uint32_t CmdLogon = 0;
constexpr uint32_t CmdKeepAlive = 1;
constexpr uint32_t CmdNext = 11;
constexpr uint32_t CmdLogoff = 17;
constexpr uint32_t CmdLogonAccepted = 265;
constexpr uint32_t CmdLogonAccepted2 = 266;
constexpr uint32_t CmdNothingMore = 268;
// Answer codes of the query protocol that the link side of the emulator also uses.
constexpr uint32_t CmdError = 0xFFFFFFFFu;

constexpr int LogonBodySize = 28;
constexpr int MaxLogonPassword = 9;

// Error texts of a rejected packet (Windows-1251); one text per fault.
extern const char* const ErrorLength;   // Length below 66, above MaxPacketLength or LengthGuard mismatch
extern const char* const ErrorName;     // sender name length byte of 22 or more
extern const char* const ErrorChecksum; // body checksum does not come out 0
extern const char* const ErrorRoute;    // RouteCount above 5
} // namespace packet

namespace packet {
// Wire images of PooledBufferMin bytes or more are recycled: a freed one is kept (a few, process-wide) for the next
// packet of about its size, so a long answer does not take fresh memory from the system, and fault it in, for every
// packet it brings. Thread-safe.
constexpr size_t PooledBufferMin = 16 * 1024;
uint8_t* AcquireBuffer(size_t size, size_t* capacity);
void ReleaseBuffer(uint8_t* bytes, size_t capacity);
struct TBufferRelease {
    size_t Capacity = 0;
    void operator()(uint8_t* bytes) const { ReleaseBuffer(bytes, Capacity); }
};
} // namespace packet

uint32_t readLe32(const uint8_t* p);
void writeLe32(uint8_t* p, uint32_t v);

// One packet: the whole wire image, header included. Received packets hold a plain (unmasked) body with Mask and
// Checksum 0; packets built by BuildPacket hold the masked body, ready to write.
class TOPacket {
public:
    // A copy of a whole wire image.
    explicit TOPacket(const std::vector<uint8_t>& bytes);
    // Room for a wire image of `size` bytes, left unset: the caller writes every byte before the packet is read.
    explicit TOPacket(size_t size);

    const uint8_t* Data() const { return m_bytes.get(); }
    uint8_t* Data() { return m_bytes.get(); }
    int32_t Length() const { return static_cast<int32_t>(readLe32(m_bytes.get())); }
    uint32_t Command() const { return readLe32(m_bytes.get() + 4); }
    int32_t LengthGuard() const { return static_cast<int32_t>(readLe32(m_bytes.get() + 8)); }
    std::string SenderName() const;
    int32_t Sequence() const { return static_cast<int32_t>(readLe32(m_bytes.get() + 34)); }
    uint8_t LastFlag() const { return m_bytes[38]; }
    uint8_t SendPriority() const { return m_bytes[39]; }
    uint8_t Mask() const { return m_bytes[40]; }
    uint8_t Checksum() const { return m_bytes[41]; }
    uint32_t RouteCount() const { return readLe32(m_bytes.get() + 42); }
    uint32_t Route(int index) const { return readLe32(m_bytes.get() + 46 + 4 * index); }
    const uint8_t* Body() const { return m_bytes.get() + packet::HeaderSize; }
    int BodySize() const { return static_cast<int>(m_size) - packet::HeaderSize; }

    void SetCommand(uint32_t command) { writeLe32(m_bytes.get() + 4, command); }
    void SetSequence(int32_t sequence) { writeLe32(m_bytes.get() + 34, static_cast<uint32_t>(sequence)); }
    void SetLastFlag(uint8_t flag) { m_bytes[38] = flag; }
    void SetSendPriority(uint8_t priority) { m_bytes[39] = priority; }
    void SetRouteCount(uint32_t count) { writeLe32(m_bytes.get() + 42, count); }
    void SetRoute(int index, uint32_t value) { writeLe32(m_bytes.get() + 46 + 4 * index, value); }
    // Copies the route stack (count and entries) of another packet, as the server does for every answer packet.
    void CopyRoute(const TOPacket& from);

private:
    std::unique_ptr<uint8_t[], packet::TBufferRelease> m_bytes;
    size_t m_size = 0;
};

// Builds a packet ready to send: Length, Command, LengthGuard, the sender name cut to 21 characters, Sequence 1,
// LastFlag 0xFF, SendPriority 0xFF, the body masked with `mask` and its checksum.
std::unique_ptr<TOPacket> BuildPacket(uint32_t command, const void* data, int dataLen, const std::string& senderName,
                                      uint8_t mask);
// A random mask in 0..254 (thread-safe).
uint8_t RandomPacketMask();

// I/O-free reader. Feed any amount of bytes; Take() returns whole packets in order. After a protocol fault the
// reader stays failed, drops further input and Error() holds one of packet::Error*. It never allocates more than
// the 12-byte header asks for, and only after the header passed its checks.
class TPacketReader {
public:
    enum class Status { Incomplete, Ready, Failed };

    void Feed(const uint8_t* data, size_t size);
    // Bytes still needed to finish the current header or packet; a link that reads exactly this many each time
    // never reads into the next packet.
    size_t Wanted() const;
    // Reading straight from a link without a copy: up to Wanted() bytes are written at Space() (valid until the next
    // call on the reader), then Received() takes the count written. Space() is nullptr once the reader failed.
    uint8_t* Space();
    void Received(size_t size);
    std::unique_ptr<TOPacket> Take();
    Status State() const;
    bool Failed() const { return !m_error.empty(); }
    const std::string& Error() const { return m_error; }
    // True from the moment the header words of a packet passed their checks until the packet is complete; the
    // packet's Command is then known before its body has arrived.
    bool InBody() const { return m_length != 0; }
    uint32_t PendingCommand() const;

private:
    bool checkHeader();
    void finishPacket();

    uint8_t m_words[12] = {};            // Length, Command and LengthGuard of the next packet
    std::unique_ptr<TOPacket> m_current; // the packet being assembled once its header passed the checks
    size_t m_fill = 0;                   // bytes of the header or packet received so far
    size_t m_length = 0;                 // announced Length once the header passed its checks, else 0
    std::deque<std::unique_ptr<TOPacket>> m_ready;
    std::string m_error;
};
