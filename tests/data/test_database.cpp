/*
 * Exercises the SQLite cache module against a real file in a fresh temporary folder, then checks
 * the result through Inspector, a second, named connection that sees only what was committed to
 * the file. The fixture points the global CacheDir at that folder, clears the reference lists and
 * the DBGuid and LastChangeTime globals, and records every progress report the module sends. Each
 * test drives TDataBase through its public operations and compares the file, the filled lists or
 * the recorded reports with exact expectations. A separate test checks the TSqlRow adapter on an
 * in-memory database, and a last one checks that logged writes reach the cache file itself.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTest>
#include <QVariantList>
#include <functional>
#include <limits>
#include <memory>

#include "data/uDateBase.h"
#include "data/uReferenceLists.h"
#include "data/uSqlRow.h"
#include "settings/uGlobal.h"
#include "support/TempDir.h"

namespace {

// A second, independent connection to the cache file: what another reader (or the next start) would see.
class Inspector {
public:
    // A static counter gives each inspector its own connection name, so several can be open at
    // once beside the module's connection. m_ok only records whether the open succeeded; an
    // inspector that failed to open still answers, with error rows.
    explicit Inspector(const QString& file) : m_name(QStringLiteral("inspector_%1").arg(++s_count)) {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(file);
        m_ok = db.open();
    }
    // The handle is closed and destroyed in an inner block before removeDatabase, because removing
    // a connection while a QSqlDatabase handle to it is alive makes Qt report it as still in use.
    ~Inspector() {
        {
            QSqlDatabase db = QSqlDatabase::database(m_name, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(m_name);
    }
    bool ok() const { return m_ok; }

    // All rows of a query, each as its values; a failure gives one row holding the error text.
    QVector<QVariantList> rows(const QString& sql) const {
        // Passing false fetches the named connection without opening it again.
        QSqlQuery q(QSqlDatabase::database(m_name, false));
        QVector<QVariantList> out;
        if (!q.exec(sql)) {
            // A failed statement becomes data rather than an exception, so it compares unequal to
            // any expected value and flat prints the error text in the failure message.
            out.append(QVariantList{QStringLiteral("ERROR: ") + q.lastError().text()});
            return out;
        }
        while (q.next()) {
            QVariantList row;
            for (int i = 0; i < q.record().count(); ++i) {
                row << q.value(i);
            }
            out.append(row);
        }
        return out;
    }
    QVariant scalar(const QString& sql) const {
        const auto r = rows(sql);
        // An empty result gives a null QVariant, which reads as 0 or an empty string. A failed
        // query gives its error text as the value.
        return r.isEmpty() || r.first().isEmpty() ? QVariant() : r.first().first();
    }
    // A missing table therefore counts as 0, since the error text converts to 0 with toInt.
    int count(const QString& table) const { return scalar(QStringLiteral("SELECT count(*) FROM ") + table).toInt(); }
    bool exec(const QString& sql) const {
        QSqlQuery q(QSqlDatabase::database(m_name, false));
        return q.exec(sql);
    }
    // "name TYPE, ..." of every column in order (SQLite reports the declared type in upper case).
    std::string columns(const QString& table) const {
        QStringList out;
        for (const auto& r : rows(QStringLiteral("PRAGMA table_info(%1)").arg(table))) {
            out << r.value(1).toString() + QLatin1Char(' ') + r.value(2).toString();
        }
        return out.join(QStringLiteral(", ")).toStdString();
    }
    // The rows as text, "|" between values, "; " between rows, NULL as "<null>".
    std::string flat(const QString& sql) const {
        QStringList out;
        for (const auto& r : rows(sql)) {
            QStringList values;
            for (const QVariant& v : r) {
                // NULL is spelled out so that it differs from an empty string, which shows as
                // nothing between two bars.
                values << (v.isNull() ? QStringLiteral("<null>") : v.toString());
            }
            out << values.join(QLatin1Char('|'));
        }
        return out.join(QStringLiteral("; ")).toStdString();
    }

private:
    // The counter only grows, so connection names never repeat within one run.
    static inline int s_count = 0;
    QString m_name;
    bool m_ok = false;
};

// Every field gets its own non-default value, so a round trip that puts a column in the wrong
// place or drops one fails. The photo path and tab number carry the id.
TPerson samplePerson(int id) {
    TPerson p;
    p.ID = id;
    p.Company = 2;
    p.Section = 3;
    p.Post = 4;
    p.Schedule = 5;
    p.Spack = 1;
    p.Status = 6;
    p.Config = 7;
    p.Photo = QStringLiteral("/cache/img/%1.jpg").arg(id);
    p.TabNumber = QStringLiteral("T-%1").arg(id);
    p.Name = QStringLiteral("Иванов");
    p.FirstName = QStringLiteral("Пётр");
    p.MidName = QStringLiteral("Ильич");
    p.Avto = QStringLiteral("А123ВС");
    p.WorkPhone = QStringLiteral("111");
    p.HomePhone = QStringLiteral("222");
    p.Address = QStringLiteral("Тверская, 1");
    p.BirthDate = datetime::encodeDate(1985, 3, 1);
    p.ChangeTime = datetime::encodeDateTime(2020, 5, 6, 7, 8, 9, 10);
    return p;
}

// This serves the record types that have both an ID and a Name field.
template <class T> T named(int id, const QString& name) {
    T r;
    r.ID = id;
    r.Name = name;
    return r;
}

// Access and ReaderIndex are derived from the event number, so event 10 gives 11 and 12 and a
// replayed row can be matched to the stored one. StopList 65536 does not fit in 16 bits.
TMessageKolvex event(TDateTime time, int event, int personId, const QString& readerName) {
    TMessageKolvex m;
    m.Time = time;
    m.Event = event;
    m.Person.ID = personId;
    m.Access = event + 1;
    m.ReaderIndex = event + 2;
    m.StopList = 65536;
    m.ReaderName = readerName;
    m.EventName = QStringLiteral("Проход %1").arg(event);
    return m;
}

class DataBaseTest : public ::testing::Test {
protected:
    // CacheDir, the reference lists, DBGuid and LastChangeTime are globals that the module reads
    // and writes, so they are reset before each test's module is made. The progress handler also
    // checks that every report comes from this module.
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        CacheDir = m_dir.path() + QStringLiteral("/NomikCache/");
        ClearReferenceLists(true);
        DBGuid.clear();
        LastChangeTime = 0;
        m_db = std::make_unique<TDataBase>();
        m_db->OnProgressLoad = [this](TDataBase* sender, const TProgressLoad& p) {
            EXPECT_EQ(sender, m_db.get());
            m_progress.append(p);
        };
    }
    // The module goes first so its connection is closed before the lists are cleared and before
    // the fixture's temporary folder is removed.
    void TearDown() override {
        m_db.reset();
        ClearReferenceLists(true);
    }

    // The name is derived from CacheDir at each call, so it follows whatever folder a test sets;
    // the first test checks that it is CacheDir plus "Cache.db".
    QString file() const { return TDataBase::CacheFileName(); }
    // A cache file prepared by hand before the module opens it.
    void prepare(const QStringList& statements) {
        // The folder must exist before the inspector opens the file, since SQLite creates a
        // missing file but not a missing folder.
        ASSERT_TRUE(QDir().mkpath(CacheDir));
        Inspector raw(file());
        for (const QString& sql : statements) {
            ASSERT_TRUE(raw.exec(sql)) << sql.toStdString();
        }
    }

    TempDir m_dir;
    std::unique_ptr<TDataBase> m_db;
    QVector<TProgressLoad> m_progress;
};

// CacheDir does not exist yet, so the creation must make the folder as well as the file, and it
// reports exactly once, at position 0.
TEST_F(DataBaseTest, FirstStartCreatesTheFileAndTheSevenTablesColumnForColumn) {
    ASSERT_FALSE(QFileInfo::exists(CacheDir));
    m_db->CreateLocalDB();

    ASSERT_EQ(m_progress.size(), 1);
    EXPECT_EQ(m_progress[0].Text, QStringLiteral("Создание локальной БД"));
    EXPECT_EQ(m_progress[0].Position, 0);
    EXPECT_EQ(file(), CacheDir + QStringLiteral("Cache.db"));
    ASSERT_TRUE(QFileInfo::exists(file()));

    Inspector db(file());
    // Declared types are compared with their sizes, in column order, so any renamed, retyped or
    // reordered column fails here.
    EXPECT_EQ(db.columns("person"),
              "ID INT, Name TEXT(50), FirstName TEXT(25), MidName TEXT(50), TabNumber TEXT(50), Avto TEXT(80), "
              "WorkPhone TEXT(25), HomePhone TEXT(25), BirthDate DATETIME, Address TEXT(200), Company INT, Section "
              "INT, Post INT, Schedule INT, Spack INT, Config INT, Status INT, sFoto TEXT(200), ChangeTime DATETIME");
    EXPECT_EQ(db.columns("company"), "ID INT, Name TEXT(100)");
    EXPECT_EQ(db.columns("division"), "ID INT, Name TEXT(80), GroupID INT");
    EXPECT_EQ(db.columns("groups"), "ID INT, Name TEXT(25), comment TEXT(200)");
    EXPECT_EQ(
        db.columns("post"),
        "ID INT, Name TEXT(80), Number INT, StatusMark INT, Company_ID INT, StopList INT, Id_Number_Ppost TEXT(50)");
    EXPECT_EQ(db.columns("protocol"), "EventTime DATETIME, Event INT, Person INT, Access INT, ReaderIndex INT, "
                                      "StopList INT, ReaderName TEXT(50), EventName TEXT(80)");
    EXPECT_EQ(db.columns("dbinfo"), "Table TEXT(50), ChangeTime DATETIME, GUID TEXT(50)");
    // sqlite_master rowids follow creation order, so this pins the order in which the seven tables
    // are created.
    EXPECT_EQ(db.scalar("SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master WHERE type = 'table' "
                        "ORDER BY rowid)")
                  .toString(),
              QStringLiteral("person,dbinfo,company,division,protocol,post,groups"));
    // In the stored CREATE statement, Name is written as a quoted identifier.
    EXPECT_NE(db.scalar("SELECT sql FROM sqlite_master WHERE name = 'person'").toString().indexOf("\"Name\" TEXT(50)"),
              -1);
    EXPECT_EQ(db.scalar("SELECT count(*) FROM sqlite_master WHERE type = 'index'").toInt(), 6);
    // The cache is left in write-ahead log mode, which is the mode the checkpointer works on.
    EXPECT_EQ(db.scalar("PRAGMA journal_mode").toString(), QStringLiteral("wal"));
    EXPECT_EQ(m_db->TableNames().size(), 7);
}

TEST_F(DataBaseTest, ExistingTablesStayAsTheyAreWhateverTheirColumnsAndLetterCase) {
    // SQLite table names ignore letter case, so Person and COMPANY count as the person and company
    // tables. Both keep their odd columns and Person keeps its row, and only the five missing
    // tables are created, making seven in all.
    prepare({"CREATE TABLE Person (foo int)", "INSERT INTO Person VALUES (42)", "CREATE TABLE COMPANY (ID int)"});
    m_db->CreateLocalDB();
    m_db->CreateLocalDB(); // a second run finds everything in place

    Inspector db(file());
    EXPECT_EQ(db.columns("person"), "foo INT");
    EXPECT_EQ(db.scalar("SELECT foo FROM person").toInt(), 42);
    EXPECT_EQ(db.columns("company"), "ID INT");
    EXPECT_EQ(db.columns("groups"), "ID INT, Name TEXT(25), comment TEXT(200)");
    EXPECT_EQ(db.scalar("SELECT count(*) FROM sqlite_master WHERE type = 'table'").toInt(), 7);
}

TEST_F(DataBaseTest, AFileThatIsNotSqliteIsRefusedByNameAndLeftUntouched) {
    // These three files are not SQLite: a foreign database header followed by filler, a short
    // text, and 4 KB of one letter.
    const QByteArray jet = QByteArray("\x00\x01\x00\x00Standard Jet DB\x00", 20) + QByteArray(2000, '\x11');
    for (const QByteArray& bytes : {jet, QByteArray("garbage"), QByteArray(4096, 'x')}) {
        ASSERT_TRUE(m_dir.write(QStringLiteral("NomikCache/Cache.db"), bytes));
        TDataBase db;
        try {
            // Each file must raise EDataBaseError naming both the path and the reason. Afterwards
            // writes and loads report false, and the bytes on disk are unchanged, so the module
            // neither repaired nor overwrote the file.
            db.CreateLocalDB();
            ADD_FAILURE() << "no error for a foreign file";
        } catch (const EDataBaseError& e) {
            EXPECT_NE(QString::fromUtf8(e.what()).indexOf(file()), -1) << e.what();
            EXPECT_NE(QString::fromUtf8(e.what()).indexOf(QStringLiteral("not a SQLite database")), -1) << e.what();
        }
        EXPECT_FALSE(db.AddCompany(named<TCompany>(1, "A")));
        EXPECT_FALSE(db.LoadCompanies());
        EXPECT_EQ(m_dir.read(QStringLiteral("NomikCache/Cache.db")), bytes);
    }
}

TEST_F(DataBaseTest, ACacheFolderThatCannotBeCreatedGivesAClearError) {
    // A cache folder below a plain file can never be created.
    ASSERT_TRUE(m_dir.write(QStringLiteral("plain"), "x"));
    // The path joins "plain/NomikCache/" under the temporary folder. Since "plain" is a file, no
    // folder can ever be created beneath it.
    CacheDir = m_dir.file(QStringLiteral("plain/NomikCache/"));
    EXPECT_THROW(
        {
            try {
                // The inner catch checks that the message names the folder, then rethrows so that
                // EXPECT_THROW still sees the exception type.
                m_db->CreateLocalDB();
            } catch (const EDataBaseError& e) {
                EXPECT_NE(QString::fromUtf8(e.what()).indexOf(CacheDir), -1) << e.what();
                throw;
            }
        },
        EDataBaseError);
    // After a failed creation, a write reports false instead of throwing.
    EXPECT_FALSE(m_db->AddGroup(named<TGroup>(1, "G")));
}

TEST_F(DataBaseTest, AReadOnlyFolderGivesAClearError) {
    // A cache made earlier, in a folder that has become read-only since, and a read-only folder with no cache.
    const QString withCache = m_dir.file(QStringLiteral("withCache"));
    const QString empty = m_dir.file(QStringLiteral("empty"));
    CacheDir = withCache + QStringLiteral("/");
    {
        TDataBase db;
        db.CreateLocalDB();
        ASSERT_TRUE(db.AddCompany(named<TCompany>(1, "kept")));
    }
    ASSERT_TRUE(QDir().mkpath(empty));
    // These are owner read and execute without write: the folder can be listed and entered, but
    // nothing can be created in it.
    const auto readOnly = QFile::ReadOwner | QFile::ExeOwner;
    const auto writable = readOnly | QFile::WriteOwner;
    for (const QString& folder : {withCache, empty}) {
        // Both folders are made read-only before the probe, which tries to create a file in the
        // empty one.
        QFile::setPermissions(folder, readOnly);
    }
    QFile probe(empty + QStringLiteral("/probe"));
    // A user with root rights ignores folder permissions. When the probe file can be created, the
    // checks are skipped and the test ends as skipped.
    const bool enforced = !probe.open(QIODevice::WriteOnly);
    for (const QString& folder : {withCache, empty}) {
        if (enforced) {
            SCOPED_TRACE(folder.toStdString());
            CacheDir = folder + QStringLiteral("/");
            TDataBase db;
            try {
                db.CreateLocalDB();
                ADD_FAILURE() << "no error for a read-only folder";
            } catch (const EDataBaseError& e) {
                // Even with a cache already in the folder, the creation must fail with an error
                // that names the cache file.
                EXPECT_NE(QString::fromUtf8(e.what()).indexOf(TDataBase::CacheFileName()), -1) << e.what();
            }
            EXPECT_FALSE(db.AddCompany(named<TCompany>(2, "lost")));
        }
        // Write permission is restored for each folder whether or not the checks ran, so the
        // temporary folder can be removed afterwards.
        QFile::setPermissions(folder, writable);
    }
    if (!enforced) {
        probe.remove();
        GTEST_SKIP() << "permissions are not enforced for this user (root)";
    }
    // The cache made before keeps its row, so the refused open left it intact.
    Inspector raw(withCache + QStringLiteral("/Cache.db"));
    EXPECT_EQ(raw.flat("SELECT Name FROM company"), "kept");
}

TEST_F(DataBaseTest, PersonRoundTripsAndTextsAreCutToTheColumnInCharacters) {
    m_db->CreateLocalDB();
    TPerson p = samplePerson(7);
    p.Name = QString(60, QChar(0x0416)); // "Ж": two bytes each in UTF-8, one character
    p.FirstName = QString(30, QLatin1Char('f'));
    ASSERT_TRUE(m_db->AddPerson(p));
    ASSERT_TRUE(m_db->AddGroup(named<TGroup>(3, QStringLiteral("Сменный график номер 123456")))); // 27 chars

    Inspector raw(file());
    // For text, length counts characters, not bytes. A result of 50 shows the cut was made in
    // characters; a cut at 50 bytes would have kept 25.
    EXPECT_EQ(raw.scalar("SELECT length(Name) FROM person").toInt(), 50);
    // Dates are stored as text in the form "YYYY-MM-DD hh:mm:ss.zzz".
    EXPECT_EQ(raw.scalar("SELECT BirthDate FROM person").toString(), QStringLiteral("1985-03-01 00:00:00.000"));
    // The name has 27 characters and the column holds 25, so the trailing "56" is dropped.
    EXPECT_EQ(raw.scalar("SELECT Name FROM groups").toString(), QStringLiteral("Сменный график номер 1234"));

    // The load runs without progress reports, which this test does not check.
    m_db->OnProgressLoad = nullptr;
    ASSERT_TRUE(m_db->LoadPersons());
    ASSERT_EQ(PersonList.Count(), 1);
    // The list is keyed by the person's ID as text.
    EXPECT_EQ(PersonList.Key(0), QStringLiteral("7"));
    const TPerson& got = *PersonList.Object(0);
    TPerson expected = p;
    expected.Name = p.Name.left(50);
    expected.FirstName = p.FirstName.left(25);
    // Each field is compared through QVariant so that a failure names it. The expected person is
    // the input with Name cut to 50 and FirstName cut to 25.
    for (const auto& [field, a, b] : std::vector<std::tuple<const char*, QVariant, QVariant>>{
             {"ID", got.ID, expected.ID},
             {"Company", got.Company, expected.Company},
             {"Section", got.Section, expected.Section},
             {"Post", got.Post, expected.Post},
             {"Schedule", got.Schedule, expected.Schedule},
             {"Spack", got.Spack, expected.Spack},
             {"Status", got.Status, expected.Status},
             {"Config", got.Config, expected.Config},
             {"Photo", got.Photo, expected.Photo},
             {"TabNumber", got.TabNumber, expected.TabNumber},
             {"Name", got.Name, expected.Name},
             {"FirstName", got.FirstName, expected.FirstName},
             {"MidName", got.MidName, expected.MidName},
             {"Avto", got.Avto, expected.Avto},
             {"WorkPhone", got.WorkPhone, expected.WorkPhone},
             {"HomePhone", got.HomePhone, expected.HomePhone},
             {"Address", got.Address, expected.Address},
             {"BirthDate", got.BirthDate, expected.BirthDate},
             {"ChangeTime", got.ChangeTime, expected.ChangeTime}}) {
        EXPECT_EQ(a, b) << field;
    }
}

// Every column of a person row as it is stored, whichever way the row is written: texts cut to their size in
// UTF-16 units (never half a surrogate pair) and never NULL, date-times as their text or NULL out of range.
TEST_F(DataBaseTest, PersonRowsStoreEdgeValuesExactly) {
    // Each case sets fields on a default person. expr is an SQL expression over that row, and its
    // text must equal expected.
    struct Case {
        const char* what;
        std::function<void(TPerson&)> set;
        const char* expr; // over the row, read as text
        QString expected;
    };
    const QChar high(0xD83D), low(0xDE00); // U+1F600 as a surrogate pair
    const QString zh = QString(60, QChar(0x0416));
    // In the first case, quote() wraps each text in single quotes, so eighteen quotes are nine
    // empty strings. Seven zeros follow for the integers, and day 0 of the date-time helpers reads
    // as 1899-12-30. "Ж" is D0 96 in UTF-8. With 24 letters the pair would end past unit 25, so it
    // goes whole. With 23 letters it ends at unit 25 and stays as F0 9F 98 80, and only "b" is
    // cut. In "address cut to 200", the 200th character is the last "я" and the "!" is gone.
    const std::vector<Case> cases = {
        {"a new person: texts empty, not NULL", [](TPerson&) {},
         "quote(Name)||quote(FirstName)||quote(MidName)||quote(TabNumber)||quote(Avto)||quote(WorkPhone)||"
         "quote(HomePhone)||quote(Address)||quote(sFoto)||'|'||quote(Company)||quote(Section)||quote(Post)||"
         "quote(Schedule)||quote(Spack)||quote(Config)||quote(Status)||'|'||BirthDate||'|'||ChangeTime",
         QStringLiteral("''''''''''''''''''|0000000|1899-12-30 00:00:00.000|1899-12-30 00:00:00.000")},
        {"empty texts", [](TPerson& p) { p.Name = QStringLiteral(""); }, "quote(Name)", QStringLiteral("''")},
        {"Cyrillic cut to 50", [&](TPerson& p) { p.Name = zh; }, "Name", zh.left(50)},
        {"Cyrillic in UTF-8", [&](TPerson& p) { p.Name = zh; }, "hex(substr(Name, 1, 2))", QStringLiteral("D096D096")},
        {"address cut to 200", [](TPerson& p) { p.Address = QString(250, QChar(0x044F)) + QLatin1Char('!'); },
         "length(Address)||substr(Address, 200)", QStringLiteral("200я")},
        {"a pair across the cut goes whole",
         [&](TPerson& p) { p.FirstName = QString(24, QLatin1Char('a')) + high + low + QLatin1Char('b'); }, "FirstName",
         QString(24, QLatin1Char('a'))},
        {"a pair before the cut stays",
         [&](TPerson& p) { p.FirstName = QString(23, QLatin1Char('a')) + high + low + QLatin1Char('b'); },
         "hex(substr(FirstName, 23))", QStringLiteral("61F09F9880")},
        {"a lone surrogate as the library stores it",
         [&](TPerson& p) { p.Avto = QStringLiteral("A") + high + QStringLiteral("BC"); }, "hex(Avto)",
         QStringLiteral("41F09F918243")},
        {"a lone low surrogate", [&](TPerson& p) { p.Avto = QStringLiteral("A") + low + QStringLiteral("C"); },
         "hex(Avto)", QStringLiteral("41F2908183")},
        {"a leading byte order mark is dropped", [](TPerson& p) { p.TabNumber = QStringLiteral("\uFEFFT1"); },
         "quote(TabNumber)", QStringLiteral("'T1'")},
        {"a zero character inside",
         [](TPerson& p) { p.WorkPhone = QStringLiteral("1") + QChar(0) + QStringLiteral("2"); }, "hex(WorkPhone)",
         QStringLiteral("310032")},
        {"ints",
         [](TPerson& p) {
             // The extremes of a 32-bit integer and a negative value are stored as SQLite
             // integers, not as text.
             p.ID = std::numeric_limits<qint32>::min();
             p.Company = std::numeric_limits<qint32>::max();
             p.Status = -1;
         },
         "ID||' '||Company||' '||Status||' '||typeof(ID)", QStringLiteral("-2147483648 2147483647 -1 integer")},
        {"a negative date-time counts its fraction forwards", [](TPerson& p) { p.BirthDate = -1.25; }, "BirthDate",
         QStringLiteral("1899-12-29 06:00:00.000")},
        {"a fraction that rounds to the next day", [](TPerson& p) { p.ChangeTime = 45000.99999999999; }, "ChangeTime",
         QStringLiteral("2023-03-16 00:00:00.000")},
        {"milliseconds", [](TPerson& p) { p.ChangeTime = datetime::encodeDateTime(2024, 2, 29, 23, 59, 58, 7); },
         "ChangeTime", QStringLiteral("2024-02-29 23:59:58.007")},
        {"the first and last days",
         [](TPerson& p) {
             // Day -693593 is the first day of year 1, and 2958465 is 9999-12-31. A fraction of
             // 0.9999999 of a day is 86399991 ms, which reads as 23:59:59.991.
             p.BirthDate = -693593;
             p.ChangeTime = 2958465.9999999;
         },
         "BirthDate||'|'||ChangeTime", QStringLiteral("0001-01-01 00:00:00.000|9999-12-31 23:59:59.991")},
        {"out of range is NULL",
         [](TPerson& p) {
             // 1e7 days lies past the year 9999, and NaN is no date at all; both are stored as
             // NULL.
             p.BirthDate = 1e7;
             p.ChangeTime = std::numeric_limits<double>::quiet_NaN();
         },
         "quote(BirthDate)||quote(ChangeTime)", QStringLiteral("NULLNULL")},
    };
    m_db->CreateLocalDB();
    // Each case once in a transaction of its own and once inside a bulk scope.
    for (bool bulk : {false, true}) {
        // The scope sits in a unique_ptr so the same loop runs with and without it. It is
        // committed explicitly, because a scope left without a commit rolls back.
        std::unique_ptr<TDataBase::TBulkScope> scope;
        if (bulk) {
            scope = std::make_unique<TDataBase::TBulkScope>(*m_db);
        }
        for (const Case& c : cases) {
            TPerson p;
            c.set(p);
            ASSERT_TRUE(m_db->AddPerson(p)) << c.what;
        }
        if (scope) {
            scope->commit();
        }
    }
    Inspector raw(file());
    const int n = static_cast<int>(cases.size());
    // Each case is written twice, so rowid i+1 holds case i % n: the first n rows were written
    // plainly and the next n inside the scope.
    ASSERT_EQ(raw.count("person"), 2 * n);
    for (int i = 0; i < 2 * n; ++i) {
        const Case& c = cases[static_cast<size_t>(i % n)];
        const QString sql =
            QStringLiteral("SELECT %1 FROM person WHERE rowid = %2").arg(QLatin1String(c.expr)).arg(i + 1);
        EXPECT_EQ(raw.scalar(sql).toString().toStdString(), c.expected.toStdString())
            << c.what << (i < n ? "" : " (bulk)");
    }
}

TEST_F(DataBaseTest, AGroupNameOfThirtyCharactersIsStoredAsItsFirstTwentyFive) {
    m_db->CreateLocalDB();
    const QString name = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcd");
    ASSERT_EQ(name.size(), 30);
    // The cut applies on append and on update alike: 30 and then 31 characters both end as the
    // first 25.
    ASSERT_TRUE(m_db->AddGroup(named<TGroup>(1, name)));
    ASSERT_TRUE(m_db->UpdateGroup(named<TGroup>(1, name + QStringLiteral("!"))));
    ASSERT_TRUE(m_db->LoadGroups());
    ASSERT_EQ(GroupList.Count(), 1);
    EXPECT_EQ(GroupList.Object(0)->Name, name.left(25));
}

// Appending to a table that lacks the written columns reports false without throwing, while an
// update passes SQLite's "no such column" error on as EDataBaseError. The person table stays
// empty, so nothing is half-written.
TEST_F(DataBaseTest, AnAppendToATableLackingAColumnReturnsFalseWhileAnUpdateRaises) {
    prepare({"CREATE TABLE person (ID int, Name TEXT(50))", "CREATE TABLE company (ID int)"});
    m_db->CreateLocalDB();
    bool added = true;
    EXPECT_NO_THROW(added = m_db->AddPerson(samplePerson(1)));
    EXPECT_FALSE(added);
    EXPECT_NO_THROW(added = m_db->AddCompany(named<TCompany>(1, "A")));
    EXPECT_FALSE(added);
    try {
        m_db->UpdateCompany(named<TCompany>(1, "A"));
        ADD_FAILURE() << "the update's error did not pass";
    } catch (const EDataBaseError& e) {
        EXPECT_NE(QString::fromUtf8(e.what()).indexOf(QStringLiteral("no such column")), -1) << e.what();
    }
    EXPECT_THROW(m_db->UpdatePerson(samplePerson(1)), EDataBaseError);
    Inspector raw(file());
    EXPECT_EQ(raw.count("person"), 0);
}

// The four small tables share their semantics; each is driven through its own operations.
struct SmallTable {
    const char* table;
    std::function<bool(TDataBase&, int, const QString&)> add;
    std::function<bool(TDataBase&, int, const QString&)> update;
    std::function<bool(TDataBase&, const QString&)> remove;
};

// A division's GroupID is id times 10 when it is added and id times 100 when it is updated, so the
// final check shows which row each operation reached.
const SmallTable kSmallTables[] = {
    {"company", [](TDataBase& d, int id, const QString& n) { return d.AddCompany(named<TCompany>(id, n)); },
     [](TDataBase& d, int id, const QString& n) { return d.UpdateCompany(named<TCompany>(id, n)); },
     [](TDataBase& d, const QString& id) { return d.DeleteCompany(id); }},
    {"post", [](TDataBase& d, int id, const QString& n) { return d.AddPost(named<TPost>(id, n)); },
     [](TDataBase& d, int id, const QString& n) { return d.UpdatePost(named<TPost>(id, n)); },
     [](TDataBase& d, const QString& id) { return d.DeletePost(id); }},
    {"groups", [](TDataBase& d, int id, const QString& n) { return d.AddGroup(named<TGroup>(id, n)); },
     [](TDataBase& d, int id, const QString& n) { return d.UpdateGroup(named<TGroup>(id, n)); },
     [](TDataBase& d, const QString& id) { return d.DeleteGroup(id); }},
    {"division",
     [](TDataBase& d, int id, const QString& n) {
         TDivision v = named<TDivision>(id, n);
         v.GroupID = id * 10;
         return d.AddDivision(v);
     },
     [](TDataBase& d, int id, const QString& n) {
         TDivision v = named<TDivision>(id, n);
         v.GroupID = id * 100;
         return d.UpdateDivision(v);
     },
     [](TDataBase& d, const QString& id) { return d.DeleteDivision(id); }},
};

// Updating an absent ID reports false and adds nothing, while deleting one reports true. With rows
// 5, 6, 5, the update and the delete both reach only the first row with ID 5. An ID that is not a
// number makes the delete report false and removes nothing.
TEST_F(DataBaseTest, UpdateAndDeleteTouchOnlyTheFirstRowWithTheId) {
    m_db->CreateLocalDB();
    Inspector raw(file());
    for (const SmallTable& t : kSmallTables) {
        SCOPED_TRACE(t.table);
        const QString names = QStringLiteral("SELECT group_concat(ID || ':' || Name, ' ') FROM (SELECT * FROM %1 "
                                             "ORDER BY rowid)")
                                  .arg(QLatin1String(t.table));
        EXPECT_FALSE(t.update(*m_db, 5, "X")) << "an update of an absent ID";
        EXPECT_EQ(raw.count(t.table), 0) << "an update adds nothing";
        EXPECT_TRUE(t.remove(*m_db, "5")) << "a delete of an absent ID";

        ASSERT_TRUE(t.add(*m_db, 5, "a"));
        ASSERT_TRUE(t.add(*m_db, 6, "b"));
        ASSERT_TRUE(t.add(*m_db, 5, "c"));
        EXPECT_TRUE(t.update(*m_db, 5, "A"));
        EXPECT_EQ(raw.scalar(names).toString(), QStringLiteral("5:A 6:b 5:c"));
        EXPECT_TRUE(t.remove(*m_db, "5"));
        EXPECT_EQ(raw.scalar(names).toString(), QStringLiteral("6:b 5:c"));
        EXPECT_TRUE(t.remove(*m_db, "404"));
        EXPECT_FALSE(t.remove(*m_db, "five")) << "an ID that is no number";
        EXPECT_EQ(raw.scalar(names).toString(), QStringLiteral("6:b 5:c"));
    }
    // Row 6 was added with 60 and the second row 5 with 50. The first row 5, updated to 500, was
    // deleted.
    EXPECT_EQ(raw.scalar("SELECT group_concat(GroupID, ' ') FROM division").toString(), QStringLiteral("60 50"));
}

TEST_F(DataBaseTest, UpdatePersonRewritesAllButThePhotoAndAppendsAMissingPerson) {
    m_db->CreateLocalDB();
    Inspector raw(file());
    // Updating a person who is not stored appends that person but still reports false.
    EXPECT_FALSE(m_db->UpdatePerson(samplePerson(1)));
    EXPECT_EQ(raw.count("person"), 1) << "a missing person is appended";

    TPerson changed = samplePerson(1);
    changed.Name = QStringLiteral("Петров");
    changed.Status = 9;
    changed.ChangeTime = datetime::encodeDateTime(2021, 1, 2, 3, 4, 5);
    changed.Photo = QStringLiteral("/elsewhere.bmp");
    // The update rewrites every column except sFoto, which keeps the stored path. A time without
    // milliseconds reads as .000.
    EXPECT_TRUE(m_db->UpdatePerson(changed));
    EXPECT_EQ(raw.count("person"), 1);
    EXPECT_EQ(raw.flat("SELECT Name, Status, ChangeTime, sFoto FROM person"),
              "Петров|9|2021-01-02 03:04:05.000|/cache/img/1.jpg");
    EXPECT_TRUE(m_db->DeletePerson(QStringLiteral("1")));
    EXPECT_EQ(raw.count("person"), 0);
}

// An update that finds no row appends the person; when the cache refuses that append the change must not vanish
// quietly: the caller hears of it as of any other failed update.
TEST_F(DataBaseTest, UpdatePersonRaisesWhenTheCacheRefusesTheAppend) {
    m_db->CreateLocalDB();
    {
        // The trigger is created through an inspector that closes before the update, so the module
        // meets it on its next insert.
        Inspector raw(file());
        ASSERT_TRUE(raw.exec(QStringLiteral(
            "CREATE TRIGGER refuse_insert BEFORE INSERT ON person BEGIN SELECT RAISE(ABORT, 'refused'); END")));
    }
    // The update finds no row, tries to append, meets the trigger, and raises instead of returning
    // false; nothing is stored.
    EXPECT_THROW(m_db->UpdatePerson(samplePerson(1)), EDataBaseError);
    Inspector raw(file());
    EXPECT_EQ(raw.count("person"), 0);
}

// Without CreateLocalDB there is no file. Reads and writes report false, an update raises, and
// none of them creates the file.
TEST_F(DataBaseTest, WritesWithoutACacheFileReportFalseAndUpdatesRaise) {
    EXPECT_FALSE(m_db->AddPerson(samplePerson(1)));
    EXPECT_FALSE(m_db->DeleteCompany(QStringLiteral("1")));
    EXPECT_FALSE(m_db->AddProtocolEntry(event(1, 1, 0, QString())));
    EXPECT_FALSE(m_db->LoadPersons());
    EXPECT_FALSE(m_db->ReadDBGuid());
    EXPECT_FALSE(m_db->WriteDBGuid(QStringLiteral("g")));
    EXPECT_THROW(m_db->UpdateCompany(named<TCompany>(1, "A")), EDataBaseError);
    EXPECT_FALSE(QFileInfo::exists(file())) << "only CreateLocalDB creates the file";
}

TEST_F(DataBaseTest, ReplayDeliversRowsInTimeOrderWithAnEmptyPersonWhenNotListed) {
    m_db->CreateLocalDB();
    // Only person 1 is in the list, so a replayed row for any other ID carries an empty person.
    PersonList.Add(QStringLiteral("1"), new TPerson(samplePerson(1)));
    const TDateTime t0 = datetime::encodeDateTime(2024, 2, 1, 10, 0, 0, 250);
    // TDateTime counts days, so t0 + 1 is one day later. The rows are stored out of time order:
    // 30, then 10, then 20.
    ASSERT_TRUE(m_db->AddProtocolEntry(event(t0 + 2, 30, 0, QStringLiteral("late"))));
    ASSERT_TRUE(m_db->AddProtocolEntry(event(t0, 10, 1, QString(70, QLatin1Char('r')))));
    ASSERT_TRUE(m_db->AddProtocolEntry(event(t0 + 1, 20, 99, QStringLiteral("Вход"))));

    QVector<TMessageKolvex> seen;
    m_db->OnMessage = [&](TDataBase*, TMessageKolvex& m) {
        // Each message is copied with Assign, so the checks below do not depend on the object
        // behind the reference once the call returns.
        TMessageKolvex copy;
        copy.Assign(m);
        seen.append(copy);
    };
    m_db->ReplayProtocol();

    ASSERT_EQ(seen.size(), 3);
    EXPECT_EQ(seen[0].Event, 10);
    EXPECT_EQ(seen[0].Time, t0);
    EXPECT_EQ(seen[0].Access, 11);
    EXPECT_EQ(seen[0].ReaderIndex, 12);
    EXPECT_EQ(seen[0].StopList, 65536);
    // A 70-character reader name comes back as its first 50, the column's size.
    EXPECT_EQ(seen[0].ReaderName, QString(50, QLatin1Char('r')));
    EXPECT_EQ(seen[0].EventName, QStringLiteral("Проход 10"));
    EXPECT_EQ(seen[0].Person.ID, 1);
    EXPECT_EQ(seen[0].Person.Name, QStringLiteral("Иванов"));
    EXPECT_EQ(seen[0].ComputerName, QString());

    EXPECT_EQ(seen[1].Event, 20);
    EXPECT_EQ(seen[1].Person.ID, 0) << "person 99 is not listed";
    EXPECT_EQ(seen[1].Person.Name, QString());
    EXPECT_EQ(seen[1].Person.Photo, QString());
    EXPECT_EQ(seen[2].Event, 30);
    EXPECT_EQ(seen[2].Time, t0 + 2);
}

TEST_F(DataBaseTest, SeveralEventsAreStoredTogetherOrNotAtAll) {
    // These events sit at times 10 to 12 and have numbers 1 to 3.
    const std::vector<TMessageKolvex> events = {event(10, 1, 0, QStringLiteral("a")),
                                                event(11, 2, 0, QStringLiteral("b")),
                                                event(12, 3, 0, QStringLiteral("c"))};
    // Before the file exists, a batch reports false.
    EXPECT_FALSE(m_db->AddProtocolEntries(events)); // no cache file yet
    m_db->CreateLocalDB();
    ASSERT_TRUE(m_db->AddProtocolEntries(events));
    {
        Inspector raw(file());
        EXPECT_EQ(raw.count("protocol"), 3);
    }
    {
        // inside a bulk scope: refused, nothing written (each event then goes through AddProtocolEntry)
        TDataBase::TBulkScope scope(*m_db);
        EXPECT_FALSE(m_db->AddProtocolEntries(events));
        scope.commit();
    }
    {
        Inspector raw(file());
        EXPECT_EQ(raw.count("protocol"), 3);
    }
    // a row the file refuses takes the whole batch with it
    {
        Inspector raw(file());
        ASSERT_TRUE(raw.exec(QStringLiteral(
            "CREATE TRIGGER refuse_third BEFORE INSERT ON protocol WHEN NEW.Event = 3 BEGIN SELECT RAISE(ABORT, "
            "'refused'); END")));
    }
    // The trigger refuses only event 3, yet the count stays at 3 rather than 5, so the first two
    // rows of the batch were rolled back with it.
    EXPECT_FALSE(m_db->AddProtocolEntries(events));
    Inspector raw(file());
    EXPECT_EQ(raw.count("protocol"), 3);
}

TEST_F(DataBaseTest, DateTimesAreStoredAsTheIsoTextOfTheDateTimeHelpers) {
    m_db->CreateLocalDB();
    const TDateTime values[] = {0,
                                -1.25,
                                datetime::encodeDateTime(2024, 3, 15, 12, 34, 56, 789),
                                datetime::encodeDateTime(1999, 12, 31, 23, 59, 59, 999),
                                45000.99999999999,
                                1e7};
    for (TDateTime v : values) {
        // The values cover day zero, a negative date, milliseconds, a fraction that rounds to the
        // next day, and one out of range.
        ASSERT_TRUE(m_db->AddProtocolEntry(event(v, 1, 0, QString())));
    }
    Inspector raw(file());
    const auto stored = raw.rows("SELECT EventTime FROM protocol ORDER BY rowid");
    ASSERT_EQ(stored.size(), 6);
    for (int i = 0; i < 6; ++i) {
        // Each stored text must equal what datetime::toIsoText gives for the same value, NULL
        // included for the out-of-range one.
        EXPECT_EQ(stored[i].value(0).toString(), datetime::toIsoText(values[i])) << values[i];
    }
    QVector<TDateTime> replayed;
    m_db->OnMessage = [&](TDataBase*, TMessageKolvex& m) { replayed.append(m.Time); };
    m_db->ReplayProtocol();
    ASSERT_EQ(replayed.size(), 6);
    EXPECT_EQ(replayed.first(), 0) << "an out-of-range date-time is stored as NULL and reads as 0";
    EXPECT_EQ(replayed.count(-1.25), 1);
}

TEST_F(DataBaseTest, AnEventStoredDuringTheReplayIsNotReplayedToo) {
    m_db->CreateLocalDB();
    ASSERT_TRUE(m_db->AddProtocolEntry(event(100, 1, 0, QString())));
    ASSERT_TRUE(m_db->AddProtocolEntry(event(101, 2, 0, QString())));
    QVector<int> seen;
    m_db->OnMessage = [&](TDataBase* db, TMessageKolvex& m) {
        seen.append(m.Event);
        // A live event arriving while the owner's handler processes pending events: it sorts after every row.
        EXPECT_TRUE(db->AddProtocolEntry(event(200 + m.Event, 10 + m.Event, 0, QString())));
    };
    m_db->ReplayProtocol();
    EXPECT_EQ(seen, QVector<int>({1, 2}));
    Inspector raw(file());
    EXPECT_EQ(raw.count("protocol"), 4);
}

// Progress of a read comes once per whole per cent at most, rises to exactly 100 and carries the caption; the
// rows arrive as ReplayProtocol gives them.
TEST_F(DataBaseTest, ReadingTheProtocolReportsItsProgressInWholePerCents) {
    struct Case {
        int rows;
        QVector<double> positions; // empty: only checked for rising, at most 100 reports and ending at 100
    };
    // One row reports 100. Three rows report 33.3, 66.7 and 100. For 250 rows each report must
    // change the rounded per cent, so there are at most 100 of them.
    const Case cases[] = {{0, {}}, {1, {100}}, {3, {100.0 / 3, 200.0 / 3, 100}}, {250, {}}};
    m_db->CreateLocalDB();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rows);
        // The temporary inspector empties the table and closes at the end of the statement, before
        // the module writes.
        ASSERT_TRUE(Inspector(file()).exec(QStringLiteral("DELETE FROM protocol")));
        m_progress.clear();
        {
            TDataBase::TBulkScope scope(*m_db);
            for (int i = 0; i < c.rows; ++i) {
                // Times run from 1000 downwards, so the last row added, event rows-1, is the
                // earliest and must come first.
                ASSERT_TRUE(m_db->AddProtocolEntry(event(1000 - i, i, 0, QString())));
            }
            scope.commit();
        }
        QVector<int> seen;
        m_db->ReadProtocol([&](TMessageKolvex& m) { seen.append(m.Event); }, QStringLiteral("Протокол"));
        ASSERT_EQ(seen.size(), c.rows);
        if (c.rows > 0) {
            EXPECT_EQ(seen.first(), c.rows - 1) << "the earliest time first";
        }
        if (c.rows == 0) {
            EXPECT_TRUE(m_progress.isEmpty());
            continue;
        }
        ASSERT_FALSE(m_progress.isEmpty());
        EXPECT_LE(m_progress.size(), 100);
        EXPECT_EQ(m_progress.last().Position, 100);
        for (int i = 0; i < m_progress.size(); ++i) {
            EXPECT_EQ(m_progress[i].Text, QStringLiteral("Протокол"));
            if (i > 0) {
                EXPECT_GT(m_progress[i].Position, m_progress[i - 1].Position);
                EXPECT_NE(qRound(m_progress[i].Position), qRound(m_progress[i - 1].Position));
            }
        }
        if (!c.positions.isEmpty()) {
            ASSERT_EQ(m_progress.size(), c.positions.size());
            for (int i = 0; i < c.positions.size(); ++i) {
                EXPECT_DOUBLE_EQ(m_progress[i].Position, c.positions[i]);
            }
        }
    }
    // Without a caption nothing is reported, and ReplayProtocol reports nothing either.
    m_progress.clear();
    // Without a caption, ReadProtocol reports no progress.
    m_db->ReadProtocol([](TMessageKolvex&) {});
    m_db->ReplayProtocol();
    EXPECT_TRUE(m_progress.isEmpty());
}

TEST_F(DataBaseTest, AnInstalledOneStepReplayTakesOverFromTheRowByRowOne) {
    m_db->CreateLocalDB();
    ASSERT_TRUE(m_db->AddProtocolEntry(event(100, 1, 0, QString())));
    int messages = 0, handOvers = 0;
    m_db->OnMessage = [&](TDataBase*, TMessageKolvex&) { ++messages; };
    m_db->OnReplayProtocol = [&](TDataBase* sender) {
        EXPECT_EQ(sender, m_db.get());
        ++handOvers;
    };
    // With OnReplayProtocol installed, the replay calls it once and delivers no row message. Once
    // it is cleared, the row reaches OnMessage.
    m_db->ReplayProtocol();
    EXPECT_EQ(handOvers, 1);
    EXPECT_EQ(messages, 0);
    m_db->OnReplayProtocol = nullptr;
    m_db->ReplayProtocol();
    EXPECT_EQ(messages, 1);
}

TEST_F(DataBaseTest, ReplayWithoutAProtocolTableDeliversNothing) {
    // CreateLocalDB is never called, and the file holds only a person table. The replay must
    // deliver nothing without throwing.
    prepare({"CREATE TABLE person (ID int)"});
    int calls = 0;
    m_db->OnMessage = [&](TDataBase*, TMessageKolvex&) { ++calls; };
    m_db->ReplayProtocol();
    EXPECT_EQ(calls, 0);
}

TEST_F(DataBaseTest, ClearPhotosKeepsThePlaceholderInAnyCaseAndSubFolders) {
    for (const char* name : {"img/1.jpg", "img/2.bmp", "img/.hidden", "img/NoPhoto.BMP", "img/nophoto.bmp",
                             "img/nophoto.bmp.old", "img/sub/3.jpg"}) {
        ASSERT_TRUE(m_dir.write(QString::fromLatin1(name), "x"));
    }
    // At the top level everything is deleted except files named nophoto.bmp in any letter case.
    // "nophoto.bmp.old" and the hidden file go, while the subfolder and its contents stay. One
    // report at position 0 is sent.
    m_db->ClearPhotos(m_dir.file(QStringLiteral("img")));
    QStringList left = QDir(m_dir.file(QStringLiteral("img")))
                           .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    left.sort();
    EXPECT_EQ(left, QStringList({"NoPhoto.BMP", "nophoto.bmp", "sub"}));
    EXPECT_TRUE(QFileInfo::exists(m_dir.file(QStringLiteral("img/sub/3.jpg"))));
    ASSERT_EQ(m_progress.size(), 1);
    EXPECT_EQ(m_progress[0].Text, QStringLiteral("Очистка списка фотографий"));
    EXPECT_EQ(m_progress[0].Position, 0);
}

// A member function pointer such as &TDataBase::LoadPersons fits load, because std::function takes
// the object as its first argument.
struct Loader {
    const char* caption;
    std::function<bool(TDataBase&)> load;
    std::function<bool(TDataBase&, int)> add;
    std::function<QStringList()> keys;
};

template <class T> QStringList keysOf(const TKeyedList<T>& list) {
    QStringList out;
    for (int i = 0; i < list.Count(); ++i) {
        // Each entry reads key=ID, so a key that differs from its object's ID would show.
        out << list.Key(i) + QLatin1Char('=') + QString::number(list.Object(i)->ID);
    }
    return out;
}

TEST_F(DataBaseTest, LoadersFillTheirListsWithOneProgressStepPerRowAndNoneForAnEmptyTable) {
    const Loader loaders[] = {
        {"Загрузка таблицы Сотрудников", &TDataBase::LoadPersons,
         [](TDataBase& d, int id) { return d.AddPerson(samplePerson(id)); }, [] { return keysOf(PersonList); }},
        {"Загрузка таблицы Компаний", &TDataBase::LoadCompanies,
         [](TDataBase& d, int id) { return d.AddCompany(named<TCompany>(id, "c")); },
         [] { return keysOf(CompanyList); }},
        {"Загрузка таблицы Отделов", &TDataBase::LoadDivisions,
         [](TDataBase& d, int id) { return d.AddDivision(named<TDivision>(id, "d")); },
         [] { return keysOf(DivisionList); }},
        {"Загрузка таблицы Должностей", &TDataBase::LoadPosts,
         [](TDataBase& d, int id) { return d.AddPost(named<TPost>(id, "p")); }, [] { return keysOf(PostList); }},
        {"Загрузка таблицы Графиков работы", &TDataBase::LoadGroups,
         [](TDataBase& d, int id) { return d.AddGroup(named<TGroup>(id, "g")); }, [] { return keysOf(GroupList); }},
    };
    // Before the file exists, a loader reports false.
    EXPECT_FALSE(m_db->LoadCompanies()) << "no file, no table";
    m_db->CreateLocalDB();
    for (const Loader& l : loaders) {
        SCOPED_TRACE(l.caption);
        m_progress.clear();
        // An empty table loads successfully with no progress and an empty list.
        EXPECT_TRUE(l.load(*m_db));
        EXPECT_TRUE(m_progress.isEmpty());
        EXPECT_TRUE(l.keys().isEmpty());

        for (int id : {4, -2, 4, 9}) {
            ASSERT_TRUE(l.add(*m_db, id));
        }
        EXPECT_TRUE(l.load(*m_db));
        // Duplicates and negative IDs are kept, in row order. Four rows give reports at 25, 50, 75
        // and 100.
        EXPECT_EQ(l.keys(), QStringList({"4=4", "-2=-2", "4=4", "9=9"}));
        ASSERT_EQ(m_progress.size(), 4);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(m_progress[i].Text, QString::fromUtf8(l.caption));
            EXPECT_DOUBLE_EQ(m_progress[i].Position, 25.0 * (i + 1));
        }
    }
}

TEST_F(DataBaseTest, DbInfoReadsCompareExactlyAndWritesIgnoreCase) {
    m_db->CreateLocalDB();
    Inspector raw(file());
    // An empty dbinfo table makes both reads report false.
    EXPECT_FALSE(m_db->ReadDBGuid());
    EXPECT_FALSE(m_db->ReadLastChangeTime());

    ASSERT_TRUE(m_db->WriteDBGuid(QStringLiteral("{guid-1}")));
    ASSERT_TRUE(m_db->WriteDBGuid(QStringLiteral("{guid-2}")));
    const TDateTime t = datetime::encodeDateTime(2023, 4, 5, 6, 7, 8, 9);
    // Writing the change time also sets the global. Both GUID writes land on one row, so with the
    // change-time row there are 2.
    ASSERT_TRUE(m_db->WriteLastChangeTime(t));
    EXPECT_EQ(LastChangeTime, t);
    EXPECT_EQ(raw.count("dbinfo"), 2);

    LastChangeTime = 0;
    EXPECT_TRUE(m_db->ReadDBGuid());
    EXPECT_EQ(DBGuid, QStringLiteral("{guid-2}"));
    EXPECT_TRUE(m_db->ReadLastChangeTime());
    EXPECT_EQ(LastChangeTime, t);

    // Rows spelled in another case: found by the writes, not by the reads.
    ASSERT_TRUE(raw.exec("DELETE FROM dbinfo"));
    // These rows use other letter cases of the names. The reads find neither of them and leave
    // DBGuid untouched, while the writes update both in place instead of adding rows.
    ASSERT_TRUE(raw.exec("INSERT INTO dbinfo (\"Table\", GUID, ChangeTime) VALUES ('guiddatabase', 'old', NULL), "
                         "('PERSON', NULL, '2000-01-01 00:00:00.000')"));
    DBGuid = QStringLiteral("unchanged");
    EXPECT_FALSE(m_db->ReadDBGuid());
    EXPECT_FALSE(m_db->ReadLastChangeTime());
    EXPECT_EQ(DBGuid, QStringLiteral("unchanged"));
    ASSERT_TRUE(m_db->WriteDBGuid(QStringLiteral("new")));
    ASSERT_TRUE(m_db->WriteLastChangeTime(t));
    EXPECT_EQ(raw.flat("SELECT \"Table\", GUID, ChangeTime FROM dbinfo ORDER BY rowid"),
              "guiddatabase|new|<null>; PERSON|<null>|2023-04-05 06:07:08.009");
}

TEST_F(DataBaseTest, DbInfoWritesWithoutTheTableReportFalse) {
    prepare({"CREATE TABLE person (ID int)"});
    // Without a dbinfo table the writes report false, and LastChangeTime is set only by a write
    // that succeeds.
    EXPECT_FALSE(m_db->WriteDBGuid(QStringLiteral("g")));
    EXPECT_FALSE(m_db->WriteLastChangeTime(5));
    EXPECT_EQ(LastChangeTime, 0);
}

TEST_F(DataBaseTest, ABulkScopeCommitsAsOneAndRollsBackWhenLeftWithoutCommit) {
    m_db->CreateLocalDB();
    Inspector raw(file());
    {
        TDataBase::TBulkScope scope(*m_db);
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(m_db->AddCompany(named<TCompany>(i, "c")));
        }
        {
            // The inner scope's commit does not end the outer transaction: the post stays
            // invisible until the outer scope commits.
            TDataBase::TBulkScope inner(*m_db);
            ASSERT_TRUE(m_db->AddPost(named<TPost>(1, "p")));
            inner.commit();
        }
        EXPECT_EQ(raw.count("company"), 0) << "nothing is visible before the scope ends";
        EXPECT_EQ(raw.count("post"), 0);
        scope.commit();
    }
    EXPECT_EQ(raw.count("company"), 3);
    EXPECT_EQ(raw.count("post"), 1);
    {
        TDataBase::TBulkScope scope(*m_db);
        ASSERT_TRUE(m_db->DeleteCompany(QStringLiteral("0")));
        ASSERT_TRUE(m_db->AddCompany(named<TCompany>(7, "c")));
    }
    EXPECT_EQ(raw.scalar("SELECT group_concat(ID) FROM company").toString(), QStringLiteral("0,1,2"));
}

TEST_F(DataBaseTest, AProtocolRowIsCommittedAtOnceEvenInsideABulkScope) {
    m_db->CreateLocalDB();
    Inspector raw(file());
    TDataBase::TBulkScope scope(*m_db);
    ASSERT_TRUE(m_db->AddCompany(named<TCompany>(1, "before")));
    // A protocol row is committed at once and takes along the scope's rows written so far. The
    // scope then goes on in a new transaction.
    ASSERT_TRUE(m_db->AddProtocolEntry(event(1, 1, 0, QString())));
    EXPECT_EQ(raw.count("protocol"), 1);
    EXPECT_EQ(raw.count("company"), 1) << "the scope's rows so far go out with the event";
    ASSERT_TRUE(m_db->AddCompany(named<TCompany>(2, "after")));
    EXPECT_EQ(raw.count("company"), 1) << "the scope goes on in a new transaction";
    scope.commit();
    EXPECT_EQ(raw.count("company"), 2);
}

TEST_F(DataBaseTest, AnEventArrivingDuringALoaderIsCommittedBeforeItsEntryReturns) {
    m_db->CreateLocalDB();
    for (int id = 1; id <= 3; ++id) {
        ASSERT_TRUE(m_db->AddPerson(samplePerson(id)));
    }
    Inspector raw(file());
    QVector<int> visible;
    // Each report arrives while LoadPersons is running. The event added inside it must already be
    // visible to the inspector, giving counts of 1, 2 and 3, and loading still ends with 3
    // persons.
    m_db->OnProgressLoad = [&](TDataBase* db, const TProgressLoad&) {
        // What the owner's handler does when it processes pending events: an XML-RPC event is stored.
        EXPECT_TRUE(db->AddProtocolEntry(event(1, 1, 1, QString())));
        visible.append(raw.count("protocol"));
    };
    ASSERT_TRUE(m_db->LoadPersons());
    EXPECT_EQ(visible, QVector<int>({1, 2, 3}));
    EXPECT_EQ(PersonList.Count(), 3);
}

TEST_F(DataBaseTest, ValuesAreStoredVerbatimNeverAsSql) {
    m_db->CreateLocalDB();
    // The hostile text must be stored and read back exactly. Together with the refused "1 OR 1=1"
    // delete, this shows values are bound rather than spliced into the statement.
    const QString hostile = QStringLiteral("x'); DROP TABLE company; --\"");
    ASSERT_TRUE(m_db->AddCompany(named<TCompany>(1, hostile)));
    ASSERT_TRUE(m_db->WriteDBGuid(hostile));
    EXPECT_FALSE(m_db->DeleteCompany(QStringLiteral("1 OR 1=1")));
    ASSERT_TRUE(m_db->LoadCompanies());
    ASSERT_EQ(CompanyList.Count(), 1);
    EXPECT_EQ(CompanyList.Object(0)->Name, hostile);
    ASSERT_TRUE(m_db->ReadDBGuid());
    EXPECT_EQ(DBGuid, hostile);
}

TEST_F(DataBaseTest, DroppedTablesComeBackWithTheNextCreation) {
    m_db->CreateLocalDB();
    ASSERT_TRUE(m_db->AddCompany(named<TCompany>(1, "a")));
    ASSERT_TRUE(m_db->AddPerson(samplePerson(1)));
    ASSERT_TRUE(m_db->AddProtocolEntry(event(1, 1, 0, QString())));
    {
        TDataBase::TBulkScope scope(*m_db);
        // Table names ignore case, so "COMPANY" drops the company table. Inside the scope, inserts
        // then report false until CreateLocalDB makes the tables again, and only rows added after
        // that survive the commit.
        m_db->DropTable(QStringLiteral("COMPANY"));
        m_db->DropTable(QStringLiteral("person"));
        EXPECT_FALSE(m_db->AddCompany(named<TCompany>(2, "b"))) << "the kept insert meets no table";
        EXPECT_FALSE(m_db->AddPerson(samplePerson(2)));
        m_db->CreateLocalDB();
        EXPECT_TRUE(m_db->AddCompany(named<TCompany>(3, "c")));
        EXPECT_TRUE(m_db->AddPerson(samplePerson(3)));
        scope.commit();
    }
    // The schema table cannot be dropped, and trying raises EDataBaseError. The protocol table is
    // untouched and keeps its row.
    EXPECT_THROW(m_db->DropTable(QStringLiteral("sqlite_master")), EDataBaseError);
    Inspector raw(file());
    EXPECT_EQ(raw.scalar("SELECT group_concat(ID) FROM company").toString(), QStringLiteral("3"));
    EXPECT_EQ(raw.scalar("SELECT group_concat(ID) FROM person").toString(), QStringLiteral("3"));
    EXPECT_EQ(raw.count("protocol"), 1);
}

TEST_F(DataBaseTest, ModulesComeAndGoWithoutLeavingConnections) {
    const QStringList before = QSqlDatabase::connectionNames();
    for (int i = 0; i < 4; ++i) {
        // Each module opens its own connection on the same file and removes it when destroyed.
        // Once the fixture's module is reset as well, the list is one shorter than before.
        TDataBase db;
        db.CreateLocalDB();
        ASSERT_TRUE(db.AddCompany(named<TCompany>(i, "c")));
    }
    m_db.reset();
    QStringList after = QSqlDatabase::connectionNames();
    EXPECT_EQ(after.size(), before.size() - 1) << "the fixture's module was the only one left";
    Inspector raw(file());
    EXPECT_EQ(raw.count("company"), 4);
}

} // namespace

namespace {

TEST(SqlRowTest, FindsColumnsWithoutRegardToCaseAndRefusesAbsentOnes) {
    const QString name = QStringLiteral("sql_row_test");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(QStringLiteral(":memory:"));
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec(QStringLiteral("SELECT 7 AS sFoto, NULL AS Name, '2020-01-02 03:04:05.000' AS ChangeTime "
                                          "UNION ALL SELECT 8, 'x', NULL")));
        // The adapter is built before the first next and reads whichever row the query is on.
        const TSqlRow row(q);
        ASSERT_TRUE(q.next());
        // Column lookup ignores case. A NULL text reads as empty, a NULL date-time reads as 0, and
        // an absent column raises EDataError.
        EXPECT_EQ(row.indexOf(QStringLiteral("SFOTO")), 0);
        EXPECT_EQ(datarow::integer(row, QStringLiteral("SFoto")), 7);
        EXPECT_EQ(datarow::text(row, QStringLiteral("name")), QString());
        EXPECT_EQ(datarow::dateTime(row, QStringLiteral("changetime")), datetime::encodeDateTime(2020, 1, 2, 3, 4, 5));
        EXPECT_THROW(row.value(QStringLiteral("Avto")), EDataError);
        ASSERT_TRUE(q.next()); // the same adapter reads the next row
        EXPECT_EQ(datarow::integer(row, QStringLiteral("sfoto")), 8);
        EXPECT_EQ(datarow::text(row, QStringLiteral("Name")), QStringLiteral("x"));
        EXPECT_EQ(datarow::dateTime(row, QStringLiteral("ChangeTime")), 0);
    }
    QSqlDatabase::removeDatabase(name);
}

} // namespace

namespace {

// The checkpoints run on the checkpointer's thread, never inside an event's commit (see test_cache_checkpointer).
TEST_F(DataBaseTest, TheLogReachesTheCacheFile) {
    m_db->CreateLocalDB();
    QCoreApplication::processEvents(); // the creation's own checkpoint
    QTest::qWait(1200);
    // The size is measured only after the creation has settled.
    const qint64 before = QFileInfo(file()).size();
    for (int i = 0; i < 2000; ++i) {
        ASSERT_TRUE(m_db->AddProtocolEntry(event(45000 + i, 29, 0, QString(100, QLatin1Char('x')))));
    }
    // 2000 events of about 100 characters each must make the file itself, not only its log, grow
    // by more than 100000 bytes within 5 s.
    EXPECT_TRUE(QTest::qWaitFor([&] { return QFileInfo(file()).size() > before + 100000; }, 5000));
}

} // namespace
