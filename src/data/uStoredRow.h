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
// order first, by a hash only when it is asked out of turn.
class TStoredRow : public IDataRow {
public:
    explicit TStoredRow(TOMemTable& table) : m_table(table) {}
    // Reads the stored record at index (0 <= index < StoredRecordCount) from now on.
    void setRecord(int index);
    QVariant value(const QString& column) const override;
    // The bytes of a blob or var-bytes column without a copy (an empty array for NULL): they stay valid only until
    // the table's store is freed. Throws EDataError when the column is absent or holds no bytes.
    QByteArray bytesInPlace(const QString& column) const;
    // Takes the bytes of a blob or var-bytes column out of the record (TOMemTable::TakeStoredValue): the block is the
    // caller's alone, holds what bytesInPlace gave, and the column reads as NULL from then on. nullptr for NULL or
    // empty bytes. Throws EDataError as bytesInPlace does.
    TOwnedValue takeBytes(const QString& column);

private:
    int columnOf(const QString& name) const;
    // The column of a blob or var-bytes value; throws EDataError for any other or without a row.
    int bytesColumnOf(const QString& name) const;

    TOMemTable& m_table;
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
