#include "dbclient/UORowStream.h"

#include "dbclient/UOMemTable.h"
#include "dbclient/UOPacket.h"
#include "dbclient/UOType.h"

#include <endian.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {
constexpr size_t kInitialBlock = 1 << 20;

TValueBlock* allocBlock(size_t capacity) {
    auto* block = static_cast<TValueBlock*>(std::malloc(sizeof(TValueBlock) + capacity));
    if (!block)
        throw std::bad_alloc();
    block->RefCount = 1;
    block->Length = 0;
    return block;
}

// Copies one fixed item; the common slot sizes become single moves instead of library calls.
inline void copyItem(uint8_t* to, const uint8_t* from, size_t size) {
    switch (size) {
    case 1:
        *to = *from;
        break;
    case 2:
        std::memcpy(to, from, 2);
        break;
    case 4:
        std::memcpy(to, from, 4);
        break;
    case 8:
        std::memcpy(to, from, 8);
        break;
    default:
        std::memcpy(to, from, size);
        break;
    }
}
// Copies a value or a run of fixed items; the short ones most rows are made of become overlapping moves instead of
// a library call.
inline void copyValue(uint8_t* to, const uint8_t* from, size_t size) {
    if (size > 32) {
        std::memcpy(to, from, size);
    } else if (size >= 16) {
        uint8_t head[16], tail[16];
        std::memcpy(head, from, 16);
        std::memcpy(tail, from + size - 16, 16);
        std::memcpy(to, head, 16);
        std::memcpy(to + size - 16, tail, 16);
    } else if (size >= 8) {
        uint64_t head, tail;
        std::memcpy(&head, from, 8);
        std::memcpy(&tail, from + size - 8, 8);
        std::memcpy(to, &head, 8);
        std::memcpy(to + size - 8, &tail, 8);
    } else if (size >= 4) {
        uint32_t head, tail;
        std::memcpy(&head, from, 4);
        std::memcpy(&tail, from + size - 4, 4);
        std::memcpy(to, &head, 4);
        std::memcpy(to + size - 4, &tail, 4);
    } else {
        for (size_t i = 0; i < size; ++i)
            to[i] = from[i];
    }
}
} // namespace

void AppendLe(std::string& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

void AppendDouble(std::string& out, double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, 8);
    AppendLe(out, bits, 8);
}

int RowWireSize(int type) {
    if (IsVariableFieldType(type))
        return 0;
    return FieldSlotSize(type);
}

TRowStreamDecoder::~TRowStreamDecoder() {
    DiscardPartialRow();
}

void TRowStreamDecoder::Reset(std::vector<TRowColumn> columns, TRowSink* sink) {
    DiscardPartialRow();
    m_columns = std::move(columns);
    m_sink = sink;
    m_arena = sink ? sink->ValueArena() : nullptr;
    m_recordSize = m_arena ? sink->ArenaRecordSize() : 0;
    m_bitmapBytes = (m_columns.size() + 7) / 8;
    m_rows = 0;
    // The plan of a row with every column present: fixed columns whose slots follow one another in the record lie
    // one after another on the wire too, so each run of them is one copy.
    m_fullBitmap.assign(m_bitmapBytes, 0);
    m_plan.clear();
    for (size_t i = 0; i < m_columns.size(); ++i) {
        const TRowColumn& col = m_columns[i];
        m_fullBitmap[i >> 3] = static_cast<uint8_t>(m_fullBitmap[i >> 3] | (1u << (i & 7)));
        if (col.WireSize > 0 && !m_plan.empty() && m_plan.back().Size > 0 &&
            m_plan.back().Offset + m_plan.back().Size == col.Offset) {
            m_plan.back().Size += col.WireSize;
            continue;
        }
        m_plan.push_back({static_cast<int>(i), col.Offset, col.WireSize});
    }
}

void TRowStreamDecoder::DiscardPartialRow() {
    if (m_block) {
        ReleaseValue(m_block);
        m_block = nullptr;
    }
    if (m_record) {
        m_sink->DropRecord(m_record);
        m_record = nullptr;
    }
    m_column = -1;
    m_got = 0;
    m_lengthDone = false;
}

void TRowStreamDecoder::storePartialValue() {
    if (!m_block)
        return;
    if (m_got == 0) {
        ReleaseValue(m_block);
    } else {
        m_block->Length = static_cast<int32_t>(m_got);
        std::memcpy(m_record + m_columns[static_cast<size_t>(m_column)].Offset, &m_block, sizeof m_block);
    }
    m_block = nullptr;
}

void TRowStreamDecoder::FinishPartialRow() {
    if (!m_record)
        return;
    storePartialValue();
    uint8_t* record = m_record;
    m_record = nullptr;
    m_column = -1;
    m_got = 0;
    m_lengthDone = false;
    ++m_rows;
    m_sink->AddRecord(record);
}

TValueBlock* TRowStreamDecoder::newValue(size_t length, bool ownBlock) {
    if (m_arena && !ownBlock)
        return NewArenaValue(*m_arena, length);
    TValueBlock* block = allocBlock(length);
    block->Length = static_cast<int32_t>(length);
    return block;
}

inline uint8_t* TRowStreamDecoder::newRecord() {
    return m_recordSize != 0 ? m_arena->AllocateRecord(m_recordSize) : m_sink->NewRecord();
}

// A variable value (length and bytes) lying wholly in the bytes into its slot; false, with nothing taken, when it
// does not, or when its length is malformed or too long for a block from the sink (the byte-wise path's cases).
[[gnu::always_inline]] inline bool TRowStreamDecoder::takeValue(uint8_t* slot, bool ownBlock, const uint8_t*& p,
                                                                size_t& n) {
    if (n < 4)
        return false;
    uint32_t word;
    std::memcpy(&word, p, 4);
    const auto length = static_cast<int32_t>(le32toh(word));
    if (length < 0 || static_cast<size_t>(length) > ValueFromSink || static_cast<size_t>(length) > n - 4)
        return false;
    if (length > 0) {
        TValueBlock* block = newValue(static_cast<size_t>(length), ownBlock);
        copyValue(block->Bytes(), p + 4, static_cast<size_t>(length));
        std::memcpy(slot, &block, sizeof block);
    }
    p += 4 + static_cast<size_t>(length);
    n -= 4 + static_cast<size_t>(length);
    return true;
}

// Takes the items of `record` from `column` on while each lies wholly in the bytes; returns the column where it
// stopped: the column count once the row is complete, else the first item that does not lie wholly in the bytes
// or has a malformed length (left to the byte-wise path).
[[gnu::always_inline]] inline size_t TRowStreamDecoder::takeItems(uint8_t* record, size_t column, const uint8_t*& p,
                                                                  size_t& n) {
    const TRowColumn* const columns = m_columns.data();
    const size_t count = m_columns.size();
    for (; column < count; ++column) {
        if (!((record[column >> 3] >> (column & 7)) & 1))
            continue;
        const TRowColumn& col = columns[column];
        const auto wire = static_cast<size_t>(col.WireSize);
        if (wire > 0) {
            if (n < wire)
                break;
            copyItem(record + col.Offset, p, wire);
            p += wire;
            n -= wire;
            continue;
        }
        if (!takeValue(record + col.Offset, col.OwnBlock, p, n))
            break;
    }
    return column;
}

// A row with every column present, by the plan: each piece while it lies wholly in the bytes. Returns the column
// where it stopped (the column count once the row is complete).
[[gnu::always_inline]] inline size_t TRowStreamDecoder::takeByPlan(uint8_t* record, const uint8_t*& p, size_t& n) {
    for (const TRowPiece& piece : m_plan) {
        if (piece.Size > 0) {
            const auto bytes = static_cast<size_t>(piece.Size);
            if (n < bytes)
                return static_cast<size_t>(piece.FirstColumn);
            copyValue(record + piece.Offset, p, bytes);
            p += bytes;
            n -= bytes;
            continue;
        }
        if (!takeValue(record + piece.Offset, m_columns[static_cast<size_t>(piece.FirstColumn)].OwnBlock, p, n))
            return static_cast<size_t>(piece.FirstColumn);
    }
    return m_columns.size();
}

void TRowStreamDecoder::takeWholeRows(const uint8_t*& data, size_t& size) {
    // Rows lying wholly in this packet, one after another, with the state in locals. The first row that does not
    // stays started, at the item where it stopped, for the byte-wise path.
    const uint8_t* p = data;
    size_t n = size;
    const size_t count = m_columns.size();
    const size_t bitmapBytes = m_bitmapBytes;
    while (n >= bitmapBytes && n > 0) {
        uint8_t* const record = newRecord();
        copyItem(record, p, bitmapBytes);
        p += bitmapBytes;
        n -= bitmapBytes;
        size_t column = 0;
        try {
            if (bitmapBytes == 1 ? record[0] == m_fullBitmap[0]
                                 : std::memcmp(record, m_fullBitmap.data(), bitmapBytes) == 0)
                column = takeByPlan(record, p, n);
            if (column < count)
                column = takeItems(record, column, p, n);
        } catch (...) {
            m_sink->DropRecord(record); // out of memory for a value: the row goes
            throw;
        }
        if (column < count) {
            m_record = record;
            m_column = static_cast<int>(column);
            m_got = 0;
            m_lengthDone = false;
            break;
        }
        ++m_rows;
        m_sink->AddRecord(record);
    }
    data = p;
    size = n;
}

void TRowStreamDecoder::takeWholeItems(const uint8_t*& data, size_t& size) {
    // A row the byte-wise path has started: its items that lie wholly in this packet.
    m_column = static_cast<int>(takeItems(m_record, static_cast<size_t>(m_column), data, size));
}

void TRowStreamDecoder::Feed(const uint8_t* p, size_t n) {
    // Zero columns: a row would consume no bytes, so the data cannot be split into rows and is ignored.
    if (m_columns.empty() || !m_sink)
        return;
    const size_t count = m_columns.size();
    for (;;) {
        if (!m_record) {
            takeWholeRows(p, n);
            if (n == 0 && !m_record)
                return;
        }
        if (!m_record) {
            m_record = newRecord();
            m_column = -1;
            m_got = 0;
        }
        if (m_column < 0) {
            const size_t take = std::min(n, m_bitmapBytes - m_got);
            copyItem(m_record + m_got, p, take);
            m_got += take;
            p += take;
            n -= take;
            if (m_got < m_bitmapBytes)
                return;
            m_column = 0;
            m_got = 0;
            m_lengthDone = false;
        }
        if (m_got == 0 && !m_lengthDone)
            takeWholeItems(p, n);
        while (static_cast<size_t>(m_column) < count) {
            const TRowColumn& col = m_columns[static_cast<size_t>(m_column)];
            if (!((m_record[m_column >> 3] >> (m_column & 7)) & 1)) {
                ++m_column;
                continue;
            }
            if (col.WireSize > 0) {
                const size_t take = std::min(n, static_cast<size_t>(col.WireSize) - m_got);
                copyItem(m_record + col.Offset + m_got, p, take);
                m_got += take;
                p += take;
                n -= take;
                if (m_got < static_cast<size_t>(col.WireSize))
                    return;
                m_got = 0;
                ++m_column;
                continue;
            }
            if (!m_lengthDone) {
                if (m_got == 0 && n >= 4) {
                    std::memcpy(m_lengthBytes, p, 4);
                    m_got = 4;
                    p += 4;
                    n -= 4;
                } else {
                    const size_t take = std::min(n, 4 - m_got);
                    std::memcpy(m_lengthBytes + m_got, p, take);
                    m_got += take;
                    p += take;
                    n -= take;
                    if (m_got < 4)
                        return;
                }
                const auto length = static_cast<int32_t>(readLe32(m_lengthBytes));
                m_got = 0;
                if (length < 0)
                    throw EDatabaseError(W1251("TOTable: неверная длина значения в строках ответа: ") +
                                         std::to_string(length));
                if (length == 0) {
                    ++m_column;
                    continue;
                }
                m_length = static_cast<size_t>(length);
                if (m_length <= ValueFromSink) {
                    m_capacity = m_length;
                    m_block = newValue(m_length, col.OwnBlock);
                } else {
                    m_capacity = std::min(m_length, std::max(kInitialBlock, n));
                    m_block = allocBlock(m_capacity);
                }
                m_lengthDone = true;
            }
            size_t take = std::min(n, m_length - m_got);
            if (m_got + take > m_capacity) {
                const size_t grown = std::min(m_length, std::max(m_got + take, m_capacity * 2));
                auto* block = static_cast<TValueBlock*>(std::realloc(m_block, sizeof(TValueBlock) + grown));
                if (!block)
                    throw std::bad_alloc();
                m_block = block;
                m_capacity = grown;
            }
            std::memcpy(m_block->Bytes() + m_got, p, take);
            m_got += take;
            p += take;
            n -= take;
            if (m_got < m_length)
                return;
            m_block->Length = static_cast<int32_t>(m_length);
            std::memcpy(m_record + col.Offset, &m_block, sizeof m_block);
            m_block = nullptr;
            m_got = 0;
            m_lengthDone = false;
            ++m_column;
        }
        uint8_t* record = m_record;
        m_record = nullptr;
        ++m_rows;
        m_sink->AddRecord(record);
    }
}
