// The row-stream decoder on its own: cuts anywhere, a stream that stops in the middle of a row and goes on with the
// next packet, the partial row at the end of the stream, and the malformed streams it must survive.
#include "dbclient/UOMemTable.h"
#include "dbclient/UORowStream.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Records of an integer column (offset 1) and a string column (offset 5).
class Sink : public TRowSink {
public:
    // Record layout: a bitmap byte at 0, a 4-byte integer at offset 1, and a value-block pointer
    // at offset 5.
    static constexpr int kSize = 5 + sizeof(void*);
    ~Sink() override {
        for (uint8_t* r : rows)
            DropRecord(r);
    }
    // calloc zeroes the record, so the bitmap, the integer and the block pointer all start empty.
    uint8_t* NewRecord() override { return static_cast<uint8_t*>(std::calloc(1, kSize)); }
    void AddRecord(uint8_t* record) override { rows.push_back(record); }
    void DropRecord(uint8_t* record) override {
        ReleaseValue(block(record));
        std::free(record);
    }
    // The pointer is copied out with memcpy because offset 5 is not pointer-aligned.
    static TValueBlock* block(const uint8_t* record) {
        TValueBlock* b;
        std::memcpy(&b, record + 5, sizeof b);
        return b;
    }
    // "bitmap:int:text" per row.
    std::vector<std::string> Texts() const {
        std::vector<std::string> out;
        for (const uint8_t* r : rows) {
            int32_t v;
            std::memcpy(&v, r + 1, 4);
            const TValueBlock* b = block(r);
            out.push_back(std::to_string(r[0]) + ":" + std::to_string(v) + ":" +
                          (b ? std::string(reinterpret_cast<const char*>(b->Bytes()), static_cast<size_t>(b->Length))
                             : std::string("-")));
        }
        return out;
    }
    std::vector<uint8_t*> rows;
};

// An integer column at offset 1 with size 4, and a string column at offset 5 with size 0.
std::vector<TRowColumn> columns() {
    return {{ftInteger, 1, 4}, {ftString, 5, 0}};
}

// Encodes one row: the bitmap byte, the integer if bit 0 is set, and the length-prefixed text if
// bit 1 is set. For example, row(3, 1, "one") is 1 + 4 + 4 + 3 = 12 bytes.
std::string row(int bitmap, int32_t value, const std::string& text) {
    std::string out(1, static_cast<char>(bitmap));
    if (bitmap & 1)
        AppendLe(out, static_cast<uint32_t>(value), 4);
    if (bitmap & 2) {
        AppendLe(out, static_cast<uint32_t>(text.size()), 4);
        out += text;
    }
    return out;
}

// Five rows covering every bitmap value, plus a negative integer.
const std::string kStream = row(3, 1, "one") + row(0, 0, "") + row(2, 0, "") + row(1, -7, "") + row(3, 5, "fifth");
// Row 3 sets bit 1 with an empty text, yet shows "-": the empty value leaves the block pointer
// null.
const std::vector<std::string> kRows = {"3:1:one", "0:0:-", "2:0:-", "1:-7:-", "3:5:fifth"};

TEST(RowStreamDecoder, EveryCutGivesTheSameRows) {
    // Every chunk size from 1 up to the whole stream.
    for (size_t chunk = 1; chunk <= kStream.size(); ++chunk) {
        SCOPED_TRACE(chunk);
        Sink sink;
        TRowStreamDecoder decoder;
        decoder.Reset(columns(), &sink);
        for (size_t at = 0; at < kStream.size(); at += chunk) {
            const std::string piece = kStream.substr(at, chunk);
            decoder.Feed(reinterpret_cast<const uint8_t*>(piece.data()), piece.size());
        }
        // The stream ends on a row boundary, so no row is left open.
        EXPECT_FALSE(decoder.InRow());
        decoder.FinishPartialRow(); // nothing pending: no extra row
        EXPECT_EQ(sink.Texts(), kRows);
    }
}

TEST(RowStreamDecoder, APartialRowIsAppendedAsFarAsFilledAtTheEnd) {
    // 1 + 4 + 4 + 2 keeps the bitmap byte, the integer, the 4-byte length and the first two text
    // bytes.
    const std::string partial = row(3, 9, "abcdef").substr(0, 1 + 4 + 4 + 2); // two bytes of the text
    Sink sink;
    TRowStreamDecoder decoder;
    decoder.Reset(columns(), &sink);
    decoder.Feed(reinterpret_cast<const uint8_t*>(partial.data()), partial.size());
    EXPECT_TRUE(decoder.InRow());
    EXPECT_TRUE(sink.rows.empty());
    // The pending row is appended with its integer and only the two text bytes that arrived.
    decoder.FinishPartialRow();
    EXPECT_EQ(sink.Texts(), (std::vector<std::string>{"3:9:ab"}));

    // Discarding instead releases what was gathered (the sanitizer build checks nothing leaks).
    Sink other;
    // Reset points the decoder at a second sink so the discard path can be checked separately.
    decoder.Reset(columns(), &other);
    decoder.Feed(reinterpret_cast<const uint8_t*>(partial.data()), partial.size());
    decoder.DiscardPartialRow();
    EXPECT_FALSE(decoder.InRow());
    EXPECT_TRUE(other.rows.empty());
}

TEST(RowStreamDecoder, ZeroColumnsIgnoreRowDataAndBadLengthsRaise) {
    Sink sink;
    TRowStreamDecoder decoder;
    // With no columns, the row bytes are consumed without producing any record.
    decoder.Reset({}, &sink);
    decoder.Feed(reinterpret_cast<const uint8_t*>(kStream.data()), kStream.size());
    decoder.FinishPartialRow();
    EXPECT_TRUE(sink.rows.empty());

    decoder.Reset(columns(), &sink);
    std::string bad(1, '\x02');
    // A length of 0xFFFFFFF0 must raise as soon as it is read, rather than wait for that many
    // bytes.
    AppendLe(bad, 0xFFFFFFF0u, 4);
    EXPECT_THROW(decoder.Feed(reinterpret_cast<const uint8_t*>(bad.data()), bad.size()), EDatabaseError);
    // After the error, Reset makes the decoder usable again for a whole stream.
    decoder.Reset(columns(), &sink);
    decoder.Feed(reinterpret_cast<const uint8_t*>(kStream.data()), kStream.size());
    EXPECT_EQ(sink.Texts(), kRows);
}

TEST(RowStreamDecoder, ALongAnnouncedValueGrowsWithTheBytesThatArrive) {
    Sink sink;
    TRowStreamDecoder decoder;
    decoder.Reset(columns(), &sink);
    // 3 MiB + 17 bytes fed in 64 KiB pieces, so the value's block must keep growing across many
    // Feed calls.
    const std::string big(3 * 1024 * 1024 + 17, 'x');
    const std::string stream = row(2, 0, big);
    for (size_t at = 0; at < stream.size(); at += 65536) {
        const std::string piece = stream.substr(at, 65536);
        decoder.Feed(reinterpret_cast<const uint8_t*>(piece.data()), piece.size());
    }
    ASSERT_EQ(sink.rows.size(), 1u);
    const TValueBlock* b = Sink::block(sink.rows[0]);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->Length, static_cast<int32_t>(big.size()));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b->Bytes()), big.size()), big);
}

} // namespace
