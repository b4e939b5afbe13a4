/*
 * Fills an ID-and-name record from a data row or from a change struct. Each fill runs inside
 * recordfill::run, so a read error gives false.
 */
#include "data/uNamedRecord.h"

#include "data/uRecordFill.h"

void TNamedRecord::readRow(const IDataRow& row) {
    ID = datarow::integer(row, QStringLiteral("ID"));
    Name = datarow::text(row, QStringLiteral("Name"));
}

void TNamedRecord::readStruct(const XmlRpcValue& s) {
    recordfill::member(s, "ID", ID);
    recordfill::member(s, "Name", Name);
}

bool TNamedRecord::LoadFromServer(const IDataRow& row) {
    return recordfill::run([&] { readRow(row); });
}

bool TNamedRecord::InsertFromStruct(const XmlRpcValue& s) {
    return recordfill::run([&] { readStruct(s); });
}

bool TNamedRecord::UpdateFromStruct(const XmlRpcValue& s) {
    return recordfill::run([&] {
        // Without an ID the call throws before any member is read, so nothing changes.
        s.required(QStringLiteral("ID"));
        readStruct(s);
    });
}
