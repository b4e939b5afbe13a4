/*
 * Adapts the data module's central queries to the row cursor that the settings read. A query that
 * opens is wrapped in a cursor that owns it and reads its result table in place; one that fails or
 * throws yields nullptr.
 */
#include "data/uDataBaseQuerySource.h"

#include "data/uCentralQuery.h"
#include "data/uDataSetRow.h"
#include "data/uDateBase.h"
#include "platform/ErrorReporter.h"

namespace {

class TTableCursor : public IRowCursor {
public:
    // m_row is built from the table of the query just moved into m_query, so m_query must stay
    // declared before m_row.
    explicit TTableCursor(std::unique_ptr<TCentralQuery> query) : m_query(std::move(query)), m_row(m_query->Table()) {}
    bool Eof() const override { return m_query->Table().Eof(); }
    const IDataRow& Row() const override { return m_row; }
    void Next() override { m_query->Table().Next(); }

private:
    std::unique_ptr<TCentralQuery> m_query;
    TDataSetRow m_row;
};

} // namespace

std::unique_ptr<IRowCursor> TDataBaseQuerySource::OpenQuery(const QString& sql) {
    std::unique_ptr<TCentralQuery> query;
    try {
        if (!m_db.OpenQuery(query, sql)) {
            return nullptr; // reported by the data module
        }
    } catch (const std::exception& e) {
        // The settings go on without the rows; the operator learns why.
        ReportError(QString::fromLocal8Bit(e.what()));
        return nullptr;
    }
    return std::make_unique<TTableCursor>(std::move(query));
}
