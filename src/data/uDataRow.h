#pragma once

#include <QByteArray>
#include <QPair>
#include <QString>
#include <QVariant>
#include <QVector>
#include <stdexcept>

#include "platform/DateTime.h"

// The current row of a result, as the record fill operations read it: a row of the central database's result
// table or of a cache table. Column names are found without regard to letter case.
class IDataRow {
public:
    virtual ~IDataRow() = default;
    // The column's value; a null (invalid or null QVariant) for NULL. Throws EDataError when the column is absent.
    virtual QVariant value(const QString& column) const = 0;
};

// A row could not be read: absent column, or a value that does not convert to what the reader wants.
class EDataError : public std::runtime_error {
public:
    explicit EDataError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// Typed reads with the dataset conventions: NULL reads as 0, as an empty text, as the date-time 0 or as no bytes.
// A value that does not convert throws EDataError.
namespace datarow {
qint32 integer(const IDataRow& row, const QString& column);
QString text(const IDataRow& row, const QString& column);
TDateTime dateTime(const IDataRow& row, const QString& column);
QByteArray blob(const IDataRow& row, const QString& column);
} // namespace datarow

// A person row without its photo column ("picture" reads as NULL): a person filled from it writes no photo file
// (a staged person load writes the photo itself, elsewhere).
class TRowWithoutPicture : public IDataRow {
public:
    explicit TRowWithoutPicture(const IDataRow& row) : m_row(row) {}
    QVariant value(const QString& column) const override {
        if (column.compare(QLatin1String("picture"), Qt::CaseInsensitive) == 0) {
            return QVariant();
        }
        return m_row.value(column);
    }

private:
    const IDataRow& m_row;
};

// A row held in memory: (column, value) pairs in column order.
class TVariantRow : public IDataRow {
public:
    TVariantRow() = default;
    TVariantRow(std::initializer_list<QPair<QString, QVariant>> columns) : m_columns(columns) {}
    void set(const QString& column, const QVariant& value);
    bool contains(const QString& column) const;
    QVariant value(const QString& column) const override;

private:
    QVector<QPair<QString, QVariant>> m_columns;
};
