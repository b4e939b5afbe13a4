/*
 * Builds the sample central database in one transaction. generate opens the file through Db, drops
 * and recreates the tables from kSchema, then fills the reference tables, VersionDB, pList, the
 * computer, device and reader tables, and pMark, each through an Insert that is rebound and run
 * once per row. Every random value comes from a single Random seeded from Options::seed and is
 * drawn in a fixed order, so the same seed and options give the same contents; adding or moving a
 * draw changes every value after it. Operator codes are written from kOperators through
 * encodeCode, and operators() returns the same list.
 */
#include "SampleData.h"

#include <sqlite3.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <random>

namespace sampledata {
namespace {

// std::mt19937's sequence is fixed by the standard; the distributions are not, so values are drawn by hand.
class Random {
public:
    // All draws go through next(), which consumes exactly one engine value, so the count and order
    // of calls fixes the data.
    explicit Random(uint32_t seed) : m_engine(seed) {}
    uint32_t next() { return static_cast<uint32_t>(m_engine()); }
    // Inclusive on both ends and needs hi >= lo: range(5, 9) is 5 + next() % 5.
    int range(int lo, int hi) { return lo + static_cast<int>(next() % static_cast<uint32_t>(hi - lo + 1)); }
    // The array size N comes from the type, so pick works only on real arrays, not pointers.
    template <class T, size_t N> const T& pick(const T (&items)[N]) { return items[next() % N]; }

private:
    std::mt19937 m_engine;
};

const char* const kSurnames[] = {"Иванов",  "Петров",  "Сидоров", "Смирнов", "Кузнецов",   "Попов",
                                 "Соколов", "Лебедев", "Козлов",  "Новиков", "Морозов",    "Волков",
                                 "Зайцев",  "Павлов",  "Семёнов", "Голубев", "Виноградов", "Богданов"};
const char* const kFirstNames[] = {"Александр", "Дмитрий", "Сергей", "Андрей", "Алексей", "Михаил",
                                   "Иван",      "Николай", "Пётр",   "Олег",   "Юрий",    "Владимир"};
const char* const kMidNames[] = {"Александрович", "Дмитриевич", "Сергеевич", "Андреевич",
                                 "Алексеевич",    "Михайлович", "Иванович",  "Николаевич"};
const char* const kStreets[] = {"ул. Ленина", "ул. Тверская", "пр. Мира", "ул. Садовая", "Невский пр.", "ул. Гагарина"};
// Two of the five entries are empty, so some persons get an empty car text.
const char* const kCars[] = {"", "", "Лада Веста А123ВС77", "Ford Focus О777ОО99", "Kia Rio Е001КХ50"};
const char* const kCompanies[] = {"ООО \"Ромашка\"", "АО \"Вектор\"", "ООО \"Север\"", "ЗАО \"Гранит\"",
                                  "ООО \"Плюс\"",    "ИП Смирнов",    "АО \"Восток\"", "ООО \"Альфа\"",
                                  "ООО \"Бета\"",    "ПАО \"Заря\""};
const char* const kDivisions[] = {"Бухгалтерия", "Охрана",      "Склад",       "Отдел кадров",
                                  "Цех №1",      "Цех №2",      "Лаборатория", "Транспортный отдел",
                                  "Канцелярия",  "Отдел продаж"};
const char* const kPosts[] = {"Директор", "Инженер",  "Бухгалтер", "Охранник",  "Кладовщик",
                              "Водитель", "Менеджер", "Техник",    "Секретарь", "Слесарь"};
const char* const kGroups[] = {"Пятидневка 9-18", "Сменный график", "Суточный", "Свободный график", "Шестидневка"};

// Operators 1..4 have the statuses 1..4; the first three may log on, the fourth's code lacks bit 0x200.
const Operator kOperators[] = {
    {1, 1, 0x00, 0x200, "1111"},
    {2, 2, 0x40, 0x200, "2222"},
    {3, 3, 0x00, 0x201, "3 \\3"},
    {4, 4, 0x00, 0x001, "4444"},
};

// Owns the connection and closes it on destruction. This also covers a failed open, because
// sqlite3_open usually returns a handle even when it fails.
class Db {
public:
    ~Db() {
        if (m_db) {
            sqlite3_close(m_db);
        }
    }
    bool open(const std::string& path) { return sqlite3_open(path.c_str(), &m_db) == SQLITE_OK; }
    bool exec(const char* sql) { return sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }
    sqlite3* handle() const { return m_db; }
    // Without a handle, there is no SQLite message, so a fixed text is used.
    std::string error() const { return m_db ? sqlite3_errmsg(m_db) : "cannot open database"; }

private:
    sqlite3* m_db = nullptr;
};

// One prepared INSERT, bound by position and run once per row.
class Insert {
public:
    // If preparing fails, m_stmt stays null and ok() reports it; finalizing a null statement does
    // nothing.
    Insert(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr); }
    ~Insert() { sqlite3_finalize(m_stmt); }
    bool ok() const { return m_stmt != nullptr; }
    // Each bind takes the next placeholder, counting from 1, so calls must follow the column order
    // of the SQL.
    Insert& integer(int value) {
        sqlite3_bind_int(m_stmt, ++m_index, value);
        return *this;
    }
    Insert& text(const std::string& value) {
        // SQLITE_TRANSIENT makes SQLite copy the value, so a temporary string such as makeGuid's
        // result may be destroyed before run().
        sqlite3_bind_text(m_stmt, ++m_index, value.c_str(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Insert& blob(const std::string& value) {
        sqlite3_bind_blob(m_stmt, ++m_index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
        return *this;
    }
    // Resets and clears the statement and the position counter even after a failed step, so the
    // same Insert can be bound again for the next row. Only SQLITE_DONE counts as success.
    bool run() {
        const int rc = sqlite3_step(m_stmt);
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
        m_index = 0;
        return rc == SQLITE_DONE;
    }

private:
    sqlite3_stmt* m_stmt = nullptr;
    int m_index = 0;
};

// The tables are dropped first, so running against an existing file replaces its tables instead of
// failing on CREATE. SQLite accepts the sized type names but does not enforce the sizes.
const char* const kSchema = R"sql(
DROP TABLE IF EXISTS VersionDB; DROP TABLE IF EXISTS pList; DROP TABLE IF EXISTS pCompany;
DROP TABLE IF EXISTS pDivision; DROP TABLE IF EXISTS pPost; DROP TABLE IF EXISTS Groups;
DROP TABLE IF EXISTS Comps; DROP TABLE IF EXISTS RSLines; DROP TABLE IF EXISTS DevItems; DROP TABLE IF EXISTS pMark;
CREATE TABLE VersionDB (GUID_DB TEXT(38));
CREATE TABLE pList (ID INTEGER PRIMARY KEY, TabNumber TEXT(20), Company INTEGER, Section INTEGER, Post INTEGER,
  Schedule INTEGER, Spack INTEGER, Status INTEGER, Config INTEGER, Name TEXT(30), FirstName TEXT(30),
  MidName TEXT(30), Avto TEXT(50), WorkPhone TEXT(30), HomePhone TEXT(30), Address TEXT(100),
  BirthDate DATETIME, ChangeTime DATETIME, picture BLOB);
CREATE INDEX pList_ChangeTime ON pList (ChangeTime);
CREATE TABLE pCompany (ID INTEGER PRIMARY KEY, Name TEXT(50));
CREATE TABLE pDivision (ID INTEGER PRIMARY KEY, Name TEXT(50), GroupID INTEGER);
CREATE TABLE pPost (ID INTEGER PRIMARY KEY, Name TEXT(50));
CREATE TABLE Groups (ID INTEGER PRIMARY KEY, Name TEXT(25));
CREATE TABLE Comps (ID INTEGER PRIMARY KEY, GIndex INTEGER, Name TEXT(50), TCP_IP TEXT(15));
CREATE TABLE RSLines (name TEXT(50), id INTEGER PRIMARY KEY, Gindex INTEGER);
CREATE TABLE DevItems (name TEXT(50), id INTEGER PRIMARY KEY, Gindex INTEGER, DeviceID INTEGER,
  ComputerID INTEGER, ItemType INTEGER);
CREATE TABLE pMark (ID INTEGER PRIMARY KEY, Gtype INTEGER, GTypeCodeAdd INTEGER, Config INTEGER, CodeP TEXT(50),
  CodePAdd TEXT(50), Status INTEGER, Owner INTEGER, OwnerName TEXT(30), GrStatus INTEGER, GroupID INTEGER,
  Start DATETIME, Finish DATETIME);
)sql";

// Gives "yyyy-MM-dd HH:mm:ss.zzz" text; for example, 2024, 1, 1, 0, 0, 7, 1 gives "2024-01-01
// 00:00:07.001".
std::string isoDateTime(int year, int month, int day, int hour, int minute, int second, int msec) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", year, month, day, hour, minute, second, msec);
    return buf;
}

// 2024-01-01 00:00:00 plus the given seconds, as ISO text.
std::string isoFromOffset(long long seconds, int msec) {
    // days since 1970-01-01 to civil date (Howard Hinnant's algorithm)
    long long z = 19723 + seconds / 86400 + 719468; // 19723: 2024-01-01
    // Worked for 7 seconds: z = 739191, era = 5, doe = 8706, yoe = 23, doy = 306 and mp = 10,
    // which gives day 1, month 1 and year 2023 + 1 = 2024. The shift by 719468 makes years start
    // in March, which is why January and February add one to the year.
    const long long era = z / 146097;
    const long long doe = z - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    const int year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
    // seconds is id * 7 here, never negative, so the remainder is the time of day.
    const long long rest = seconds % 86400;
    return isoDateTime(year, month, day, static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60),
                       static_cast<int>(rest % 60), msec);
}

// Writes the low byte first: 54 in 4 bytes is 0x36 0x00 0x00 0x00.
void putLe(std::string& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
}

// A 24-bit BMP of a head-and-shoulders silhouette on a coloured background, about 7 KB.
std::string makePhoto(Random& rnd) {
    const int w = 48, h = 52;
    // Each BMP row is padded to a multiple of 4 bytes. With 48 pixels, 144 bytes is already
    // aligned, so the file is 54 + 144 * 52 = 7542 bytes.
    const int rowBytes = (w * 3 + 3) & ~3;
    std::string bmp = "BM";
    // After "BM", these writes are the 14-byte file header and the 40-byte info header: file size,
    // reserved, pixel offset 54, header size, width, positive height (rows stored bottom-up), one
    // plane, 24 bits, no compression, image size, resolution twice, and two zero colour counts.
    putLe(bmp, static_cast<uint32_t>(54 + rowBytes * h), 4);
    putLe(bmp, 0, 4);
    putLe(bmp, 54, 4);
    putLe(bmp, 40, 4);
    putLe(bmp, w, 4);
    putLe(bmp, h, 4);
    putLe(bmp, 1, 2);
    putLe(bmp, 24, 2);
    putLe(bmp, 0, 4);
    putLe(bmp, static_cast<uint32_t>(rowBytes * h), 4);
    putLe(bmp, 2835, 4);
    putLe(bmp, 2835, 4);
    putLe(bmp, 0, 4);
    putLe(bmp, 0, 4);
    // Exactly six draws per photo, taken before any pixel is written.
    const int bgR = rnd.range(120, 230), bgG = rnd.range(120, 230), bgB = rnd.range(150, 240);
    const int fgR = rnd.range(20, 90), fgG = rnd.range(20, 90), fgB = rnd.range(20, 90);
    for (int y = 0; y < h; ++y) { // bottom-up rows
        std::string row;
        for (int x = 0; x < w; ++x) {
            // h - 1 - y counts rows from the top. The head is an ellipse centred 18 rows down at
            // column 24. The body is a circle of radius 22 centred at row 52, just below the last
            // row (51), so only its upper part shows.
            const int dx = x - w / 2, dyHead = (h - 1 - y) - 18, dyBody = (h - 1 - y) - 52;
            const bool head = dx * dx * 4 + dyHead * dyHead * 3 < 400 * 3;
            const bool body = dx * dx + dyBody * dyBody < 22 * 22;
            const bool fg = head || body;
            // Pixels go out blue, green, red, the order in which 24-bit BMP stores them.
            row.push_back(static_cast<char>(fg ? fgB : bgB));
            row.push_back(static_cast<char>(fg ? fgG : bgG));
            row.push_back(static_cast<char>(fg ? fgR : bgR));
        }
        // Pads the row with zero bytes up to rowBytes; this changes nothing at the current width.
        row.resize(static_cast<size_t>(rowBytes), '\0');
        bmp += row;
    }
    return bmp;
}

// Braces, 8 + 4 + 4 + 4 + 12 hex digits and four dashes make 38 characters, the size VersionDB
// declares.
std::string makeGuid(Random& rnd) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%04X-%04X%08X}", rnd.next(), rnd.next() & 0xFFFF,
                  rnd.next() & 0xFFFF, rnd.next() & 0xFFFF, rnd.next() & 0xFFFF, rnd.next());
    return buf;
}

// Rows get IDs 1..count in array order, which are the values the pList draws refer to. Filling
// stops at the first failure.
bool fillNamed(sqlite3* db, const char* sql, const char* const* names, int count) {
    Insert ins(db, sql);
    for (int i = 0; i < count; ++i) {
        if (!ins.ok() || !ins.integer(i + 1).text(names[i]).run()) {
            return false;
        }
    }
    return true;
}

} // namespace

// The seed is ignored; every seed gets the same four operators.
std::vector<Operator> operators(uint32_t) {
    return std::vector<Operator>(std::begin(kOperators), std::end(kOperators));
}

// Worked examples. Operator 1 ("1111", start 0x31) stores "11111" unchanged. Operator 2 (bit 0x40,
// start 0x32) stores the running sums 32 64 96 C8 FA, wrapping modulo 256. Operator 3 ("3 \3",
// start 0x33) stores 33 33 FE 03 FE 04 33. The start byte is escaped like any other byte.
std::string encodeCode(const std::string& password, int config, unsigned char startByte) {
    std::string plain(1, static_cast<char>(startByte));
    if (config & 0x40) {
        unsigned char sum = startByte;
        for (const char c : password) {
            sum = static_cast<unsigned char>(sum + static_cast<unsigned char>(c));
            plain.push_back(static_cast<char>(sum));
        }
    } else {
        plain += password;
    }
    std::string stored;
    for (const char c : plain) {
        switch (static_cast<unsigned char>(c)) {
        case 0x00:
            stored += "\xFE\x01";
            break;
        case 0xFE:
            stored += "\xFE\x02";
            break;
        case 0x20:
            stored += "\xFE\x03";
            break;
        case 0x5C:
            stored += "\xFE\x04";
            break;
        case 0x0A:
            stored += "\xFE\x05";
            break;
        default:
            stored.push_back(c);
        }
    }
    return stored;
}

bool generate(const std::string& path, const Options& options, std::string* error) {
    Db db;
    // Appends SQLite's current message to the step name. When generate returns early, COMMIT is
    // never run, so closing the connection discards the open transaction.
    auto fail = [&](const std::string& what) {
        if (error) {
            *error = what + ": " + db.error();
        }
        return false;
    };
    if (!db.open(path)) {
        return fail("open " + path);
    }
    // Pages large enough that a person's row, photo and all, fits on one: served a page per dozen rows instead of a
    // chain of overflow pages per photo (a new file only; the page size of an existing one stays).
    if (!db.exec("PRAGMA page_size=65536") || !db.exec("PRAGMA journal_mode=WAL") || !db.exec("BEGIN") ||
        !db.exec(kSchema)) {
        // BEGIN runs before the schema, so the drops, creates and every insert commit together at
        // the end.
        return fail("create tables");
    }
    Random rnd(options.seed);
    sqlite3* h = db.handle();

    const int companies = static_cast<int>(std::size(kCompanies));
    const int divisions = static_cast<int>(std::size(kDivisions));
    const int posts = static_cast<int>(std::size(kPosts));
    const int groups = static_cast<int>(std::size(kGroups));
    if (!fillNamed(h, "INSERT INTO pCompany (ID, Name) VALUES (?, ?)", kCompanies, companies) ||
        !fillNamed(h, "INSERT INTO pPost (ID, Name) VALUES (?, ?)", kPosts, posts) ||
        !fillNamed(h, "INSERT INTO Groups (ID, Name) VALUES (?, ?)", kGroups, groups)) {
        return fail("reference tables");
    }
    {
        Insert ins(h, "INSERT INTO pDivision (ID, Name, GroupID) VALUES (?, ?, ?)");
        for (int i = 0; i < divisions; ++i) {
            // Divisions are spread over the groups in turn: with 10 divisions and 5 groups,
            // divisions 1 and 6 both get group 1.
            if (!ins.ok() || !ins.integer(i + 1).text(kDivisions[i]).integer(1 + i % groups).run()) {
                return fail("pDivision");
            }
        }
    }
    {
        Insert ins(h, "INSERT INTO VersionDB (GUID_DB) VALUES (?)");
        if (!ins.ok() || !ins.text(makeGuid(rnd)).run()) {
            return fail("VersionDB");
        }
    }
    {
        Insert ins(h, "INSERT INTO pList (ID, TabNumber, Company, Section, Post, Schedule, Spack, Status, Config, "
                      "Name, FirstName, MidName, Avto, WorkPhone, HomePhone, Address, BirthDate, ChangeTime, picture) "
                      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        for (int id = 1; id <= options.persons; ++id) {
            // Persons 1..4 take their status from kOperators so that their codes in pMark belong
            // to people with those statuses; every other person draws a status from 5 to 9.
            const bool isOperator = id <= static_cast<int>(std::size(kOperators));
            const int status = isOperator ? kOperators[id - 1].status : rnd.range(5, 9);
            // Every tenth person (10, 20, ...) gets an empty picture and skips makePhoto's six
            // draws.
            const std::string photo = (id % 10 == 0) ? std::string() : makePhoto(rnd);
            char tab[16], work[32], home[32], address[128];
            std::snprintf(tab, sizeof tab, "%06d", id);
            std::snprintf(work, sizeof work, "+7 495 %03d-%02d-%02d", rnd.range(100, 999), rnd.range(10, 99),
                          rnd.range(10, 99));
            std::snprintf(home, sizeof home, "+7 916 %03d-%02d-%02d", rnd.range(100, 999), rnd.range(10, 99),
                          rnd.range(10, 99));
            std::snprintf(address, sizeof address, "%s, д. %d, кв. %d", rnd.pick(kStreets), rnd.range(1, 120),
                          rnd.range(1, 300));
            // Binds follow the column list above. Every third person gets schedule 0 and no draw
            // for it. Birth days stop at 28, so the date is valid in every month. The change time
            // rises by 7 seconds per ID; the milliseconds (id % 1000) wrap, but the seconds keep
            // the order.
            ins.integer(id)
                .text(tab)
                .integer(rnd.range(1, companies))
                .integer(rnd.range(1, divisions))
                .integer(rnd.range(1, posts))
                .integer(id % 3 == 0 ? 0 : rnd.range(1, groups))
                .integer(0) // photos are bitmaps
                .integer(status)
                .integer(0)
                .text(rnd.pick(kSurnames))
                .text(rnd.pick(kFirstNames))
                .text(rnd.pick(kMidNames))
                .text(rnd.pick(kCars))
                .text(work)
                .text(home)
                .text(address)
                .text(isoDateTime(rnd.range(1960, 2004), rnd.range(1, 12), rnd.range(1, 28), 0, 0, 0, 0))
                // strictly increasing change times, so "ChangeTime > last" takes exactly the newer persons
                .text(isoFromOffset(static_cast<long long>(id) * 7, id % 1000))
                .blob(photo);
            if (!ins.run()) {
                return fail("pList");
            }
        }
    }
    {
        // Comps, RSLines and DevItems are filled together: each computer has devicesPerComputer
        // controllers, and each controller has readersPerDevice readers plus one door sensor.
        // deviceId and itemId run across all computers. With the defaults, that gives devices 1..6
        // and items 1..18, with Gindex 10001..10018.
        Insert comp(h, "INSERT INTO Comps (ID, GIndex, Name, TCP_IP) VALUES (?, ?, ?, ?)");
        Insert dev(h, "INSERT INTO RSLines (name, id, Gindex) VALUES (?, ?, ?)");
        Insert item(
            h, "INSERT INTO DevItems (name, id, Gindex, DeviceID, ComputerID, ItemType) VALUES (?, ?, ?, ?, ?, ?)");
        int deviceId = 0, itemId = 0;
        for (int c = 1; c <= options.computers; ++c) {
            char name[64];
            std::snprintf(name, sizeof name, "Пост охраны %d", c);
            // Computer c gets GIndex 100 + c and the same configured address as every other
            // computer.
            if (!comp.integer(c).integer(100 + c).text(name).text(options.computerAddress).run()) {
                return fail("Comps");
            }
            for (int d = 1; d <= options.devicesPerComputer; ++d) {
                ++deviceId;
                std::snprintf(name, sizeof name, "Контроллер %d.%d", c, d);
                // A device's Gindex is 1000 plus its running number, counted over all computers.
                if (!dev.text(name).integer(deviceId).integer(1000 + deviceId).run()) {
                    return fail("RSLines");
                }
                for (int r = 1; r <= options.readersPerDevice; ++r) {
                    ++itemId;
                    // Odd reader numbers get the first name and even numbers the second; readers
                    // have ItemType 8 and the door sensor below has ItemType 3.
                    std::snprintf(name, sizeof name, "%s %d.%d.%d", r % 2 ? "Вход" : "Выход", c, d, r);
                    // reader Gindex = 10000 + running number: what events name as ReaderIndex
                    if (!item.text(name)
                             .integer(itemId)
                             .integer(10000 + itemId)
                             .integer(deviceId)
                             .integer(c)
                             .integer(8)
                             .run()) {
                        return fail("DevItems");
                    }
                }
                // a non-reader item of the same device, which the station must not list
                ++itemId;
                if (!item.text("Датчик двери")
                         .integer(itemId)
                         .integer(10000 + itemId)
                         .integer(deviceId)
                         .integer(c)
                         .integer(3)
                         .run()) {
                    return fail("DevItems");
                }
            }
        }
    }
    {
        // GTypeCodeAdd, CodePAdd, GrStatus and GroupID are fixed in the SQL, so each row binds
        // nine values.
        Insert ins(h, "INSERT INTO pMark (ID, Gtype, GTypeCodeAdd, Config, CodeP, CodePAdd, Status, Owner, OwnerName, "
                      "GrStatus, GroupID, Start, Finish) VALUES (?, ?, 0, ?, ?, '', ?, ?, ?, 0, 0, ?, ?)");
        int markId = 0;
        for (const Operator& op : kOperators) {
            // kOperators is ordered by owner, so once an owner is beyond the generated persons,
            // every later one is too: with --persons 2, only marks 1 and 2 are written.
            if (op.owner > options.persons) {
                break;
            }
            // The start byte is '0' plus the owner, for example 0x31 for operator 1. The code is
            // stored as a BLOB because escaped or running-sum bytes need not be valid UTF-8.
            const std::string stored = encodeCode(op.password, op.config, static_cast<unsigned char>(0x30 + op.owner));
            if (!ins.integer(++markId)
                     .integer(1)
                     .integer(op.config)
                     .blob(stored)
                     .integer(op.markStatus)
                     .integer(op.owner)
                     .text("Оператор " + std::to_string(op.owner))
                     .text(isoDateTime(2024, 1, 1, 0, 0, 0, 0))
                     .text(isoDateTime(2030, 12, 31, 0, 0, 0, 0))
                     .run()) {
                return fail("pMark");
            }
        }
        // an ordinary card (type 2) that must never count as an operator code
        if (options.persons >= 5 && !ins.integer(++markId)
                                         .integer(2)
                                         .integer(0)
                                         .blob(encodeCode("5555", 0, '0'))
                                         .integer(0x200)
                                         .integer(5)
                                         .text("Карта 5")
                                         .text(isoDateTime(2024, 1, 1, 0, 0, 0, 0))
                                         .text(isoDateTime(2030, 12, 31, 0, 0, 0, 0))
                                         .run()) {
            return fail("pMark");
        }
    }
    // Only here do the new tables and rows become visible to other connections.
    if (!db.exec("COMMIT")) {
        return fail("commit");
    }
    return true;
}

} // namespace sampledata
