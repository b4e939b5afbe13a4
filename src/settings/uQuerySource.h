#pragma once

#include <QString>
#include <QVector>
#include <memory>

#include "data/uDataRow.h"

// The result of one central query, positioned on its first row.
class IRowCursor {
public:
    virtual ~IRowCursor() = default;
    virtual bool Eof() const = 0;
    // The current row; valid while !Eof().
    virtual const IDataRow& Row() const = 0;
    virtual void Next() = 0;
};

// Runs central queries for the station's settings (the equipment of the readers tab). OpenQuery returns nullptr
// when the query failed, after the source has reported the failure to the operator.
class IQuerySource {
public:
    virtual ~IQuerySource() = default;
    virtual std::unique_ptr<IRowCursor> OpenQuery(const QString& sql) = 0;
};

// A cursor over rows held in memory.
class TVariantRowCursor : public IRowCursor {
public:
    explicit TVariantRowCursor(QVector<TVariantRow> rows) : m_rows(std::move(rows)) {}
    bool Eof() const override { return m_pos >= m_rows.size(); }
    const IDataRow& Row() const override { return m_rows.at(m_pos); }
    void Next() override { ++m_pos; }

private:
    QVector<TVariantRow> m_rows;
    int m_pos = 0;
};
