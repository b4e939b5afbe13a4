// The emulated central server with its sample data: the generator is deterministic for a seed, its access codes
// decode to the known passwords, and every query the station sends runs through TOTable over loopback.
#include "MdsText.h"
#include "SampleData.h"
#include "test_table_support.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace {

// Both tool paths are built from NOMIK_BINARY_DIR, so these tests run the tools from the build
// tree.
const char* const kEmulator = NOMIK_BINARY_DIR "/tools/mds-emulator/mds-emulator";
const char* const kQueryTool = NOMIK_BINARY_DIR "/tools/mds-query/mds-query";

// Every table as text, blobs in hex, in rowid order.
std::string dumpDatabase(const std::string& path) {
    // Each cell is written as its SQLite type code, a colon and its bytes in hex, with cells
    // separated by '|'. Two databases dump equal only when the listed tables hold the same rows in
    // the same rowid order.
    sqlite3* db = nullptr;
    std::string out;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        return "cannot open";
    for (const char* table :
         {"VersionDB", "pList", "pCompany", "pDivision", "pPost", "Groups", "Comps", "RSLines", "DevItems", "pMark"}) {
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(db, (std::string("select * from ") + table + " order by rowid").c_str(), -1, &stmt, nullptr);
        out += table;
        out += '\n';
        // A table that fails to prepare leaves stmt null, so only its name appears in the dump.
        while (stmt && sqlite3_step(stmt) == SQLITE_ROW) {
            for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
                // Asking an integer or float cell for a blob yields its text form. The type code
                // written before the bytes keeps an integer 5 apart from the text "5".
                const auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, i));
                const int n = sqlite3_column_bytes(stmt, i);
                out += std::to_string(sqlite3_column_type(stmt, i)) + ":";
                for (int k = 0; k < n; ++k) {
                    char hex[3];
                    std::snprintf(hex, sizeof hex, "%02x", p[k]);
                    out += hex;
                }
                out += '|';
            }
            out += '\n';
        }
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return out;
}

// The station's decoding of a stored access code.
std::string decodeCode(const std::string& stored, int config) {
    // Input is capped at 255 bytes. A 0xFE byte followed by a byte from 1 to 5 is replaced by the
    // matching kEscaped character. A 0xFE followed by anything else is dropped, and the next byte
    // is read normally.
    std::string u;
    const std::string s = stored.substr(0, 255);
    for (size_t i = 0; i < s.size(); ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b == 0xFE) {
            const int next = i + 1 < s.size() ? static_cast<unsigned char>(s[i + 1]) : -1;
            static const char kEscaped[] = {'\x00', '\xFE', ' ', '\\', '\n'};
            if (next >= 1 && next <= 5) {
                u.push_back(kEscaped[next - 1]);
                ++i;
            }
            continue;
        }
        u.push_back(static_cast<char>(b));
    }
    // An unescaped result of zero or one byte decodes to an empty code.
    if (u.size() <= 1)
        return std::string();
    // Without bit 0x40 of config, the code is everything after the first byte. With the bit set,
    // each character is the difference of two neighbouring bytes modulo 256. For example, 0x10
    // 0x41 0x83 gives 0x31 then 0x42, which is "1B".
    if (!(config & 0x40))
        return u.substr(1);
    std::string code;
    for (size_t k = 1; k < u.size(); ++k)
        code.push_back(static_cast<char>(static_cast<unsigned char>(u[k]) - static_cast<unsigned char>(u[k - 1])));
    return code;
}

// Runs a tool with single-quoted arguments (none of them holds a quote); its stdout and stderr go to files.
int run(const std::vector<std::string>& args, const char* tool = kEmulator, const std::string& out = "/dev/null",
        const std::string& err = "/dev/null") {
    // Arguments are wrapped in single quotes and both streams are redirected. The result is the
    // tool's exit code, or -1 when std::system reports that it did not exit normally.
    std::string command = tool;
    for (const auto& a : args)
        command += " '" + a + "'";
    command += " >'" + out + "' 2>'" + err + "'";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Reads the whole file in 4096-byte chunks. A file that cannot be opened yields an empty string.
std::string readFile(const std::string& path) {
    std::string text;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            text.append(buf, n);
        std::fclose(f);
    }
    return text;
}

TEST(SampleData, DeterministicForASeedAndDifferentForAnother) {
    ScratchDir dir;
    sampledata::Options options;
    options.persons = 25;
    options.seed = 5;
    std::string error;
    ASSERT_TRUE(sampledata::generate(dir.file("a.db"), options, &error)) << error;
    ASSERT_TRUE(sampledata::generate(dir.file("b.db"), options, &error)) << error;
    options.seed = 6;
    ASSERT_TRUE(sampledata::generate(dir.file("c.db"), options, &error)) << error;
    const std::string a = dumpDatabase(dir.file("a.db"));
    // 25 persons at more than 5000 dump characters each can only be reached with the photo blobs
    // included.
    EXPECT_GT(a.size(), 25u * 5000u); // the photos are in it
    EXPECT_EQ(a, dumpDatabase(dir.file("b.db")));
    EXPECT_NE(a, dumpDatabase(dir.file("c.db")));
    // Generating again over an existing file replaces its tables.
    ASSERT_TRUE(sampledata::generate(dir.file("a.db"), options, &error)) << error;
    // Running the generator with seed 6 over a.db must leave it identical to c.db, so no row from
    // the seed 5 run survives.
    EXPECT_EQ(dumpDatabase(dir.file("a.db")), dumpDatabase(dir.file("c.db")));
}

TEST(SampleData, GenerateCommandLine) {
    ScratchDir dir;
    // The emulator's generate command must write exactly what sampledata::generate writes for the
    // same person count and seed.
    EXPECT_EQ(run({"generate", "--db", dir.file("g.db"), "--persons", "7", "--seed", "2"}), 0);
    sampledata::Options options;
    options.persons = 7;
    options.seed = 2;
    std::string error;
    ASSERT_TRUE(sampledata::generate(dir.file("h.db"), options, &error)) << error;
    EXPECT_EQ(dumpDatabase(dir.file("g.db")), dumpDatabase(dir.file("h.db")));
    // A non-numeric count or a missing --db exits with 2. A database path in a missing folder
    // exits with 1.
    EXPECT_EQ(run({"generate", "--db", dir.file("x.db"), "--persons", "seven", "--seed", "2"}), 2);
    EXPECT_EQ(run({"generate", "--persons", "7", "--seed", "2"}), 2);
    EXPECT_EQ(run({"generate", "--db", dir.file("no/such/folder/x.db"), "--persons", "7", "--seed", "2"}), 1);
}

// Each test gets a fresh database of 30 persons from seed 11, served over loopback. The query
// tests rebuild the same operators from that seed.
class StationQueries : public QueryFixture {
protected:
    static constexpr int kPersons = 30;
    void SetUp() override {
        sampledata::Options options;
        options.persons = kPersons;
        options.seed = 11;
        std::string error;
        ASSERT_TRUE(sampledata::generate(dbPath, options, &error)) << error;
        MdsQueryOptions query;
        query.rowChunkBytes = 4093; // photos and rows cross packet borders
        Serve(query);
    }
    // A failed open is reported with its SQL but the table is still returned, so the caller's own
    // checks run and report too.
    std::unique_ptr<TOTable> open(const std::string& sql) {
        auto t = Table(sql);
        t->Open();
        EXPECT_TRUE(t->Active()) << sql;
        return t;
    }
};

TEST_F(StationQueries, ReferenceDataAndPersons) {
    auto version = open("select * from [VersionDB]");
    version->Last();
    EXPECT_EQ(version->FieldByName("GUID_DB")->AsString().size(), 38u);

    auto all = open("select * from [pList] order by ChangeTime ");
    ASSERT_EQ(all->RecordCount(), kPersons);
    EXPECT_EQ(all->FieldByName("Name")->DataType(), ftString);
    EXPECT_EQ(all->FieldByName("Name")->Size(), 30);
    EXPECT_EQ(all->FieldByName("ChangeTime")->DataType(), ftDateTime);
    EXPECT_EQ(all->FieldByName("picture")->DataType(), ftBlob);
    // The loop checks that ChangeTime rises strictly, remembers the time of person 10, and counts
    // photos, each of which must be between 2000 and 10000 bytes.
    TDateTime previous = 0, tenth = 0;
    int photos = 0;
    for (all->First(); !all->Eof(); all->Next()) {
        const TDateTime changed = all->FieldByName("ChangeTime")->AsDateTime();
        EXPECT_GT(changed, previous);
        previous = changed;
        if (all->FieldByName("ID")->AsInteger() == 10)
            tenth = changed;
        const size_t photo = all->FieldByName("picture")->Value().AsString().size();
        if (photo > 0) {
            ++photos;
            EXPECT_GT(photo, 2000u);
            EXPECT_LT(photo, 10000u);
        }
        // Cyrillic names arrive as Windows-1251 letters.
        const auto first = static_cast<unsigned char>(all->FieldByName("Name")->AsString()[0]);
        EXPECT_GE(first, 0xC0u);
    }
    EXPECT_GT(photos, kPersons / 2);

    // The incremental query: the change time as ISO-8601 text with milliseconds.
    const std::string since = MdsFormatDateTime(DateTimeToDayNumber(tenth), DateTimeToTimeMs(tenth));
    auto newer = open("select * from [pList] where ChangeTime > '" + since + "' order by ChangeTime");
    ASSERT_EQ(newer->RecordCount(), kPersons - 10);
    newer->First();
    EXPECT_EQ(newer->FieldByName("ID")->AsInteger(), 11);

    EXPECT_EQ(open("select * from [pList]")->RecordCount(), kPersons);
    // Nothing newer: an empty result set still opens the table.
    EXPECT_EQ(
        open("select * from [pList] where ChangeTime > '2099-01-01 00:00:00.000' order by ChangeTime")->RecordCount(),
        0);
    // Each reference table must have rows and a non-empty Name in its first record.
    for (const char* sql : {"select ID,Name from [pCompany]", "select ID,Name, GroupID from [pDivision]",
                            "select ID,Name from [pPost]", "select ID,Name from [Groups]"}) {
        auto t = open(sql);
        EXPECT_GT(t->RecordCount(), 0) << sql;
        EXPECT_FALSE(t->FieldByName("Name")->AsString().empty()) << sql;
    }
}

TEST_F(StationQueries, ComputersDevicesAndReaders) {
    auto comps = open("select ID, GIndex, Name, TCP_IP  from [Comps]");
    EXPECT_EQ(comps->RecordCount(), 3);
    EXPECT_EQ(comps->FieldByName("TCP_IP")->AsString(), "127.0.0.1");

    // The join keeps only devices with DevItems of ItemType 8. DISTINCT collapses the several
    // items per device to six rows. FindField finds "Name" although the column is selected as
    // "name".
    auto devices = open("SELECT distinct [RSLines].[name], [RSLines].[id], [RSLines].[Gindex], "
                        "[DevItems].[ComputerID] FROM [RSLines] INNER JOIN [DevItems] ON ([DevItems].[DeviceID] = "
                        "[RSLines].[id] AND [DevItems].[ItemType] = 8)");
    EXPECT_EQ(devices->RecordCount(), 6);
    for (const char* name : {"Name", "id", "Gindex", "ComputerID"})
        EXPECT_NE(devices->FindField(name), nullptr) << name;

    auto readers = open("SELECT distinct [DevItems].[name], [DevItems].[id], [DevItems].[Gindex], "
                        "[DevItems].[DeviceID] FROM [DevItems] where [DevItems].[ItemType] = 8");
    EXPECT_EQ(readers->RecordCount(), 12);
}

TEST_F(StationQueries, OperatorCodesDecodeToTheirPasswords) {
    // The query is given as several lines through SetSQL rather than as one string.
    auto codes = Table("");
    codes->SetSQL({"SELECT pMark.*", "FROM pList, pMark",
                   "WHERE (pMark.Owner = pList.ID) AND ( pList.Status in ( 1, 2, 3, 4 ) ) AND ( pMark.GType = 1 )"});
    codes->Open();
    ASSERT_TRUE(codes->Active());
    // operators(11) uses the same seed as SetUp, so it lists the operators whose codes the
    // database holds, one row each.
    const auto operators = sampledata::operators(11);
    ASSERT_EQ(codes->RecordCount(), static_cast<int>(operators.size()));
    EXPECT_EQ(codes->FieldByName("CodeP")->DataType(), ftString);
    EXPECT_EQ(codes->FieldByName("CodeP")->Size(), 50);
    EXPECT_EQ(codes->FieldByName("Start")->DataType(), ftDateTime);
    for (codes->First(); !codes->Eof(); codes->Next()) {
        const int owner = codes->FieldByName("Owner")->AsInteger();
        SCOPED_TRACE(owner);
        const auto op = std::find_if(operators.begin(), operators.end(),
                                     [&](const sampledata::Operator& o) { return o.owner == owner; });
        ASSERT_NE(op, operators.end());
        const std::string password =
            decodeCode(codes->FieldByName("CodeP")->AsString(), codes->FieldByName("Config")->AsInteger());
        EXPECT_EQ(password, op->password);
        // Status bit 0x200 must be set exactly for owners 1 to 3.
        EXPECT_EQ((codes->FieldByName("Status")->AsInteger() & 0x200) != 0, owner <= 3);
    }
}

TEST_F(StationQueries, QueryToolPrintsRowsAndReportsErrors) {
    // The test is skipped, not failed, when the query tool is not executable.
    if (::access(kQueryTool, X_OK) != 0)
        GTEST_SKIP() << "mds-query is not built in this configuration";
    const std::string out = dir.file("out.txt"), err = dir.file("err.txt");
    const std::string port = std::to_string(server.Port());
    // The logon line uses password "7". Changing it to "8" below must make the tool fail to log
    // on.
    const std::vector<std::string> logon = {"--host", "127.0.0.1", "--port", port, "--password", "7"};
    auto with = [&](std::vector<std::string> args, const std::string& sql) {
        args.push_back(sql);
        return args;
    };
    // A successful query exits with 0 and prints a tab-separated header naming the selected
    // columns.
    ASSERT_EQ(run(with(logon, "select ID, Name, BirthDate, picture, Avto from [pList] where ID in (1, 10) order by ID"),
                  kQueryTool, out, err),
              0)
        << readFile(err);
    const std::string text = readFile(out);
    EXPECT_EQ(text.substr(0, text.find('\n')), "ID\tName\tBirthDate\tpicture\tAvto");
    auto t = Table("select Name, BirthDate, picture, Avto from [pList] where ID = 1");
    t->Open();
    ASSERT_TRUE(t->Active());
    const TDateTime birth = t->FieldByName("BirthDate")->AsDateTime();
    // The expected line for ID 1 is built from the same row read through TOTable. Text fields are
    // converted to UTF-8, the date is formatted with MdsFormatDateTime, and the picture appears as
    // its byte count.
    const std::string first = "1\t" + Cp1251ToUtf8(t->FieldByName("Name")->AsString()) + "\t" +
                              MdsFormatDateTime(DateTimeToDayNumber(birth), DateTimeToTimeMs(birth)) + "\t" +
                              std::to_string(t->FieldByName("picture")->Value().AsString().size()) + "\t" +
                              Cp1251ToUtf8(t->FieldByName("Avto")->AsString()) + "\n";
    EXPECT_NE(text.find(first), std::string::npos) << text;
    EXPECT_NE(text.find("\n10\t"), std::string::npos) << text; // person 10 has an empty photo: 0 bytes

    // An unknown table exits with 1 and passes the SQLite message through to stderr.
    EXPECT_EQ(run(with(logon, "select * from [Nowhere]"), kQueryTool, out, err), 1);
    EXPECT_NE(readFile(err).find("no such table: Nowhere"), std::string::npos) << readFile(err);
    std::vector<std::string> wrong = logon;
    wrong.back() = "8";
    EXPECT_EQ(run(with(wrong, "select 1"), kQueryTool, out, err), 1);
    EXPECT_NE(readFile(err).find("cannot log on"), std::string::npos) << readFile(err);
    // A command line without logon data or SQL exits with 2, as argument errors do in the
    // emulator.
    EXPECT_EQ(run({"--host", "127.0.0.1"}, kQueryTool, out, err), 2);
}

} // namespace
