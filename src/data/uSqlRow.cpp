#include "data/uSqlRow.h"

#include <QSqlRecord>

TSqlRow::TSqlRow(const QSqlQuery& query) : m_query(query) {
    const QSqlRecord record = query.record();
    m_columns.reserve(record.count());
    for (int i = 0; i < record.count(); ++i) {
        m_columns.append(record.fieldName(i));
    }
}

int TSqlRow::indexOf(const QString& column) const {
    // A linear walk over a handful of short names costs less than building a lower-cased key for a hash, and the
    // loaders read every column of every row through here.
    for (int i = 0; i < m_columns.size(); ++i) {
        if (m_columns[i].compare(column, Qt::CaseInsensitive) == 0) {
            return i;
        }
    }
    return -1;
}

QVariant TSqlRow::value(const QString& column) const {
    const int index = indexOf(column);
    if (index < 0) {
        throw EDataError(QStringLiteral("Field '%1' not found").arg(column));
    }
    return m_query.value(index);
}
