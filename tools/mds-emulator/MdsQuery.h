#pragma once

// The query side of the emulated central database server: runs the SQL of a query request (commands 5, 29, 30) on
// a SQLite database of the central tables and builds the answer packets: 133 (column list) and 134 (row stream cut
// into packets of RowChunkBytes), 135 for a statement without a result set, -1 with the error text, -3 when the
// database cannot be opened. Texts go out in Windows-1251; the SQL and string parameters come in as Windows-1251.
//
// Column type codes come from the declared column types (see README.md); a column without a declared type (an
// expression) takes its type from its first value. Date-times are stored as ISO-8601 text.
//
// Thread: Answer and Stream may run on several link threads at once; each call opens its own database connection
// (used by that thread alone, so without SQLite's per-call locking).

#include "MdsServer.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct MdsQueryOptions {
    // Bytes of the row stream per 134 packet (at least 1); tests choose sizes that split rows at awkward bytes.
    size_t rowChunkBytes = 64 * 1024;
    // Tests: the row packets go out last first (the client must reorder them by Sequence).
    bool reverseRowPackets = false;
    // Tests: only this many answer packets go out (0 = all), so that the client waits for the rest.
    size_t truncateAnswerAfter = 0;
    // Tests: told the SQL text (UTF-8) of every query request before it runs, on the link's thread.
    std::function<void(const std::string& sql)> onQuery;
};

class MdsQuery {
public:
    explicit MdsQuery(std::string dbPath, MdsQueryOptions options = {});

    // The answer packets to one request (any command; those other than queries get MdsServer's default answer).
    std::vector<std::unique_ptr<TOPacket>> Answer(const TOPacket& request) const;
    // The same packets, each handed to sink as soon as it is built while the rows are still being read (all at the
    // end when the options reorder or cut the answer); stops reading when sink gives false.
    void Stream(const TOPacket& request, const MdsServer::AnswerSink& sink) const;
    // A streaming request handler for MdsServer bound to this object (which must outlive the server's use of it).
    MdsServer::StreamHandler Handler() const;

    static bool IsQueryCommand(uint32_t command) { return command == 5 || command == 29 || command == 30; }

private:
    void produce(const TOPacket& request, const MdsServer::AnswerSink& sink) const;

    std::string m_path;
    MdsQueryOptions m_options;
};

// Declared SQLite column type -> field type code and size ("TEXT(50)" -> ftString, 50). Returns ftUnknown (0) for
// an empty declaration.
int MdsColumnType(const std::string& declared, int* size);

// Date-time texts of the central tables: "yyyy-MM-dd[ HH:mm[:ss[.zzz]]]" (or 'T' between) and "HH:mm[:ss[.zzz]]".
// Day numbers count 0001-01-01 as day 1.
bool MdsParseDateTime(const std::string& text, int32_t* dayNumber, int32_t* msOfDay);
bool MdsParseDateTime(const char* text, size_t size, int32_t* dayNumber, int32_t* msOfDay);
std::string MdsFormatDateTime(int32_t dayNumber, int32_t msOfDay);
