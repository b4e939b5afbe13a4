// Packet builder and I/O-free reader: header fields, masking, and every rejected header or packet.
#include "dbclient/UOClient.h"
#include "dbclient/UOPacket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {
// Copies exactly Length() bytes from Data(), the image that would go onto the link.
std::vector<uint8_t> wire(const TOPacket& p) {
    return std::vector<uint8_t>(p.Data(), p.Data() + p.Length());
}

// Builds command 133 with mask 0x5A, so the body on the wire differs from the plain text and an
// unmasking reader is really exercised.
std::vector<uint8_t> sample(const std::string& body = "abc", const std::string& name = "Nomik\\PC") {
    return wire(*BuildPacket(133, body.data(), static_cast<int>(body.size()), name, 0x5A));
}

// Feeds the bytes in pieces of the given size and returns what the reader made of them.
struct ReadResult {
    std::vector<std::unique_ptr<TOPacket>> packets;
    std::string error;
};

// Take() is drained after every Feed() because one piece can complete several packets. The error
// is read once at the end, so packets delivered before a fault are still kept beside it.
ReadResult readAll(const std::vector<uint8_t>& bytes, size_t piece) {
    TPacketReader reader;
    ReadResult result;
    for (size_t at = 0; at < bytes.size(); at += piece) {
        // The last piece is clipped to what is left: 100 bytes in pieces of 66 arrive as 66 then
        // 34.
        reader.Feed(bytes.data() + at, std::min(piece, bytes.size() - at));
        while (auto p = reader.Take()) {
            result.packets.push_back(std::move(p));
        }
    }
    result.error = reader.Error();
    return result;
}

// The length sits in the first four bytes and the guard at offset 8. With matchGuard the guard is
// rewritten to length plus the constant, so only the length check can reject the packet. The int64
// sum is truncated to 32 bits before writing.
void setLength(std::vector<uint8_t>& b, int64_t length, bool matchGuard) {
    writeLe32(b.data(), static_cast<uint32_t>(length));
    if (matchGuard) {
        writeLe32(b.data() + 8, static_cast<uint32_t>(length + packet::PacketLengthGuard));
    }
}
} // namespace

TEST(PacketBuilder, HeaderFieldsAndMaskedBody) {
    const std::string body = "\x01\x02\xFFxyz";
    auto p = BuildPacket(5, body.data(), static_cast<int>(body.size()), std::string(30, 'N'), 0x21);
    // A 66-byte header plus the 6 body bytes.
    EXPECT_EQ(p->Length(), 66 + 6);
    EXPECT_EQ(p->Command(), 5u);
    EXPECT_EQ(p->LengthGuard(), 72 + packet::PacketLengthGuard);
    // Byte 12 holds the sender name's length, capped at 21 characters.
    EXPECT_EQ(p->Data()[12], 21) << "a 30-character name is sent as its first 21";
    EXPECT_EQ(p->SenderName(), std::string(21, 'N'));
    EXPECT_EQ(p->Sequence(), 1);
    EXPECT_EQ(p->LastFlag(), 0xFF);
    EXPECT_EQ(p->SendPriority(), 0xFF);
    EXPECT_EQ(p->Mask(), 0x21);
    // The checksum is the XOR of the body bytes as sent, that is after masking, which is why the
    // masked bytes are folded in.
    uint8_t checksum = 0;
    for (size_t i = 0; i < body.size(); ++i) {
        EXPECT_EQ(p->Body()[i], static_cast<uint8_t>(body[i]) ^ 0x21);
        checksum ^= p->Body()[i];
    }
    EXPECT_EQ(p->Checksum(), checksum);
    EXPECT_EQ(p->RouteCount(), 0u);
}

TEST(PacketBuilder, EmptyBodyHasChecksumZero) {
    // A null body of size 0 is accepted; XOR over no bytes leaves 0.
    auto p = BuildPacket(1, nullptr, 0, "", 0x33);
    EXPECT_EQ(p->Length(), 66);
    EXPECT_EQ(p->Checksum(), 0);
}

// 2000 draws give a fair chance of meeting 255 if it could occur.
TEST(PacketBuilder, RandomMaskStaysBelow255) {
    for (int i = 0; i < 2000; ++i) {
        ASSERT_LE(RandomPacketMask(), 254);
    }
}

TEST(PacketReader, RoundTripInAnyFragmentation) {
    std::vector<uint8_t> bytes = sample("first body");
    const auto second = sample(std::string(1000, '\x7F'), std::string(21, 'Z'));
    const auto empty = sample("");
    bytes.insert(bytes.end(), second.begin(), second.end());
    bytes.insert(bytes.end(), empty.begin(), empty.end());
    // Piece sizes cut inside the 12-byte length prefix, exactly at it, one byte short of the
    // 66-byte header, at its end, inside the 1000-byte body, and not at all.
    for (size_t piece : {size_t(1), size_t(5), size_t(12), size_t(65), size_t(66), size_t(1000), bytes.size()}) {
        SCOPED_TRACE(piece);
        auto r = readAll(bytes, piece);
        EXPECT_EQ(r.error, "");
        ASSERT_EQ(r.packets.size(), 3u);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.packets[0]->Body()), 10), "first body");
        // The reader unmasks the body and zeroes mask and checksum, so a packet taken from it
        // reads as plain.
        EXPECT_EQ(r.packets[0]->Mask(), 0) << "the body is plain after reading";
        EXPECT_EQ(r.packets[0]->Checksum(), 0);
        EXPECT_EQ(r.packets[1]->BodySize(), 1000);
        EXPECT_EQ(r.packets[1]->Body()[999], 0x7F);
        EXPECT_EQ(r.packets[1]->SenderName(), std::string(21, 'Z'));
        EXPECT_EQ(r.packets[2]->BodySize(), 0);
    }
}

// Wanted() starts at the 12 bytes that carry length and guard. After 5 of them it asks for 7, then
// for the rest of this packet only. Once a packet is Ready it asks for a fresh prefix.
TEST(PacketReader, WantedNeverReachesIntoTheNextPacket) {
    TPacketReader reader;
    EXPECT_EQ(reader.Wanted(), 12u);
    auto bytes = sample("0123456789");
    reader.Feed(bytes.data(), 5);
    EXPECT_EQ(reader.Wanted(), 7u);
    reader.Feed(bytes.data() + 5, 7);
    EXPECT_EQ(reader.Wanted(), bytes.size() - 12);
    reader.Feed(bytes.data() + 12, bytes.size() - 12);
    EXPECT_EQ(reader.State(), TPacketReader::Status::Ready);
    EXPECT_EQ(reader.Wanted(), 12u);
    EXPECT_NE(reader.Take(), nullptr);
    EXPECT_EQ(reader.State(), TPacketReader::Status::Incomplete);
}

// n is clipped by Wanted(), so a write at Space() never crosses into the next packet.
TEST(PacketReader, DirectReadsIntoSpaceMatchFeed) {
    // A link writes Wanted() bytes at Space() in any split; the packets and the sticky failure match Feed().
    auto good = sample("direct body");
    auto bad = sample("x");
    // A length of 10 is below the header size, so the reader can reject it from the 12-byte prefix
    // alone.
    setLength(bad, 10, true);
    for (size_t split : {size_t(1), size_t(5), size_t(12), good.size()}) {
        TPacketReader reader;
        size_t at = 0;
        while (at < good.size()) {
            const size_t n = std::min({split, reader.Wanted(), good.size() - at});
            std::memcpy(reader.Space(), good.data() + at, n);
            reader.Received(n);
            at += n;
        }
        auto p = reader.Take();
        ASSERT_NE(p, nullptr) << split;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(p->Body()), p->BodySize()), "direct body");
        EXPECT_EQ(p->Mask(), 0);
        std::memcpy(reader.Space(), bad.data(), 12);
        reader.Received(12);
        EXPECT_EQ(reader.Error(), packet::ErrorLength);
        // After a failure there is nowhere to write and nothing is wanted, which tells a link to
        // stop reading.
        EXPECT_EQ(reader.Space(), nullptr);
        EXPECT_EQ(reader.Wanted(), 0u);
    }
}

// One spoiled copy of a sample packet; name becomes the test's name.
struct BadPacketCase {
    const char* name;
    void (*spoil)(std::vector<uint8_t>&);
    const char* error; // nullptr: accepted
};

class PacketReaderFaults : public ::testing::TestWithParam<BadPacketCase> {};

TEST_P(PacketReaderFaults, OneTextPerFault) {
    auto bytes = sample("payload");
    GetParam().spoil(bytes);
    // Whole and byte by byte: the verdict must not depend on how the bytes arrive.
    for (size_t piece : {size_t(1), bytes.size()}) {
        auto r = readAll(bytes, piece);
        if (GetParam().error) {
            EXPECT_EQ(r.error, GetParam().error);
            EXPECT_TRUE(r.packets.empty());
        } else {
            EXPECT_EQ(r.error, "");
            EXPECT_EQ(r.packets.size(), 1u);
        }
    }
}

// Offsets used: 0 length, 8 guard, 12 name length, 40 mask, 41 checksum, 42 route count, 66 on
// body. Changing only the mask is accepted because the checksum covers the masked bytes, which
// stay the same. A guard equal to the length fails because it lacks the added constant.
INSTANTIATE_TEST_SUITE_P(
    Table, PacketReaderFaults,
    ::testing::Values(
        BadPacketCase{"LengthBelowHeader", [](auto& b) { setLength(b, 65, true); }, packet::ErrorLength},
        BadPacketCase{"LengthZero", [](auto& b) { setLength(b, 0, true); }, packet::ErrorLength},
        BadPacketCase{"LengthNegative", [](auto& b) { setLength(b, -100, true); }, packet::ErrorLength},
        BadPacketCase{"LengthAbove64MiB", [](auto& b) { setLength(b, packet::MaxPacketLength + 1, true); },
                      packet::ErrorLength},
        BadPacketCase{"GuardOverflows", [](auto& b) { setLength(b, std::numeric_limits<int32_t>::max(), true); },
                      packet::ErrorLength},
        BadPacketCase{"GuardMismatch", [](auto& b) { b[8] ^= 1; }, packet::ErrorLength},
        BadPacketCase{"GuardWithoutConstant", [](auto& b) { writeLe32(b.data() + 8, readLe32(b.data())); },
                      packet::ErrorLength},
        BadPacketCase{"NameLength22", [](auto& b) { b[12] = 22; }, packet::ErrorName},
        BadPacketCase{"NameLength255", [](auto& b) { b[12] = 255; }, packet::ErrorName},
        BadPacketCase{"NameLength21", [](auto& b) { b[12] = 21; }, nullptr},
        BadPacketCase{"RouteCount6", [](auto& b) { writeLe32(b.data() + 42, 6); }, packet::ErrorRoute},
        BadPacketCase{"RouteCountHuge", [](auto& b) { writeLe32(b.data() + 42, 0xFFFFFFFFu); }, packet::ErrorRoute},
        BadPacketCase{"RouteCount5", [](auto& b) { writeLe32(b.data() + 42, 5); }, nullptr},
        BadPacketCase{"BodyByteFlipped", [](auto& b) { b[70] ^= 0x10; }, packet::ErrorChecksum},
        BadPacketCase{"ChecksumWrong", [](auto& b) { b[41] ^= 0x01; }, packet::ErrorChecksum},
        BadPacketCase{"MaskChangedOnly", [](auto& b) { b[40] ^= 0x0F; }, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// With no body the XOR is 0, so any other stored checksum is refused.
TEST(PacketReader, EmptyBodyPassesOnlyWithChecksumZero) {
    for (int checksum : {0, 1, 0xFF}) {
        auto bytes = sample("");
        bytes[41] = static_cast<uint8_t>(checksum);
        auto r = readAll(bytes, bytes.size());
        EXPECT_EQ(r.packets.size(), checksum == 0 ? 1u : 0u) << checksum;
    }
}

// Only the 12-byte prefix is fed; the oversized length fails at once, so no body buffer is sized
// from it.
TEST(PacketReader, HugeHeaderAllocatesNothingAndStaysFailed) {
    auto bytes = sample("x");
    setLength(bytes, packet::MaxPacketLength + 1, true);
    TPacketReader reader;
    reader.Feed(bytes.data(), 12);
    ASSERT_TRUE(reader.Failed());
    EXPECT_EQ(reader.Wanted(), 0u);
    // A good packet after the fault is ignored: nothing after a protocol error is trusted.
    auto good = sample("fine");
    // The reader's failure is sticky: later bytes are ignored even when they form a valid packet.
    reader.Feed(good.data(), good.size());
    EXPECT_EQ(reader.Take(), nullptr);
    EXPECT_EQ(reader.State(), TPacketReader::Status::Failed);
    EXPECT_EQ(reader.Error(), packet::ErrorLength);
}

TEST(PacketReader, PacketsBeforeAFaultAreStillDelivered) {
    auto bytes = sample("good");
    auto bad = sample("bad");
    bad[12] = 22;
    bytes.insert(bytes.end(), bad.begin(), bad.end());
    // Pieces of 7 split both packets; the good one is taken before the bad name length is met.
    auto r = readAll(bytes, 7);
    EXPECT_EQ(r.packets.size(), 1u);
    EXPECT_EQ(r.error, packet::ErrorName);
}

TEST(PacketRoute, CopyRouteTakesCountAndEntries) {
    auto request = sample();
    // A packet built from a wire image; its route count and entries are set by hand.
    TOPacket req(request);
    req.SetRouteCount(2);
    req.SetRoute(0, 7);
    req.SetRoute(1, 0xDEADBEEF);
    TOPacket answer(sample("answer"));
    answer.CopyRoute(req);
    EXPECT_EQ(answer.RouteCount(), 2u);
    EXPECT_EQ(answer.Route(0), 7u);
    EXPECT_EQ(answer.Route(1), 0xDEADBEEFu);
    // Copying the route leaves the answer's body of 6 bytes untouched.
    EXPECT_EQ(answer.BodySize(), 6);
}

TEST(PacketBuffers, LargeWireImagesAreRecycledSmallOnesAreNot) {
    size_t capacity = 0;
    // A 64 KiB request gets exactly that capacity; releasing it lets it be kept for reuse.
    uint8_t* large = packet::AcquireBuffer(64 * 1024, &capacity);
    ASSERT_EQ(capacity, 64u * 1024);
    packet::ReleaseBuffer(large, capacity);
    // A packet of about the same size takes it back, with its whole capacity.
    size_t again = 0;
    // 60000 bytes is more than half of 64 KiB, so the released buffer is handed back with its full
    // capacity.
    uint8_t* reused = packet::AcquireBuffer(60000, &again);
    EXPECT_EQ(reused, large);
    EXPECT_EQ(again, 64u * 1024);
    packet::ReleaseBuffer(reused, again);
    // One of less than half its size does not tie it up.
    size_t smallCapacity = 0;
    // 20000 is below half of 64 KiB, so it gets a new buffer of exactly its size.
    uint8_t* smaller = packet::AcquireBuffer(20000, &smallCapacity);
    EXPECT_NE(smaller, large);
    EXPECT_EQ(smallCapacity, 20000u);
    packet::ReleaseBuffer(smaller, smallCapacity);
    size_t tinyCapacity = 0;
    uint8_t* tiny = packet::AcquireBuffer(100, &tinyCapacity);
    EXPECT_EQ(tinyCapacity, 100u);
    packet::ReleaseBuffer(tiny, tinyCapacity);
}

TEST(PacketBuffers, ARecycledBufferCarriesOnlyTheNewPacket) {
    const std::string first(70000, 'a');
    const std::string second(50000, 'b');
    { auto p = BuildPacket(134, first.data(), static_cast<int>(first.size()), "Nomik\\PC", 0); }
    auto p = BuildPacket(134, second.data(), static_cast<int>(second.size()), "Nomik\\PC", 0);
    // The second image (50066 bytes) is more than half of the first (70066), so it may land in the
    // released buffer. Its length and body must then show only the new 50000 'b' bytes, with no
    // trailing 'a'.
    EXPECT_EQ(p->Length(), packet::HeaderSize + 50000);
    EXPECT_EQ(p->BodySize(), 50000);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p->Body()), 50000), second);
}
