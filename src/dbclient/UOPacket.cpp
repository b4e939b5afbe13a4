/*
 * Frames and parses packets of the database link. BuildPacket zeroes and fills the 66-byte header,
 * then XOR-masks the body while folding the checksum. TPacketReader works in two phases: it
 * collects the 12 header words into m_words, and once checkHeader accepts them it assembles the
 * whole image in a TOPacket; finishPacket then checks it, unmasks it and queues it for Take. Every
 * wire image comes from AcquireBuffer and goes back through ReleaseBuffer when its TOPacket dies,
 * via a process-wide pool under one mutex.
 */
#include "dbclient/UOPacket.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <random>
#include <vector>

namespace packet {
// Windows-1251, as every text of this library; the UTF-8 reading is beside each.
// "Ошибка длины принятого пакета"
const char* const ErrorLength = "\xCE\xF8\xE8\xE1\xEA\xE0 \xE4\xEB\xE8\xED\xFB \xEF\xF0\xE8\xED\xFF\xF2\xEE\xE3\xEE "
                                "\xEF\xE0\xEA\xE5\xF2\xE0";
// "Ошибка длины имени клиента"
const char* const ErrorName = "\xCE\xF8\xE8\xE1\xEA\xE0 \xE4\xEB\xE8\xED\xFB \xE8\xEC\xE5\xED\xE8 "
                              "\xEA\xEB\xE8\xE5\xED\xF2\xE0";
// "Ошибка контрольной суммы в принятом пакете"
const char* const ErrorChecksum = "\xCE\xF8\xE8\xE1\xEA\xE0 \xEA\xEE\xED\xF2\xF0\xEE\xEB\xFC\xED\xEE\xE9 "
                                  "\xF1\xF3\xEC\xEC\xFB \xE2 \xEF\xF0\xE8\xED\xFF\xF2\xEE\xEC "
                                  "\xEF\xE0\xEA\xE5\xF2\xE5";
// "Ошибка маршрута в принятом пакете"
const char* const ErrorRoute = "\xCE\xF8\xE8\xE1\xEA\xE0 \xEC\xE0\xF0\xF8\xF0\xF3\xF2\xE0 \xE2 "
                               "\xEF\xF0\xE8\xED\xFF\xF2\xEE\xEC \xEF\xE0\xEA\xE5\xF2\xE5";
} // namespace packet

namespace {
// The reader's first phase reads exactly these 12 bytes before it allocates anything.
constexpr size_t WordsSize = 12; // Length, Command, LengthGuard
constexpr size_t NameOffset = 12;
constexpr size_t MaskOffset = 40;
constexpr size_t ChecksumOffset = 41;
constexpr size_t RouteCountOffset = 42;
} // namespace

// Assembled byte by byte, so the result does not depend on host byte order or pointer alignment.
uint32_t readLe32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

void writeLe32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

namespace {
// Recycled wire images; kept within both limits, the largest given back first when full.
constexpr size_t PoolMaxBuffers = 16;
constexpr size_t PoolMaxBytes = 32 * 1024 * 1024;

// `bytes` is the sum of the capacities currently held in `free`; the destructor deletes whatever
// is still pooled at static teardown.
struct BufferPool {
    std::mutex lock;
    std::vector<std::pair<uint8_t*, size_t>> free; // bytes, capacity
    size_t bytes = 0;
    ~BufferPool() {
        for (auto& entry : free)
            delete[] entry.first;
    }
};

BufferPool& bufferPool() {
    static BufferPool pool;
    return pool;
}
} // namespace

uint8_t* packet::AcquireBuffer(size_t size, size_t* capacity) {
    if (size >= PooledBufferMin) {
        BufferPool& pool = bufferPool();
        std::lock_guard<std::mutex> guard(pool.lock);
        // The smallest kept buffer that fits, if it is not more than twice the size asked.
        size_t best = pool.free.size();
        for (size_t i = 0; i < pool.free.size(); ++i) {
            const size_t cap = pool.free[i].second;
            // Example: asking for 20000 with pooled capacities 16384, 30000, 40000 and 50000 picks
            // 30000. 16384 is too small, 50000 fails because 25000 > 20000, and 30000 is smaller
            // than 40000.
            if (cap >= size && cap / 2 <= size && (best == pool.free.size() || cap < pool.free[best].second))
                best = i;
        }
        if (best != pool.free.size()) {
            const auto entry = pool.free[best];
            // Removal swaps in the last entry, so the order of `free` is not kept.
            pool.free[best] = pool.free.back();
            pool.free.pop_back();
            pool.bytes -= entry.second;
            *capacity = entry.second;
            return entry.first;
        }
    }
    *capacity = size;
    return new uint8_t[size];
}

void packet::ReleaseBuffer(uint8_t* bytes, size_t capacity) {
    if (!bytes)
        return;
    if (capacity >= PooledBufferMin) {
        BufferPool& pool = bufferPool();
        std::lock_guard<std::mutex> guard(pool.lock);
        // If either limit would be exceeded, the buffer being released is deleted and the pooled
        // ones stay.
        if (pool.free.size() < PoolMaxBuffers && pool.bytes + capacity <= PoolMaxBytes) {
            pool.free.emplace_back(bytes, capacity);
            pool.bytes += capacity;
            return;
        }
    }
    delete[] bytes;
}

TOPacket::TOPacket(size_t size) : m_size(size) {
    size_t capacity = 0;
    uint8_t* bytes = packet::AcquireBuffer(size, &capacity);
    // The deleter carries the capacity, which can exceed m_size when a pooled buffer was reused.
    m_bytes = std::unique_ptr<uint8_t[], packet::TBufferRelease>(bytes, packet::TBufferRelease{capacity});
}

TOPacket::TOPacket(const std::vector<uint8_t>& bytes) : TOPacket(bytes.size()) {
    std::copy(bytes.begin(), bytes.end(), m_bytes.get());
}

std::string TOPacket::SenderName() const {
    // Clamping keeps the read inside the 21 name bytes at 13..33, whatever the length byte holds.
    size_t len = std::min<size_t>(m_bytes[NameOffset], packet::MaxSenderName);
    return std::string(reinterpret_cast<const char*>(m_bytes.get() + NameOffset + 1), len);
}

void TOPacket::CopyRoute(const TOPacket& from) {
    // 4 + 4*5 = 24 bytes, offsets 42..65: the count and all five entries, which is the rest of the
    // header.
    std::memcpy(m_bytes.get() + RouteCountOffset, from.m_bytes.get() + RouteCountOffset, 4 + 4 * packet::MaxRouteCount);
}

std::unique_ptr<TOPacket> BuildPacket(uint32_t command, const void* data, int dataLen, const std::string& senderName,
                                      uint8_t mask) {
    // A negative length becomes an empty body, and `data` is then never read.
    dataLen = std::max(dataLen, 0);
    const int length = packet::HeaderSize + dataLen;
    auto built = std::make_unique<TOPacket>(static_cast<size_t>(length));
    uint8_t* bytes = built->Data();
    // Zeroing first leaves RouteCount, the routes and the unused name bytes at 0.
    std::memset(bytes, 0, packet::HeaderSize);
    writeLe32(bytes, static_cast<uint32_t>(length));
    writeLe32(bytes + 4, command);
    // Unsigned addition wraps modulo 2^32. The reader's signed check accepts only lengths up to
    // MaxPacketLength, where no wrap occurs.
    writeLe32(bytes + 8, static_cast<uint32_t>(length) + static_cast<uint32_t>(packet::PacketLengthGuard));
    const size_t nameLen = std::min<size_t>(senderName.size(), packet::MaxSenderName);
    bytes[NameOffset] = static_cast<uint8_t>(nameLen);
    std::memcpy(bytes + NameOffset + 1, senderName.data(), nameLen);
    writeLe32(bytes + 34, 1);
    bytes[38] = packet::LastFlagFinal;
    bytes[39] = 0xFF;
    bytes[MaskOffset] = mask;
    uint8_t checksum = 0;
    const auto* in = static_cast<const uint8_t*>(data);
    for (int i = 0; i < dataLen; ++i) {
        // Example: body byte 0x41 with mask 0x0F is sent as 0x4E. The checksum is the XOR of all
        // masked bytes, so XORing it with them again gives 0, which finishPacket tests.
        uint8_t b = static_cast<uint8_t>(in[i] ^ mask);
        bytes[packet::HeaderSize + i] = b;
        checksum ^= b;
    }
    bytes[ChecksumOffset] = checksum;
    return built;
}

uint8_t RandomPacketMask() {
    // One engine per thread, seeded once, so no lock is needed.
    thread_local std::minstd_rand engine{std::random_device{}()};
    return static_cast<uint8_t>(std::uniform_int_distribution<int>(0, 254)(engine));
}

void TPacketReader::Feed(const uint8_t* data, size_t size) {
    while (size > 0 && !Failed()) {
        // Never taking more than Wanted() makes each phase end exactly, so Received triggers
        // checkHeader or finishPacket at the right boundary. Input left after a fault is dropped.
        const size_t n = std::min(size, Wanted());
        std::memcpy(Space(), data, n);
        Received(n);
        data += n;
        size -= n;
    }
}

uint8_t* TPacketReader::Space() {
    if (Failed()) {
        return nullptr;
    }
    return m_length == 0 ? m_words + m_fill : m_current->Data() + m_fill;
}

void TPacketReader::Received(size_t size) {
    if (Failed() || size == 0) {
        return;
    }
    m_fill += size;
    if (m_length == 0) {
        // Reached with exactly 12 only because callers write no more than Wanted().
        if (m_fill == WordsSize) {
            checkHeader();
        }
    } else if (m_fill == m_length) {
        finishPacket();
    }
}

bool TPacketReader::checkHeader() {
    // Widened arithmetic: a Length near INT32_MAX must not wrap when the guard is added.
    const int64_t length = static_cast<int32_t>(readLe32(m_words));
    const int64_t guard = static_cast<int32_t>(readLe32(m_words + 8));
    // Example: Length 100 is accepted only with a LengthGuard of 100 + 0x2B17C3A5.
    if (length < packet::HeaderSize || length > packet::MaxPacketLength ||
        length + packet::PacketLengthGuard != guard) {
        m_error = packet::ErrorLength;
        // The fault stays because m_error is now non-empty; Wanted() returns 0 and Space() returns
        // nullptr from here on.
        m_fill = 0;
        return false;
    }
    m_length = static_cast<size_t>(length);
    // Every byte past the words is written by the reads that follow, so the room is not cleared first.
    m_current = std::make_unique<TOPacket>(m_length);
    // m_fill stays at 12, so the body reads land right after the copied words.
    std::memcpy(m_current->Data(), m_words, WordsSize);
    return true;
}

void TPacketReader::finishPacket() {
    // The packet is moved out and the counters reset before the checks, so a rejected packet is
    // freed on return.
    std::unique_ptr<TOPacket> packet = std::move(m_current);
    uint8_t* bytes = packet->Data();
    const size_t size = m_length;
    m_fill = 0;
    m_length = 0;
    if (bytes[NameOffset] > packet::MaxSenderName) {
        m_error = packet::ErrorName;
        return;
    }
    if (readLe32(bytes + RouteCountOffset) > static_cast<uint32_t>(packet::MaxRouteCount)) {
        m_error = packet::ErrorRoute;
        return;
    }
    const uint8_t mask = bytes[MaskOffset];
    // XOR starts from the stored checksum and takes each byte before it is unmasked.
    uint8_t c = bytes[ChecksumOffset];
    for (size_t i = packet::HeaderSize; i < size; ++i) {
        c ^= bytes[i];
        bytes[i] ^= mask;
    }
    if (c != 0) {
        m_error = packet::ErrorChecksum;
        return;
    }
    // Received packets carry Mask and Checksum 0, as TOPacket documents.
    bytes[MaskOffset] = 0;
    bytes[ChecksumOffset] = 0;
    m_ready.push_back(std::move(packet));
}

uint32_t TPacketReader::PendingCommand() const {
    // m_words keeps the words of the current packet throughout the body phase, and is overwritten
    // only by the next header.
    return readLe32(m_words + 4);
}

size_t TPacketReader::Wanted() const {
    if (Failed()) {
        return 0;
    }
    // Example: with m_length 100 and m_fill 40, 60 bytes are still wanted.
    return (m_length == 0 ? WordsSize : m_length) - m_fill;
}

std::unique_ptr<TOPacket> TPacketReader::Take() {
    if (m_ready.empty()) {
        return nullptr;
    }
    auto p = std::move(m_ready.front());
    m_ready.pop_front();
    return p;
}

TPacketReader::Status TPacketReader::State() const {
    // Ready takes precedence over Failed, so packets completed before a fault can still be taken.
    if (!m_ready.empty()) {
        return Status::Ready;
    }
    return Failed() ? Status::Failed : Status::Incomplete;
}
