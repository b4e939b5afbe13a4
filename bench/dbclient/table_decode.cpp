// Query result figures over loopback: TOTable opening a result of 1,000,000 rows of 8 columns, and the full person
// query over 100,000 sample persons with their photos, both answered by the emulated server; next to each, a raw
// TCP loopback transfer of the same byte count in the same run. The server's answer packets are built once before
// the clocks start (so the figures are transfer plus decoding, not SQLite), then replayed for each timed query; the
// end-to-end time with SQLite is printed as well.
//
// bench_table_decode [--rows N] [--persons N] [--chunk BYTES] [--repeat N] [--dir PATH] [--decode-only]
// --decode-only runs just the decoding of the wide result, --repeat times, with no link (for profiling).
#include "MdsQuery.h"
#include "MdsServer.h"
#include "SampleData.h"
#include "dbclient/UOPacket.h"
#include "dbclient/UOTable.h"
#include "dbclient/UZentarTCPConnection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

int g_repeat = 5; // timed runs of each query and of the raw transfer; the best counts
// Set by --decode-only; measure then decodes cached answers on this thread and starts no server or
// socket.
bool g_decodeOnly = false;

double seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// Runs one or more SQL statements; on failure it prints SQLite's message, or ? when there is none,
// frees it and returns false.
bool exec(sqlite3* db, const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        std::fprintf(stderr, "sqlite: %s\n", message ? message : "?");
        sqlite3_free(message);
        return false;
    }
    return true;
}

// Recreates the file from scratch and inserts rows records into table B inside one transaction;
// the BEGIN rides on the CREATE text, and COMMIT runs only if every insert succeeded.
bool makeWideTable(const std::string& path, int rows) {
    ::unlink(path.c_str());
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK)
        return false;
    bool ok = exec(db, "CREATE TABLE B (ID INTEGER, Name TEXT(30), Company INTEGER, Birth DATE, Changed DATETIME, "
                       "Salary FLOAT, Active BOOLEAN, Phone TEXT(20)); BEGIN");
    sqlite3_stmt* ins = nullptr;
    // One prepared insert is bound, stepped and reset per row, so the SQL is parsed only once.
    ok = ok && sqlite3_prepare_v2(db, "INSERT INTO B VALUES (?,?,?,?,?,?,?,?)", -1, &ins, nullptr) == SQLITE_OK;
    const char* const names[] = {"Иванов", "Петров", "Сидоров", "Кузнецов", "Смирнов", "Попов", "Волков", "Лебедев"};
    char text[64];
    for (int i = 0; ok && i < rows; ++i) {
        sqlite3_bind_int(ins, 1, i);
        std::snprintf(text, sizeof text, "%s%d", names[i % 8], i);
        sqlite3_bind_text(ins, 2, text, -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(ins, 3, i % 100);
        // For i = 5 this gives 1955-06-06.
        std::snprintf(text, sizeof text, "19%02d-%02d-%02d", 50 + i % 50, 1 + i % 12, 1 + i % 28);
        sqlite3_bind_text(ins, 4, text, -1, SQLITE_TRANSIENT);
        // For i = 61: 2024-02-06 13:01:01.061 (month 1 + 61 % 12, day 1 + 61 % 28, hour 61 % 24,
        // minute 61 % 60, second 61 / 60 % 60, milliseconds 61 % 1000).
        std::snprintf(text, sizeof text, "2024-%02d-%02d %02d:%02d:%02d.%03d", 1 + i % 12, 1 + i % 28, i % 24, i % 60,
                      (i / 60) % 60, i % 1000);
        sqlite3_bind_text(ins, 5, text, -1, SQLITE_TRANSIENT);
        sqlite3_bind_double(ins, 6, 1000.0 + i);
        sqlite3_bind_int(ins, 7, i % 2);
        std::snprintf(text, sizeof text, "+7 495 %d", 1000000 + i);
        sqlite3_bind_text(ins, 8, text, -1, SQLITE_TRANSIENT);
        // Any failed step ends the loop and skips the COMMIT.
        ok = sqlite3_step(ins) == SQLITE_DONE;
        sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    ok = ok && exec(db, "COMMIT");
    sqlite3_close(db);
    return ok;
}

// Replays the answers of each SQL text as the query side built them the first time. Prime makes the packets of the
// next replay before the clock starts, so a timed query measures the transfer and the client, not the emulator
// copying a cached answer into fresh packets.
class CachedAnswers {
public:
    explicit CachedAnswers(const MdsQuery& query) : m_query(query) {}
    // Keyed by the request body bytes. A primed list is handed out once and erased; otherwise the
    // first request for a key asks the query side and keeps byte images of its packets, and later
    // requests get fresh packets rebuilt from those images.
    std::vector<std::unique_ptr<TOPacket>> operator()(const TOPacket& request) {
        const std::string key(reinterpret_cast<const char*>(request.Body()), static_cast<size_t>(request.BodySize()));
        // The lock lets Prime and Images on the measuring thread run alongside this handler,
        // whichever thread the server calls it on.
        std::lock_guard<std::mutex> guard(m_lock);
        auto primed = m_primed.find(key);
        if (primed != m_primed.end()) {
            auto answers = std::move(primed->second);
            m_primed.erase(primed);
            return answers;
        }
        auto it = m_cache.find(key);
        if (it == m_cache.end()) {
            std::vector<std::vector<uint8_t>> images;
            for (const auto& p : m_query.Answer(request))
                images.emplace_back(p->Data(), p->Data() + p->Length());
            it = m_cache.emplace(key, std::move(images)).first;
        }
        std::vector<std::unique_ptr<TOPacket>> answers;
        for (const auto& image : it->second)
            answers.push_back(std::make_unique<TOPacket>(image));
        return answers;
    }
    // Returns a copy of the images; for a key never answered, operator[] inserts and returns an
    // empty list.
    std::vector<std::vector<uint8_t>> Images(const std::string& key) {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_cache[key];
    }

    // Builds the packets of one replay ahead of time, and only the next request with this key
    // takes them; a key with no images yet primes an empty list.
    void Prime(const std::string& key) {
        std::lock_guard<std::mutex> guard(m_lock);
        std::vector<std::unique_ptr<TOPacket>> answers;
        for (const auto& image : m_cache[key])
            answers.push_back(std::make_unique<TOPacket>(image));
        m_primed[key] = std::move(answers);
    }

private:
    const MdsQuery& m_query;
    std::mutex m_lock;
    std::map<std::string, std::vector<std::unique_ptr<TOPacket>>> m_primed;
    std::map<std::string, std::vector<std::vector<uint8_t>>> m_cache;
};

// Sends `bytes` over a fresh loopback TCP connection in 64 KiB writes; returns the seconds until all were read.
double rawTransfer(size_t bytes) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is left zero, so bind picks a free one, which getsockname reads back into addr for
    // the connect below.
    socklen_t len = sizeof addr;
    ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener, 1);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    // The writer accepts one connection and sends 64 KiB blocks until all bytes are out or a send
    // fails; MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
    std::thread writer([&] {
        const int fd = ::accept(listener, nullptr, nullptr);
        std::vector<char> block(64 * 1024, 'x');
        size_t left = bytes;
        while (left > 0) {
            const long sent = ::send(fd, block.data(), std::min(left, block.size()), MSG_NOSIGNAL);
            if (sent <= 0)
                break;
            left -= static_cast<size_t>(sent);
        }
        ::close(fd);
    });
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The clock covers the connect as well as the reads.
    const auto start = Clock::now();
    ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    std::vector<char> buffer(64 * 1024);
    size_t got = 0;
    // An error or an early close ends the wait, and the time for fewer bytes is returned.
    while (got < bytes) {
        const long n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    const double secs = seconds(start);
    // Joined after the clock was read, so the writer's shutdown is not in the figure.
    writer.join();
    ::close(fd);
    ::close(listener);
    return secs;
}

// Emulated server plus a client logged on to it over loopback, with one command bound to that
// client for the tables to use.
struct Server {
    MdsServer server;
    TZentarTCPClientConnectionFactory factory;
    TOClient client;
    TODBCommand command;

    bool start(MdsServer::RequestHandler handler) {
        server.SetPassword("bench");
        server.SetRequestHandler(std::move(handler));
        std::string error;
        // Port 0 is passed; the client is then pointed at whatever port the server reports.
        if (!server.Start(0, &error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return false;
        }
        factory.SetPort(server.Port());
        client.SetConnectionFactory(&factory);
        client.SetPassWord("bench");
        // With connect not asynchronous and the wait set to swAccept, start returns the client's
        // Accepted state as the logon outcome.
        client.SetAsyncConnect(false);
        client.SetSyncWait(TSyncWait::swAccept);
        client.SetActive(true);
        command.SetOClient(&client);
        return client.Accepted();
    }
    // Torn down in reverse: the command is detached from the client, the client deactivated, then
    // the server stopped.
    ~Server() {
        command.SetOClient(nullptr);
        client.SetActive(false);
        server.Stop();
    }
};

// The store route of the result table without the link: the decoder filling an in-memory table.
class StoreTable : public TOMemTable, public TRowSink {
public:
    using TOMemTable::AddMemFieldDef;
    using TOMemTable::CalcFieldOffset;
    // Each TRowSink call is forwarded to the table's stored-record route, so the decoder fills the
    // table's store directly.
    uint8_t* NewRecord() override { return AllocStoredRecord(); }
    void AddRecord(uint8_t* record) override { AppendStoredRecord(record); }
    void DropRecord(uint8_t* record) override { DiscardStoredRecord(record); }
    TRecordArena* ValueArena() override { return &StoreArena(); }
    size_t ArenaRecordSize() override { return StoredRecordSize(); }
};

// Decodes the cached answer packets in this thread only, freeing each once decoded as the table does; returns the
// seconds.
double decodeOnly(const std::vector<std::vector<uint8_t>>& images, int* rows) {
    // Packets are reassembled through the reader before the clock starts; each image is one whole
    // packet, so one Feed is followed by one Take.
    std::vector<std::unique_ptr<TOPacket>> packets;
    TPacketReader reader;
    for (const auto& image : images) {
        reader.Feed(image.data(), image.size());
        packets.push_back(reader.Take());
    }
    // A fresh table and decoder per call, so repeated runs do not accumulate rows.
    StoreTable table;
    TRowStreamDecoder decoder;
    const auto start = Clock::now();
    for (auto& p : packets) {
        if (p->Command() == query::CmdColumns) {
            // The column packet body is a 4-byte little-endian count, then for each column a type
            // byte, a 4-byte little-endian size, a name length byte and the name; a column named
            // ID takes 6 + 2 = 8 bytes.
            const uint8_t* b = p->Body();
            const int count = static_cast<int>(readLe32(b));
            b += 4;
            std::vector<int> types;
            for (int i = 0; i < count; ++i) {
                types.push_back(b[0]);
                table.AddMemFieldDef(std::string(reinterpret_cast<const char*>(b + 6), b[5]), b[0],
                                     static_cast<int>(readLe32(b + 1)), false, 0);
                b += 6 + b[5];
            }
            // Offsets exist only after every column is added; each decoder column then gets its
            // type, its offset in the record and its wire size.
            table.CalcFieldOffset();
            std::vector<TRowColumn> columns;
            for (int i = 0; i < count; ++i)
                columns.push_back({types[static_cast<size_t>(i)], table.MemFieldDefs()[static_cast<size_t>(i)].Offset,
                                   RowWireSize(types[static_cast<size_t>(i)])});
            decoder.Reset(columns, &table);
        } else if (p->Command() == query::CmdRows) {
            decoder.Feed(p->Body(), static_cast<size_t>(p->BodySize()));
        }
        p.reset(); // as the table frees each packet once decoded
    }
    decoder.FinishPartialRow();
    const double secs = seconds(start);
    *rows = table.StoredRecordCount();
    return secs;
}

// Opens the query; returns the seconds, or a negative value when the table did not open.
double timedOpen(TODBCommand& command, const std::string& sql, int* rows) {
    // A new table per call; only Open is timed, and a table that did not open yields -1 for both
    // the rows and the seconds.
    TOTable table;
    table.SetODBCommand(&command);
    table.SetSQLText(sql);
    const auto start = Clock::now();
    table.Open();
    const double secs = seconds(start);
    *rows = table.Active() ? table.RecordCount() : -1;
    return table.Active() ? secs : -1;
}

void measure(const char* label, const std::string& db, const std::string& sql, size_t chunk) {
    MdsQueryOptions options;
    // Passed to the query side as rowChunkBytes; set by --chunk.
    options.rowChunkBytes = chunk;
    MdsQuery query(db, options);
    if (g_decodeOnly) {
        TOTable probe;
        probe.SetSQLText(sql);
        // Builds the request body the table would send for this SQL, wraps it in an open packet
        // and answers it directly, with no server.
        const std::string body = probe.BuildRequestBody();
        const auto request = BuildPacket(query::CmdOpen, body.data(), static_cast<int>(body.size()), "bench", 0);
        std::vector<std::vector<uint8_t>> images;
        for (const auto& p : query.Answer(*request))
            images.emplace_back(p->Data(), p->Data() + p->Length());
        int rows = 0;
        // Best of g_repeat runs; the row count printed is that of the last run.
        double best = 1e9;
        for (int run = 0; run < g_repeat; ++run)
            best = std::min(best, decodeOnly(images, &rows));
        std::printf("%s: decode only %d rows, best %.3f s, %.0f rows/s\n", label, rows, best, rows / best);
        return;
    }
    CachedAnswers cache(query);
    Server s;
    if (!s.start([&cache](const TOPacket& r) { return cache(r); })) {
        std::printf("%s: no logon\n", label);
        return;
    }
    int rows = 0;
    const double firstSecs = timedOpen(s.command, sql, &rows); // builds the answers with SQLite
    if (firstSecs < 0) {
        std::printf("%s: the query failed\n", label);
        return;
    }
    // The cache is keyed by request body, so Images and Prime find the answers only if
    // BuildRequestBody gives the body the table sent for this SQL.
    TOTable probe;
    probe.SetSQLText(sql);
    const std::string key = probe.BuildRequestBody();
    const auto images = cache.Images(key);
    size_t bytes = 0;
    // Total wire bytes of the answer packets, used for MB/s and as the size of the raw transfer.
    for (const auto& image : images)
        bytes += image.size();
    double best = 1e9;
    for (int run = 0; run < g_repeat; ++run) {
        // Primed just before each timed open, after the first open has filled the cache, so each
        // timed query is served ready-made packets.
        cache.Prime(key);
        const double secs = timedOpen(s.command, sql, &rows);
        best = std::min(best, secs);
    }
    int decodedRows = 0;
    double decode = 1e9;
    // Decoding alone is the best of three runs, whatever --repeat says.
    for (int run = 0; run < 3; ++run)
        decode = std::min(decode, decodeOnly(images, &decodedRows));
    double raw = 1e9; // best of as many runs as the query had, so both figures are read alike
    for (int run = 0; run < std::max(3, g_repeat); ++run)
        raw = std::min(raw, rawTransfer(bytes));
    const double mb = static_cast<double>(bytes) / 1e6;
    std::printf("%s (chunk %zu bytes)\n", label, chunk);
    std::printf("  end to end with SQLite     %9d rows %8.3f s %12.0f rows/s %8.1f MB/s\n", rows, firstSecs,
                rows / firstSecs, mb / firstSecs);
    std::printf("  transfer + decode (best)   %9d rows %8.3f s %12.0f rows/s %8.1f MB/s\n", rows, best, rows / best,
                mb / best);
    std::printf("  decode only, no link       %9d rows %8.3f s %12.0f rows/s %8.1f MB/s\n", decodedRows, decode,
                decodedRows / decode, mb / decode);
    std::printf("  raw loopback, same bytes   %9.1f MB   %8.3f s %21s %8.1f MB/s\n", mb, raw, "", mb / raw);
    // Rate is bytes over time and the byte count is the same, so the ratio is raw time over best
    // time: raw 0.5 s and best 2.0 s print 25.0 %.
    std::printf("  decode rate / raw rate     %8.1f %%\n", 100.0 * raw / best);
}

} // namespace

int main(int argc, char** argv) {
    int rows = 1000000;
    int persons = 100000;
    size_t chunk = 64 * 1024;
    std::string dir = "/tmp";
    // Options that take a value read the next argument and skip it; a value option in last place
    // ends parsing, and an unknown option is passed over on its own.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--decode-only") {
            g_decodeOnly = true;
            continue;
        }
        if (i + 1 == argc)
            break;
        // Values are read with atoi or atol, so text that is not a number gives 0; --repeat is
        // then raised to 1.
        if (arg == "--rows")
            rows = std::atoi(argv[i + 1]);
        else if (arg == "--persons")
            persons = std::atoi(argv[i + 1]);
        else if (arg == "--chunk")
            chunk = static_cast<size_t>(std::atol(argv[i + 1]));
        else if (arg == "--repeat")
            g_repeat = std::max(1, std::atoi(argv[i + 1]));
        else if (arg == "--dir")
            dir = argv[i + 1];
        else
            continue;
        ++i;
    }
    // Both databases live in dir and are deleted at the end of a full run.
    const std::string wide = dir + "/bench_table_decode_wide.db";
    const std::string people = dir + "/bench_table_decode_persons.db";

    auto start = Clock::now();
    if (!makeWideTable(wide, rows)) {
        std::fprintf(stderr, "cannot build %s\n", wide.c_str());
        return 1;
    }
    std::printf("built %d rows of 8 columns in %.1f s\n", rows, seconds(start));
    measure("1M rows x 8 columns: select * from [B]", wide, "select * from [B]", chunk);
    // With --decode-only, only the wide result is measured.
    if (g_decodeOnly) {
        ::unlink(wide.c_str());
        return 0;
    }

    start = Clock::now();
    sampledata::Options options;
    options.persons = persons;
    options.seed = 1;
    std::string error;
    ::unlink(people.c_str());
    if (!sampledata::generate(people, options, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    std::printf("generated %d persons in %.1f s\n", persons, seconds(start));
    measure("persons with photos: select * from [pList]", people, "select * from [pList]", chunk);
    ::unlink(wide.c_str());
    ::unlink(people.c_str());
    return 0;
}
