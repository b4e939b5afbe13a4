// Feeds a row stream to the row decoder in fragments. Input: one byte for the column count (mod 17), one byte per
// column choosing its type, one byte seeding the fragment sizes, then the stream. Whatever the split, the decoder
// must give the same rows and the same verdict (a malformed length) as when it gets the whole stream at once, whether
// records and values come from the sink one by one or from an arena, and it must never read or write outside its
// records.
#include "dbclient/UOMemTable.h"
#include "dbclient/UORecordArena.h"
#include "dbclient/UORowStream.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {
const int kTypes[] = {ftString,   ftSmallint, ftInteger, ftWord, ftBoolean, ftFloat,   ftCurrency, ftDate, ftTime,
                      ftDateTime, ftVarBytes, ftAutoInc, ftBlob, ftMemo,    ftGraphic, ftLargeint, ftGuid};

class Sink : public TRowSink {
public:
    Sink(const std::vector<TRowColumn>& columns, int size, bool arena)
        : m_columns(columns), m_size(size), m_useArena(arena) {}
    uint8_t* NewRecord() override {
        if (m_useArena)
            return m_arena.AllocateRecord(static_cast<size_t>(m_size));
        return static_cast<uint8_t*>(std::calloc(1, static_cast<size_t>(m_size)));
    }
    TRecordArena* ValueArena() override { return m_useArena ? &m_arena : nullptr; }
    size_t ArenaRecordSize() override { return m_useArena ? static_cast<size_t>(m_size) : 0; }
    void AddRecord(uint8_t* record) override {
        // The record as text: the bitmap, each fixed slot, each variable value.
        std::string text(reinterpret_cast<const char*>(record), (m_columns.size() + 7) / 8);
        for (const TRowColumn& c : m_columns) {
            if (c.WireSize > 0) {
                text.append(reinterpret_cast<const char*>(record + c.Offset), static_cast<size_t>(c.WireSize));
            } else {
                TValueBlock* b;
                std::memcpy(&b, record + c.Offset, sizeof b);
                if (b)
                    text.append(reinterpret_cast<const char*>(b->Bytes()), static_cast<size_t>(b->Length));
                text += '|';
            }
        }
        rows.push_back(text);
        DropRecord(record);
    }
    void DropRecord(uint8_t* record) override {
        for (const TRowColumn& c : m_columns) {
            if (c.WireSize == 0) {
                TValueBlock* b;
                std::memcpy(&b, record + c.Offset, sizeof b);
                ReleaseValue(b);
            }
        }
        if (m_useArena)
            m_arena.ReturnRecord(record, static_cast<size_t>(m_size));
        else
            std::free(record);
    }
    std::vector<std::string> rows;

private:
    std::vector<TRowColumn> m_columns;
    int m_size;
    bool m_useArena;
    TRecordArena m_arena; // after the columns: released last, once the decoder let go of its row
};

struct Outcome {
    std::vector<std::string> rows;
    bool failed = false;
};

Outcome run(const std::vector<TRowColumn>& columns, int size, const uint8_t* data, size_t n, uint32_t seed,
            bool arena) {
    Sink sink(columns, size, arena);
    TRowStreamDecoder decoder;
    decoder.Reset(columns, &sink);
    Outcome outcome;
    try {
        size_t at = 0;
        while (at < n) {
            size_t piece = n - at;
            if (seed != 0) {
                seed = seed * 1103515245u + 12345u;
                piece = std::min<size_t>(piece, 1 + (seed >> 16) % 23);
            }
            decoder.Feed(data + at, piece);
            at += piece;
        }
        decoder.FinishPartialRow();
    } catch (const EDatabaseError&) {
        outcome.failed = true;
    }
    outcome.rows = sink.rows;
    return outcome;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    const size_t count = data[0] % 17;
    if (size < 2 + count)
        return 0;
    std::vector<TRowColumn> columns;
    int offset = static_cast<int>((count + 7) / 8);
    for (size_t i = 0; i < count; ++i) {
        const int type = kTypes[data[1 + i] % (sizeof kTypes / sizeof kTypes[0])];
        columns.push_back({type, offset, RowWireSize(type)});
        offset += FieldSlotSize(type);
    }
    const uint32_t seed = data[1 + count] | 1u;
    const uint8_t* stream = data + 2 + count;
    const size_t length = size - 2 - count;
    const Outcome whole = run(columns, offset, stream, length, 0, false);
    for (const bool arena : {false, true}) {
        for (const uint32_t cut : {0u, seed}) {
            const Outcome other = run(columns, offset, stream, length, cut, arena);
            if (whole.failed != other.failed)
                std::abort();
            // A failing stream stops at the bad length, which every split reaches after the same rows.
            if (whole.rows != other.rows)
                std::abort();
        }
    }
    return 0;
}
