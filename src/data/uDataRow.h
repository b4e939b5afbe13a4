#pragma once

#include <QByteArray>
#include <QPair>
#include <QString>
#include <QVariant>
#include <QVector>
#include <stdexcept>
#include <vector>

#include "platform/DateTime.h"

class IColumnReader;

// The current row of a result, as the record fill operations read it: a row of the central database's result
// table or of a cache table. Column names are found without regard to letter case.
class IDataRow {
public:
    virtual ~IDataRow() = default;
    // The column's value; a null (invalid or null QVariant) for NULL. Throws EDataError when the column is absent.
    virtual QVariant value(const QString& column) const = 0;
    // The same row read by column position, typed, without a QVariant per value; nullptr for a row read by name only.
    virtual const IColumnReader* columns() const { return nullptr; }
};

// Typed reads of a row by column position, giving exactly what datarow::integer, text and dateTime give for the same
// column through IDataRow::value, errors included. The column name goes along for the error texts.
class IColumnReader {
public:
    virtual ~IColumnReader() = default;
    // The positions of the columns: those found under one layout hold for every row that gives the same layout
    // (datarow::newLayout makes one).
    virtual quint64 layout() const = 0;
    // The position of a column (letter case ignored), or kAbsent.
    virtual int position(const QString& column) const = 0;
    // The reads; at kAbsent they throw EDataError as value() does for an absent column.
    virtual qint32 integerAt(int position, const QString& column) const = 0;
    virtual QString textAt(int position, const QString& column) const = 0;
    virtual TDateTime dateTimeAt(int position, const QString& column) const = 0;

    static constexpr int kAbsent = -1;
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

// The same conversions of a value already read (an invalid or null QVariant for NULL).
qint32 integer(const QVariant& value, const QString& column);
QString text(const QVariant& value, const QString& column);
TDateTime dateTime(const QVariant& value, const QString& column);

// A layout of its own for an IColumnReader: even, never 0, never given twice in a process.
quint64 newLayout();
// What value() throws for an absent column.
[[noreturn]] void throwAbsent(const QString& column);

// Any row read through IColumnReader, by name: each read is the datarow one over value().
class TByName : public IColumnReader {
public:
    explicit TByName(const IDataRow& row) : m_row(row) {}
    quint64 layout() const override;
    int position(const QString&) const override { return 0; } // an absent column throws when read
    qint32 integerAt(int, const QString& column) const override { return integer(m_row, column); }
    QString textAt(int, const QString& column) const override { return text(m_row, column); }
    TDateTime dateTimeAt(int, const QString& column) const override { return dateTime(m_row, column); }

private:
    const IDataRow& m_row;
};

// The positions of a fixed list of columns in the rows of a reader, found again only when its layout changes: a fill
// operation reads a whole answer with the names looked up once.
class TColumnPositions {
public:
    explicit TColumnPositions(std::initializer_list<const char*> names);
    const QString& name(int i) const { return m_names[static_cast<size_t>(i)]; }
    // The position of each name, in the order given (IColumnReader::kAbsent for one the rows lack).
    const int* of(const IColumnReader& reader);

private:
    std::vector<QString> m_names;
    std::vector<int> m_positions;
    quint64 m_layout = 0;
};
} // namespace datarow

// A person row without its photo column ("picture" reads as NULL, by name and by position): a person filled from it
// writes no photo file (a staged person load writes the photo itself, elsewhere).
class TRowWithoutPicture : public IDataRow, private IColumnReader {
public:
    explicit TRowWithoutPicture(const IDataRow& row) : m_row(row), m_columns(row.columns()) {}
    QVariant value(const QString& column) const override {
        return isPicture(column) ? QVariant() : m_row.value(column);
    }
    const IColumnReader* columns() const override { return m_columns ? this : nullptr; }

private:
    static bool isPicture(const QString& column) {
        return column.compare(QLatin1String("picture"), Qt::CaseInsensitive) == 0;
    }
    // Its positions differ from the row's in one column: a layout of its own (layouts are even).
    quint64 layout() const override { return m_columns->layout() | 1; }
    int position(const QString& column) const override {
        return isPicture(column) ? kHidden : m_columns->position(column);
    }
    qint32 integerAt(int position, const QString& column) const override {
        return position == kHidden ? 0 : m_columns->integerAt(position, column);
    }
    QString textAt(int position, const QString& column) const override {
        return position == kHidden ? QString() : m_columns->textAt(position, column);
    }
    TDateTime dateTimeAt(int position, const QString& column) const override {
        return position == kHidden ? 0 : m_columns->dateTimeAt(position, column);
    }

    static constexpr int kHidden = -2; // the picture's position: it reads as NULL
    const IDataRow& m_row;
    const IColumnReader* const m_columns;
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
