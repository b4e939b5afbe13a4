#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <vector>

#include "data/uDataRow.h"

#include "dbclient/UOMemTable.h"

// A stored record of a central result table read in place, by column name: the values TDataSetRow gives for the
// same record (texts converted from Windows-1251, date-times as TDateTime numbers, blobs as bytes, NULL invalid),
// without the table's cursor, so rows can be read while the answer still comes in and the table is not yet open.
// The fill operations ask for the same names in the same order row after row: a name is found by its place in that
// order first, by a hash only when it is asked out of turn. Read by position (columns()), the common types go from
// their slots straight into the value asked for.
class TStoredRow : public IDataRow, private IColumnReader {
public:
    explicit TStoredRow(TOMemTable& table) : m_table(table) {}
    // Reads the stored record at index (0 <= index < StoredRecordCount) from now on.
    void setRecord(int index);
    QVariant value(const QString& column) const override;
    const IColumnReader* columns() const override { return this; }
    // The bytes of a blob or var-bytes column without a copy (an empty array for NULL): they stay valid only until
    // the table's store is freed. Throws EDataError when the column is absent or holds no bytes.
    QByteArray bytesInPlace(const QString& column) const;
    // Takes the bytes of a blob or var-bytes column out of the record (TOMemTable::TakeStoredValue): the block is the
    // caller's alone, holds what bytesInPlace gave, and the column reads as NULL from then on. nullptr for NULL or
    // empty bytes. Throws EDataError as bytesInPlace does.
    TOwnedValue takeBytes(const QString& column);

private:
    // One layout for the row's life: its table's columns are those of the answer it was made for.
    quint64 layout() const override { return m_layout; }
    int position(const QString& column) const override;
    qint32 integerAt(int position, const QString& column) const override;
    QString textAt(int position, const QString& column) const override;
    TDateTime dateTimeAt(int position, const QString& column) const override;
    // The record's value at a stored column (known to be there), as value() gives it.
    QVariant valueAt(int index, const QString& column) const;
    // Throws EDataError for kAbsent or without a row; whether the column has a value.
    bool presentAt(int index, const QString& column) const;
    // The type of the value at index, with its slot, or kNull. Throws as presentAt does.
    int typeAt(int index, const QString& column, const uint8_t** slot) const;
    static constexpr int kNull = -1; // no field type

    int columnOf(const QString& name) const;
    // The stored column of that name (letter case ignored), or kAbsent.
    int lookUp(const QString& name) const;
    // The column of a blob or var-bytes value; throws EDataError for any other or without a row.
    int bytesColumnOf(const QString& name) const;

    TOMemTable& m_table;
    const quint64 m_layout = datarow::newLayout();
    const uint8_t* m_record = nullptr;
    int m_index = -1;
    struct TAsked {
        QString name;
        int column;
    };
    mutable std::vector<TAsked> m_asked;  // in the order first asked
    mutable size_t m_next = 0;            // where the next name is looked for first
    mutable QHash<QString, int> m_byName; // stored columns, lower case
};
