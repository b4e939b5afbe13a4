#pragma once

#include <QString>

#include "data/uDataRow.h"
#include "platform/XmlRpcValue.h"

// The reference records that are an ID and a name: companies, posts and work-schedule groups; divisions add
// their group. Filled from a central or cache row (the same columns) or from the struct of a change command.
class TNamedRecord {
public:
    qint32 ID = 0;
    QString Name;

    // Columns "ID", "Name".
    bool LoadFromServer(const IDataRow& row);
    bool LoadFromCache(const IDataRow& row) { return LoadFromServer(row); }
    // Members "ID", "Name", each optional.
    bool InsertFromStruct(const XmlRpcValue& s);
    // "ID" required, "Name" optional.
    bool UpdateFromStruct(const XmlRpcValue& s);
    QString IDText() const { return QString::number(ID); }

protected:
    void readRow(const IDataRow& row);
    void readStruct(const XmlRpcValue& s);
};

class TCompany : public TNamedRecord {
public:
    void Assign(const TCompany& source) { *this = source; }
};

class TPost : public TNamedRecord {
public:
    void Assign(const TPost& source) { *this = source; }
};

class TGroup : public TNamedRecord {
public:
    void Assign(const TGroup& source) { *this = source; }
};
