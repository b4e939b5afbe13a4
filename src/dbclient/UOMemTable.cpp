/*
 * Keeps a dataset's records in memory and serves them to the dataset framework. CalcFieldOffset
 * fixes a buffer layout: a null bitmap and slots for data fields, then a second bitmap and slots
 * for calculated ones. Fixed-size values live in their slots, and variable-length values are
 * pointers to reference-counted TValueBlock values. Stored records hold only the data part, come
 * from an arena and are reached through clusters of record pointers. GetRecord copies one into a
 * framework buffer and takes a reference on each value, while InternalPost, InternalAddRecord and
 * InternalDelete write back or reshape the store. AcceptRecord filters through the TOFilterParser
 * and OnFilterRecord, Locate scans records against encoded keys, and TOMemoryStream reads and
 * replaces variable-length values.
 */
#include "dbclient/UOMemTable.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Slots follow bitmap bytes and other slots, so they need not be aligned for a pointer; the
// pointer is read and written with memcpy.
TValueBlock* slotBlock(const uint8_t* buffer, int offset) {
    TValueBlock* block;
    std::memcpy(&block, buffer + offset, sizeof block);
    return block;
}

void setSlotBlock(uint8_t* buffer, int offset, TValueBlock* block) {
    std::memcpy(buffer + offset, &block, sizeof block);
}

// Each slot is set to nullptr after its release, so releasing the same buffer a second time does
// nothing more.
void releaseSlots(uint8_t* buffer, const std::vector<int>& offsets) {
    for (int offset : offsets) {
        ReleaseValue(slotBlock(buffer, offset));
        setSlotBlock(buffer, offset, nullptr);
    }
}

// Returns -1 for any character that is not a hexadecimal digit.
int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" into the 16-byte layout; an empty text gives zeros.
bool textToGuid(const std::string& text, uint8_t* slot) {
    // The slot is zeroed first, so a rejected text also leaves zeros.
    std::memset(slot, 0, 16);
    if (text.empty())
        return true;
    // 38 characters: two braces, 32 digits and 4 dashes.
    if (text.size() != 38 || text.front() != '{' || text.back() != '}')
        return false;
    // Indices of the dashes inside the braces; between them the loop reads two digits per byte, 16
    // bytes in all.
    static const int dashes[] = {9, 14, 19, 24};
    uint8_t bytes[16];
    int n = 0;
    for (size_t i = 1; i < 37;) {
        if (std::find(std::begin(dashes), std::end(dashes), static_cast<int>(i)) != std::end(dashes)) {
            if (text[i] != '-')
                return false;
            ++i;
            continue;
        }
        const int hi = hexValue(text[i]);
        const int lo = hexValue(text[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        bytes[n++] = static_cast<uint8_t>(hi * 16 + lo);
        i += 2;
    }
    // Data1, Data2 and Data3 are little-endian numbers written big-end first.
    const uint32_t d1 = (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) | bytes[3];
    const uint16_t d2 = static_cast<uint16_t>((bytes[4] << 8) | bytes[5]);
    const uint16_t d3 = static_cast<uint16_t>((bytes[6] << 8) | bytes[7]);
    // memcpy stores each number in host order. For "{00112233-...}" d1 is 0x00112233, so on a
    // little-endian host the slot starts 33 22 11 00; the last 8 bytes keep their text order.
    std::memcpy(slot, &d1, 4);
    std::memcpy(slot + 4, &d2, 2);
    std::memcpy(slot + 6, &d3, 2);
    std::memcpy(slot + 8, bytes + 8, 8);
    return true;
}

// The Windows-1251 Cyrillic folding of Locate's case-insensitive option; Latin letters stay as they are.
unsigned char foldCyrillic(unsigned char c) {
    // Folds a key byte the way Locate compares it: bytes above 223 move down by 32, one further
    // byte is mapped on its own, and every other byte stays unchanged.
    if (c == 184)
        return 168;
    if (c > 223)
        return static_cast<unsigned char>(c - 32);
    return c;
}

// The key has already been folded, so it is matched against the stored byte both as it is and
// against the stored byte's folded form; the stored byte may be in either case.
bool sameCyrillicChar(unsigned char stored, unsigned char key) {
    return key == stored || (stored == 184 && key == 168) || (stored > 223 && key == stored - 32);
}

// def indexes m_defs. absent means the key is null and matches only null fields. text marks string
// and memo keys, the only ones compared with folding. bytes holds either the text or the
// fixed-size encoding.
struct LocateKey {
    int def = 0;
    bool absent = false;
    bool text = false;
    std::string bytes;
};

} // namespace

// Returns nullptr for an empty value, so an empty string or byte value is stored as a null
// pointer. A nullptr source gives a zero-filled block, which fills the gap TOMemoryStream::Write
// leaves after a seek past the end. The caller owns the single reference.
TValueBlock* NewValueBlock(const void* bytes, int32_t length) {
    if (length <= 0)
        return nullptr;
    auto* block = static_cast<TValueBlock*>(std::malloc(sizeof(TValueBlock) + static_cast<size_t>(length)));
    if (!block)
        throw std::bad_alloc();
    block->RefCount = 1;
    block->Length = length;
    if (bytes)
        std::memcpy(block->Bytes(), bytes, static_cast<size_t>(length));
    else
        std::memset(block->Bytes(), 0, static_cast<size_t>(length));
    return block;
}

// Both accept nullptr, since empty values are stored as nullptr; the block is freed when its last
// reference is released.
void AddRefValue(TValueBlock* block) {
    if (block)
        ++block->RefCount;
}

void ReleaseValue(TValueBlock* block) {
    if (block && --block->RefCount == 0)
        std::free(block);
}

// ---------------------------------------------------------------- table

TOMemTable::TOMemTable() : m_parser(std::make_unique<TOFilterParser>(this)) {}

// An error from Close is reported instead of escaping the destructor, and FreeStore runs in either
// case.
TOMemTable::~TOMemTable() {
    try {
        Close();
    } catch (...) {
        ApplicationHandleException();
    }
    FreeStore();
}

std::string TOMemTable::unsupported(const char* operation, int type) const {
    return std::string(operation) + "(" + Name + "): " + W1251("Неподдерживаемый тип поля ") + FieldTypeName(type);
}

// Only for fixed-size types: a variable-length type, or one with no slot size, raises, so callers
// can memcpy exactly the returned number of bytes.
int TOMemTable::fixedSlotSize(int type, const char* operation) const {
    const int size = FieldSlotSize(type);
    if (size == 0 || IsVariableFieldType(type))
        throw EDatabaseError(unsupported(operation, type));
    return size;
}

// An index outside the store gives nullptr instead of reaching into the clusters.
const uint8_t* TOMemTable::StoredRecord(int index) const {
    return index >= 0 && index < m_recordCount ? record(index) : nullptr;
}

// --- layout and binding

void TOMemTable::ClearMemFieldDefs() {
    // FreeStore must come first: releasing stored values walks m_dataVarOffsets, which are cleared
    // below.
    FreeStore();
    // Bound fields lose their binding so GetFieldOffset never trusts an index into the cleared
    // list.
    for (TMemFieldDef& def : m_defs) {
        if (def.Field)
            def.Field->BindingIndex = -1;
    }
    m_defs.clear();
    m_dataVarOffsets.clear();
    m_calcVarOffsets.clear();
    m_dataSize = m_bufferSize = m_calcBitmapOffset = 0;
}

void TOMemTable::AddMemFieldDef(const std::string& name, int dataType, int size, bool required, uint8_t kind) {
    TMemFieldDef def;
    def.Name = name;
    def.DataType = dataType;
    def.Size = size;
    def.Required = required;
    def.Kind = kind;
    m_defs.push_back(def);
}

// Without explicit definitions, one is made for each dataset field in field order and bound at
// once, with kind 1 for calculated fields. Two passes then lay out the buffer: data bitmap, data
// slots, calculated bitmap, calculated slots. With 10 data fields the bitmap takes (10 + 7) / 8 =
// 2 bytes and the first data slot starts at offset 2; with no calculated fields their bitmap takes
// 0 bytes.
void TOMemTable::CalcFieldOffset() {
    if (m_defs.empty()) {
        for (int i = 0; i < FieldCount(); ++i) {
            TField* field = Fields(i);
            AddMemFieldDef(field->FieldName, field->DataType(), field->Size(), field->Required,
                           field->FieldKind == fkCalculated ? 1 : 0);
            m_defs.back().Field = field;
            field->BindingIndex = i;
        }
    }
    int dataCount = 0;
    int calcCount = 0;
    for (const TMemFieldDef& def : m_defs) {
        if (def.Kind == 0)
            ++dataCount;
        else if (def.Kind == 1)
            ++calcCount;
        else
            throw EDatabaseError("TMemTable.GetFieldOffset(" + Name + "): " + W1251("Неизвесный тип поля ") + def.Name);
    }
    m_dataVarOffsets.clear();
    m_calcVarOffsets.clear();
    int offset = (dataCount + 7) / 8;
    for (uint8_t kind = 0; kind <= 1; ++kind) {
        if (kind == 1) {
            // m_dataSize ends the part kept for each stored record; everything from here on exists
            // only in framework buffers.
            m_dataSize = offset;
            m_calcBitmapOffset = offset;
            offset += (calcCount + 7) / 8;
        }
        int bit = 0;
        for (TMemFieldDef& def : m_defs) {
            if (def.Kind != kind)
                continue;
            const int slot = FieldSlotSize(def.DataType);
            if (slot == 0)
                throw EDatabaseError(unsupported("TOMemTable.CalcFieldOffset.GetTypeSize", def.DataType));
            def.Offset = offset;
            // Bits are numbered separately for each kind, each within its own bitmap.
            def.Bit = bit++;
            // The offsets of pointer slots are kept per kind, so values can be released,
            // referenced or copied without walking the definitions.
            if (IsVariableFieldType(def.DataType))
                (kind == 0 ? m_dataVarOffsets : m_calcVarOffsets).push_back(offset);
            offset += slot;
        }
    }
    // Framework buffers are this size plus 5 bytes for the bookmark index and its flag.
    m_bufferSize = offset;
}

// Tries three ways in turn. First the field's cached BindingIndex, if that definition still points
// to the field; then a definition already bound to the field; then the first unbound definition
// with the same name, ignoring case, which must agree in type, size and required flag. A field
// Size of 0 skips the size check. A match binds the field and the definition to each other.
int TOMemTable::GetFieldOffset(TField* field) {
    const int bound = field->BindingIndex;
    if (bound >= 0 && bound < static_cast<int>(m_defs.size()) && m_defs[static_cast<size_t>(bound)].Field == field)
        return bound;
    for (size_t i = 0; i < m_defs.size(); ++i) {
        if (m_defs[i].Field == field) {
            field->BindingIndex = static_cast<int>(i);
            return static_cast<int>(i);
        }
    }
    const std::string prefix = "TMemTable.GetFieldOffset(" + Name + "): ";
    for (size_t i = 0; i < m_defs.size(); ++i) {
        TMemFieldDef& def = m_defs[i];
        if (def.Field || !SameText1251(def.Name, field->FieldName))
            continue;
        if (!FieldTypesCompatible(field->DataType(), def.DataType))
            throw EDatabaseError(prefix + W1251("Несовпадение типа у заданного и табличного полей ") + def.Name);
        if (field->Size() != 0 && field->Size() != def.Size)
            throw EDatabaseError(prefix + W1251("Несовпадение размера у заданного и табличного полей ") + def.Name);
        if (field->Required != def.Required)
            throw EDatabaseError(
                prefix + W1251("Несовпадение признака обязательности у заданного и табличного полей ") + def.Name);
        def.Field = field;
        field->BindingIndex = static_cast<int>(i);
        return static_cast<int>(i);
    }
    throw EDatabaseError(prefix + W1251("поле ") + field->FieldName + W1251(" не найдено!"));
}

// --- store

uint8_t* TOMemTable::AllocStoredRecord() {
    return m_arena.AllocateRecord(StoredRecordSize());
}

void TOMemTable::growForOneMore() {
    // A new cluster of kClusterRecords zeroed pointers is added only when every existing slot is
    // taken, which leaves room for record m_recordCount.
    if (m_recordCount == static_cast<int>(m_clusters.size()) * kClusterRecords) {
        auto** cluster = static_cast<uint8_t**>(std::calloc(kClusterRecords, sizeof(uint8_t*)));
        if (!cluster)
            throw std::bad_alloc();
        m_clusters.push_back(cluster);
    }
}

// Takes ownership of rec: if the store cannot grow, rec is freed before the error goes on.
void TOMemTable::appendGrowing(uint8_t* rec) {
    try {
        growForOneMore();
    } catch (...) {
        freeRecord(rec);
        throw;
    }
    recordSlot(m_recordCount) = rec;
    ++m_recordCount;
    m_filteredCountValid = false;
}

// The record's value references are released before its memory goes back to the arena; nullptr is
// ignored.
void TOMemTable::freeRecord(uint8_t* rec) {
    if (!rec)
        return;
    releaseDataValues(rec);
    m_arena.ReturnRecord(rec, StoredRecordSize());
}

void TOMemTable::FreeStore() {
    // The callback is called only when there is something to release.
    if (OnStoreReleasing && (m_recordCount > 0 || !m_clusters.empty())) {
        const std::function<void()> releasing = OnStoreReleasing; // a copy: it may reset the member
        releasing();
    }
    // The records go with the arena; only the values held outside it are released one by one.
    for (int i = 0; i < m_recordCount; ++i)
        releaseDataValues(record(i));
    for (uint8_t** cluster : m_clusters)
        std::free(cluster);
    m_clusters.clear();
    m_arena.Release();
    m_recordCount = 0;
    m_currentIndex = -1;
    m_filteredCountValid = false;
}

// Moves a data field's variable-length value out of a stored record, emptying the slot and
// clearing its null bit. An out-of-range index, a calculated column or a fixed-size type gives
// nullptr.
TOwnedValue TOMemTable::TakeStoredValue(int index, int column) {
    if (index < 0 || index >= m_recordCount || column < 0 || column >= static_cast<int>(m_defs.size()))
        return nullptr;
    const TMemFieldDef& def = m_defs[static_cast<size_t>(column)];
    if (def.Kind != 0 || !IsVariableFieldType(def.DataType))
        return nullptr;
    uint8_t* rec = record(index);
    TOwnedValue block(slotBlock(rec, def.Offset));
    setSlotBlock(rec, def.Offset, nullptr);
    setBit(rec, def, false);
    // A value held in the arena, or one still referenced elsewhere, is never handed out itself.
    if (block && (IsArenaValue(block.get()) || block->RefCount != 1)) {
        // Shared: the taker gets a copy of its own, the store's reference goes with `block`.
        TOwnedValue copy(NewValueBlock(block->Bytes(), block->Length));
        return copy;
    }
    return block;
}

void TOMemTable::releaseDataValues(uint8_t* buffer) {
    releaseSlots(buffer, m_dataVarOffsets);
}

void TOMemTable::releaseCalcValues(uint8_t* buffer) {
    releaseSlots(buffer, m_calcVarOffsets);
}

void TOMemTable::addRefDataValues(uint8_t* buffer) {
    for (int offset : m_dataVarOffsets)
        AddRefValue(slotBlock(buffer, offset));
}

// The buffer's old references are dropped first. The data part is then copied byte for byte,
// pointers included, and each copied pointer gets its own reference, so the store and the buffer
// each own one. Calculated slots are only released here; GetCalcFields fills them afterwards.
void TOMemTable::copyRecordToBuffer(int index, uint8_t* buffer) {
    releaseDataValues(buffer);
    releaseCalcValues(buffer);
    std::memcpy(buffer, record(index), static_cast<size_t>(m_dataSize));
    addRefDataValues(buffer);
}

// Reads bit def.Bit of the bitmap for the definition's kind; a set bit means the field is not
// null.
bool TOMemTable::bitOf(const uint8_t* buffer, const TMemFieldDef& def) const {
    return (buffer[bitmapBase(def) + def.Bit / 8] >> (def.Bit % 8)) & 1;
}

void TOMemTable::setBit(uint8_t* buffer, const TMemFieldDef& def, bool value) {
    uint8_t& byte = buffer[bitmapBase(def) + def.Bit / 8];
    const auto mask = static_cast<uint8_t>(1u << (def.Bit % 8));
    byte = value ? static_cast<uint8_t>(byte | mask) : static_cast<uint8_t>(byte & ~mask);
}

// --- dataset contract

void TOMemTable::InternalOpen() {
    // Definitions come from persistent fields when there are any; otherwise default fields are
    // created first, since CalcFieldOffset reads the dataset's fields.
    if (FieldCount() > 0)
        InitFieldDefsFromFields();
    else
        CreateDefaultFields();
    BindFields(true);
    CalcFieldOffset();
    m_currentIndex = -1;
    // A bookmark is the record's 4-byte index in the store.
    SetBookmarkSize(4);
    m_filteredCountValid = false;
    m_cursorOpen = true;
}

void TOMemTable::InternalClose() {
    // The store is freed together with the definitions, so a reopened table starts empty.
    ClearMemFieldDefs();
    BindFields(false);
    DestroyDefaultFields();
    m_cursorOpen = false;
}

TRecordBuffer TOMemTable::AllocRecordBuffer() {
    // Zeroed, so every slot pointer starts as nullptr and every field as null; the 5 extra bytes
    // hold the bookmark index and its flag.
    auto* buffer = static_cast<uint8_t*>(std::calloc(1, static_cast<size_t>(m_bufferSize) + 5));
    if (!buffer)
        throw std::bad_alloc();
    return buffer;
}

// Releases the buffer's references before freeing it, and clears the caller's pointer.
void TOMemTable::FreeRecordBuffer(TRecordBuffer& buffer) {
    if (!buffer)
        return;
    releaseDataValues(buffer);
    releaseCalcValues(buffer);
    std::free(buffer);
    buffer = nullptr;
}

void TOMemTable::InternalInitRecord(TRecordBuffer buffer) {
    // References must be released before the memset, which would otherwise lose them; the zeroed
    // bitmaps then mark every field null.
    releaseDataValues(buffer);
    releaseCalcValues(buffer);
    std::memset(buffer, 0, static_cast<size_t>(m_bufferSize) + 5);
}

void TOMemTable::ClearCalcFields(TRecordBuffer buffer) {
    // Zeroes from m_dataSize to m_bufferSize, which covers the calculated bitmap and slots, and
    // leaves the data part and the bookmark bytes alone.
    releaseCalcValues(buffer);
    std::memset(buffer + m_dataSize, 0, static_cast<size_t>(m_bufferSize - m_dataSize));
}

void TOMemTable::ClearBuffers() {
    // The references held by the active and temporary buffers are released before the framework
    // clears its buffers.
    for (TRecordBuffer buffer : {ActiveBuffer(), TempBuffer()}) {
        if (buffer) {
            releaseDataValues(buffer);
            releaseCalcValues(buffer);
        }
    }
    TDataSet::ClearBuffers();
}

// An empty store reports BOF in every mode. gmNext and gmPrior step over records that accepted()
// rejects, and running off an end parks the cursor just outside it. With 3 records and the cursor
// on index 2, gmNext sets it to 3 and returns grEOF, while gmPrior from 0 sets it to -1 and
// returns grBOF. On success the buffer receives the record, its calculated fields and its index as
// the bookmark.
TGetResult TOMemTable::GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) {
    if (m_recordCount == 0)
        return grBOF;
    switch (mode) {
    case gmCurrent:
        if (m_currentIndex < 0 || m_currentIndex >= m_recordCount || !accepted(m_currentIndex)) {
            if (doCheck)
                throw EDatabaseError("TOMemTable.GetRecord(" + Name + "): Invalid record");
            return grError;
        }
        break;
    case gmNext:
        do {
            if (m_currentIndex >= m_recordCount - 1) {
                m_currentIndex = m_recordCount;
                return grEOF;
            }
            ++m_currentIndex;
        } while (!accepted(m_currentIndex));
        break;
    case gmPrior:
        do {
            if (m_currentIndex <= 0) {
                m_currentIndex = -1;
                return grBOF;
            }
            --m_currentIndex;
        } while (!accepted(m_currentIndex));
        break;
    }
    copyRecordToBuffer(m_currentIndex, buffer);
    GetCalcFields(buffer);
    const int32_t bookmark = m_currentIndex;
    SetBookmarkData(buffer, reinterpret_cast<const uint8_t*>(&bookmark));
    SetBookmarkFlag(buffer, bfCurrent);
    return grOK;
}

void TOMemTable::GetBookmarkData(TRecordBuffer buffer, uint8_t* data) {
    // The bookmark index sits right after the laid-out fields at m_bufferSize, and its flag one
    // byte past the index.
    std::memcpy(data, buffer + m_bufferSize, 4);
}

void TOMemTable::SetBookmarkData(TRecordBuffer buffer, const uint8_t* data) {
    std::memcpy(buffer + m_bufferSize, data, 4);
}

TBookmarkFlag TOMemTable::GetBookmarkFlag(TRecordBuffer buffer) {
    return static_cast<TBookmarkFlag>(buffer[m_bufferSize + 4]);
}

void TOMemTable::SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) {
    buffer[m_bufferSize + 4] = flag;
}

// An index outside the store raises; one the filter rejects leaves the cursor where it was,
// without an error.
void TOMemTable::InternalGotoBookmark(const uint8_t* bookmark) {
    int32_t index;
    std::memcpy(&index, bookmark, 4);
    if (index < 0 || index >= m_recordCount)
        throw EDatabaseError("TOMemTable.InternalGotoBookmark(" + Name + "): BookMark " + std::to_string(index) +
                             " not found");
    if (Filtered() && !AcceptRecord(index))
        return;
    m_currentIndex = index;
}

void TOMemTable::InternalSetToRecord(TRecordBuffer buffer) {
    // Restores the cursor from a buffer. A current or inserted record uses the buffer's bookmark
    // index, and EOF and BOF put the cursor just outside either end. An index no longer in the
    // store leaves the cursor unchanged.
    switch (GetBookmarkFlag(buffer)) {
    case bfCurrent:
    case bfInserted: {
        // The buffer's record was accepted when it was read; no need to ask the filter again.
        int32_t index;
        std::memcpy(&index, buffer + m_bufferSize, 4);
        if (index >= 0 && index < m_recordCount)
            m_currentIndex = index;
        break;
    }
    case bfEOF:
        m_currentIndex = m_recordCount;
        break;
    case bfBOF:
        m_currentIndex = -1;
        break;
    }
}

// Empty bookmarks sort before all others and equal each other; otherwise the stored indices
// decide, so bookmarks follow store order.
int TOMemTable::CompareBookmarks(const TBookmark& a, const TBookmark& b) {
    if (a.empty() || b.empty())
        return a.empty() ? (b.empty() ? 0 : -1) : 1;
    int32_t x, y;
    std::memcpy(&x, a.data(), 4);
    std::memcpy(&y, b.data(), 4);
    return x < y ? -1 : (x > y ? 1 : 0);
}

// Valid only for a 4-byte bookmark on an open table whose index is still inside the store; the
// filter is not consulted.
bool TOMemTable::BookmarkValid(const TBookmark& bookmark) {
    if (bookmark.size() != 4 || !Active())
        return false;
    int32_t index;
    std::memcpy(&index, bookmark.data(), 4);
    return index >= 0 && index < m_recordCount;
}

// Appends at the end and leaves the cursor on the new record. The store grows before the record is
// allocated, so a failed growth allocates nothing. The reference taken for each value gives the
// store its own ownership, while the buffer keeps its own.
void TOMemTable::InternalAddRecord(TRecordBuffer buffer) {
    m_currentIndex = m_recordCount;
    growForOneMore();
    uint8_t* rec = AllocStoredRecord();
    std::memcpy(rec, buffer, static_cast<size_t>(m_dataSize));
    addRefDataValues(rec);
    recordSlot(m_recordCount) = rec;
    ++m_recordCount;
    m_filteredCountValid = false;
}

void TOMemTable::InternalPost() {
    TRecordBuffer buffer = ActiveBuffer();
    // An edit replaces the stored record in place: its old references are released, the data part
    // is copied and the new pointers are referenced.
    if (State() == dsEdit) {
        if (m_currentIndex < 0 || m_currentIndex >= m_recordCount)
            throw EDatabaseError("TOMemTable.GetRecord(" + Name + "): Invalid record");
        uint8_t* rec = record(m_currentIndex);
        releaseDataValues(rec);
        std::memcpy(rec, buffer, static_cast<size_t>(m_dataSize));
        addRefDataValues(rec);
    } else if (m_currentIndex >= 0 && m_currentIndex < m_recordCount) {
        // A positioned insert, the first record included: the new record takes the place of the current one.
        growForOneMore();
        // Once room has been made, slots from the cursor on shift up by one. With 3 records and
        // the cursor on 1, slot 3 takes record 2, slot 2 takes record 1, and the new record goes
        // into slot 1.
        uint8_t* rec = AllocStoredRecord();
        for (int i = m_recordCount; i > m_currentIndex; --i)
            recordSlot(i) = record(i - 1);
        std::memcpy(rec, buffer, static_cast<size_t>(m_dataSize));
        addRefDataValues(rec);
        recordSlot(m_currentIndex) = rec;
        ++m_recordCount;
    } else {
        // Without a current record, as on an empty table or at EOF, the record is appended.
        InternalAddRecord(buffer);
    }
    m_filteredCountValid = false;
}

void TOMemTable::InternalDelete() {
    if (m_currentIndex < 0 || m_currentIndex >= m_recordCount)
        throw EDatabaseError("TOMemTable.GetRecord(" + Name + "): Invalid record");
    // The record and its references are freed before the pointers above it move down one place.
    freeRecord(record(m_currentIndex));
    for (int i = m_currentIndex; i < m_recordCount - 1; ++i)
        recordSlot(i) = record(i + 1);
    recordSlot(m_recordCount - 1) = nullptr;
    --m_recordCount;
    // When the count drops to a whole number of clusters while one more cluster is held, that last
    // cluster is now empty and is freed: deleting one of kClusterRecords + 1 records frees the
    // second cluster.
    if (m_recordCount % kClusterRecords == 0 && static_cast<int>(m_clusters.size()) > m_recordCount / kClusterRecords) {
        std::free(m_clusters.back());
        m_clusters.pop_back();
    }
    // The cursor falls back to the new last record if it was on the old last one; deleting the
    // only record leaves -1.
    if (m_currentIndex >= m_recordCount)
        m_currentIndex = m_recordCount - 1;
    m_filteredCountValid = false;
}

// Unfiltered, this is the store's count. Filtered, every record is run through AcceptRecord once
// and the total is cached, until a change to the store, the filter or the Filtered flag clears
// m_filteredCountValid.
int TOMemTable::GetRecordCount() {
    if (!Filtered())
        return m_recordCount;
    if (!m_filteredCountValid) {
        int count = 0;
        for (int i = 0; i < m_recordCount; ++i)
            count += AcceptRecord(i) ? 1 : 0;
        m_filteredCount = count;
        m_filteredCountValid = true;
    }
    return m_filteredCount;
}

int TOMemTable::GetRecNo() {
    // Returns the store position plus one, filtered or not; before the first record it reports 1.
    return m_currentIndex >= 0 ? m_currentIndex + 1 : 1;
}

// Unfiltered, a number outside 1..count is ignored. Filtered, the value counts accepted records
// only: if records 0 and 2 pass and record 1 does not, value 2 moves to index 2. A value past the
// accepted records leaves the cursor unchanged.
void TOMemTable::DoSetRecNo(int value) {
    if (!Filtered()) {
        if (value >= 1 && value <= m_recordCount)
            m_currentIndex = value - 1;
        return;
    }
    int seen = 0;
    for (int i = 0; i < m_recordCount && value >= 1; ++i) {
        if (AcceptRecord(i) && ++seen == value) {
            m_currentIndex = i;
            return;
        }
    }
}

// Loads the record, with its calculated fields, into the temporary buffer under the dsFilter state
// while the parser and OnFilterRecord run. A blank text skips the parser, while a text that failed
// to parse leaves result empty and so rejects every record. OnFilterRecord runs only for records
// the text accepted and may still reject them. Any exception rejects the record and is reported
// instead of propagating.
bool TOMemTable::AcceptRecord(int index) {
    if (index < 0 || index >= m_recordCount)
        return false;
    bool accept = true;
    const TDataSetState old = SetTempState(dsFilter);
    TRecordBuffer temp = TempBuffer();
    try {
        copyRecordToBuffer(index, temp);
        GetCalcFields(temp);
        const std::string& text = Filter();
        if (text.find_first_not_of(" \t\r\n") != std::string::npos) {
            TVariant result;
            m_parser->Evalute(result);
            accept = !result.IsEmptyOrNull() && result.AsBoolean();
        }
        if (accept && OnFilterRecord)
            OnFilterRecord(*this, accept);
    } catch (...) {
        accept = false;
        ApplicationHandleException();
    }
    // The temporary buffer's references are released on every path so it holds none between calls;
    // the state is restored last.
    releaseDataValues(temp);
    releaseCalcValues(temp);
    RestoreState(old);
    return accept;
}

void TOMemTable::SetFilter(const std::string& text) {
    // The parser gets the text first; a text it cannot parse is still kept as the dataset's
    // Filter. The cached count is invalidated and an open table moves to its first record.
    m_parser->SetFilter(text);
    SetFilterText(text);
    m_filteredCountValid = false;
    if (Active())
        First();
}

void TOMemTable::SetFiltered(bool value) {
    // Switching filtering invalidates the cached count and, on an open table, moves to the first
    // record.
    m_filteredCountValid = false;
    SetFilteredFlag(value);
    if (Active())
        First();
}

// --- field data

bool TOMemTable::GetFieldData(TField* field, void* buffer) {
    // Returns whether the field is not null, and with buffer nullptr only that is asked. ftString
    // writes at most DataSize - 1 bytes and always a terminating zero: with DataSize 11, a 15-byte
    // value gives its first 10 bytes. ftVarBytes writes a 2-byte length followed by the bytes,
    // capped at DataSize - 2. A GUID whose first 4 bytes are zero is written as an empty text.
    // Blob, memo and graphic fields copy nothing here; their contents go through CreateBlobStream.
    TRecordBuffer rec = ActiveRecordBuffer();
    if (!rec)
        return false;
    const TMemFieldDef& def = m_defs[static_cast<size_t>(GetFieldOffset(field))];
    const bool notNull = bitOf(rec, def);
    if (!buffer)
        return notNull;
    auto* out = static_cast<uint8_t*>(buffer);
    const uint8_t* slot = rec + def.Offset;
    switch (def.DataType) {
    case ftString: {
        const auto capacity = static_cast<size_t>(std::max(field->DataSize() - 1, 0));
        std::memset(out, 0, capacity + 1);
        if (const TValueBlock* block = slotBlock(rec, def.Offset))
            std::memcpy(out, block->Bytes(), std::min(static_cast<size_t>(block->Length), capacity));
        break;
    }
    case ftVarBytes: {
        const auto capacity = static_cast<size_t>(std::max(field->DataSize() - 2, 0));
        std::memset(out, 0, capacity + 2);
        if (const TValueBlock* block = slotBlock(rec, def.Offset)) {
            const auto length = static_cast<uint16_t>(std::min(static_cast<size_t>(block->Length), capacity));
            std::memcpy(out, &length, 2);
            std::memcpy(out + 2, block->Bytes(), length);
        }
        break;
    }
    case ftGuid: {
        const auto size = static_cast<size_t>(field->DataSize());
        std::memset(out, 0, size);
        uint32_t first;
        std::memcpy(&first, slot, 4);
        if (first != 0) {
            const std::string text = GuidBytesToText(slot);
            std::memcpy(out, text.data(), std::min(text.size(), size > 0 ? size - 1 : 0));
        }
        break;
    }
    case ftBlob:
    case ftMemo:
    case ftGraphic:
        break;
    default:
        std::memcpy(out, slot, static_cast<size_t>(fixedSlotSize(def.DataType, "TOMemTable.GetFieldData")));
        break;
    }
    return notNull;
}

// buffer nullptr makes the field null and releases a variable-length value. A string takes bytes
// up to its first zero or up to Size, whichever comes first, and var bytes take their length
// prefix capped at Size. The new block is made before the old one is released, so a failed
// allocation keeps the old value. An empty string is stored as a nullptr block with its bit set,
// so it reads back as an empty, non-null value.
void TOMemTable::SetFieldData(TField* field, const void* buffer) {
    TRecordBuffer rec = ActiveRecordBuffer();
    if (!rec)
        return;
    const TMemFieldDef& def = m_defs[static_cast<size_t>(GetFieldOffset(field))];
    uint8_t* slot = rec + def.Offset;
    const auto* in = static_cast<const uint8_t*>(buffer);
    if (!in) {
        if (IsVariableFieldType(def.DataType)) {
            ReleaseValue(slotBlock(rec, def.Offset));
            setSlotBlock(rec, def.Offset, nullptr);
        } else if (FieldSlotSize(def.DataType) == 0) {
            throw EDatabaseError(unsupported("TOMemTable.SetFieldData", def.DataType));
        }
        setBit(rec, def, false);
        FieldChanged(field);
        return;
    }
    switch (def.DataType) {
    case ftString: {
        const auto length = strnlen(reinterpret_cast<const char*>(in), static_cast<size_t>(std::max(field->Size(), 0)));
        TValueBlock* block = NewValueBlock(in, static_cast<int32_t>(length));
        ReleaseValue(slotBlock(rec, def.Offset));
        setSlotBlock(rec, def.Offset, block);
        break;
    }
    case ftVarBytes: {
        uint16_t length;
        std::memcpy(&length, in, 2);
        length = static_cast<uint16_t>(std::min<int>(length, std::max(field->Size(), 0)));
        TValueBlock* block = NewValueBlock(in + 2, length);
        ReleaseValue(slotBlock(rec, def.Offset));
        setSlotBlock(rec, def.Offset, block);
        break;
    }
    case ftGuid: {
        // The text is read up to its zero or DataSize bytes; an empty text stores zeros, which
        // GetFieldData reads back as empty.
        const std::string text(reinterpret_cast<const char*>(in),
                               strnlen(reinterpret_cast<const char*>(in), static_cast<size_t>(field->DataSize())));
        uint8_t guid[16];
        if (!textToGuid(text, guid))
            throw EDatabaseError("'" + text + "' is not a valid GUID value");
        std::memcpy(slot, guid, 16);
        break;
    }
    default:
        std::memcpy(slot, in, static_cast<size_t>(fixedSlotSize(def.DataType, "TOMemTable.SetFieldData")));
        break;
    }
    setBit(rec, def, true);
    FieldChanged(field);
}

// bmReadWrite is refused, and bmWrite requires a writable field. Only variable-length types get a
// stream, which works on the active buffer.
std::unique_ptr<TStream> TOMemTable::CreateBlobStream(TField* field, TBlobStreamMode mode) {
    if (mode == bmReadWrite)
        throw EDatabaseError("TOMemoryStream.Create: Mode bmReadWrite not supported");
    if (mode == bmWrite)
        CheckFieldWritable(field);
    const int index = GetFieldOffset(field);
    if (!IsVariableFieldType(m_defs[static_cast<size_t>(index)].DataType))
        throw EDatabaseError(unsupported("TOMemTable.CreateBlobStream", m_defs[static_cast<size_t>(index)].DataType));
    return std::make_unique<TOMemoryStream>(this, field, ActiveRecordBuffer(), index, mode);
}

// --- Locate

bool TOMemTable::Locate(const std::string& keyFields, const TVariant& keyValues, TLocateOptions options) {
    if (!Active())
        throw EDatabaseError("TOMemTable.Locate(" + Name + "): Cannot perform this operation on a closed dataset");
    // BeforeScroll runs before the search whether or not a record is found; AfterScroll runs only
    // on success.
    if (BeforeScroll)
        BeforeScroll(*this);
    // Posting first keeps the indexes the scan finds valid.
    CheckBrowseMode();

    std::vector<TField*> fields;
    size_t start = 0;
    // Splits on ';' and removes spaces. The <= test lets the name after the last ';' be read, and
    // empty names are skipped, so "A; B;" yields A and B.
    while (start <= keyFields.size()) {
        size_t end = keyFields.find(';', start);
        if (end == std::string::npos)
            end = keyFields.size();
        std::string name = keyFields.substr(start, end - start);
        name.erase(std::remove(name.begin(), name.end(), ' '), name.end());
        if (!name.empty())
            fields.push_back(FieldByName(name));
        start = end + 1;
    }
    if (fields.empty())
        return false;
    const bool caseInsensitive = options & loCaseInsensitive;
    const bool partial = options & loPartialKey;

    std::vector<LocateKey> keys;
    bool calcKeys = false;
    for (size_t j = 0; j < fields.size(); ++j) {
        TVariant value;
        // One field with a non-array value uses that value itself. Several fields, or an array
        // value, take item j and need at least one item per field.
        if (fields.size() > 1 || keyValues.IsArray()) {
            if (!keyValues.IsArray() || j >= keyValues.Items().size())
                throw EDatabaseError("TOMemTable.Locate(" + Name + "): key values do not match the key fields");
            value = keyValues.Items()[j];
        } else {
            value = keyValues;
        }
        LocateKey key;
        key.def = GetFieldOffset(fields[j]);
        const TMemFieldDef& def = m_defs[static_cast<size_t>(key.def)];
        calcKeys = calcKeys || def.Kind == 1;
        const int type = def.DataType;
        if (FieldSlotSize(type) == 0)
            throw EDatabaseError(unsupported("TOMemTable.Locate.GetFieldSize", type));
        // A null or empty key value matches only records in which the field is null.
        if (value.IsEmptyOrNull()) {
            key.absent = true;
            keys.push_back(key);
            continue;
        }
        // Each fixed-size key is encoded into a slot-sized byte string so that matches can compare
        // it with memcmp; the slot size cuts fixed down to that length.
        uint8_t fixed[16] = {};
        try {
            switch (type) {
            case ftString:
            case ftMemo:
                key.text = true;
                key.bytes = value.AsString();
                // Only text keys are folded; the stored side is compared character by character in
                // matches.
                if (caseInsensitive) {
                    for (char& c : key.bytes)
                        c = static_cast<char>(foldCyrillic(static_cast<unsigned char>(c)));
                }
                break;
            case ftVarBytes:
            case ftBlob:
            case ftGraphic:
                key.bytes = value.AsString();
                break;
            case ftSmallint: {
                const auto v = static_cast<int16_t>(value.AsInt64());
                std::memcpy(fixed, &v, 2);
                break;
            }
            case ftWord: {
                const auto v = static_cast<uint16_t>(value.AsInt64());
                std::memcpy(fixed, &v, 2);
                break;
            }
            case ftBoolean: {
                const uint16_t v = value.AsBoolean() ? 1 : 0;
                std::memcpy(fixed, &v, 2);
                break;
            }
            case ftInteger:
            case ftAutoInc: {
                const auto v = static_cast<int32_t>(value.AsInt64());
                std::memcpy(fixed, &v, 4);
                break;
            }
            case ftLargeint: {
                const int64_t v = value.AsInt64();
                std::memcpy(fixed, &v, 8);
                break;
            }
            case ftFloat:
            case ftCurrency: {
                const double v = value.AsDouble();
                std::memcpy(fixed, &v, 8);
                break;
            }
            case ftDate: {
                const int32_t v = DateTimeToDayNumber(value.AsDateTime());
                std::memcpy(fixed, &v, 4);
                break;
            }
            case ftTime: {
                const int32_t v = DateTimeToTimeMs(value.AsDateTime());
                std::memcpy(fixed, &v, 4);
                break;
            }
            case ftDateTime: {
                const double v = DateTimeToMSecs(value.AsDateTime());
                std::memcpy(fixed, &v, 8);
                break;
            }
            case ftGuid:
                if (!textToGuid(value.AsString(), fixed))
                    throw EDatabaseError("'" + value.AsString() + "' is not a valid GUID value");
                break;
            default:
                throw EDatabaseError(unsupported("TOMemTable.Locate.GetFieldValue", type));
            }
        } catch (const EVariantError& e) {
            // Conversion errors from the variant become dataset errors that name the table.
            throw EDatabaseError("TOMemTable.Locate(" + Name + "): " + e.what());
        }
        if (!IsVariableFieldType(type))
            key.bytes.assign(reinterpret_cast<const char*>(fixed), static_cast<size_t>(FieldSlotSize(type)));
        keys.push_back(key);
    }

    // Every key must match. Fixed-size keys need a non-null field and equal bytes, except
    // booleans, which compare only zero against non-zero. For a variable-length key, a partial
    // search with an empty key accepts any value, null included. Otherwise the stored length must
    // equal the key's, or with loPartialKey be at least as long, and the bytes compare as a
    // prefix: a partial "AB" matches "ABC" but not "A".
    auto matches = [&](const uint8_t* rec) {
        for (const LocateKey& key : keys) {
            const TMemFieldDef& def = m_defs[static_cast<size_t>(key.def)];
            const bool present = bitOf(rec, def);
            if (key.absent) {
                if (present)
                    return false;
                continue;
            }
            if (!IsVariableFieldType(def.DataType)) {
                if (!present)
                    return false;
                if (def.DataType == ftBoolean) {
                    uint16_t stored;
                    std::memcpy(&stored, rec + def.Offset, 2);
                    if ((stored != 0) != (key.bytes[0] != 0 || key.bytes[1] != 0))
                        return false;
                } else if (std::memcmp(rec + def.Offset, key.bytes.data(), key.bytes.size()) != 0) {
                    return false;
                }
                continue;
            }
            if (partial && key.bytes.empty())
                continue;
            if (!present)
                return false;
            const TValueBlock* block = slotBlock(rec, def.Offset);
            const size_t length = block ? static_cast<size_t>(block->Length) : 0;
            const uint8_t* stored = block ? block->Bytes() : nullptr;
            if (partial ? length < key.bytes.size() : length != key.bytes.size())
                return false;
            for (size_t k = 0; k < key.bytes.size(); ++k) {
                const auto c = stored[k];
                const auto want = static_cast<unsigned char>(key.bytes[k]);
                if (key.text && caseInsensitive ? !sameCyrillicChar(c, want) : c != want)
                    return false;
            }
        }
        return true;
    };

    for (int i = 0; i < m_recordCount; ++i) {
        // Records the filter rejects are skipped, and each check costs an AcceptRecord evaluation.
        if (Filtered() && !AcceptRecord(i))
            continue;
        bool found;
        // Calculated keys exist only in a framework buffer, so each candidate is copied to the
        // temporary buffer and its calculated fields are computed. The buffer's references are
        // released and the state restored on both paths.
        if (calcKeys) {
            const TDataSetState old = SetTempState(dsFilter);
            TRecordBuffer temp = TempBuffer();
            try {
                copyRecordToBuffer(i, temp);
                GetCalcFields(temp);
                found = matches(temp);
            } catch (...) {
                releaseDataValues(temp);
                releaseCalcValues(temp);
                RestoreState(old);
                throw;
            }
            releaseDataValues(temp);
            releaseCalcValues(temp);
            RestoreState(old);
        } else {
            found = matches(record(i));
        }
        if (found) {
            // The cursor moves to the first matching record in store order.
            m_currentIndex = i;
            Resync();
            if (AfterScroll)
                AfterScroll(*this);
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------- blob stream

TOMemoryStream::TOMemoryStream(TOMemTable* table, TField* field, TRecordBuffer buffer, int defIndex,
                               TBlobStreamMode mode)
    : m_table(table), m_field(field), m_buffer(buffer), m_defIndex(defIndex), m_mode(mode) {
    // bmReadWrite is refused here as well as in CreateBlobStream.
    if (mode == bmReadWrite)
        throw EDatabaseError("TOMemoryStream.Create: Mode bmReadWrite not supported");
    // Without an active buffer the stream starts empty.
    if (!m_buffer)
        return;
    const int offset = m_table->m_defs[static_cast<size_t>(defIndex)].Offset;
    // A reading stream holds its own reference to the value, so the buffer may change while the
    // stream is read.
    if (mode == bmRead) {
        m_block = slotBlock(m_buffer, offset);
        if (IsArenaValue(m_block)) {
            // A stream may outlive the table's store, and the store's arena with it: it reads its own copy.
            m_block = NewValueBlock(m_block->Bytes(), m_block->Length);
        } else {
            AddRefValue(m_block);
        }
    } else {
        // Writing starts from an empty value: the slot is cleared at once, and the destructor
        // stores whatever was written.
        ReleaseValue(slotBlock(m_buffer, offset));
        setSlotBlock(m_buffer, offset, nullptr);
    }
}

// A read stream releases its reference. A write stream replaces the slot's value with m_block,
// which it owns, and marks the field null when nothing was written. It then reports the change,
// and an error from that report is handled here instead of leaving the destructor.
TOMemoryStream::~TOMemoryStream() {
    if (m_mode == bmRead || !m_buffer) {
        ReleaseValue(m_block);
        return;
    }
    const TMemFieldDef& def = m_table->m_defs[static_cast<size_t>(m_defIndex)];
    ReleaseValue(slotBlock(m_buffer, def.Offset));
    setSlotBlock(m_buffer, def.Offset, m_block);
    m_table->setBit(m_buffer, def, m_block != nullptr);
    try {
        m_table->fieldChangedByStream(m_field);
    } catch (...) {
        ApplicationHandleException();
    }
}

// Copies at most what remains after m_position; a position at or past the end reads 0 bytes.
int64_t TOMemoryStream::Read(void* buffer, int64_t count) {
    const int64_t size = Size();
    if (count <= 0 || m_position >= size)
        return 0;
    const int64_t n = std::min(count, size - m_position);
    std::memcpy(buffer, m_block->Bytes() + m_position, static_cast<size_t>(n));
    m_position += n;
    return n;
}

// Each write allocates a new block of max(position + count, Size()) bytes, copies the old value in
// and then the new bytes at the position. The zero fill of NewValueBlock covers any gap: with 4
// bytes held, seeking to 10 and writing 2 gives 12 bytes, with bytes 4 to 9 zero. Sizes over
// INT32_MAX raise.
int64_t TOMemoryStream::Write(const void* buffer, int64_t count) {
    if (m_mode != bmWrite)
        throw EDatabaseError("TOMemoryStream.Write: Operation not supported");
    if (count <= 0)
        return 0;
    const int64_t size = std::max(m_position + count, Size());
    if (size > INT32_MAX)
        throw EDatabaseError("TOMemoryStream.Write: value too large");
    TValueBlock* block = NewValueBlock(nullptr, static_cast<int32_t>(size));
    if (m_block)
        std::memcpy(block->Bytes(), m_block->Bytes(), static_cast<size_t>(m_block->Length));
    std::memcpy(block->Bytes() + m_position, buffer, static_cast<size_t>(count));
    ReleaseValue(m_block);
    m_block = block;
    m_position += count;
    return count;
}

// Positions are clamped at 0 but may pass the end; Write fills the gap with zeros and Read treats
// it as the end.
int64_t TOMemoryStream::Seek(int64_t offset, Origin origin) {
    int64_t base = 0;
    if (origin == soCurrent)
        base = m_position;
    else if (origin == soEnd)
        base = Size();
    m_position = std::max<int64_t>(0, base + offset);
    return m_position;
}
