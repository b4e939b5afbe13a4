#pragma once

// Types shared by the central database client's datasets: the field type codes (they travel on the wire as the
// ordinal of this enumeration), the dataset exceptions, a small variant value, and the native encodings of dates
// and times. All text in this library is Windows-1251 bytes held in std::string.
//
// Thread: everything here is a plain value type; use from any thread, one object per thread.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

// Days since 1899-12-30, local time; the fraction is the time of day.
using TDateTime = double;

enum TFieldType : int {
    ftUnknown = 0,
    ftString = 1,
    ftSmallint = 2,
    ftInteger = 3,
    ftWord = 4,
    ftBoolean = 5,
    ftFloat = 6,
    ftCurrency = 7,
    ftBCD = 8,
    ftDate = 9,
    ftTime = 10,
    ftDateTime = 11,
    ftBytes = 12,
    ftVarBytes = 13,
    ftAutoInc = 14,
    ftBlob = 15,
    ftMemo = 16,
    ftGraphic = 17,
    ftFmtMemo = 18,
    ftParadoxOle = 19,
    ftDBaseOle = 20,
    ftTypedBinary = 21,
    ftCursor = 22,
    ftFixedChar = 23,
    ftWideString = 24,
    ftLargeint = 25,
    ftADT = 26,
    ftArray = 27,
    ftReference = 28,
    ftDataSet = 29,
    ftOraBlob = 30,
    ftOraClob = 31,
    ftVariant = 32,
    ftInterface = 33,
    ftIDispatch = 34,
    ftGuid = 35,
    ftTimeStamp = 36,
    ftFMTBcd = 37,
};

// "ftString", "ftBCD", ...; an ordinal outside the enumeration gives its decimal number.
std::string FieldTypeName(int type);

// Size of a column's slot in a stored record, 0 for a type a record cannot hold. Variable types (string, var bytes,
// blobs) hold a pointer to a shared value block, so their slot is pointer-sized.
int FieldSlotSize(int type);
// Types whose slot holds a value block reference: ftString, ftVarBytes, ftBlob, ftMemo, ftGraphic.
bool IsVariableFieldType(int type);
bool IsBlobFieldType(int type);
// Equal codes, or ftInteger with ftAutoInc.
bool FieldTypesCompatible(int a, int b);

// Windows-1251 letter case: Latin a-z, Cyrillic 224..255 -> 192..223 and 184 -> 168.
unsigned char UpperChar1251(unsigned char c);
std::string UpperCase1251(std::string text);
// Equal ignoring Windows-1251 letter case.
bool SameText1251(const std::string& a, const std::string& b);

// Converts a UTF-8 literal to Windows-1251 bytes (ASCII and Cyrillic; anything else becomes '?'). Lets the
// library's fixed Russian texts be written legibly in the source.
std::string W1251(const char* utf8);

// Every failure of a dataset operation. The text names the class and the operation.
class EDatabaseError : public std::runtime_error {
public:
    explicit EDatabaseError(const std::string& message) : std::runtime_error(message) {}
};

// A silent exception: it ends an operation without anything being shown.
class EAbort : public std::runtime_error {
public:
    EAbort() : std::runtime_error("Operation aborted") {}
};

// A variant value could not be converted or compared.
class EVariantError : public std::runtime_error {
public:
    explicit EVariantError(const std::string& message) : std::runtime_error(message) {}
};

enum class TVarType { Empty, Null, Boolean, Smallint, Integer, Word, Int64, Double, Currency, Date, String, Array };

// The variant of the dataset layer: unassigned, null, Boolean, integers, floating point, date-time, string, array.
class TVariant {
public:
    TVariant() = default;
    TVariant(bool value) : m_type(TVarType::Boolean), m_int(value ? 1 : 0) {}
    TVariant(int value) : m_type(TVarType::Integer), m_int(value) {}
    TVariant(int64_t value) : m_type(TVarType::Int64), m_int(value) {}
    TVariant(double value) : m_type(TVarType::Double), m_double(value) {}
    TVariant(const char* value) : m_type(TVarType::String), m_string(value) {}
    TVariant(std::string value) : m_type(TVarType::String), m_string(std::move(value)) {}
    TVariant(std::vector<TVariant> items) : m_type(TVarType::Array), m_array(std::move(items)) {}

    static TVariant Null();
    static TVariant FromWord(uint16_t value);
    static TVariant FromSmallint(int16_t value);
    static TVariant FromCurrency(double value);
    static TVariant FromDate(TDateTime value);

    TVarType Type() const { return m_type; }
    bool IsEmpty() const { return m_type == TVarType::Empty; }
    bool IsNull() const { return m_type == TVarType::Null; }
    bool IsEmptyOrNull() const { return IsEmpty() || IsNull(); }
    bool IsArray() const { return m_type == TVarType::Array; }
    bool IsString() const { return m_type == TVarType::String; }
    bool IsOrdinal() const;
    bool IsNumeric() const;

    // Conversions raise EVariantError when the value has no such form (null, an array, a string that is no number).
    bool AsBoolean() const;
    int64_t AsInt64() const;
    double AsDouble() const;
    TDateTime AsDateTime() const;
    std::string AsString() const;
    const std::vector<TVariant>& Items() const { return m_array; }

    std::string TypeName() const;

private:
    TVarType m_type = TVarType::Empty;
    int64_t m_int = 0;
    double m_double = 0;
    std::string m_string;
    std::vector<TVariant> m_array;
};

enum class TVarCompare { Less, Equal, Greater, NotEqual };
// Compares as the dataset layer does: a null or unassigned side makes the result NotEqual unless both are
// null/unassigned (Equal); strings compare by bytes; a string against a number or date is converted first.
TVarCompare VarCompare(const TVariant& a, const TVariant& b);

// Native encodings of date and time fields: a date is a day number with 0001-01-01 as day 1, a time the
// milliseconds since midnight, a date-time the milliseconds of day number x 86400000 + time.
constexpr int DateDelta = 693594; // day number of 1899-12-30
int32_t DateTimeToDayNumber(TDateTime value);
int32_t DateTimeToTimeMs(TDateTime value);
double DateTimeToMSecs(TDateTime value);
TDateTime DayNumberToDateTime(int32_t day);
TDateTime TimeMsToDateTime(int32_t ms);
TDateTime MSecsToDateTime(double msecs);
// The text of a GUID field's native 16 bytes: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case hex.
std::string GuidBytesToText(const uint8_t* bytes);
