#include "dbclient/UORowStream.h"

#include "dbclient/UOMemTable.h"
#include "dbclient/UOPacket.h"
#include "dbclient/UOType.h"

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
    m_bitmapBytes = (m_columns.size() + 7) / 8;
    m_rows = 0;
}

void TRowStreamDecoder::DiscardPartialRow() {
    if (m_block) {
        std::free(m_block);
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
        std::free(m_block);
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

void TRowStreamDecoder::Feed(const uint8_t* p, size_t n) {
    // Zero columns: a row would consume no bytes, so the data cannot be split into rows and is ignored.
    if (m_columns.empty() || !m_sink)
        return;
    const size_t count = m_columns.size();
    for (;;) {
        if (!m_record) {
            if (n == 0)
                return;
            m_record = m_sink->NewRecord();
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
                m_capacity = std::min(m_length, std::max(kInitialBlock, n));
                m_block = allocBlock(m_capacity);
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
