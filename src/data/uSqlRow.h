#pragma once

#include <QSqlQuery>
#include <QString>
#include <QVector>

#include "data/uDataRow.h"

// The current row of a positioned QSqlQuery as the record fill operations read it. The column names are taken
// once, when the adapter is made after the query ran; value() then reads the query's current row, so one adapter
// serves a whole walk over the result. Names are found without regard to letter case.
class TSqlRow : public IDataRow {
public:
    explicit TSqlRow(const QSqlQuery& query);

    // The column's position in the result, -1 when there is none.
    int indexOf(const QString& column) const;
    // Throws EDataError when the result has no such column.
    QVariant value(const QString& column) const override;

private:
    const QSqlQuery& m_query;
    QVector<QString> m_columns;
};
