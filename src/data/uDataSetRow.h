#pragma once

#include <QHash>
#include <QString>

#include "data/uDataRow.h"

class TDataSet;
class TField;

// The current record of a central result table as the record fill operations read it. Texts arrive in
// Windows-1251 and are converted here; date-times become TDateTime numbers, blobs raw bytes, NULL an invalid value.
// The fields are looked up once per field layout, not per row.
class TDataSetRow : public IDataRow {
public:
    explicit TDataSetRow(const TDataSet& dataSet) : m_dataSet(dataSet) {}
    QVariant value(const QString& column) const override;

private:
    const TField* field(const QString& column) const;

    const TDataSet& m_dataSet;
    mutable QHash<QString, const TField*> m_fields; // by name in lower case
    // By the spelling a caller asked for: the fill operations ask for the same names row after row, and this
    // finds them without lowering the text first.
    mutable QHash<QString, const TField*> m_asked;
    mutable quint64 m_generation = ~quint64(0);
};
