/*
 * Gives the field-type helpers (type names, record slot sizes, variable-length and blob checks,
 * type compatibility), single-byte Cyrillic case folding and a UTF-8 to Windows-1251 converter,
 * the TVariant factories, conversions and comparison, and conversions between TDateTime and day
 * numbers or milliseconds. The TVariant conversions share one rule: a value they cannot convert
 * raises EVariantError through castError, so none of them returns a default. The GUID formatter
 * writes the text form that GuidTextToBytes reads back.
 */
#include "dbclient/UOType.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "dbclient/UTextConversion.h"

namespace {

// Each name's position is the type number FieldTypeName looks up, so the order of entries must
// follow the numbering of the field types.
const char* const kFieldTypeNames[] = {
    "ftUnknown",     "ftString",    "ftSmallint",  "ftInteger",    "ftWord",     "ftBoolean",    "ftFloat",
    "ftCurrency",    "ftBCD",       "ftDate",      "ftTime",       "ftDateTime", "ftBytes",      "ftVarBytes",
    "ftAutoInc",     "ftBlob",      "ftMemo",      "ftGraphic",    "ftFmtMemo",  "ftParadoxOle", "ftDBaseOle",
    "ftTypedBinary", "ftCursor",    "ftFixedChar", "ftWideString", "ftLargeint", "ftADT",        "ftArray",
    "ftReference",   "ftDataSet",   "ftOraBlob",   "ftOraClob",    "ftVariant",  "ftInterface",  "ftIDispatch",
    "ftGuid",        "ftTimeStamp", "ftFMTBcd"};

// 86,400,000 = 24 * 60 * 60 * 1000, used to move between day fractions and milliseconds.
constexpr double kMSecsPerDay = 86400000.0;

// Boolean is not counted as integral here; IsOrdinal adds it separately.
bool isIntegral(TVarType type) {
    switch (type) {
    case TVarType::Smallint:
    case TVarType::Integer:
    case TVarType::Word:
    case TVarType::Int64:
        return true;
    default:
        return false;
    }
}

int compareNumbers(double a, double b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}

TVarCompare fromSign(int sign) {
    return sign < 0 ? TVarCompare::Less : (sign > 0 ? TVarCompare::Greater : TVarCompare::Equal);
}

[[noreturn]] void castError(const TVariant& from, const char* to) {
    throw EVariantError("Could not convert variant of type (" + from.TypeName() + ") into type (" + to + ")");
}

} // namespace

// Numbers outside the table come back as decimal text, so type 99 gives "99" instead of failing.
std::string FieldTypeName(int type) {
    if (type >= 0 && type < static_cast<int>(sizeof(kFieldTypeNames) / sizeof(kFieldTypeNames[0])))
        return kFieldTypeNames[type];
    return std::to_string(type);
}

// Variable-length types keep only a pointer in the record slot. Types not listed give 0, which
// marks them as having no slot. Example: ftGuid takes 16 bytes and ftSmallint takes 2.
int FieldSlotSize(int type) {
    switch (type) {
    case ftString:
    case ftVarBytes:
    case ftBlob:
    case ftMemo:
    case ftGraphic:
        return static_cast<int>(sizeof(void*));
    case ftInteger:
    case ftDate:
    case ftTime:
    case ftAutoInc:
        return 4;
    case ftSmallint:
    case ftWord:
    case ftBoolean:
        return 2;
    case ftFloat:
    case ftCurrency:
    case ftDateTime:
    case ftLargeint:
        return 8;
    case ftGuid:
        return 16;
    default:
        return 0;
    }
}

bool IsVariableFieldType(int type) {
    return type == ftString || type == ftVarBytes || type == ftBlob || type == ftMemo || type == ftGraphic;
}

// The blob types are a subset of the variable types: ftString and ftVarBytes are variable but not
// blobs.
bool IsBlobFieldType(int type) {
    return type == ftBlob || type == ftMemo || type == ftGraphic;
}

// Integer and AutoInc are the only pair of different types that count as compatible; everything
// else must match exactly.
bool FieldTypesCompatible(int a, int b) {
    if (a == b)
        return true;
    return (a == ftInteger && b == ftAutoInc) || (a == ftAutoInc && b == ftInteger);
}

// ASCII letters and bytes 224..255 move down by 32 (0xE0 becomes 0xC0). Byte 184 maps to 168. All
// other bytes, including 128..223 apart from 184, stay as they are.
unsigned char UpperChar1251(unsigned char c) {
    if (c >= 'a' && c <= 'z')
        return static_cast<unsigned char>(c - 32);
    if (c >= 224)
        return static_cast<unsigned char>(c - 32);
    if (c == 184)
        return 168;
    return c;
}

std::string UpperCase1251(std::string text) {
    for (char& c : text)
        c = static_cast<char>(UpperChar1251(static_cast<unsigned char>(c)));
    return text;
}

// Lengths are compared first, so texts of different sizes never match, even when both are empty
// after folding.
bool SameText1251(const std::string& a, const std::string& b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (UpperChar1251(static_cast<unsigned char>(a[i])) != UpperChar1251(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// Decodes one UTF-8 sequence per loop. The lead byte sets how many continuation bytes follow, and
// a sequence cut short keeps its partial code point. The code point is then mapped to one byte,
// with '?' for anything that has no mapping.
std::string W1251(const char* utf8) {
    std::string out;
    const auto* p = reinterpret_cast<const unsigned char*>(utf8);
    while (*p) {
        unsigned cp = *p;
        int extra = 0;
        if (cp >= 0xF0) {
            cp &= 0x07;
            extra = 3;
        } else if (cp >= 0xE0) {
            cp &= 0x0F;
            extra = 2;
        } else if (cp >= 0xC0) {
            cp &= 0x1F;
            extra = 1;
        }
        ++p;
        // Continuation bytes are taken only while they have the 10xxxxxx form. Example: D0 96
        // gives 0x10, then (0x10 << 6) | 0x16 = 0x416, and 0x416 is written as 0xC0 + 6 = 0xC6.
        for (int i = 0; i < extra && (*p & 0xC0) == 0x80; ++i, ++p)
            cp = (cp << 6) | (*p & 0x3F);
        if (cp < 0x80)
            out += static_cast<char>(cp);
        else if (cp >= 0x410 && cp <= 0x44F)
            out += static_cast<char>(0xC0 + (cp - 0x410));
        else if (cp == 0x401)
            out += static_cast<char>(0xA8);
        else if (cp == 0x451)
            out += static_cast<char>(0xB8);
        else if (cp == 0x2116)
            out += static_cast<char>(0xB9);
        else
            out += '?';
    }
    return out;
}

TVariant TVariant::Null() {
    TVariant v;
    v.m_type = TVarType::Null;
    return v;
}

// Builds the value through the int constructor so the number sits in the integer storage, then
// retags it; FromCurrency and FromDate do the same with the double storage.
TVariant TVariant::FromWord(uint16_t value) {
    TVariant v(static_cast<int>(value));
    v.m_type = TVarType::Word;
    return v;
}

TVariant TVariant::FromSmallint(int16_t value) {
    TVariant v(static_cast<int>(value));
    v.m_type = TVarType::Smallint;
    return v;
}

TVariant TVariant::FromCurrency(double value) {
    TVariant v(value);
    v.m_type = TVarType::Currency;
    return v;
}

TVariant TVariant::FromDate(TDateTime value) {
    TVariant v(value);
    v.m_type = TVarType::Date;
    return v;
}

bool TVariant::IsOrdinal() const {
    return isIntegral(m_type) || m_type == TVarType::Boolean;
}

bool TVariant::IsNumeric() const {
    return isIntegral(m_type) || m_type == TVarType::Double || m_type == TVarType::Currency;
}

std::string TVariant::TypeName() const {
    switch (m_type) {
    case TVarType::Empty:
        return "Empty";
    case TVarType::Null:
        return "Null";
    case TVarType::Boolean:
        return "Boolean";
    case TVarType::Smallint:
        return "Smallint";
    case TVarType::Integer:
        return "Integer";
    case TVarType::Word:
        return "Word";
    case TVarType::Int64:
        return "Int64";
    case TVarType::Double:
        return "Double";
    case TVarType::Currency:
        return "Currency";
    case TVarType::Date:
        return "Date";
    case TVarType::String:
        return "String";
    case TVarType::Array:
        return "Array";
    }
    return "Unknown";
}

// A string is first read as a boolean word, then as a number that counts as true when nonzero;
// text that is neither raises.
bool TVariant::AsBoolean() const {
    switch (m_type) {
    case TVarType::Boolean:
        return m_int != 0;
    case TVarType::String: {
        bool b = false;
        if (TextToBoolean(m_string, &b))
            return b;
        double d = 0;
        if (TextToNumber(m_string, &d))
            return d != 0;
        castError(*this, "Boolean");
    }
    default:
        if (isIntegral(m_type))
            return m_int != 0;
        if (m_type == TVarType::Double || m_type == TVarType::Currency || m_type == TVarType::Date)
            return m_double != 0;
        castError(*this, "Boolean");
    }
}

// True converts to -1. Doubles round half away from zero (2.5 gives 3, -2.5 gives -3). NaN or
// magnitudes of 9.2e18 and above raise, because the negated test also catches NaN.
int64_t TVariant::AsInt64() const {
    if (isIntegral(m_type))
        return m_int;
    if (m_type == TVarType::Boolean)
        return m_int ? -1 : 0;
    if (m_type == TVarType::Double || m_type == TVarType::Currency || m_type == TVarType::Date) {
        if (!(std::fabs(m_double) < 9.2e18))
            castError(*this, "Int64");
        return static_cast<int64_t>(std::llround(m_double));
    }
    if (m_type == TVarType::String) {
        double d = 0;
        if (TextToNumber(m_string, &d) && std::fabs(d) < 9.2e18)
            return static_cast<int64_t>(std::llround(d));
    }
    castError(*this, "Int64");
}

double TVariant::AsDouble() const {
    if (isIntegral(m_type))
        return static_cast<double>(m_int);
    if (m_type == TVarType::Boolean)
        return m_int ? -1.0 : 0.0;
    if (m_type == TVarType::Double || m_type == TVarType::Currency || m_type == TVarType::Date)
        return m_double;
    if (m_type == TVarType::String) {
        double d = 0;
        if (TextToNumber(m_string, &d))
            return d;
    }
    castError(*this, "Double");
}

// Only strings are parsed as date text. Numeric types go through AsDouble, so integer 2 becomes
// 2.0 days.
TDateTime TVariant::AsDateTime() const {
    if (m_type == TVarType::String) {
        TDateTime d = 0;
        if (TextToDateTime(m_string, &d))
            return d;
        castError(*this, "Date");
    }
    if (m_type == TVarType::Boolean || m_type == TVarType::Empty || m_type == TVarType::Null ||
        m_type == TVarType::Array)
        castError(*this, "Date");
    return AsDouble();
}

// Empty and Null both give an empty string. Every integral type falls to the default branch and is
// printed with to_string.
std::string TVariant::AsString() const {
    switch (m_type) {
    case TVarType::Empty:
    case TVarType::Null:
        return std::string();
    case TVarType::Boolean:
        return m_int ? "True" : "False";
    case TVarType::Double:
    case TVarType::Currency:
        return FloatToText(m_double);
    case TVarType::Date:
        return DateTimeToText(m_double);
    case TVarType::String:
        return m_string;
    case TVarType::Array:
        castError(*this, "String");
    default:
        return std::to_string(m_int);
    }
}

// Two nulls are Equal, but a null against any value is NotEqual, never ordered. Strings compare
// bytewise, and a prefix sorts first, so "ab" < "abc". A Date on either side turns the comparison
// into a date comparison, which makes a string operand parse as a date. Two integral values
// compare as int64 so that values above 2^53 keep their precision.
TVarCompare VarCompare(const TVariant& a, const TVariant& b) {
    if (a.IsEmptyOrNull() || b.IsEmptyOrNull())
        return (a.IsEmptyOrNull() && b.IsEmptyOrNull()) ? TVarCompare::Equal : TVarCompare::NotEqual;
    if (a.IsArray() || b.IsArray())
        throw EVariantError("Invalid variant operation");
    if (a.IsString() && b.IsString()) {
        const std::string& x = a.AsString();
        const std::string& y = b.AsString();
        const size_t n = std::min(x.size(), y.size());
        int sign = n ? std::memcmp(x.data(), y.data(), n) : 0;
        if (sign == 0)
            sign = x.size() < y.size() ? -1 : (x.size() > y.size() ? 1 : 0);
        return fromSign(sign);
    }
    if (a.Type() == TVarType::Boolean && b.Type() == TVarType::Boolean)
        return fromSign(static_cast<int>(a.AsBoolean()) - static_cast<int>(b.AsBoolean()));
    if (a.Type() == TVarType::Date || b.Type() == TVarType::Date)
        return fromSign(compareNumbers(a.AsDateTime(), b.AsDateTime()));
    if (isIntegral(a.Type()) && isIntegral(b.Type())) {
        const int64_t x = a.AsInt64();
        const int64_t y = b.AsInt64();
        return fromSign(x < y ? -1 : (x > y ? 1 : 0));
    }
    return fromSign(compareNumbers(a.AsDouble(), b.AsDouble()));
}

// trunc cuts toward zero, so -0.5 and 0.5 both fall on day DateDelta.
int32_t DateTimeToDayNumber(TDateTime value) {
    return DateDelta + static_cast<int32_t>(std::trunc(value));
}

// The fraction is taken as an absolute value, so negative dates give a positive time of day.
// Rounding a fraction such as 0.9999999999 reaches 86,400,000, which is clamped to the day's last
// millisecond.
int32_t DateTimeToTimeMs(TDateTime value) {
    double whole = 0;
    const double frac = std::fabs(std::modf(value, &whole));
    auto ms = static_cast<int32_t>(std::llround(frac * kMSecsPerDay));
    return ms >= 86400000 ? 86399999 : ms;
}

double DateTimeToMSecs(TDateTime value) {
    return static_cast<double>(DateTimeToDayNumber(value)) * kMSecsPerDay + DateTimeToTimeMs(value);
}

TDateTime DayNumberToDateTime(int32_t day) {
    return static_cast<double>(day) - DateDelta;
}

TDateTime TimeMsToDateTime(int32_t ms) {
    return ms / kMSecsPerDay;
}

// Inverse of DateTimeToMSecs. For dates before zero the time is subtracted, matching the absolute
// fraction above: a day number that gives -1 plus half a day returns -1.5.
TDateTime MSecsToDateTime(double msecs) {
    const double day = std::trunc(msecs / kMSecsPerDay);
    const double time = msecs - day * kMSecsPerDay;
    const double date = day - DateDelta;
    return date >= 0 ? date + time / kMSecsPerDay : date - time / kMSecsPerDay;
}

// The first three groups are read in the machine's byte order and the last eight bytes in order.
// The text is uppercase hex in braces, 38 characters plus the terminator, which fits the 40-byte
// buffer.
std::string GuidBytesToText(const uint8_t* bytes) {
    uint32_t d1;
    uint16_t d2, d3;
    std::memcpy(&d1, bytes, 4);
    std::memcpy(&d2, bytes + 4, 2);
    std::memcpy(&d3, bytes + 6, 2);
    const uint8_t* d4 = bytes + 8;
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", d1, d2, d3, d4[0], d4[1],
                  d4[2], d4[3], d4[4], d4[5], d4[6], d4[7]);
    return text;
}
