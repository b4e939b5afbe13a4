#pragma once

// Helpers shared by the in-memory table, filter and dataset tests.

#include <string>
#include <vector>

#include "dbclient/UOMemTable.h"
#include "dbclient/UTextConversion.h"

// A table filled the way the query result table fills it: column descriptions first, then raw stored records.
class TTestTable : public TOMemTable {
public:
    using TOMemTable::AcceptRecord;
    using TOMemTable::AddMemFieldDef;
    using TOMemTable::AllocStoredRecord;
    using TOMemTable::AppendStoredRecord;
    using TOMemTable::CalcFieldOffset;
    using TOMemTable::ClearMemFieldDefs;

    // Reads the record after the last one with the check flag set: the store must refuse it.
    TGetResult CheckedCurrentAfterLast() {
        InternalLast();
        return GetRecord(ActiveBuffer(), gmCurrent, true);
    }
};

// Regional settings of a Russian workstation with a fixed current year.
inline TOLocaleSettings TestLocale(int currentYear = 2026) {
    TOLocaleSettings s;
    s.CurrentYear = currentYear;
    return s;
}

// Every value of a column from the first record on, as text ("<null>" for null).
inline std::vector<std::string> ColumnTexts(TDataSet& table, const std::string& field) {
    std::vector<std::string> out;
    table.First();
    while (!table.Eof()) {
        TField* f = table.FieldByName(field);
        out.push_back(f->IsNull() ? "<null>" : f->AsString());
        table.Next();
    }
    return out;
}

// Appends one record through Append/Post with the given values (Null leaves the field null).
inline void AppendRow(TDataSet& table, const std::vector<std::pair<std::string, TVariant>>& values) {
    table.Append();
    for (const auto& [name, value] : values)
        table.FieldByName(name)->SetValue(value);
    table.Post();
}
