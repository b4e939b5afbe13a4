/*
 * Fills a division from a server row or an XML-RPC struct: the base fields first, then GroupID,
 * with each fill run through recordfill::run, which gives the bool result.
 */
#include "data/uDivision.h"

#include "data/uRecordFill.h"

bool TDivision::LoadFromServer(const IDataRow& row) {
    return recordfill::run([&] {
        readRow(row);
        GroupID = datarow::integer(row, QStringLiteral("GroupID"));
    });
}

bool TDivision::InsertFromStruct(const XmlRpcValue& s) {
    return recordfill::run([&] {
        readStruct(s);
        recordfill::member(s, "GroupID", GroupID);
    });
}

bool TDivision::UpdateFromStruct(const XmlRpcValue& s) {
    return recordfill::run([&] {
        // Only an update requires "ID", because it names the record to change; an insert goes
        // without it.
        s.required(QStringLiteral("ID"));
        readStruct(s);
        recordfill::member(s, "GroupID", GroupID);
    });
}
