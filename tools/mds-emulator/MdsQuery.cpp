/*
 * Answers MDS query packets from a SQLite file. produce opens a fresh connection per request,
 * reads the SQL and its typed parameters from the body with RequestReader, and binds them. It then
 * sends a column-list packet, row packets cut by RowPackets, and a final flagged packet, or an
 * error answer instead. Column types come from the declared SQL type through MdsColumnType,
 * falling back to the first row's storage class. encodeValue writes each non-null value in wire
 * form, and a per-row bitmap marks the values written. Dates travel as a day number, with
 * 1970-01-01 at kUnixEpochDay, plus milliseconds of day; SQLite holds them as text.
 */
#include "MdsQuery.h"

#include "MdsText.h"
#include "dbclient/UOTable.h"
#include "dbclient/UOType.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// Answer command codes: kColumns heads a result, kRows carries row data, kDone answers statements
// without result columns, and kNoConnection is sent when the database file cannot be opened.
constexpr uint32_t kColumns = 133;
constexpr uint32_t kRows = 134;
constexpr uint32_t kDone = 135;
constexpr uint32_t kNoConnection = 0xFFFFFFFDu;
constexpr int32_t kUnixEpochDay = 719163; // day number of 1970-01-01

// January and February count as months of the previous year, which puts the leap day at the end of
// the counted year. Traced for 1970-01-01: y becomes 1969, era 4, yoe 369, doy 306, doe 135080,
// and 4·146097 + 135080 − 719468 = 0. Adding kUnixEpochDay therefore yields the wire day number.
long long daysFromCivil(long long y, unsigned m, unsigned d) {
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

// Inverse of daysFromCivil. For z = 0: era 4, doe 135080, yoe 369, doy 306, mp 10, which gives day
// 1, month 1 and year 1970.
void civilFromDays(long long z, int* y, int* m, int* d) {
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    *y = static_cast<int>(static_cast<long long>(yoe) + era * 400 + (*m <= 2));
}

// Reads up to `digits` digits (at least min) into *value.
bool number(const char*& p, const char* end, int minDigits, int maxDigits, int* value) {
    // Stops after maxDigits, so "12345" with at most 4 digits leaves p on '5'. *value is written
    // even when too few digits were read.
    int n = 0, v = 0;
    while (p < end && n < maxDigits && std::isdigit(static_cast<unsigned char>(*p))) {
        v = v * 10 + (*p - '0');
        ++p;
        ++n;
    }
    *value = v;
    return n >= minDigits;
}

// Accepts H:MM, H:MM:SS and H:MM:SS with a fraction after '.' or ','. The fraction is scaled to
// milliseconds (".5" gives 500, ".05" gives 50), and digits past the third are skipped, not
// rounded.
bool parseTime(const char*& p, const char* end, int32_t* ms) {
    int h = 0, mi = 0, s = 0, z = 0;
    if (!number(p, end, 1, 2, &h) || p >= end || *p != ':')
        return false;
    ++p;
    if (!number(p, end, 2, 2, &mi))
        return false;
    if (p < end && *p == ':') {
        ++p;
        if (!number(p, end, 2, 2, &s))
            return false;
        if (p < end && (*p == '.' || *p == ',')) {
            ++p;
            const char* start = p;
            if (!number(p, end, 1, 3, &z))
                return false;
            for (long digits = p - start; digits < 3; ++digits)
                z *= 10;
            while (p < end && std::isdigit(static_cast<unsigned char>(*p)))
                ++p;
        }
    }
    if (h > 23 || mi > 59 || s > 59)
        return false;
    *ms = ((h * 60 + mi) * 60 + s) * 1000 + z;
    return true;
}

// Plain substring search, so the order of tests in MdsColumnType decides which type wins.
bool containsWord(const std::string& upper, const char* word) {
    return upper.find(word) != std::string::npos;
}

// d2 and d3 are assembled low byte first, and the last eight bytes are printed in order. The
// braced text is 38 characters, which fits in 40 with the terminator.
std::string guidText(const uint8_t* p) {
    uint32_t d1 = readLe32(p);
    const unsigned d2 = p[4] | (p[5] << 8), d3 = p[6] | (p[7] << 8);
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", d1, d2, d3, p[8], p[9],
                  p[10], p[11], p[12], p[13], p[14], p[15]);
    return text;
}

class Connection {
public:
    ~Connection() {
        if (m_db)
            sqlite3_close(m_db);
    }
    // The connection serves one request on one thread: it needs none of SQLite's locking per call. (A memory map
    // of the file was tried: it trades the read calls for as many page faults and costs more than it saves.)
    bool open(const std::string& path) {
        // Without SQLITE_OPEN_CREATE a missing file fails here rather than being created empty.
        if (sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK)
            return false;
        // Waits up to 5 s on locks held by other connections before a statement reports
        // SQLITE_BUSY.
        sqlite3_busy_timeout(m_db, 5000);
        return true;
    }
    sqlite3* handle() const { return m_db; }

private:
    sqlite3* m_db = nullptr;
};

// Finalizes on every exit from produce, throws included; finalizing a null statement is a no-op in
// SQLite. ref() hands prepare the address to fill.
class Statement {
public:
    ~Statement() { sqlite3_finalize(m_stmt); }
    sqlite3_stmt*& ref() { return m_stmt; }
    sqlite3_stmt* get() const { return m_stmt; }

private:
    sqlite3_stmt* m_stmt = nullptr;
};

// Thrown anywhere while serving a request; caught at the end of produce and sent as an error
// answer.
struct RequestError {
    std::string text;
};

// Reads the request body: the SQL text (UTF-8 for SQLite) and binds each parameter to its marker.
class RequestReader {
public:
    // The body is a u32 length and the SQL in CP1251, followed by one type byte and its value per
    // parameter. need checks every read against the end and throws RequestError when the body is
    // short.
    RequestReader(const uint8_t* p, size_t n) : m_p(p), m_end(p + n) {}
    std::string sql() {
        const size_t length = u32();
        return Cp1251ToUtf8(bytes(length));
    }
    bool atEnd() const { return m_p >= m_end; }
    uint8_t u8() {
        need(1);
        return *m_p++;
    }
    // Little-endian: bytes 01 02 read with n = 2 give 0x0201.
    uint64_t le(int n) {
        need(static_cast<size_t>(n));
        uint64_t v = 0;
        for (int i = 0; i < n; ++i)
            v |= static_cast<uint64_t>(m_p[i]) << (8 * i);
        m_p += n;
        return v;
    }
    uint32_t u32() { return static_cast<uint32_t>(le(4)); }
    double f64() {
        const uint64_t bits = le(8);
        double v;
        std::memcpy(&v, &bits, 8);
        return v;
    }
    std::string bytes(size_t n) {
        need(n);
        std::string s(reinterpret_cast<const char*>(m_p), n);
        m_p += n;
        return s;
    }

private:
    void need(size_t n) const {
        if (static_cast<size_t>(m_end - m_p) < n)
            throw RequestError{"Неверный формат запроса"};
    }
    const uint8_t* m_p;
    const uint8_t* m_end;
};

// The :name markers in order, as the client numbers its parameters.
std::vector<std::string> markers(const std::string& sql) {
    std::vector<std::string> names = ScanSqlParams(sql);
    for (std::string& name : names)
        name.insert(0, ":");
    return names;
}

// Reads parameters until the body ends. A type byte of 128 or more marks a null of type code −
// 128, which carries no value bytes. A parameter with no marker name, or whose name SQLite does
// not find (index 0), is still read so that later ones stay aligned, but it is not bound.
void bindParameters(RequestReader& in, sqlite3_stmt* stmt, const std::vector<std::string>& names) {
    for (size_t k = 0; !in.atEnd(); ++k) {
        const uint8_t code = in.u8();
        const bool isNull = code >= 128;
        const int type = isNull ? code - 128 : code;
        const int index = k < names.size() ? sqlite3_bind_parameter_index(stmt, names[k].c_str()) : 0;
        int rc = SQLITE_OK;
        auto bindText = [&](const std::string& text) {
            if (index > 0)
                rc = sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        };
        auto bindBlob = [&](const std::string& bytes) {
            if (index > 0)
                rc = sqlite3_bind_blob(stmt, index, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
        };
        if (isNull) {
            if (index > 0)
                rc = sqlite3_bind_null(stmt, index);
        } else {
            switch (type) {
            case ftString:
            case ftMemo:
                bindText(Cp1251ToUtf8(in.bytes(in.u32())));
                break;
            case ftBlob:
            case ftGraphic:
            case ftBytes:
                bindBlob(in.bytes(in.u32()));
                break;
            case ftSmallint:
                // The value is read before the index test for the same alignment reason.
                if (const auto v = static_cast<int16_t>(in.le(2)); index > 0)
                    rc = sqlite3_bind_int64(stmt, index, v);
                break;
            case ftWord:
            case ftBoolean:
                if (const auto v = static_cast<uint16_t>(in.le(2)); index > 0)
                    rc = sqlite3_bind_int64(stmt, index, type == ftBoolean ? (v != 0) : v);
                break;
            case ftInteger:
            case ftAutoInc:
                if (const auto v = static_cast<int32_t>(in.u32()); index > 0)
                    rc = sqlite3_bind_int64(stmt, index, v);
                break;
            case ftLargeint:
                if (const auto v = static_cast<int64_t>(in.le(8)); index > 0)
                    rc = sqlite3_bind_int64(stmt, index, v);
                break;
            case ftFloat:
            case ftCurrency:
                if (const double v = in.f64(); index > 0)
                    rc = sqlite3_bind_double(stmt, index, v);
                break;
            case ftDate:
                // A date is formatted at midnight and cut to "YYYY-MM-DD". A time is formatted on
                // the epoch day, and substr(11) keeps "HH:MM:SS.mmm".
                bindText(MdsFormatDateTime(static_cast<int32_t>(in.u32()), 0).substr(0, 10));
                break;
            case ftTime:
                bindText(MdsFormatDateTime(kUnixEpochDay, static_cast<int32_t>(in.u32())).substr(11));
                break;
            // The double counts milliseconds from day number 0. floor keeps the time of day
            // non-negative. For example, 719163·86400000 + 3600000 splits into day 719163 and
            // 3600000 ms, which binds as "1970-01-01 01:00:00.000".
            case ftDateTime: {
                const double msecs = in.f64();
                const double days = std::floor(msecs / 86400000.0);
                bindText(
                    MdsFormatDateTime(static_cast<int32_t>(days), static_cast<int32_t>(msecs - days * 86400000.0)));
                break;
            }
            case ftGuid: {
                const std::string raw = in.bytes(16);
                bindText(guidText(reinterpret_cast<const uint8_t*>(raw.data())));
                break;
            }
            default:
                throw RequestError{"Неподдерживаемый тип параметра " + std::to_string(type)};
            }
        }
        // Any failed bind ends the request with SQLite's message.
        if (rc != SQLITE_OK)
            throw RequestError{sqlite3_errmsg(sqlite3_db_handle(stmt))};
    }
}

struct Column {
    int type = 0;
    int size = 0;
};

// Fallback for columns without a usable declared type. It judges by the first row's storage class,
// so text and null both become a string of size 255.
int typeOfValue(sqlite3_value* value, int* size) {
    *size = 0;
    switch (sqlite3_value_type(value)) {
    case SQLITE_INTEGER:
        return ftLargeint;
    case SQLITE_FLOAT:
        return ftFloat;
    case SQLITE_BLOB:
        return ftBlob;
    default:
        *size = 255;
        return ftString;
    }
}

// Appends one value in its wire encoding; false when the value has no such form (it then goes out as null).
bool encodeValue(std::string& out, const Column& column, sqlite3_stmt* stmt, int i) {
    const int storage = sqlite3_column_type(stmt, i);
    // The value's bytes as SQLite holds them (text as UTF-8), not copied.
    auto bytes = [&](size_t* n) {
        // sqlite3_column_bytes is called after the pointer is fetched, as SQLite requires, so the
        // length matches the form returned. Numbers stored in a text-typed column come out as
        // their text.
        const void* p = storage == SQLITE_BLOB ? sqlite3_column_blob(stmt, i) : sqlite3_column_text(stmt, i);
        *n = p ? static_cast<size_t>(sqlite3_column_bytes(stmt, i)) : 0;
        return static_cast<const char*>(p ? p : "");
    };
    size_t n = 0;
    switch (column.type) {
    case ftString:
    case ftMemo: {
        // A blob stored in a text column holds exact bytes (access codes): they go out unconverted. The length
        // goes before the text, known once it is converted.
        const char* p = bytes(&n);
        // at is taken before the placeholder, so the patched length excludes the four length bytes
        // themselves.
        const size_t at = out.size();
        AppendLe(out, 0, 4);
        if (storage == SQLITE_BLOB)
            out.append(p, n);
        else
            AppendUtf8AsCp1251(out, p, n);
        writeLe32(reinterpret_cast<uint8_t*>(&out[at]), static_cast<uint32_t>(out.size() - at - 4));
        return true;
    }
    case ftVarBytes:
    case ftBlob:
    case ftGraphic: {
        // Straight from SQLite into the row: photos are most of a person load's bytes.
        const char* p = bytes(&n);
        AppendLe(out, n, 4);
        out.append(p, n);
        return true;
    }
    case ftSmallint:
    case ftWord:
        AppendLe(out, static_cast<uint64_t>(sqlite3_column_int64(stmt, i)), 2);
        return true;
    case ftBoolean:
        AppendLe(out, sqlite3_column_int64(stmt, i) != 0 ? 1 : 0, 2);
        return true;
    case ftInteger:
    case ftAutoInc:
        AppendLe(out, static_cast<uint64_t>(sqlite3_column_int64(stmt, i)), 4);
        return true;
    case ftLargeint:
        AppendLe(out, static_cast<uint64_t>(sqlite3_column_int64(stmt, i)), 8);
        return true;
    case ftFloat:
    case ftCurrency:
        AppendDouble(out, sqlite3_column_double(stmt, i));
        return true;
    case ftDate:
    case ftTime:
    case ftDateTime: {
        int32_t day = 0, ms = 0;
        const char* p = bytes(&n);
        // Returning false lets the caller drop the partial bytes and leave the value null. Traced:
        // "1970-01-02 00:00:01" parses to day 719164 and 1000 ms; ftDate keeps only the day,
        // ftTime only the milliseconds, and ftDateTime sends 719164·86400000 + 1000.
        if (!MdsParseDateTime(p, n, &day, &ms))
            return false;
        if (column.type == ftDate)
            AppendLe(out, static_cast<uint32_t>(day), 4);
        else if (column.type == ftTime)
            AppendLe(out, static_cast<uint32_t>(ms), 4);
        else
            AppendDouble(out, static_cast<double>(day) * 86400000.0 + ms);
        return true;
    }
    case ftGuid: {
        const char* p = bytes(&n);
        // A 16-byte blob is taken as the GUID's bytes unchanged; anything else must parse as GUID
        // text.
        if (storage == SQLITE_BLOB && n == 16) {
            out.append(p, n);
            return true;
        }
        uint8_t guid[16];
        if (!GuidTextToBytes(std::string(p, n), guid))
            return false;
        out.append(reinterpret_cast<const char*>(guid), 16);
        return true;
    }
    default:
        return false;
    }
}

// Cuts the row stream into packets of the chunk size as it is written and hands each on once the next one has begun
// (the last packet carries the final flag, and the stream may end exactly at a packet's end). Rows are encoded
// straight into its buffer (Buffer, then RowDone), not copied into it.
class RowPackets {
public:
    // A chunk size of 0 is raised to 1. The reserve is capped at 1 MiB plus 64 KiB headroom for
    // the row that crosses a chunk boundary.
    RowPackets(size_t chunk, const MdsServer::AnswerSink& sink) : m_chunk(std::max<size_t>(chunk, 1)), m_sink(sink) {
        m_current.reserve(std::min<size_t>(m_chunk, 1 << 20) + 64 * 1024);
    }
    // Where the next row goes: appended after what is there.
    std::string& Buffer() { return m_current; }
    // A row has been appended: every whole chunk goes out. false: the answer cannot go out any more.
    bool RowDone() {
        // With a 100-byte chunk and 250 bytes buffered, two cuts take bytes 0–99 and 100–199, then
        // the front 200 are erased, leaving 50. Each cut sends the packet held so far and holds
        // the new one, so the newest packet is always kept back for the final flag.
        size_t from = 0;
        bool open = true;
        while (open && m_current.size() - from >= m_chunk) {
            open = cut(from);
            from += m_chunk;
        }
        m_current.erase(0, from);
        return open;
    }
    // The last packet: what is left (possibly nothing), or the previous packet when nothing is left.
    void finish() {
        // With bytes left, or with no packet cut yet, a new packet is built; a result with no rows
        // thus still gets one empty final packet. Otherwise the held packet becomes the last one.
        // Either way m_held is set here.
        if (!m_current.empty() || m_sequence == 0)
            cut(0, m_current.size());
        m_held->SetLastFlag(packet::LastFlagFinal);
        m_sink(std::move(m_held));
    }

private:
    bool cut(size_t from) { return cut(from, m_chunk); }
    bool cut(size_t from, size_t size) {
        // The sink's false marks the answer as closed. The new packet is still built and held, but
        // RowDone stops cutting.
        const bool open = !m_held || m_sink(std::move(m_held));
        m_held = BuildPacket(kRows, m_current.data() + from, static_cast<int>(size), MdsServer::ServerName,
                             RandomPacketMask());
        // Sequences start at 1 and count row packets only.
        m_held->SetSequence(++m_sequence);
        m_held->SetLastFlag(0);
        return open;
    }
    size_t m_chunk;
    // Held by reference, so the sink must outlive this object, as the caller's sink in produce
    // does.
    const MdsServer::AnswerSink& m_sink;
    std::string m_current;
    std::unique_ptr<TOPacket> m_held;
    int32_t m_sequence = 0;
};

} // namespace

// Tests run from specific to general, because matching is by substring: "SMALLINT" and "BIGINT"
// also contain "INT", and "DATETIME" contains both "DATE" and "TIME". An empty declaration returns
// ftUnknown, so produce looks at the value instead. "VARCHAR(40)" gives ftString with size 40,
// "TEXT" gives size 255, and a non-numeric size gives 0.
int MdsColumnType(const std::string& declared, int* size) {
    std::string upper;
    for (const char c : declared)
        upper.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    *size = 0;
    if (upper.empty())
        return ftUnknown;
    if (containsWord(upper, "AUTOINC"))
        return ftAutoInc;
    if (containsWord(upper, "SMALLINT"))
        return ftSmallint;
    if (containsWord(upper, "BIGINT") || containsWord(upper, "LARGEINT"))
        return ftLargeint;
    if (containsWord(upper, "WORD"))
        return ftWord;
    if (containsWord(upper, "BOOL") || containsWord(upper, "BIT"))
        return ftBoolean;
    if (containsWord(upper, "INT"))
        return ftInteger;
    if (containsWord(upper, "CURRENCY") || containsWord(upper, "MONEY"))
        return ftCurrency;
    if (containsWord(upper, "REAL") || containsWord(upper, "FLOA") || containsWord(upper, "DOUB") ||
        containsWord(upper, "NUMERIC") || containsWord(upper, "DECIMAL"))
        return ftFloat;
    if (containsWord(upper, "DATETIME") || containsWord(upper, "TIMESTAMP"))
        return ftDateTime;
    if (containsWord(upper, "DATE"))
        return ftDate;
    if (containsWord(upper, "TIME"))
        return ftTime;

    if (containsWord(upper, "GUID") || containsWord(upper, "UNIQUEIDENTIFIER"))
        return ftGuid;
    if (containsWord(upper, "MEMO") || containsWord(upper, "CLOB"))
        return ftMemo;
    if (containsWord(upper, "GRAPHIC") || containsWord(upper, "IMAGE"))
        return ftGraphic;
    if (containsWord(upper, "BLOB"))
        return ftBlob;
    // Text and var bytes: the declared size, 255 when none is declared.
    const size_t open = upper.find('(');
    *size = open == std::string::npos ? 255 : std::max(0, std::atoi(upper.c_str() + open + 1));
    return containsWord(upper, "VARBYTES") || containsWord(upper, "VARBINARY") ? ftVarBytes : ftString;
}

bool MdsParseDateTime(const std::string& text, int32_t* dayNumber, int32_t* msOfDay) {
    return MdsParseDateTime(text.data(), text.size(), dayNumber, msOfDay);
}

// Outputs are zeroed first, so a time-only text gives day 0 and a date-only text gives 0 ms. A
// dash before any colon selects the date form, which needs a four-digit year and takes an optional
// time after ' ' or 'T'. Surrounding spaces are skipped, but any other leftover character fails:
// "1970-01-01x" is refused.
bool MdsParseDateTime(const char* text, size_t size, int32_t* dayNumber, int32_t* msOfDay) {
    const char* p = text;
    const char* end = p + size;
    while (p < end && *p == ' ')
        ++p;
    *dayNumber = 0;
    *msOfDay = 0;
    const char* dash = static_cast<const char*>(std::memchr(p, '-', static_cast<size_t>(end - p)));
    const char* colon = static_cast<const char*>(std::memchr(p, ':', static_cast<size_t>(end - p)));
    if (dash && (!colon || dash < colon)) {
        int y = 0, m = 0, d = 0;
        if (!number(p, end, 4, 4, &y) || p >= end || *p++ != '-' || !number(p, end, 1, 2, &m) || p >= end ||
            *p++ != '-' || !number(p, end, 1, 2, &d) || m < 1 || m > 12 || d < 1 || d > 31)
            return false;
        *dayNumber =
            static_cast<int32_t>(daysFromCivil(y, static_cast<unsigned>(m), static_cast<unsigned>(d)) + kUnixEpochDay);
        if (p < end && (*p == ' ' || *p == 'T')) {
            ++p;
            if (!parseTime(p, end, msOfDay))
                return false;
        }
    } else if (!parseTime(p, end, msOfDay)) {
        return false;
    }
    while (p < end && *p == ' ')
        ++p;
    return p == end;
}

// Day 719163 with 3723004 ms gives "1970-01-01 01:02:03.004".
std::string MdsFormatDateTime(int32_t dayNumber, int32_t msOfDay) {
    int y, m, d;
    civilFromDays(static_cast<long long>(dayNumber) - kUnixEpochDay, &y, &m, &d);
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", y, m, d, msOfDay / 3600000,
                  msOfDay / 60000 % 60, msOfDay / 1000 % 60, msOfDay % 1000);
    return buf;
}

MdsQuery::MdsQuery(std::string dbPath, MdsQueryOptions options) : m_path(std::move(dbPath)), m_options(options) {}

// The handler captures this, so the MdsQuery must outlive every use of the handler.
MdsServer::StreamHandler MdsQuery::Handler() const {
    return [this](const TOPacket& request, const MdsServer::AnswerSink& sink) { Stream(request, sink); };
}

// Collects the whole answer with a sink that always accepts. reverseRowPackets keeps the first
// packet (the column list or a lone answer) in place and reverses the rest. truncateAnswerAfter
// then keeps only that many packets from the front.
std::vector<std::unique_ptr<TOPacket>> MdsQuery::Answer(const TOPacket& request) const {
    std::vector<std::unique_ptr<TOPacket>> answers;
    produce(request, [&answers](std::unique_ptr<TOPacket> answer) {
        answers.push_back(std::move(answer));
        return true;
    });
    if (m_options.reverseRowPackets && answers.size() > 2)
        std::reverse(answers.begin() + 1, answers.end());
    if (m_options.truncateAnswerAfter > 0 && answers.size() > m_options.truncateAnswerAfter)
        answers.resize(m_options.truncateAnswerAfter);
    return answers;
}

void MdsQuery::Stream(const TOPacket& request, const MdsServer::AnswerSink& sink) const {
    // Both options rework the complete packet list, so this path stops streaming and forwards
    // packets until the sink refuses one.
    if (m_options.reverseRowPackets || m_options.truncateAnswerAfter > 0) {
        // Reordered or cut: the whole answer is needed first.
        for (auto& answer : Answer(request))
            if (!sink(std::move(answer)))
                return;
        return;
    }
    produce(request, sink);
}

// Non-query commands get the server's unsupported-request answer. Each request opens its own
// connection, which closes when the request ends.
void MdsQuery::produce(const TOPacket& request, const MdsServer::AnswerSink& sink) const {
    if (!IsQueryCommand(request.Command())) {
        for (auto& answer : MdsServer::UnsupportedRequest(request))
            sink(std::move(answer));
        return;
    }
    Connection db;
    if (!db.open(m_path)) {
        sink(MdsServer::Answer(kNoConnection, std::string()));
        return;
    }
    try {
        RequestReader in(request.Body(), static_cast<size_t>(request.BodySize()));
        const std::string sql = in.sql();
        // onQuery sees the SQL already converted to UTF-8, before it is prepared.
        if (m_options.onQuery)
            m_options.onQuery(sql);
        Statement stmt;
        // Only the first statement of the text is compiled; the tail is not asked for and is not
        // run.
        if (sqlite3_prepare_v2(db.handle(), sql.c_str(), static_cast<int>(sql.size()), &stmt.ref(), nullptr) !=
            SQLITE_OK)
            throw RequestError{sqlite3_errmsg(db.handle())};
        // Text with no statement, such as only whitespace or comments, prepares to a null
        // statement and is answered with kDone.
        if (!stmt.get()) {
            sink(MdsServer::Answer(kDone, std::string())); // an empty text
            return;
        }
        bindParameters(in, stmt.get(), markers(sql));
        const int count = sqlite3_column_count(stmt.get());
        // The first step runs before the column list is built, so a column with no declared type
        // can take its type from the first row.
        int rc = sqlite3_step(stmt.get());
        // A statement with no result columns is stepped to completion and answered with a single
        // kDone.
        if (count == 0) {
            while (rc == SQLITE_ROW)
                rc = sqlite3_step(stmt.get());
            if (rc != SQLITE_DONE)
                throw RequestError{sqlite3_errmsg(db.handle())};
            sink(MdsServer::Answer(kDone, std::string()));
            return;
        }
        if (rc != SQLITE_ROW && rc != SQLITE_DONE)
            throw RequestError{sqlite3_errmsg(db.handle())};

        // The column list is a u32 count, then for each column a type byte, a u32 size, a length
        // byte and the CP1251 name. The name is cut to 255 bytes so its length fits in one byte.
        std::vector<Column> columns(static_cast<size_t>(count));
        std::string list;
        AppendLe(list, static_cast<uint32_t>(count), 4);
        for (int i = 0; i < count; ++i) {
            Column& c = columns[static_cast<size_t>(i)];
            const char* declared = sqlite3_column_decltype(stmt.get(), i);
            c.type = MdsColumnType(declared ? declared : "", &c.size);
            if (c.type == ftUnknown) {
                if (rc == SQLITE_ROW)
                    c.type = typeOfValue(sqlite3_column_value(stmt.get(), i), &c.size);
                else {
                    c.type = ftString;
                    c.size = 255;
                }
            }
            std::string name = Utf8ToCp1251(sqlite3_column_name(stmt.get(), i));
            name.resize(std::min<size_t>(name.size(), 255));
            list.push_back(static_cast<char>(c.type));
            AppendLe(list, static_cast<uint32_t>(c.size), 4);
            list.push_back(static_cast<char>(name.size()));
            list += name;
        }
        if (!sink(MdsServer::Answer(kColumns, list)))
            return;

        RowPackets rows(m_options.rowChunkBytes, sink);
        // One bit per column, starting from the low bit: 10 columns need 2 bytes, and column 9
        // sets bit 1 of byte 1.
        const size_t bitmapBytes = (static_cast<size_t>(count) + 7) / 8;
        // The reference stays valid for the whole loop, because RowDone only erases from the front
        // of the same string.
        std::string& row = rows.Buffer();
        while (rc == SQLITE_ROW) {
            const size_t start = row.size(); // the row's bitmap of present values, then the values
            row.append(bitmapBytes, '\0');
            for (int i = 0; i < count; ++i) {
                if (sqlite3_column_type(stmt.get(), i) == SQLITE_NULL)
                    continue;
                // A value that cannot be encoded is cut back to before, and its bit stays clear,
                // so it goes out as null.
                const size_t before = row.size();
                if (encodeValue(row, columns[static_cast<size_t>(i)], stmt.get(), i))
                    row[start + static_cast<size_t>(i) / 8] |= static_cast<char>(1 << (i % 8));
                else
                    row.resize(before);
            }
            if (!rows.RowDone())
                return; // nobody takes the answer any more
            rc = sqlite3_step(stmt.get());
        }
        if (rc != SQLITE_DONE)
            throw RequestError{sqlite3_errmsg(db.handle())};
        // Reached only after SQLITE_DONE, so the final flag marks a complete result.
        rows.finish();
    } catch (const RequestError& error) {
        // Before the first answer packet this is the whole answer; after some rows went out the client takes it
        // in place of the rest.
        sink(MdsServer::ErrorAnswer(Utf8ToCp1251(error.text)));
    }
}
