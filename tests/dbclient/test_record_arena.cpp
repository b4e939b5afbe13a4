// The arena of a table's stored rows: pieces zero-filled, aligned and apart across slabs, large pieces on slabs of
// their own, records taken back and handed out again empty, and everything given back at once.
#include "dbclient/UORecordArena.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {
bool allZero(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (p[i] != 0)
            return false;
    }
    return true;
}
} // namespace

TEST(RecordArena, PiecesAreZeroedAlignedAndApartAcrossManySlabs) {
    TRecordArena arena;
    struct Piece {
        uint8_t* p;
        size_t n;
    };
    std::vector<Piece> pieces;
    // Sizes 1..200 over some 6 MiB: the slabs grow from small ones to huge-page ones.
    for (size_t i = 0; i < 60000; ++i) {
        const size_t n = 1 + (i * 37) % 200;
        auto* p = static_cast<uint8_t*>(arena.Allocate(n));
        ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
        ASSERT_TRUE(allZero(p, n)) << "piece " << i;
        std::memset(p, static_cast<int>(i % 251) + 1, n);
        pieces.push_back({p, n});
    }
    for (size_t i = 0; i < pieces.size(); ++i) {
        for (size_t k = 0; k < pieces[i].n; ++k)
            ASSERT_EQ(pieces[i].p[k], static_cast<uint8_t>(i % 251 + 1)) << "piece " << i << " overwritten";
    }
    EXPECT_GT(arena.Reserved(), 6u * 1024 * 1024);
    arena.Release();
    EXPECT_EQ(arena.Reserved(), 0u);
    // Usable again after a release.
    auto* again = static_cast<uint8_t*>(arena.Allocate(16));
    EXPECT_TRUE(allZero(again, 16));
}

TEST(RecordArena, ALargePieceGetsASlabOfItsOwnAndTheCurrentSlabGoesOn) {
    TRecordArena arena;
    auto* a = static_cast<uint8_t*>(arena.Allocate(64));
    const size_t big = 3 * 1024 * 1024;
    auto* large = static_cast<uint8_t*>(arena.Allocate(big));
    auto* b = static_cast<uint8_t*>(arena.Allocate(64));
    EXPECT_TRUE(allZero(large, big));
    std::memset(large, 0x5A, big);
    EXPECT_TRUE(allZero(b, 64));
    // b follows a in the first slab rather than opening another one.
    EXPECT_GT(b, a);
    EXPECT_LT(static_cast<size_t>(b - a), 4096u);
}

TEST(RecordArena, ARecordTakenBackIsHandedOutAgainEmptyOnlyForItsSize) {
    TRecordArena arena;
    uint8_t* first = arena.AllocateRecord(40);
    std::memset(first, 0xAB, 40);
    arena.ReturnRecord(first, 40);
    uint8_t* second = arena.AllocateRecord(40);
    EXPECT_EQ(second, first);
    EXPECT_TRUE(allZero(second, 40));

    std::memset(second, 0xCD, 40);
    arena.ReturnRecord(second, 40);
    uint8_t* other = arena.AllocateRecord(48); // another layout: never the smaller record
    EXPECT_NE(other, second);
    EXPECT_TRUE(allZero(other, 48));

    // Records smaller than a link still come back whole.
    uint8_t* tiny = arena.AllocateRecord(1);
    *tiny = 7;
    arena.ReturnRecord(tiny, 1);
    uint8_t* tinyAgain = arena.AllocateRecord(1);
    EXPECT_EQ(tinyAgain, tiny);
    EXPECT_EQ(*tinyAgain, 0);
}
