#pragma once

#include "data/uNamedRecord.h"

// A division (department) with the work-schedule group of its persons whose own schedule is 0.
class TDivision : public TNamedRecord {
public:
    qint32 GroupID = 0;

    // Columns "ID", "Name", "GroupID".
    bool LoadFromServer(const IDataRow& row);
    bool LoadFromCache(const IDataRow& row) { return LoadFromServer(row); }
    // Members "ID", "Name", "GroupID" (letter case ignored: "GroupId" does as well).
    bool InsertFromStruct(const XmlRpcValue& s);
    bool UpdateFromStruct(const XmlRpcValue& s);
    void Assign(const TDivision& source) { *this = source; }
};
