#pragma once

#include "settings/uQuerySource.h"

class TDataBase;

// The central queries of the settings (the equipment tree, the login's code query) over the data module's link.
// A query that does not open, or that the server answers with an error, has been reported to the operator when
// OpenQuery gives nullptr. The cursor reads the result table in place; it may outlive no data module.
class TDataBaseQuerySource : public IQuerySource {
public:
    explicit TDataBaseQuerySource(TDataBase& db) : m_db(db) {}
    std::unique_ptr<IRowCursor> OpenQuery(const QString& sql) override;

private:
    TDataBase& m_db;
};
