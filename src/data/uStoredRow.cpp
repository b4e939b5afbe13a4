/*
 * setRecord points the reader at one stored record. value() and the position readers then resolve
 * a column through columnOf or lookUp, check presentAt, and read the fixed slot or variable block
 * straight from the table. Common types are decoded from the slot with readSlot. Other types go
 * through valueAt and the shared datarow converters. bytesInPlace and takeBytes share
 * bytesColumnOf but differ in ownership: the first views the table's block, the second removes it
 * from the record. A record must be set before any read, otherwise presentAt and bytesColumnOf
 * throw.
 */
#include "data/uStoredRow.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "dbclient/UOMemTable.h"
#include "platform/Win1251.h"

namespace {

// memcpy reads a value from a slot at any alignment without breaking type aliasing.
template <class T> T readSlot(const uint8_t* slot) {
    T value;
    std::memcpy(&value, slot, sizeof value);
    return value;
}

} // namespace

// m_record is assigned before the check, so a failed call leaves the row with no record and later
// reads throw "no row" instead of reading the previous one.
void TStoredRow::setRecord(int index) {
    m_record = m_table.StoredRecord(index);
    m_index = index;
    if (m_record == nullptr) {
        throw EDataError(QStringLiteral("Row %1 is not stored").arg(index));
    }
}

// The fast path compares string data pointers first, so a name passed from the same literal each
// row matches without comparing characters. Example with fields read in the order ID, NAME, CODE:
// after the first row m_asked holds all three. On the next row m_next is 3, so ID is found by the
// scan at position 0, and NAME and CODE then match through the fast path.
int TStoredRow::columnOf(const QString& name) const {
    if (m_next < m_asked.size()) {
        const TAsked& expected = m_asked[m_next];
        if (expected.name.constData() == name.constData() || expected.name == name) {
            ++m_next;
            return expected.column;
        }
    }
    // A name asked out of turn moves m_next to just after it, so the names that follow it resume
    // the fast path.
    for (size_t i = 0; i < m_asked.size(); ++i) {
        if (m_asked[i].name == name) {
            m_next = i + 1;
            return m_asked[i].column;
        }
    }
    const int index = lookUp(name);
    if (index == kAbsent) {
        datarow::throwAbsent(name);
    }
    m_asked.push_back(TAsked{name, index});
    m_next = m_asked.size();
    return index;
}

// The name map is built once, on the first lookup, and only from definitions whose Kind is 0. When
// two such names differ only in letter case, the first one keeps the entry.
int TStoredRow::lookUp(const QString& name) const {
    const TMemFieldDefs& defs = m_table.MemFieldDefs();
    if (m_byName.isEmpty()) {
        for (int i = 0; i < static_cast<int>(defs.size()); ++i) {
            if (defs[static_cast<size_t>(i)].Kind == 0) {
                const QString key = QString::fromStdString(defs[static_cast<size_t>(i)].Name).toLower();
                if (!m_byName.contains(key)) {
                    m_byName.insert(key, i);
                }
            }
        }
    }
    return m_byName.value(name.toLower(), kAbsent);
}

// An absent column is reported before a missing record, so a wrong name is named even when no row
// is set.
bool TStoredRow::presentAt(int index, const QString& column) const {
    if (index == kAbsent) {
        datarow::throwAbsent(column);
    }
    if (m_record == nullptr) {
        throw EDataError(QStringLiteral("Column \"%1\": no row").arg(column));
    }
    return m_table.StoredNotNull(m_record, index);
}

QVariant TStoredRow::value(const QString& column) const {
    const int index = columnOf(column);
    return presentAt(index, column) ? valueAt(index, column) : QVariant();
}

// Position readers resolve by name once and then pass the index, so they skip the order cache and
// use the hash directly.
int TStoredRow::position(const QString& column) const {
    return lookUp(column);
}

// slot is written only when the column has a value. For NULL the caller's pointer stays as it was,
// and kNull tells it not to read.
int TStoredRow::typeAt(int index, const QString& column, const uint8_t** slot) const {
    if (!presentAt(index, column)) {
        return kNull;
    }
    *slot = m_table.StoredSlot(m_record, index);
    return m_table.MemFieldDefs()[static_cast<size_t>(index)].DataType;
}

qint32 TStoredRow::integerAt(int index, const QString& column) const {
    const uint8_t* slot = nullptr;
    const int type = typeAt(index, column, &slot);
    if (type == ftInteger || type == ftAutoInc) {
        return readSlot<int32_t>(slot); // the usual case first
    }
    switch (type) {
    case kNull:
        return 0;
    case ftSmallint:
        return readSlot<int16_t>(slot);
    case ftWord:
        return readSlot<uint16_t>(slot);
    case ftBoolean:
        // A boolean is stored in 16 bits, and any non-zero value reads as 1.
        return readSlot<uint16_t>(slot) != 0 ? 1 : 0;
    default:
        // Types with no direct slot reading, including ones wider than 32 bits, go through the
        // full variant and the shared conversion.
        return datarow::integer(valueAt(index, column), column);
    }
}

QString TStoredRow::textAt(int index, const QString& column) const {
    if (!presentAt(index, column)) {
        return QString();
    }
    const TMemFieldDef& def = m_table.MemFieldDefs()[static_cast<size_t>(index)];
    switch (def.DataType) {
    case ftString: {
        const TValueBlock* block = m_table.StoredValue(m_record, index);
        if (block == nullptr) {
            // A present string with no block reads as an empty, non-null text. Only NULL gives a
            // null QString.
            return win1251::toUnicode("", 0);
        }
        const auto* bytes = reinterpret_cast<const char*>(block->Bytes());
        // The text is cut to the column's size, with a negative size counting as 0, then to its
        // first NUL. With Size 10 and a 12-byte block holding ABC and a zero, capped is 10 and
        // strnlen gives 3, so the result is ABC.
        const size_t capped = std::min(static_cast<size_t>(block->Length), static_cast<size_t>(std::max(def.Size, 0)));
        return win1251::toUnicode(bytes, static_cast<int>(strnlen(bytes, capped)));
    }
    case ftInteger:
    case ftAutoInc:
        return QString::number(readSlot<int32_t>(m_table.StoredSlot(m_record, index)));
    default:
        return datarow::text(valueAt(index, column), column);
    }
}

TDateTime TStoredRow::dateTimeAt(int index, const QString& column) const {
    const uint8_t* slot = nullptr;
    switch (typeAt(index, column, &slot)) {
    case kNull:
        // NULL reads as the date-time number 0.
        return 0;
    case ftDate:
        return DayNumberToDateTime(readSlot<int32_t>(slot));
    case ftTime:
        return TimeMsToDateTime(readSlot<int32_t>(slot));
    case ftDateTime:
        return MSecsToDateTime(readSlot<double>(slot));
    default:
        return datarow::dateTime(valueAt(index, column), column);
    }
}

QVariant TStoredRow::valueAt(int index, const QString& column) const {
    const TMemFieldDef& def = m_table.MemFieldDefs()[static_cast<size_t>(index)];
    const uint8_t* slot = m_table.StoredSlot(m_record, index);
    // A variable block is looked up only for types that have one. The lambdas then give an empty
    // text and length 0 when there is none.
    const TValueBlock* block = IsVariableFieldType(def.DataType) ? m_table.StoredValue(m_record, index) : nullptr;
    const auto bytes = [block] { return block ? reinterpret_cast<const char*>(block->Bytes()) : ""; };
    const auto length = [block] { return block ? static_cast<size_t>(block->Length) : size_t(0); };
    switch (def.DataType) {
    case ftSmallint:
        return QVariant(static_cast<int>(readSlot<int16_t>(slot)));
    case ftWord:
        return QVariant(static_cast<int>(readSlot<uint16_t>(slot)));
    case ftInteger:
    case ftAutoInc:
        return QVariant(static_cast<int>(readSlot<int32_t>(slot)));
    case ftLargeint:
        return QVariant(static_cast<qlonglong>(readSlot<int64_t>(slot)));
    case ftBoolean:
        return QVariant(readSlot<uint16_t>(slot) != 0);
    case ftFloat:
    case ftCurrency:
        return QVariant(readSlot<double>(slot));
    case ftDate:
        return QVariant(static_cast<double>(DayNumberToDateTime(readSlot<int32_t>(slot))));
    case ftTime:
        return QVariant(static_cast<double>(TimeMsToDateTime(readSlot<int32_t>(slot))));
    case ftDateTime:
        return QVariant(static_cast<double>(MSecsToDateTime(readSlot<double>(slot))));
    case ftBlob:
    case ftGraphic:
        // QByteArray takes an int length, so a longer blob throws instead of being cut short.
        if (length() > static_cast<size_t>(std::numeric_limits<int>::max())) {
            throw EDataError(QStringLiteral("Column \"%1\": the value is too large").arg(column));
        }
        return QVariant(QByteArray(bytes(), static_cast<int>(length())));
    case ftVarBytes: // as its field: at most the column's size
        return QVariant(QByteArray(bytes(), static_cast<int>(std::min(length(), static_cast<size_t>(def.Size)))));
    case ftString: {
        // As its field: cut to the column's size, and to the first NUL.
        const size_t capped = std::min(length(), static_cast<size_t>(std::max(def.Size, 0)));
        return QVariant(win1251::toUnicode(bytes(), static_cast<int>(strnlen(bytes(), capped))));
    }
    case ftMemo:
        // A memo takes its whole block, not cut to the column's size as ftString is.
        return QVariant(win1251::toUnicode(std::string(bytes(), length())));
    case ftGuid:
        // The GUID is read from the fixed slot, not from a variable block.
        return QVariant(QString::fromStdString(GuidBytesToText(slot)));
    default:
        throw EDataError(QStringLiteral("Column \"%1\": unsupported type %2").arg(column).arg(def.DataType));
    }
}

// The record check comes after the name is resolved, and the type check comes last, so each error
// names the first thing missing.
int TStoredRow::bytesColumnOf(const QString& name) const {
    const int index = columnOf(name);
    if (m_record == nullptr) {
        throw EDataError(QStringLiteral("Column \"%1\": no row").arg(name));
    }
    const int type = m_table.MemFieldDefs()[static_cast<size_t>(index)].DataType;
    if (type != ftBlob && type != ftGraphic && type != ftVarBytes) {
        throw EDataError(QStringLiteral("Column \"%1\" holds no bytes").arg(name));
    }
    return index;
}

QByteArray TStoredRow::bytesInPlace(const QString& column) const {
    const int index = bytesColumnOf(column);
    // NULL is checked before the block is fetched, so a NULL column gives an empty array even if
    // its slot still holds a block.
    const TValueBlock* block = m_table.StoredNotNull(m_record, index) ? m_table.StoredValue(m_record, index) : nullptr;
    if (block == nullptr) {
        return QByteArray();
    }
    const TMemFieldDef& def = m_table.MemFieldDefs()[static_cast<size_t>(index)];
    const int size = def.DataType == ftVarBytes ? std::min(block->Length, def.Size) : block->Length;
    // fromRawData shares the table's memory, and var-bytes are cut to the column's size as valueAt
    // cuts them.
    return QByteArray::fromRawData(reinterpret_cast<const char*>(block->Bytes()), size);
}

TOwnedValue TStoredRow::takeBytes(const QString& column) {
    const int index = bytesColumnOf(column);
    const bool present = m_table.StoredNotNull(m_record, index);
    // The take uses the record's index, not its pointer. It happens before the NULL test, so the
    // column is emptied either way.
    TOwnedValue block = m_table.TakeStoredValue(m_index, index);
    if (!present) {
        return nullptr; // NULL: whatever its slot held went with the take
    }
    const TMemFieldDef& def = m_table.MemFieldDefs()[static_cast<size_t>(index)];
    if (block && def.DataType == ftVarBytes && block->Length > def.Size) {
        // Trimming in place changes only the length of a block no one else holds, matching what
        // bytesInPlace would have shown.
        block->Length = std::max(def.Size, 0); // as its field: at most the column's size (the block is ours alone)
    }
    // Zero bytes, whether stored that way or trimmed to a zero size, are reported like NULL.
    if (block && block->Length == 0) {
        return nullptr;
    }
    return block;
}
