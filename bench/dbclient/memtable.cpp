// In-memory table figures: appending 1,000,000 records of 8 columns (through Append/Post and through the raw
// store route a query result takes), a filtered count over them, a full read, and Locate of the last record.
// Prints rows per second; these are the figures the decoding of query results is held to.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "dbclient/UOMemTable.h"

namespace {

// Row count for both tables and the divisor of every rows-per-second figure, the two Locate lines
// included, though each of those is a single search.
constexpr int kRows = 1000000;

using Clock = std::chrono::steady_clock;

// Wall time since the given point on the steady clock, in seconds as a double.
double seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

void report(const char* what, int rows, double secs) {
    std::printf("%-46s %9d rows %8.3f s %12.0f rows/s\n", what, rows, secs, rows / secs);
}

// Exposes the raw store route that the query result table uses.
class RawTable : public TOMemTable {
public:
    using TOMemTable::AddMemFieldDef;
    using TOMemTable::AllocStoredRecord;
    using TOMemTable::AppendStoredRecord;
    using TOMemTable::CalcFieldOffset;
};

// Chosen by i % 8, so record i is named kNames[i % 8] followed by i; for example record 10 is
// Sidorov10.
const char* const kNames[] = {"Ivanov", "Petrov", "Sidorov", "Kuznetsov", "Smirnov", "Popov", "Volkov", "Lebedev"};

// Eight columns in this order; the raw table below builds the same names, types and sizes through
// its own field definitions.
void defineColumns(TDataSet& t) {
    t.CreateField(ftInteger, "ID");
    t.CreateField(ftString, "Name", 30);
    t.CreateField(ftInteger, "Company");
    t.CreateField(ftDate, "Birth");
    t.CreateField(ftDateTime, "Changed");
    t.CreateField(ftFloat, "Salary");
    t.CreateField(ftBoolean, "Active");
    t.CreateField(ftString, "Phone", 20);
}

// Copies the bytes of value into the record at offset, so no aligned store is needed whatever the
// offset.
template <typename T> void put(uint8_t* rec, int offset, T value) {
    std::memcpy(rec + offset, &value, sizeof value);
}

// The record slot receives the pointer to the block made from the text, not the characters
// themselves.
void putString(uint8_t* rec, int offset, const std::string& text) {
    TValueBlock* block = NewValueBlock(text.data(), static_cast<int32_t>(text.size()));
    std::memcpy(rec + offset, &block, sizeof block);
}

void filteredCountAndLocate(TOMemTable& t, const char* label) {
    auto start = Clock::now();
    // Company is i % 100, so it equals 8 only for i ending in 08, all of them even, and Active is
    // set for every even i: 10,000 of the 1,000,000 records match.
    t.SetFilter("Company = 8 AND Active = True");
    t.SetFiltered(true);
    const int count = t.RecordCount();
    report((std::string(label) + ": filtered count (" + std::to_string(count) + " match)").c_str(), kRows,
           seconds(start));
    // Turned off before the full read and the Locates, so they run over all records rather than
    // the 10,000 filtered ones.
    t.SetFiltered(false);

    start = Clock::now();
    long long sum = 0;
    TField* id = t.FieldByName("ID");
    TField* name = t.FieldByName("Name");
    size_t chars = 0;
    for (t.First(); !t.Eof(); t.Next()) {
        sum += id->AsInteger();
        chars += name->AsString().size();
    }
    report((std::string(label) + ": First/Next reading 2 fields").c_str(), kRows, seconds(start));

    start = Clock::now();
    const bool found = t.Locate("ID", TVariant(kRows - 1), 0);
    report((std::string(label) + ": Locate of the last record by ID").c_str(), kRows, seconds(start));
    start = Clock::now();
    const bool foundName = t.Locate("Name", TVariant("Lebedev999999"), 0);
    report((std::string(label) + ": Locate of the last record by Name").c_str(), kRows, seconds(start));
    // Uses sum and chars so the read loop's results are consumed; a missed Locate, or a read that
    // saw only zero IDs and empty names, is printed.
    if (!found || !foundName || sum == 0 || chars == 0)
        std::printf("unexpected: found=%d foundName=%d\n", found, foundName);
}

} // namespace

int main() {
    {
        // Each table lives in its own block and is destroyed before the next one is built.
        TOMemTable t;
        defineColumns(t);
        t.Open();
        // Field pointers are fetched before the clock starts, so only Append, the setters and Post
        // are timed.
        TField* f[8];
        for (int c = 0; c < 8; ++c)
            f[c] = t.Fields(c);
        const auto start = Clock::now();
        for (int i = 0; i < kRows; ++i) {
            t.Append();
            f[0]->SetAsInteger(i);
            f[1]->SetAsString(std::string(kNames[i % 8]) + std::to_string(i));
            f[2]->SetAsInteger(i % 100);
            // Plain day counts on this route; the raw route stores the same days as int32 with
            // DateDelta added.
            f[3]->SetAsDateTime(20000 + i % 10000);
            f[4]->SetAsDateTime(45000.5 + i % 1000);
            f[5]->SetAsFloat(1000.0 + i);
            f[6]->SetAsBoolean(i % 2 == 0);
            f[7]->SetAsString("+7 495 " + std::to_string(1000000 + i));
            t.Post();
        }
        report("Append/Post, 8 columns", kRows, seconds(start));
        filteredCountAndLocate(t, "Append/Post table");
    }
    {
        RawTable t;
        // As a query result arrives: a field definition and a column description per column.
        const TFieldDef columns[] = {{"ID", ftInteger, 0, false},       {"Name", ftString, 30, false},
                                     {"Company", ftInteger, 0, false},  {"Birth", ftDate, 0, false},
                                     {"Changed", ftDateTime, 0, false}, {"Salary", ftFloat, 0, false},
                                     {"Active", ftBoolean, 0, false},   {"Phone", ftString, 20, false}};
        for (const TFieldDef& c : columns) {
            t.FieldDefs.push_back(c);
            t.AddMemFieldDef(c.Name, c.DataType, c.Size, c.Required, 0);
        }
        // Column offsets are read only after this call, once all eight columns have been added.
        t.CalcFieldOffset();
        int off[8];
        for (int c = 0; c < 8; ++c)
            off[c] = t.MemFieldDefs()[static_cast<size_t>(c)].Offset;
        const auto start = Clock::now();
        for (int i = 0; i < kRows; ++i) {
            uint8_t* rec = t.AllocStoredRecord();
            rec[0] = 0xFF;
            put<int32_t>(rec, off[0], i);
            putString(rec, off[1], std::string(kNames[i % 8]) + std::to_string(i));
            put<int32_t>(rec, off[2], i % 100);
            put<int32_t>(rec, off[3], DateDelta + 20000 + i % 10000);
            // The Append route's 45000.5 + i % 1000 days becomes here a day count offset by
            // DateDelta, times 86,400,000, plus 43,200,000 for the half day.
            put<double>(rec, off[4], (DateDelta + 45000.0 + i % 1000) * 86400000.0 + 43200000.0);
            put<double>(rec, off[5], 1000.0 + i);
            // The boolean is a 16-bit 1 or 0, true for even i, as on the Append route.
            put<uint16_t>(rec, off[6], i % 2 == 0 ? 1 : 0);
            putString(rec, off[7], "+7 495 " + std::to_string(1000000 + i));
            t.AppendStoredRecord(rec);
        }
        report("raw store append (result decoding route)", kRows, seconds(start));
        const auto open = Clock::now();
        t.Open();
        // Only the time is printed for the open, since it is one call and not work per row.
        std::printf("%-46s %9d rows %8.6f s\n", "open over the filled store", kRows, seconds(open));
        filteredCountAndLocate(t, "raw table");
    }
    return 0;
}
