#pragma once

// The decoder of a query result's row stream: a byte-level state machine fed with the bodies of the row packets in
// order. A row may be split between packets at any byte; the decoder keeps the row being filled, the current
// column, the bytes of the current item gathered so far and, for a variable value, its announced length. Rows that
// lie wholly in one packet (nearly all of them) are taken in one loop without that bookkeeping, those with every
// column present by a plan of whole pieces; the state machine takes over where a row crosses a packet boundary.
//
// Row layout on the wire: a not-null bitmap of (N + 7) / 8 bytes (bit i mod 8 of byte i / 8, least significant
// first, set when column i has a value), then each present column's value. Fixed types are copied into their slot;
// a variable value is an int32 length and the bytes, stored as a value block (nullptr for length 0).
//
// Choices for malformed streams: a result of zero columns consumes no bytes per row, so its row data is ignored
// (no rows); a negative value length raises EDatabaseError. A value longer than what has arrived is gathered into
// a block that grows as its bytes come in, so an announced length never allocates more than has been received
// (beyond an initial 1 MiB); one of up to ValueFromSink bytes gets its whole block at once, from the sink's arena
// when it has one, except in a blob or graphic column: such values (photos and the like, most of an answer's bytes)
// get blocks of their own, so a reader that takes them out of the store (TOMemTable::TakeStoredValue) can free each
// as soon as it is done with it and the allocator hands the same memory to the next ones, instead of the arena
// growing by all of them.
//
// Thread: a plain value; used by one thread at a time.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct TValueBlock;
class TRecordArena;

// Where decoded records come from and go.
class TRowSink {
public:
    virtual ~TRowSink() = default;
    // A zero-filled record of the record size.
    virtual uint8_t* NewRecord() = 0;
    // Takes the finished record and the value blocks in it.
    virtual void AddRecord(uint8_t* record) = 0;
    // Releases the value blocks of a record that will not be added, and frees it.
    virtual void DropRecord(uint8_t* record) = 0;
    // Where values of up to ValueFromSink bytes are placed (as arena values, see NewArenaValue); nullptr: every
    // value in a block of its own.
    virtual TRecordArena* ValueArena() { return nullptr; }
    // When not 0: NewRecord is ValueArena()->AllocateRecord of this many bytes, which the decoder then calls itself.
    virtual size_t ArenaRecordSize() { return 0; }
};

constexpr size_t ValueFromSink = 64 * 1024;

struct TRowColumn {
    int Type = 0;
    int Offset = 0;        // slot position in the record
    int WireSize = 0;      // bytes of a fixed value; 0 for variable types
    bool OwnBlock = false; // its values always get blocks of their own, never the sink's arena
};

// A piece of a row with every column present: fixed columns whose slots follow one another (Size their bytes
// together), or one variable column (Size 0).
struct TRowPiece {
    int FirstColumn = 0;
    int Offset = 0;
    int Size = 0;
};

// Little-endian value encodings of requests and rows: the low `bytes` bytes of value; a double's 8 bytes.
void AppendLe(std::string& out, uint64_t value, int bytes);
void AppendDouble(std::string& out, double value);

// Bytes a fixed type occupies on the wire (and in its slot); 0 for variable types and unsupported codes.
int RowWireSize(int type);

class TRowStreamDecoder {
public:
    TRowStreamDecoder() = default;
    ~TRowStreamDecoder();
    TRowStreamDecoder(const TRowStreamDecoder&) = delete;
    TRowStreamDecoder& operator=(const TRowStreamDecoder&) = delete;

    // Starts a new stream expecting a bitmap; drops a row still being filled.
    void Reset(std::vector<TRowColumn> columns, TRowSink* sink);
    void Feed(const uint8_t* data, size_t size);
    // True while a row has started but is not complete.
    bool InRow() const { return m_record != nullptr; }
    // Appends the row being filled as far as it has been filled (end of the stream).
    void FinishPartialRow();
    // Releases the row being filled.
    void DiscardPartialRow();
    long long Rows() const { return m_rows; }

private:
    void storePartialValue();
    bool takeValue(uint8_t* slot, bool ownBlock, const uint8_t*& p, size_t& n);
    size_t takeItems(uint8_t* record, size_t column, const uint8_t*& p, size_t& n);
    size_t takeByPlan(uint8_t* record, const uint8_t*& p, size_t& n);
    void takeWholeItems(const uint8_t*& data, size_t& size);
    void takeWholeRows(const uint8_t*& data, size_t& size);
    uint8_t* newRecord();
    TValueBlock* newValue(size_t length, bool ownBlock);

    std::vector<TRowColumn> m_columns;
    std::vector<TRowPiece> m_plan;     // a row with every column present
    std::vector<uint8_t> m_fullBitmap; // the bitmap of such a row
    TRowSink* m_sink = nullptr;
    TRecordArena* m_arena = nullptr; // the sink's value arena
    size_t m_recordSize = 0;         // the sink's arena record size, 0 when records come from NewRecord
    size_t m_bitmapBytes = 0;
    uint8_t* m_record = nullptr;
    int m_column = -1; // -1 while the bitmap is read
    size_t m_got = 0;  // bytes of the current item gathered
    bool m_lengthDone = false;
    uint8_t m_lengthBytes[4] = {};
    size_t m_length = 0; // announced length of the current variable value
    TValueBlock* m_block = nullptr;
    size_t m_capacity = 0; // bytes the current block can hold
    long long m_rows = 0;
};
