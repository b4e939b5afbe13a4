#pragma once

// TOMemTable: a dataset held entirely in memory. Records live in clusters of 1024 record pointers; a record is a
// not-null bitmap followed by one slot per stored column. Variable values (strings, var bytes, blobs) live in
// reference-counted value blocks shared by the store and every record buffer holding a copy of the record, so
// moving records between store and buffers only changes reference counts. A filter text (TOFilterParser) and
// OnFilterRecord select records; Locate finds one by key values with a Windows-1251 Cyrillic-aware case folding.
//
// Thread: single-threaded; the store is touched only by the thread that owns the table.
// Errors: EDatabaseError whose text starts with the operation's qualified name and the table's Name in
// parentheses. Filter evaluation errors go to the application's exception handler and reject the record.
// A derived table (the query result table) fills the store while closed: ClearMemFieldDefs, AddMemFieldDef,
// CalcFieldOffset, then AllocStoredRecord/AppendStoredRecord per row, then Open.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dbclient/UODataSet.h"
#include "dbclient/UOFilterParser.h"
#include "dbclient/UORecordArena.h"

// A shared variable value: reference count, length, then the bytes.
struct TValueBlock {
    int32_t RefCount;
    int32_t Length;
    uint8_t* Bytes() { return reinterpret_cast<uint8_t*>(this + 1); }
    const uint8_t* Bytes() const { return reinterpret_cast<const uint8_t*>(this + 1); }
};
static_assert(sizeof(TValueBlock) == 8, "a value block's header is 8 bytes");

// A block placed in a table's arena has this bit in its reference count, so the count never falls to 0 and the block
// is never freed by itself: it goes with the arena.
constexpr int32_t ArenaValueRef = 1 << 30;
inline bool IsArenaValue(const TValueBlock* block) {
    return block && (block->RefCount & ArenaValueRef) != 0;
}
// A block of `length` bytes (contents unset) in `arena`: it lives until the arena is released, so it may go only
// where the arena's owner releases its references before that.
inline TValueBlock* NewArenaValue(TRecordArena& arena, size_t length) {
    auto* block = static_cast<TValueBlock*>(arena.Allocate(sizeof(TValueBlock) + length));
    block->RefCount = ArenaValueRef;
    block->Length = static_cast<int32_t>(length);
    return block;
}

// A block of the given bytes with a reference count of 1; nullptr for length 0 (an empty value has no block).
TValueBlock* NewValueBlock(const void* bytes, int32_t length);
void AddRefValue(TValueBlock* block);
// Decrements; frees the block at 0. nullptr is fine.
void ReleaseValue(TValueBlock* block);

// One reference to a block, released when it goes. The counts are plain integers: a block may go to another thread
// only while nothing else refers to it (see TOMemTable::TakeStoredValue).
struct TValueRelease {
    void operator()(TValueBlock* block) const { ReleaseValue(block); }
};
using TOwnedValue = std::unique_ptr<TValueBlock, TValueRelease>;

// One column description.
struct TMemFieldDef {
    TField* Field = nullptr; // bound field, or nullptr until a field binds
    std::string Name;
    int DataType = ftUnknown;
    int Size = 0;
    bool Required = false;
    uint8_t Kind = 0; // 0 stored column, 1 calculated
    int Offset = 0;   // slot position in a record buffer
    int Bit = 0;      // bit index in its part's not-null bitmap
};
using TMemFieldDefs = std::vector<TMemFieldDef>;

constexpr int kClusterRecords = 1024;

class TOMemoryStream;

class TOMemTable : public TDataSet {
public:
    TOMemTable();
    ~TOMemTable() override;

    void SetFilter(const std::string& text) override;
    void SetFiltered(bool value) override;
    bool Locate(const std::string& keyFields, const TVariant& keyValues, TLocateOptions options) override;
    std::unique_ptr<TStream> CreateBlobStream(TField* field, TBlobStreamMode mode) override;
    bool GetFieldData(TField* field, void* buffer) override;
    void SetFieldData(TField* field, const void* buffer) override;
    int CompareBookmarks(const TBookmark& a, const TBookmark& b) override;
    bool BookmarkValid(const TBookmark& bookmark) override;

    // The store, for inspection.
    int StoredRecordCount() const { return m_recordCount; }
    int ClusterCount() const { return static_cast<int>(m_clusters.size()); }
    int DataSize() const { return m_dataSize; }
    int BufferSize() const { return m_bufferSize; }
    int CurrentIndex() const { return m_currentIndex; }
    const TMemFieldDefs& MemFieldDefs() const { return m_defs; }
    TOFilterParser& FilterParser() { return *m_parser; }
    // The stored record at index (DataSize bytes), nullptr outside the store.
    const uint8_t* StoredRecord(int index) const;
    // Reading a stored record in place, without the cursor (also while a query still fills the store): column is an
    // index into MemFieldDefs of a stored (Kind 0) column, record a StoredRecord. Whether the column has a value; the
    // bytes of its fixed slot; the block of its variable value (nullptr for an empty one). What they point to lives
    // until the store is freed (see OnStoreReleasing).
    bool StoredNotNull(const uint8_t* record, int column) const {
        return bitOf(record, m_defs[static_cast<size_t>(column)]);
    }
    const uint8_t* StoredSlot(const uint8_t* record, int column) const {
        return record + m_defs[static_cast<size_t>(column)].Offset;
    }
    const TValueBlock* StoredValue(const uint8_t* record, int column) const {
        const TValueBlock* block;
        std::memcpy(&block, StoredSlot(record, column), sizeof block);
        return block;
    }
    // Takes the variable value of a stored (Kind 0) column out of the stored record at index, for a reader that will
    // not ask for it again: the store gives up its reference and the column reads as NULL from then on, in place and
    // through its field. The block given is the caller's alone (a count of 1, outside any arena: a value the store
    // shares with a record buffer or keeps in its arena is copied for it), so it may be released on another thread
    // and outlives the store. nullptr for NULL, an empty value or an index outside the store.
    TOwnedValue TakeStoredValue(int index, int column);
    // Called on the owner's thread just before the stored records and their values are freed (closing, a new query,
    // a failed one, destruction), while they are still intact: a reader that handed their bytes to another thread
    // stops it here.
    std::function<void()> OnStoreReleasing;

protected:
    // --- filling the store of a closed table
    // Frees every stored record and clears the column descriptions.
    void ClearMemFieldDefs();
    void AddMemFieldDef(const std::string& name, int dataType, int size, bool required, uint8_t kind);
    // Lays out the record: bitmaps and slots, DataSize and BufferSize. Run by every opening.
    void CalcFieldOffset();
    // A zero-filled record of DataSize bytes for AppendStoredRecord, from the store's arena: the same as
    // StoreArena().AllocateRecord(StoredRecordSize()).
    uint8_t* AllocStoredRecord();
    size_t StoredRecordSize() const { return static_cast<size_t>(std::max(m_dataSize, 1)); }
    // Appends a record made by AllocStoredRecord; the store takes it and the value blocks in it.
    void AppendStoredRecord(uint8_t* record) {
        if (m_recordCount < static_cast<int>(m_clusters.size()) * kClusterRecords) {
            recordSlot(m_recordCount) = record;
            ++m_recordCount;
            m_filteredCountValid = false;
            return;
        }
        appendGrowing(record);
    }
    // Releases the value blocks of a record made by AllocStoredRecord that will not be appended, and takes it back.
    void DiscardStoredRecord(uint8_t* record) { freeRecord(record); }
    // The arena of the stored records, for value blocks that go only into stored records (NewArenaValue).
    TRecordArena& StoreArena() { return m_arena; }
    // Releases and frees every stored record and cluster.
    void FreeStore();
    // Whether the filter (text, then OnFilterRecord) accepts the stored record at index.
    bool AcceptRecord(int index);
    // The column description bound to field (binding it on first use).
    int GetFieldOffset(TField* field);

    void InternalOpen() override;
    void InternalClose() override;
    TRecordBuffer AllocRecordBuffer() override;
    void FreeRecordBuffer(TRecordBuffer& buffer) override;
    void InternalInitRecord(TRecordBuffer buffer) override;
    TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) override;
    void InternalFirst() override { m_currentIndex = -1; }
    void InternalLast() override { m_currentIndex = m_recordCount; }
    void InternalGotoBookmark(const uint8_t* bookmark) override;
    void InternalSetToRecord(TRecordBuffer buffer) override;
    void GetBookmarkData(TRecordBuffer buffer, uint8_t* data) override;
    void SetBookmarkData(TRecordBuffer buffer, const uint8_t* data) override;
    TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) override;
    void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) override;
    void InternalPost() override;
    void InternalAddRecord(TRecordBuffer buffer);
    void InternalDelete() override;
    void InternalRefresh() override { m_filteredCountValid = false; }
    void ClearCalcFields(TRecordBuffer buffer) override;
    int GetRecordCount() override;
    int GetRecNo() override;
    void DoSetRecNo(int value) override;
    void ClearBuffers() override;

private:
    friend class TOMemoryStream;
    uint8_t*& recordSlot(int index) {
        return m_clusters[static_cast<size_t>(index / kClusterRecords)][index % kClusterRecords];
    }
    uint8_t* record(int index) const {
        return m_clusters[static_cast<size_t>(index / kClusterRecords)][index % kClusterRecords];
    }
    void growForOneMore();
    void appendGrowing(uint8_t* record);
    void freeRecord(uint8_t* record);
    void releaseDataValues(uint8_t* buffer);
    void releaseCalcValues(uint8_t* buffer);
    void addRefDataValues(uint8_t* buffer);
    // Copies the stored record's data part into buffer, releasing what buffer held and sharing the blocks.
    void copyRecordToBuffer(int index, uint8_t* buffer);
    bool accepted(int index) { return !Filtered() || AcceptRecord(index); }
    int bitmapBase(const TMemFieldDef& def) const { return def.Kind == 0 ? 0 : m_calcBitmapOffset; }
    bool bitOf(const uint8_t* buffer, const TMemFieldDef& def) const;
    void setBit(uint8_t* buffer, const TMemFieldDef& def, bool value);
    void fieldChangedByStream(TField* field) { FieldChanged(field); }
    std::string unsupported(const char* operation, int type) const;
    // The slot size of a fixed type; raises the operation's unsupported-type error for any other.
    int fixedSlotSize(int type, const char* operation) const;

    TMemFieldDefs m_defs;
    std::vector<uint8_t**> m_clusters;
    int m_recordCount = 0;
    int m_currentIndex = -1;
    int m_dataSize = 0;
    int m_calcBitmapOffset = 0;
    int m_bufferSize = 0;
    std::vector<int> m_dataVarOffsets;
    std::vector<int> m_calcVarOffsets;
    int m_filteredCount = 0;
    bool m_filteredCountValid = false;
    bool m_cursorOpen = false;
    std::unique_ptr<TOFilterParser> m_parser;
    TRecordArena m_arena; // stored records and the values decoded into them
};

// A stream over one variable slot of a record buffer. Read mode shares the slot's block (it stays valid even when
// the field is overwritten meanwhile); write mode builds a new block and stores it into the slot when destroyed,
// so it must be destroyed before the table moves to another record or closes.
class TOMemoryStream : public TStream {
public:
    TOMemoryStream(TOMemTable* table, TField* field, TRecordBuffer buffer, int defIndex, TBlobStreamMode mode);
    ~TOMemoryStream() override;

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, Origin origin) override;
    int64_t Size() override { return m_block ? m_block->Length : 0; }

private:
    TOMemTable* m_table;
    TField* m_field;
    TRecordBuffer m_buffer;
    int m_defIndex;
    TBlobStreamMode m_mode;
    TValueBlock* m_block = nullptr;
    int64_t m_position = 0;
};
