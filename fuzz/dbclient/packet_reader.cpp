// Feeds the input to the packet reader in fragments whose sizes come from the input itself: the first byte seeds
// the fragment sizes, the rest is the stream. Whatever the split, the reader must give the same packets and the
// same verdict as when it gets the whole stream at once, and every packet it gives must be well-formed.
#include "dbclient/UOPacket.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {
struct Outcome {
    std::vector<std::vector<uint8_t>> packets;
    std::string error;
};

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

Outcome run(const uint8_t* data, size_t size, uint32_t seed) {
    TPacketReader reader;
    Outcome outcome;
    size_t at = 0;
    while (at < size) {
        size_t piece = size - at;
        if (seed != 0) {
            seed = seed * 1103515245u + 12345u;
            piece = std::min<size_t>(piece, 1 + (seed >> 16) % 97);
        }
        reader.Feed(data + at, piece);
        at += piece;
        while (auto p = reader.Take()) {
            check(p->Length() >= packet::HeaderSize && p->Length() <= packet::MaxPacketLength);
            check(p->LengthGuard() == p->Length() + packet::PacketLengthGuard);
            check(p->RouteCount() <= static_cast<uint32_t>(packet::MaxRouteCount));
            check(p->Data()[12] <= packet::MaxSenderName);
            check(p->Mask() == 0 && p->Checksum() == 0);
            outcome.packets.emplace_back(p->Data(), p->Data() + p->Length());
        }
        check(reader.Failed() == (reader.State() == TPacketReader::Status::Failed));
    }
    outcome.error = reader.Error();
    return outcome;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const uint32_t seed = data[0] | 0x100u;
    Outcome whole = run(data + 1, size - 1, 0);
    Outcome pieces = run(data + 1, size - 1, seed);
    check(whole.packets == pieces.packets);
    check(whole.error == pieces.error);
    return 0;
}
