// Filter texts against the filter parser and its evaluation over a small in-memory table, plus the text
// recognisers. The first byte picks the regional settings; the rest is the filter text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "dbclient/UOMemTable.h"
#include "dbclient/UTextConversion.h"

namespace {

// Each low bit of selector changes one setting and higher bits are ignored. With bits 2 and 4 both
// set, the era format replaces "M/d/yyyy" but the '/' separator stays. The fixed CurrentYear makes
// two-digit years resolve the same way on every run.
TOLocaleSettings localeFor(uint8_t selector) {
    TOLocaleSettings s;
    s.CurrentYear = 2026;
    if (selector & 1)
        s.DecimalSeparator = '.';
    if (selector & 2) {
        s.ShortDateFormat = "M/d/yyyy";
        s.DateSeparator = '/';
    }
    if (selector & 4) {
        s.ShortDateFormat = "gg e.mm.dd";
        s.Eras = {{"H", 1988}};
    }
    if (selector & 8)
        s.TwoDigitYearCenturyWindow = 0;
    return s;
}

// Five rows with ID 0..4. Twice is calculated as ID * 2 through OnCalcFields, set before Open. F
// is set only for odd rows (1.5, 4.5), Flag is true for rows 0 and 3, and Note holds i 'n'
// characters, so row 0's note is empty.
void fillTable(TOMemTable& t) {
    t.CreateField(ftInteger, "ID");
    t.CreateField(ftString, "Name", 12);
    t.CreateField(ftFloat, "F");
    t.CreateField(ftDate, "D");
    t.CreateField(ftBoolean, "Flag");
    t.CreateField(ftMemo, "Note");
    t.CreateField(ftInteger, "Twice", 0, fkCalculated);
    t.OnCalcFields = [](TDataSet& ds) { ds.FieldByName("Twice")->SetAsInteger(ds.FieldByName("ID")->AsInteger() * 2); };
    t.Open();
    // Row 1 has an empty name, row 2 a non-ASCII byte string, and row 3 no name at all (the field
    // is left unset).
    const char* names[] = {"Alpha", "", "\xC8\xE2\xE0\xED", nullptr, "beta"};
    for (int i = 0; i < 5; ++i) {
        t.Append();
        t.FieldByName("ID")->SetAsInteger(i);
        if (names[i])
            t.FieldByName("Name")->SetAsString(names[i]);
        if (i % 2)
            t.FieldByName("F")->SetAsFloat(i * 1.5);
        t.FieldByName("D")->SetAsDateTime(37000 + i);
        t.FieldByName("Flag")->SetAsBoolean(i % 3 == 0);
        t.FieldByName("Note")->SetAsString(std::string(static_cast<size_t>(i), 'n'));
        t.Post();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An empty input has no selector byte.
    if (size == 0 || size > 4096)
        return 0;
    // Runs once per process: application exception reports are swallowed from then on.
    static const bool quiet = [] {
        SetApplicationExceptionHandler([](const std::string&) {});
        return true;
    }();
    (void)quiet;
    const TOLocaleSettings locale = localeFor(data[0]);
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);

    double number = 0;
    TDateTime date = 0;
    bool boolean = false;
    // The recognisers get the settings explicitly, and their results are discarded.
    TextToNumber(text, &number, locale);
    TextToDateTime(text, &date, locale);
    TextToBoolean(text, &boolean);

    // The same settings are made current before the table is built and filtered.
    SetCurrentLocaleSettings(locale);
    TOMemTable t;
    fillTable(t);
    t.SetFiltered(true);
    t.SetFilter(text);
    // The count the table reports must equal the records actually visited under the filter; any
    // difference traps.
    const int count = t.RecordCount();
    int seen = 0;
    for (t.First(); !t.Eof(); t.Next())
        ++seen;
    if (seen != count)
        __builtin_trap();
    try {
        // The text is used as a partial, case-insensitive Name key, then as both keys of an
        // ID;Name lookup, where converting it to an integer may raise EDatabaseError.
        t.Locate("Name", TVariant(text), loCaseInsensitive | loPartialKey);
        t.Locate("ID;Name", TVariant(std::vector<TVariant>{TVariant(text), TVariant(text)}), 0);
    } catch (const EDatabaseError&) {
        // conversions of the key to the column type may fail; that is a reported error, not a fault
    }
    return 0;
}
