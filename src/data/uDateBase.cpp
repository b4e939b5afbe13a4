#include "data/uDateBase.h"

#include <QAtomicInt>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "data/uCacheCheckpointer.h"
#include "data/uReferenceLists.h"
#include "data/uSqlRow.h"
#include "data/uSqliteBusyWait.h"
#include "settings/uGlobal.h"

QString DBGuid;
TDateTime LastChangeTime = 0;

namespace {

enum class TKind { Int, Text, DateTime };

struct TColumn {
    const char* name;
    TKind kind;
    int size; // characters, for Text columns
};

QString quoted(const char* name) {
    return QLatin1Char('"') + QLatin1String(name) + QLatin1Char('"');
}

QString columnType(const TColumn& c) {
    switch (c.kind) {
    case TKind::Int:
        return QStringLiteral("int");
    case TKind::Text:
        return QStringLiteral("TEXT(%1)").arg(c.size);
    case TKind::DateTime:
        break;
    }
    return QStringLiteral("DATETIME");
}

// How much of a text the column of size characters (UTF-16 units) keeps: never half of a surrogate pair.
int cutLength(const QString& text, int size) {
    if (text.size() <= size) {
        return text.size();
    }
    int n = size;
    if (n > 0 && text.at(n - 1).isHighSurrogate()) {
        --n;
    }
    return n;
}

// The text cut to the column size; a null text is stored as an empty one.
QString cutText(const QString& text, int size) {
    const int n = cutLength(text, size);
    if (n == text.size()) {
        return text.isNull() ? QStringLiteral("") : text;
    }
    return text.left(n);
}

// The ISO-8601 text datetime::toIsoText gives, written without a local-time QDateTime: building one asks the C
// library for the time zone on every call, which dominated bulk appends. The date-time is the system's naive local
// time anyway, so the fields are taken as they stand. Writes the 23 characters into out (24 bytes) and gives their
// count; 0 for a value outside the years 1 to 9999 (or not finite), which goes the general way.
int storedTimeChars(TDateTime value, char* out) {
    constexpr qint64 kMsecPerDay = 86400000;
    if (!std::isfinite(value) || std::fabs(value) > 3.0e6) {
        return 0;
    }
    const double whole = std::trunc(value);
    qint64 msecs = std::llround(std::fabs(value - whole) * kMsecPerDay);
    qint64 days = static_cast<qint64>(whole);
    if (msecs >= kMsecPerDay) {
        msecs -= kMsecPerDay;
        days += value >= 0 ? 1 : -1;
    }
    // The proleptic Gregorian date (as QDate's) of the day count from 1899-12-30, counted from 0000-03-01 so that
    // the leap day ends each year and four hundred years are a fixed number of days.
    const qint64 z = days + 693899;
    const qint64 era = (z >= 0 ? z : z - 146096) / 146097;
    const qint64 dayOfEra = z - era * 146097;
    const qint64 yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const qint64 dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const qint64 shiftedMonth = (5 * dayOfYear + 2) / 153; // 0 for March
    const int day = static_cast<int>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
    const int month = static_cast<int>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
    const qint64 year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    if (year < 1 || year > 9999) {
        return 0;
    }
    auto put = [](char* at, int width, int n) {
        for (int i = width - 1; i >= 0; --i) {
            at[i] = static_cast<char>('0' + n % 10);
            n /= 10;
        }
    };
    const int ms = static_cast<int>(msecs);
    put(out, 4, static_cast<int>(year));
    out[4] = '-';
    put(out + 5, 2, month);
    out[7] = '-';
    put(out + 8, 2, day);
    out[10] = ' ';
    put(out + 11, 2, ms / 3600000);
    out[13] = ':';
    put(out + 14, 2, ms / 60000 % 60);
    out[16] = ':';
    put(out + 17, 2, ms / 1000 % 60);
    out[19] = '.';
    put(out + 20, 3, ms % 1000);
    out[23] = '\0';
    return 23;
}

QString storedTimeText(TDateTime value) {
    char buffer[24];
    const int n = storedTimeChars(value, buffer);
    return n > 0 ? QString::fromLatin1(buffer, n) : datetime::toIsoText(value);
}

// The value as the column stores it: texts cut to size, date-times as ISO-8601 text.
QVariant cell(const TColumn& c, const QVariant& value) {
    switch (c.kind) {
    case TKind::Int:
        return value;
    case TKind::Text:
        return cutText(value.toString(), c.size);
    case TKind::DateTime:
        break;
    }
    return storedTimeText(value.toDouble());
}

QString dbText(const QSqlError& error) {
    return error.databaseText().isEmpty() ? error.text() : error.databaseText();
}

[[noreturn]] void fail(const QSqlError& error) {
    throw EDataBaseError(dbText(error));
}

// The stored form "yyyy-MM-dd HH:mm:ss.zzz" read without QDateTime's format parser, which would dominate the
// protocol replay; any other form goes the general way.
bool parseStoredTime(const QString& text, TDateTime* out) {
    if (text.size() != 23) {
        return false;
    }
    static const char pattern[] = "dddd-dd-dd dd:dd:dd.ddd";
    int digits[17];
    int n = 0;
    for (int i = 0; i < 23; ++i) {
        const ushort ch = text.at(i).unicode();
        if (pattern[i] == 'd') {
            if (ch < '0' || ch > '9') {
                return false;
            }
            digits[n++] = ch - '0';
        } else if (ch != static_cast<ushort>(pattern[i])) {
            return false;
        }
    }
    const QDate date(digits[0] * 1000 + digits[1] * 100 + digits[2] * 10 + digits[3], digits[4] * 10 + digits[5],
                     digits[6] * 10 + digits[7]);
    const QTime time(digits[8] * 10 + digits[9], digits[10] * 10 + digits[11], digits[12] * 10 + digits[13],
                     digits[14] * 100 + digits[15] * 10 + digits[16]);
    if (!date.isValid() || !time.isValid()) {
        return false;
    }
    const qint64 days = datetime::epoch().daysTo(date);
    const double frac = static_cast<double>(time.msecsSinceStartOfDay()) / 86400000.0;
    *out = days >= 0 ? static_cast<double>(days) + frac : static_cast<double>(days) - frac;
    return true;
}

TDateTime storedTime(const QSqlQuery& query, int index, const TSqlRow& row, const QString& column) {
    const QVariant v = query.value(index);
    TDateTime t = 0;
    if (v.type() == QVariant::String && parseStoredTime(v.toString(), &t)) {
        return t;
    }
    return datarow::dateTime(row, column);
}

// The usual stored forms (an integer, a text) taken straight from the query; anything else goes the general way,
// with its conversions and errors. The name lookups of the general way would dominate the protocol replay.
qint32 storedInt(const QSqlQuery& query, int index, const TSqlRow& row, const QString& column) {
    const QVariant v = query.value(index);
    if (v.type() == QVariant::LongLong) {
        const qlonglong n = v.toLongLong();
        if (n >= std::numeric_limits<qint32>::min() && n <= std::numeric_limits<qint32>::max()) {
            return static_cast<qint32>(n);
        }
    }
    return datarow::integer(row, column);
}

QString storedText(const QSqlQuery& query, int index, const TSqlRow& row, const QString& column) {
    const QVariant v = query.value(index);
    if (v.type() == QVariant::String && !v.isNull()) {
        return v.toString();
    }
    return datarow::text(row, column);
}

QAtomicInt connectionCounter;

} // namespace

// One cache table: its columns in creation order and the statements built from them once. Only names of this
// module reach SQL text; every value is bound.
struct TCacheTable {
    QString name;
    QVector<TColumn> columns;
    QVector<TColumn> written;   // appended, in the order of the values an append gives
    QVector<TColumn> rewritten; // set by an update, in the order of its values
    QString createSql;
    QString indexSql;
    QString insertSql;
    QString updateSql;
    QString deleteSql;

    TCacheTable(const char* tableName, QVector<TColumn> schema, const QVector<const char*>& writtenNames,
                const QVector<const char*>& rewrittenNames, const char* indexColumn)
        : name(QLatin1String(tableName)), columns(std::move(schema)) {
        written = pick(writtenNames);
        rewritten = pick(rewrittenNames);
        build();
        if (indexColumn != nullptr) {
            indexSql = QStringLiteral("CREATE INDEX IF NOT EXISTS %1_%2_idx ON %1 (%3)")
                           .arg(name, QLatin1String(indexColumn), quoted(indexColumn));
        }
    }

    // The same table under another name (a reload's staging table); it has no index of its own.
    TCacheTable(const TCacheTable& live, const QString& otherName)
        : name(otherName), columns(live.columns), written(live.written), rewritten(live.rewritten) {
        build();
    }

    void build() {
        QStringList defs;
        for (const TColumn& c : columns) {
            defs << quoted(c.name) + QLatin1Char(' ') + columnType(c);
        }
        createSql = QStringLiteral("CREATE TABLE %1 (%2)").arg(name, defs.join(QStringLiteral(", ")));
        QStringList names, marks, sets;
        for (const TColumn& c : written) {
            names << quoted(c.name);
            marks << QStringLiteral("?");
        }
        for (const TColumn& c : rewritten) {
            sets << quoted(c.name) + QStringLiteral(" = ?");
        }
        insertSql = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                        .arg(name, names.join(QStringLiteral(", ")), marks.join(QStringLiteral(", ")));
        // A locate finds the first row with the ID; only that row changes, even when the ID repeats.
        const QString firstWithId =
            QStringLiteral("rowid = (SELECT rowid FROM %1 WHERE \"ID\" = ? ORDER BY rowid LIMIT 1)").arg(name);
        updateSql = QStringLiteral("UPDATE %1 SET %2 WHERE %3").arg(name, sets.join(QStringLiteral(", ")), firstWithId);
        deleteSql = QStringLiteral("DELETE FROM %1 WHERE %2").arg(name, firstWithId);
    }

    QVector<TColumn> pick(const QVector<const char*>& names) const {
        QVector<TColumn> out;
        for (const char* n : names) {
            for (const TColumn& c : columns) {
                if (qstrcmp(c.name, n) == 0) {
                    out << c;
                }
            }
        }
        return out;
    }

    static QVariantList cells(const QVector<TColumn>& cols, const QVariantList& values) {
        QVariantList out;
        out.reserve(values.size());
        for (int i = 0; i < values.size(); ++i) {
            out << cell(cols[i], values[i]);
        }
        return out;
    }
};

namespace {

const QVector<const char*> kPersonColumns = {"ID",      "Name",      "FirstName", "MidName",   "TabNumber",
                                             "Avto",    "WorkPhone", "HomePhone", "BirthDate", "Address",
                                             "Company", "Section",   "Post",      "Schedule",  "Spack",
                                             "Config",  "Status",    "sFoto",     "ChangeTime"};

QVector<const char*> withoutPhoto(const QVector<const char*>& names) {
    QVector<const char*> out;
    for (const char* n : names) {
        if (qstrcmp(n, "sFoto") != 0) {
            out << n;
        }
    }
    return out;
}

// Hands the person's fields to visit in the order of kPersonColumns (qint32, QString or TDateTime each); sFoto left
// out unless withPhoto.
template <class V> void visitPerson(const TPerson& p, bool withPhoto, V&& visit) {
    visit(p.ID);
    visit(p.Name);
    visit(p.FirstName);
    visit(p.MidName);
    visit(p.TabNumber);
    visit(p.Avto);
    visit(p.WorkPhone);
    visit(p.HomePhone);
    visit(p.BirthDate);
    visit(p.Address);
    visit(p.Company);
    visit(p.Section);
    visit(p.Post);
    visit(p.Schedule);
    visit(p.Spack);
    visit(p.Config);
    visit(p.Status);
    if (withPhoto) {
        visit(p.Photo);
    }
    visit(p.ChangeTime);
}

QVariantList personValues(const TPerson& p, bool withPhoto) {
    QVariantList v;
    v.reserve(kPersonColumns.size());
    visitPerson(p, withPhoto, [&v](const auto& value) { v << QVariant(value); });
    return v;
}

// Binds the fields of a person straight into the insert of its whole row (columns: the table's written ones), each
// as cell() stores it and as the driver binds that: texts cut and never NULL, numbers as integers, date-times as
// their text (NULL when out of range).
class TPersonBinder {
public:
    TPersonBinder(TSqliteStatement& insert, const QVector<TColumn>& columns) : m_insert(insert), m_columns(columns) {}
    void operator()(qint32 value) {
        Q_ASSERT(column().kind == TKind::Int);
        m_insert.bindInt(m_index++, value);
    }
    void operator()(const QString& text) {
        Q_ASSERT(column().kind == TKind::Text);
        m_insert.bindText(m_index, text.constData(), cutLength(text, column().size));
        ++m_index;
    }
    void operator()(TDateTime value) {
        Q_ASSERT(column().kind == TKind::DateTime);
        char text[24];
        const int n = storedTimeChars(value, text);
        if (n > 0) {
            m_insert.bindUtf8(m_index++, text, n);
        } else {
            m_insert.bindText(m_index++, datetime::toIsoText(value));
        }
    }

private:
    const TColumn& column() const { return m_columns[m_index]; }
    TSqliteStatement& m_insert;
    const QVector<TColumn>& m_columns;
    int m_index = 0;
};

// The seven cache tables.
struct TCacheSchema {
    TCacheTable person{"person",
                       {{"ID", TKind::Int, 0},
                        {"Name", TKind::Text, 50},
                        {"FirstName", TKind::Text, 25},
                        {"MidName", TKind::Text, 50},
                        {"TabNumber", TKind::Text, 50},
                        {"Avto", TKind::Text, 80},
                        {"WorkPhone", TKind::Text, 25},
                        {"HomePhone", TKind::Text, 25},
                        {"BirthDate", TKind::DateTime, 0},
                        {"Address", TKind::Text, 200},
                        {"Company", TKind::Int, 0},
                        {"Section", TKind::Int, 0},
                        {"Post", TKind::Int, 0},
                        {"Schedule", TKind::Int, 0},
                        {"Spack", TKind::Int, 0},
                        {"Config", TKind::Int, 0},
                        {"Status", TKind::Int, 0},
                        {"sFoto", TKind::Text, 200},
                        {"ChangeTime", TKind::DateTime, 0}},
                       kPersonColumns,
                       withoutPhoto(kPersonColumns),
                       "ID"};
    TCacheTable dbinfo{"dbinfo",
                       {{"Table", TKind::Text, 50}, {"ChangeTime", TKind::DateTime, 0}, {"GUID", TKind::Text, 50}},
                       {"Table", "ChangeTime", "GUID"},
                       {"ChangeTime", "GUID"},
                       nullptr};
    TCacheTable company{
        "company", {{"ID", TKind::Int, 0}, {"Name", TKind::Text, 100}}, {"ID", "Name"}, {"ID", "Name"}, "ID"};
    TCacheTable division{"division",
                         {{"ID", TKind::Int, 0}, {"Name", TKind::Text, 80}, {"GroupID", TKind::Int, 0}},
                         {"ID", "Name", "GroupID"},
                         {"ID", "Name", "GroupID"},
                         "ID"};
    TCacheTable protocol{
        "protocol",
        {{"EventTime", TKind::DateTime, 0},
         {"Event", TKind::Int, 0},
         {"Person", TKind::Int, 0},
         {"Access", TKind::Int, 0},
         {"ReaderIndex", TKind::Int, 0},
         {"StopList", TKind::Int, 0},
         {"ReaderName", TKind::Text, 50},
         {"EventName", TKind::Text, 80}},
        {"EventTime", "Event", "Person", "Access", "ReaderIndex", "StopList", "ReaderName", "EventName"},
        {},
        "EventTime"};
    TCacheTable post{"post",
                     {{"ID", TKind::Int, 0},
                      {"Name", TKind::Text, 80},
                      {"Number", TKind::Int, 0},
                      {"StatusMark", TKind::Int, 0},
                      {"Company_ID", TKind::Int, 0},
                      {"StopList", TKind::Int, 0},
                      {"Id_Number_Ppost", TKind::Text, 50}},
                     {"ID", "Name"},
                     {"ID", "Name"},
                     "ID"};
    TCacheTable groups{"groups",
                       {{"ID", TKind::Int, 0}, {"Name", TKind::Text, 25}, {"comment", TKind::Text, 200}},
                       {"ID", "Name"},
                       {"ID", "Name"},
                       "ID"};

    // In the order CreateLocalDB creates them.
    QVector<const TCacheTable*> all() const {
        return {&person, &dbinfo, &company, &division, &protocol, &post, &groups};
    }
};

const TCacheSchema& schema() {
    static const TCacheSchema s;
    return s;
}

// How long a commit waits for the write lock (the checkpointer holds it for its last steps): the driver's default.
constexpr int kBusyTimeoutMs = 5000;

const QString kDbInfoGuidRow = QStringLiteral("GUIDDataBase");
const QString kDbInfoPersonRow = QStringLiteral("person");

} // namespace

// ---- connection ----

TDataBase::TDataBase(QObject* owner)
    : QObject(owner), m_connectionName(QStringLiteral("nomik_cache_%1").arg(connectionCounter.fetchAndAddRelaxed(1))) {
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
    m_checkpointTimer.setSingleShot(true);
    m_checkpointTimer.setInterval(1000);
    connect(&m_checkpointTimer, &QTimer::timeout, this, &TDataBase::checkpoint);
    connect(&m_housekeepingTimer, &QTimer::timeout, this, &TDataBase::onHousekeepingTimer);
}

TDataBase::~TDataBase() {
    // Pending housekeeping is not finished here: the replaced records go with the module, a replaced table stays in
    // the file until the next LoadCache or RefreshCache.
    m_housekeepingTimer.stop();
    m_statements.clear();
    m_stagingInsert.reset();
    m_personInsert.reset();
    if (m_db.isOpen()) {
        if (m_inTransaction) {
            m_db.rollback();
        }
        m_db.close();
    }
    // removeDatabase wants every QSqlDatabase and QSqlQuery of the connection gone first.
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_connectionName);
}

QString TDataBase::CacheFileName() {
    return CacheDir + QStringLiteral("Cache.db");
}

bool TDataBase::CacheFileExists() const {
    return QFileInfo::exists(CacheFileName());
}

QString TDataBase::openConnection(bool create) {
    const QString file = CacheFileName();
    const QFileInfo info(file);
    if (!info.exists()) {
        if (!create) {
            return QStringLiteral("The cache database %1 does not exist").arg(file);
        }
        if (!QDir().mkpath(CacheDir)) {
            return QStringLiteral("Cannot create the cache folder %1").arg(CacheDir);
        }
    } else {
        // SQLite would take a foreign file for a database and fail later, or (empty) start writing into it:
        // a file of another engine or a damaged one is refused before anything touches it.
        QFile f(file);
        if (!info.isFile() || !f.open(QIODevice::ReadOnly)) {
            return QStringLiteral("Cannot read the cache database %1: %2").arg(file, f.errorString());
        }
        static const QByteArray magic("SQLite format 3\0", 16);
        if (info.size() > 0 && f.read(magic.size()) != magic) {
            return QStringLiteral("The cache file %1 is not a SQLite database; it was left unchanged").arg(file);
        }
    }
    m_db.setDatabaseName(file);
    if (!m_db.open()) {
        return QStringLiteral("Cannot open the cache database %1: %2").arg(file, dbText(m_db.lastError()));
    }
    QString error;
    {
        QSqlQuery q(m_db);
        if (!q.exec(QStringLiteral("PRAGMA journal_mode=WAL")) || !q.next()) {
            error = dbText(q.lastError());
        } else if (q.value(0).toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0) {
            error = QStringLiteral("the journal stays in mode %1").arg(q.value(0).toString());
        } else if (!q.exec(QStringLiteral("PRAGMA synchronous=NORMAL")) ||
                   // An automatic checkpoint syncs the file inside whichever commit crosses the log's limit: an
                   // event's answer then waits milliseconds. The log is moved into the file once the writes pause
                   // for a moment instead (checkpoint()), and on close.
                   !q.exec(QStringLiteral("PRAGMA wal_autocheckpoint=0")) ||
                   !q.exec(QStringLiteral("PRAGMA cache_size=-16384")) ||
                   !q.exec(QStringLiteral("PRAGMA mmap_size=268435456"))) {
            // A larger page cache and memory-mapped reads: the replay walks the protocol through its time index.
            error = dbText(q.lastError());
        }
    }
    if (error.isEmpty() && !SetFineBusyWait(m_db, kBusyTimeoutMs)) {
        error = QStringLiteral("the busy wait cannot be set");
    }
    if (!error.isEmpty()) {
        m_db.close();
        return QStringLiteral("Cannot open the cache database %1: %2").arg(file, error);
    }
    m_checkpointer = std::make_unique<TCacheCheckpointer>(file);
    m_checkpointer->SetHeld(m_checkpointsHeld);
    return QString();
}

bool TDataBase::ensureOpen() {
    return m_db.isOpen() || openConnection(false).isEmpty();
}

QSqlQuery& TDataBase::run(const QString& sql, const QVariantList& values) {
    auto it = m_statements.find(sql);
    if (it == m_statements.end()) {
        QSqlQuery q(m_db);
        q.setForwardOnly(true);
        if (!q.prepare(sql)) {
            fail(q.lastError());
        }
        it = m_statements.insert(sql, q);
    }
    QSqlQuery& q = it.value();
    for (int i = 0; i < values.size(); ++i) {
        q.bindValue(i, values[i]);
    }
    if (!q.exec()) {
        const QSqlError error = q.lastError();
        m_statements.erase(it); // prepared anew next time, against the schema as it then is
        fail(error);
    }
    return q;
}

void TDataBase::exec(const QString& sql) {
    QSqlQuery q(m_db);
    if (!q.exec(sql)) {
        fail(q.lastError());
    }
}

QStringList TDataBase::tableNames() {
    QSqlQuery q(m_db);
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' "
                               "ESCAPE '\\'"))) {
        fail(q.lastError());
    }
    QStringList names;
    while (q.next()) {
        names << q.value(0).toString().toLower();
    }
    return names;
}

bool TDataBase::tableAvailable(const TCacheTable& table) {
    if (!ensureOpen()) {
        return false;
    }
    QSqlQuery& q = run(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ? COLLATE NOCASE"),
                       {table.name});
    const bool found = q.next();
    q.finish();
    return found;
}

// ---- transactions ----

void TDataBase::beginTransaction() {
    if (!m_db.transaction()) {
        fail(m_db.lastError());
    }
    m_inTransaction = true;
}

void TDataBase::commitTransaction() {
    if (!m_db.commit()) {
        fail(m_db.lastError());
    }
    m_inTransaction = false;
    if (m_checkpointer) {
        m_checkpointer->Nudge(); // its file sync runs on the checkpointer's thread
    } else if (!m_checkpointTimer.isActive()) {
        m_checkpointTimer.start();
    }
}

void TDataBase::holdCheckpoints(bool held) {
    m_checkpointsHeld = held;
    if (m_checkpointer) {
        m_checkpointer->SetHeld(held);
    }
}

void TDataBase::checkpoint() {
    if (m_inTransaction || m_checkpointsHeld || !m_db.isOpen()) {
        m_checkpointTimer.start(); // a bulk load or a reload is running: after it
        return;
    }
    // Passive: never waits for readers; what it cannot move now goes with the next one.
    QSqlQuery q(m_db);
    q.exec(QStringLiteral("PRAGMA wal_checkpoint(PASSIVE)"));
}

void TDataBase::rollbackTransaction() {
    m_db.rollback();
    m_inTransaction = false;
}

template <class F> auto TDataBase::inWriteTransaction(F&& write) -> decltype(write()) {
    if (m_bulkDepth > 0) {
        if (!m_inTransaction) {
            beginTransaction();
        }
        return write();
    }
    beginTransaction();
    try {
        auto result = write();
        commitTransaction();
        return result;
    } catch (...) {
        rollbackTransaction();
        throw;
    }
}

void TDataBase::endBulk(bool commit) {
    if (m_bulkDepth == 0) {
        return;
    }
    if (!commit && m_inTransaction) {
        // An inner scope that fails takes the whole transaction with it; the outer scopes find nothing to end.
        rollbackTransaction();
    }
    if (--m_bulkDepth > 0 || !m_inTransaction) {
        return;
    }
    commitTransaction();
}

TDataBase::TBulkScope::TBulkScope(TDataBase& db) : m_db(db) {
    ++m_db.m_bulkDepth;
}

TDataBase::TBulkScope::~TBulkScope() {
    if (!m_done) {
        m_db.endBulk(false);
    }
}

void TDataBase::TBulkScope::commit() {
    if (m_done) {
        return;
    }
    m_done = true;
    try {
        m_db.endBulk(true);
    } catch (...) {
        m_db.rollbackTransaction();
        throw;
    }
}

// ---- creation ----

void TDataBase::fireProgress(const TProgressLoad& progress) {
    if (OnProgressLoad) {
        OnProgressLoad(this, progress);
    }
}

void TDataBase::CreateLocalDB() {
    fireProgress(TProgressLoad{QStringLiteral("Создание локальной БД"), 0});
    if (!m_db.isOpen()) {
        const QString error = openConnection(true);
        if (!error.isEmpty()) {
            throw EDataBaseError(error);
        }
    }
    const QStringList existing = tableNames();
    inWriteTransaction([&] {
        for (const TCacheTable* table : schema().all()) {
            if (!existing.contains(table->name)) {
                exec(table->createSql);
                if (!table->indexSql.isEmpty()) {
                    exec(table->indexSql);
                }
            }
        }
        return true;
    });
}

QStringList TDataBase::TableNames() {
    try {
        return ensureOpen() ? tableNames() : QStringList();
    } catch (const std::exception&) {
        return QStringList();
    }
}

void TDataBase::DropTable(const QString& table) {
    const TCacheTable* found = nullptr;
    for (const TCacheTable* t : schema().all()) {
        if (t->name.compare(table, Qt::CaseInsensitive) == 0) {
            found = t;
        }
    }
    if (found == nullptr) {
        throw EDataBaseError(QStringLiteral("%1 is not a table of the cache").arg(table));
    }
    if (!ensureOpen()) {
        throw EDataBaseError(QStringLiteral("Cannot open the cache database %1").arg(CacheFileName()));
    }
    m_statements.clear(); // no kept statement may hold the table while it goes
    inWriteTransaction([&] {
        exec(QStringLiteral("DROP TABLE %1").arg(found->name));
        return true;
    });
}

// ---- row operations ----

bool TDataBase::appendRow(const TCacheTable& table, const QVariantList& values) {
    try {
        if (!ensureOpen()) {
            return false;
        }
        return inWriteTransaction([&] {
            run(table.insertSql, TCacheTable::cells(table.written, values));
            return true;
        });
    } catch (const std::exception&) {
        return false;
    }
}

bool TDataBase::updateRow(const TCacheTable& table, const QVariantList& values, qint32 id) {
    if (!ensureOpen()) {
        throw EDataBaseError(QStringLiteral("Cannot open the cache database %1").arg(CacheFileName()));
    }
    QVariantList bound = TCacheTable::cells(table.rewritten, values);
    bound << id;
    return inWriteTransaction([&] { return run(table.updateSql, bound).numRowsAffected() == 1; });
}

bool TDataBase::deleteRow(const TCacheTable& table, const QString& idText) {
    try {
        bool ok = false;
        const qint32 id = idText.trimmed().toInt(&ok);
        if (!ok || !ensureOpen()) {
            return false;
        }
        return inWriteTransaction([&] {
            run(table.deleteSql, {id});
            return true;
        });
    } catch (const std::exception&) {
        return false;
    }
}

bool TDataBase::AddPerson(const TPerson& p) {
    try {
        if (!ensureOpen()) {
            return false;
        }
        insertPerson(m_personInsert, schema().person, p);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void TDataBase::insertPerson(std::unique_ptr<TSqliteStatement>& insert, const TCacheTable& table, const TPerson& p) {
    if (!insert) {
        insert = std::make_unique<TSqliteStatement>();
    }
    QString error;
    if (insert->sql() != table.insertSql && !insert->prepare(m_db, table.insertSql, &error)) {
        throw EDataBaseError(error);
    }
    inWriteTransaction([&] {
        visitPerson(p, true, TPersonBinder(*insert, table.written));
        if (!insert->run(&error)) {
            insert.reset(); // prepared anew next time, against the schema as it then is
            throw EDataBaseError(error);
        }
        return true;
    });
}

bool TDataBase::AddCompany(const TCompany& c) {
    return appendRow(schema().company, {c.ID, c.Name});
}

bool TDataBase::AddDivision(const TDivision& d) {
    return appendRow(schema().division, {d.ID, d.Name, d.GroupID});
}

bool TDataBase::AddPost(const TPost& p) {
    return appendRow(schema().post, {p.ID, p.Name});
}

bool TDataBase::AddGroup(const TGroup& g) {
    return appendRow(schema().groups, {g.ID, g.Name});
}

bool TDataBase::UpdatePerson(const TPerson& p) {
    if (updateRow(schema().person, personValues(p, false), p.ID)) {
        return true;
    }
    // AddPerson swallows its errors; here a refused append would lose the change without a word.
    if (!AddPerson(p)) {
        throw EDataBaseError(QStringLiteral("person %1 could not be appended to the cache").arg(p.ID));
    }
    return false;
}

bool TDataBase::UpdateCompany(const TCompany& c) {
    return updateRow(schema().company, {c.ID, c.Name}, c.ID);
}

bool TDataBase::UpdateDivision(const TDivision& d) {
    return updateRow(schema().division, {d.ID, d.Name, d.GroupID}, d.ID);
}

bool TDataBase::UpdatePost(const TPost& p) {
    return updateRow(schema().post, {p.ID, p.Name}, p.ID);
}

bool TDataBase::UpdateGroup(const TGroup& g) {
    return updateRow(schema().groups, {g.ID, g.Name}, g.ID);
}

bool TDataBase::DeletePerson(const QString& idText) {
    return deleteRow(schema().person, idText);
}

bool TDataBase::DeleteCompany(const QString& idText) {
    return deleteRow(schema().company, idText);
}

bool TDataBase::DeleteDivision(const QString& idText) {
    return deleteRow(schema().division, idText);
}

bool TDataBase::DeletePost(const QString& idText) {
    return deleteRow(schema().post, idText);
}

bool TDataBase::DeleteGroup(const QString& idText) {
    return deleteRow(schema().groups, idText);
}

// ---- protocol ----

namespace {
QVariantList protocolValues(const TCacheTable& table, const TMessageKolvex& msg) {
    return TCacheTable::cells(table.written, {msg.Time, msg.Event, msg.Person.ID, msg.Access, msg.ReaderIndex,
                                              msg.StopList, msg.ReaderName, msg.EventName});
}
} // namespace

bool TDataBase::AddProtocolEntries(const std::vector<TMessageKolvex>& msgs) {
    const TCacheTable& table = schema().protocol;
    try {
        if (m_bulkDepth > 0 || !ensureOpen()) {
            return false;
        }
        return inWriteTransaction([&] {
            for (const TMessageKolvex& msg : msgs) {
                run(table.insertSql, protocolValues(table, msg));
            }
            return true;
        });
    } catch (const std::exception&) {
        return false;
    }
}

bool TDataBase::AddProtocolEntry(const TMessageKolvex& msg) {
    const TCacheTable& table = schema().protocol;
    const QVariantList values = protocolValues(table, msg);
    try {
        if (!ensureOpen()) {
            return false;
        }
        if (m_bulkDepth == 0) {
            return inWriteTransaction([&] {
                run(table.insertSql, values);
                return true;
            });
        }
        // Inside a bulk scope the event still may not wait for the scope's end: the row goes out with the
        // scope's writes so far, and the scope continues in a new transaction.
        if (!m_inTransaction) {
            beginTransaction();
        }
        run(table.insertSql, values);
        commitTransaction();
    } catch (const std::exception&) {
        return false;
    }
    try {
        beginTransaction();
    } catch (const std::exception&) {
        // The row is committed; the scope's next write begins a transaction again.
    }
    return true;
}

void TDataBase::ReplayProtocol() {
    if (OnReplayProtocol) {
        OnReplayProtocol(this);
        return;
    }
    ReadProtocol([this](TMessageKolvex& msg) {
        if (OnMessage) {
            OnMessage(this, msg);
        }
    });
}

void TDataBase::ReadProtocol(const TProtocolRowVisitor& visit, const QString& progressCaption) {
    const TCacheTable& table = schema().protocol;
    if (!tableAvailable(table)) {
        return;
    }
    // The rows stored when the replay starts, as a snapshot would give them: an event stored while a handler runs
    // (the owner processes pending events) is shown live and must not come round a second time at the end.
    QSqlQuery& last = run(QStringLiteral("SELECT max(rowid), count(*) FROM protocol"), {});
    const bool any = last.next();
    const qint64 lastRow = any ? last.value(0).toLongLong() : 0;
    const qint64 total = any ? last.value(1).toLongLong() : 0;
    last.finish();

    QSqlQuery q(m_db);
    q.setForwardOnly(true);
    // rowid keeps events of the same moment in the order they were stored; the EventTime index gives both.
    if (!q.exec(QStringLiteral("SELECT \"EventTime\", \"Event\", \"Person\", \"Access\", \"ReaderIndex\", "
                               "\"StopList\", \"ReaderName\", \"EventName\", rowid FROM protocol ORDER BY "
                               "\"EventTime\" ASC, rowid ASC"))) {
        fail(q.lastError());
    }
    const TSqlRow row(q);
    const QString eventTime = QStringLiteral("EventTime");
    const QString event = QStringLiteral("Event");
    const QString person = QStringLiteral("Person");
    const QString access = QStringLiteral("Access");
    const QString readerIndex = QStringLiteral("ReaderIndex");
    const QString stopList = QStringLiteral("StopList");
    const QString readerName = QStringLiteral("ReaderName");
    const QString eventName = QStringLiteral("EventName");
    TProgressLoad progress{progressCaption, 0};
    qint64 done = 0;
    int shown = 0;
    while (q.next()) {
        if (q.value(8).toLongLong() > lastRow) {
            continue;
        }
        TMessageKolvex msg; // a fresh message: no person carries over from the row before
        msg.Time = storedTime(q, 0, row, eventTime);
        msg.Event = storedInt(q, 1, row, event);
        msg.Access = storedInt(q, 3, row, access);
        msg.ReaderIndex = storedInt(q, 4, row, readerIndex);
        msg.StopList = storedInt(q, 5, row, stopList);
        msg.ReaderName = storedText(q, 6, row, readerName);
        msg.EventName = storedText(q, 7, row, eventName);
        if (const TPerson* listed = PersonList.Find(QString::number(storedInt(q, 2, row, person)))) {
            msg.Person.Assign(*listed);
        }
        visit(msg);
        ++done;
        if (!progressCaption.isEmpty() && total > 0) {
            const int percent = static_cast<int>(std::min<qint64>(100, done * 100 / total));
            if (percent != shown || done == total) {
                shown = percent;
                progress.Position = 100.0 * static_cast<double>(std::min(done, total)) / static_cast<double>(total);
                fireProgress(progress);
            }
        }
    }
    if (q.lastError().isValid()) {
        fail(q.lastError());
    }
}

void TDataBase::ClearPhotos(const QString& dir) {
    fireProgress(TProgressLoad{QStringLiteral("Очистка списка фотографий"), 0});
    const QFileInfoList files =
        QDir(dir).entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& file : files) {
        if (file.fileName().toLower() != QLatin1String("nophoto.bmp")) {
            QFile::remove(file.absoluteFilePath()); // a file that cannot go stays, silently
        }
    }
}

// ---- loaders ----

namespace {

// A cache row whose date-time columns are read in their stored form directly: building a local-time QDateTime
// for every birth date and change time asks the C library for the time zone each time and dominated the load.
class TStoredTimeRow : public IDataRow {
public:
    TStoredTimeRow(const TSqlRow& row, const TCacheTable& table) : m_row(row) {
        for (const TColumn& c : table.columns) {
            if (c.kind == TKind::DateTime) {
                m_timeColumns << QString::fromLatin1(c.name).toLower();
            }
        }
    }
    QVariant value(const QString& column) const override {
        const QVariant v = m_row.value(column);
        TDateTime t = 0;
        if (v.type() == QVariant::String && m_timeColumns.contains(column.toLower()) &&
            parseStoredTime(v.toString(), &t)) {
            return QVariant(t);
        }
        return v;
    }

private:
    const TSqlRow& m_row;
    QStringList m_timeColumns;
};

} // namespace

template <class T> bool TDataBase::loadTable(const TCacheTable& table, const QString& caption, TKeyedList<T>& list) {
    if (!tableAvailable(table)) {
        return false;
    }
    QSqlQuery& counted = run(QStringLiteral("SELECT count(*) FROM %1").arg(table.name), {});
    const int count = counted.next() ? counted.value(0).toInt() : 0;
    counted.finish();

    // A query of its own: the progress handler may re-enter the module while this one walks the table.
    QSqlQuery q(m_db);
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral("SELECT * FROM %1 ORDER BY rowid").arg(table.name))) {
        fail(q.lastError());
    }
    const TSqlRow sqlRow(q);
    const TStoredTimeRow row(sqlRow, table);
    const QString idColumn = QStringLiteral("Id");
    TProgressLoad progress{caption, 0};
    const double step = count > 0 ? 100.0 / count : 0;
    while (q.next()) {
        auto record = std::make_unique<T>();
        record->LoadFromCache(row); // a row that does not fill still gives its record, as far as it got
        const QString key = datarow::text(row, idColumn);
        list.Add(key, record.release());
        progress.Position += step;
        fireProgress(progress);
    }
    if (q.lastError().isValid()) {
        fail(q.lastError());
    }
    return true;
}

bool TDataBase::LoadPersons() {
    return loadTable(schema().person, QStringLiteral("Загрузка таблицы Сотрудников"), PersonList);
}

bool TDataBase::LoadCompanies() {
    return loadTable(schema().company, QStringLiteral("Загрузка таблицы Компаний"), CompanyList);
}

bool TDataBase::LoadDivisions() {
    return loadTable(schema().division, QStringLiteral("Загрузка таблицы Отделов"), DivisionList);
}

bool TDataBase::LoadPosts() {
    return loadTable(schema().post, QStringLiteral("Загрузка таблицы Должностей"), PostList);
}

bool TDataBase::LoadGroups() {
    return loadTable(schema().groups, QStringLiteral("Загрузка таблицы Графиков работы"), GroupList);
}

// ---- dbinfo ----

bool TDataBase::readInfo(const QString& name, const QString& column, QVariant* value) {
    if (!tableAvailable(schema().dbinfo)) {
        return false;
    }
    // Exact comparison: the stored Table text must match in letter case too.
    QSqlQuery& q =
        run(QStringLiteral("SELECT \"%1\" FROM dbinfo WHERE \"Table\" = ? ORDER BY rowid LIMIT 1").arg(column), {name});
    const bool found = q.next();
    if (found) {
        *value = q.value(0);
    }
    q.finish();
    return found;
}

bool TDataBase::writeInfo(const QString& name, const QString& column, const QVariant& value) {
    const TCacheTable& table = schema().dbinfo;
    if (!tableAvailable(table)) {
        return false;
    }
    const TColumn* target = nullptr;
    for (const TColumn& c : table.columns) {
        if (column == QLatin1String(c.name)) {
            target = &c;
        }
    }
    Q_ASSERT(target != nullptr);
    const QVariant stored = cell(*target, value);
    inWriteTransaction([&] {
        QSqlQuery& update = run(QStringLiteral("UPDATE dbinfo SET \"%1\" = ? WHERE rowid = (SELECT rowid FROM dbinfo "
                                               "WHERE \"Table\" = ? COLLATE NOCASE ORDER BY rowid LIMIT 1)")
                                    .arg(column),
                                {stored, name});
        if (update.numRowsAffected() == 0) {
            run(QStringLiteral("INSERT INTO dbinfo (\"Table\", \"%1\") VALUES (?, ?)").arg(column),
                {cell(table.columns[0], name), stored});
        }
        return true;
    });
    return true;
}

bool TDataBase::ReadDBGuid() {
    QVariant guid;
    if (!readInfo(kDbInfoGuidRow, QStringLiteral("GUID"), &guid)) {
        return false;
    }
    DBGuid = datarow::text(TVariantRow{{QStringLiteral("GUID"), guid}}, QStringLiteral("GUID"));
    return true;
}

bool TDataBase::WriteDBGuid(const QString& guid) {
    return writeInfo(kDbInfoGuidRow, QStringLiteral("GUID"), guid);
}

bool TDataBase::ReadLastChangeTime() {
    QVariant time;
    if (!readInfo(kDbInfoPersonRow, QStringLiteral("ChangeTime"), &time)) {
        return false;
    }
    LastChangeTime = datarow::dateTime(TVariantRow{{QStringLiteral("ChangeTime"), time}}, QStringLiteral("ChangeTime"));
    return true;
}

bool TDataBase::WriteLastChangeTime(TDateTime t) {
    if (!writeInfo(kDbInfoPersonRow, QStringLiteral("ChangeTime"), t)) {
        return false;
    }
    LastChangeTime = t;
    return true;
}

// ---- staging ----

namespace {

const QString kStagingSuffix = QStringLiteral("_staging");
// The live table a swap replaced, until dropRetired has emptied and dropped it.
const QString kRetiredSuffix = QStringLiteral("_retired");

const TCacheTable& liveTable(const QString& kind) {
    for (const TCacheTable* t : schema().all()) {
        if (t->name == kind && t != &schema().protocol && t != &schema().dbinfo) {
            return *t;
        }
    }
    throw EDataBaseError(QStringLiteral("%1 cannot be reloaded").arg(kind));
}

// The tables a reload replaces.
const char* const kReloadedKinds[] = {"person", "company", "division", "post", "groups"};

const TCacheTable& stagingTable(const QString& kind) {
    static const std::vector<TCacheTable> tables = [] {
        std::vector<TCacheTable> out;
        for (const char* k : kReloadedKinds) {
            const TCacheTable& live = liveTable(QLatin1String(k));
            out.emplace_back(live, live.name + kStagingSuffix);
        }
        return out;
    }();
    for (const TCacheTable& t : tables) {
        if (t.name == kind + kStagingSuffix) {
            return t;
        }
    }
    throw EDataBaseError(QStringLiteral("%1 cannot be reloaded").arg(kind));
}

} // namespace

void TDataBase::beginStaging(const QString& kind) {
    const TCacheTable& staged = stagingTable(kind);
    m_stagingInsert.reset();
    if (!m_db.isOpen()) {
        const QString error = openConnection(true);
        if (!error.isEmpty()) {
            throw EDataBaseError(error);
        }
    }
    m_statements.clear();
    inWriteTransaction([&] {
        exec(QStringLiteral("DROP TABLE IF EXISTS %1").arg(staged.name));
        exec(staged.createSql);
        // Index names are global to the file and the staging table is renamed, index and all: a name of its own
        // per reload keeps it from meeting the index of an earlier reload.
        static int generation = 0;
        exec(QStringLiteral("CREATE INDEX %1_ID_idx_%2_%3 ON %4 (\"ID\")")
                 .arg(kind)
                 .arg(QDateTime::currentMSecsSinceEpoch())
                 .arg(++generation)
                 .arg(staged.name));
        return true;
    });
}

void TDataBase::stagePerson(const TPerson& p) {
    static const TCacheTable& staged = stagingTable(QStringLiteral("person"));
    insertPerson(m_stagingInsert, staged, p);
}

void TDataBase::stageRecord(const QString& kind, const QVariantList& values) {
    const TCacheTable& staged = stagingTable(kind);
    if (!m_stagingInsert) {
        m_stagingInsert = std::make_unique<TSqliteStatement>();
    }
    TSqliteStatement& insert = *m_stagingInsert;
    QString error;
    if (insert.sql() != staged.insertSql && !insert.prepare(m_db, staged.insertSql, &error)) {
        throw EDataBaseError(error);
    }
    // Each value as its column stores it (cell), bound as the driver binds it: NULL for none, numbers as
    // integers, the rest as text.
    for (int i = 0; i < values.size() && i < staged.written.size(); ++i) {
        const TColumn& column = staged.written[i];
        const QVariant stored = cell(column, values[i]);
        if (stored.isNull()) {
            insert.bindNull(i);
        } else if (column.kind == TKind::Int) {
            insert.bindInt(i, stored.toLongLong());
        } else {
            insert.bindText(i, stored.toString());
        }
    }
    inWriteTransaction([&] {
        if (!insert.run(&error)) {
            throw EDataBaseError(error);
        }
        return true;
    });
}

QStringList TDataBase::swapStaged(const QStringList& kinds, const std::function<void()>& alsoInside) {
    m_statements.clear(); // no kept statement may hold a table while it goes
    m_stagingInsert.reset();
    QStringList retired;
    TBulkScope scope(*this);
    inWriteTransaction([&] {
        const QStringList existing = tableNames();
        for (const QString& kind : kinds) {
            // The old contents are only renamed here: dropping a big table takes long, and the swap must not
            // (see dropRetired).
            const QString live = liveTable(kind).name;
            exec(QStringLiteral("DROP TABLE IF EXISTS %1").arg(live + kRetiredSuffix));
            if (existing.contains(live)) {
                exec(QStringLiteral("ALTER TABLE %1 RENAME TO %2").arg(live, live + kRetiredSuffix));
                retired << live + kRetiredSuffix;
            }
            exec(QStringLiteral("ALTER TABLE %1 RENAME TO %2").arg(stagingTable(kind).name, live));
        }
        return true;
    });
    if (alsoInside) {
        alsoInside();
    }
    scope.commit();
    m_statements.clear();
    return retired;
}

// ---- housekeeping after a reload ----

namespace {

// How long one slice frees records at a stretch before it lets events through.
constexpr qint64 kHousekeepingSliceMs = 4;
// The wait before a slice is tried again when a transaction, a bulk scope or a reload holds the connection, and
// after a slice that failed; the failures in a row after which the replaced tables are left for the next reload.
constexpr int kHousekeepingBusyRetryMs = 20;
constexpr int kHousekeepingFailedRetryMs = 1000;
constexpr int kHousekeepingMaxFailures = 10;

} // namespace

bool TDataBase::HousekeepingPending() const {
    return !m_retired.isEmpty() || m_replacedPersons.Count() > 0;
}

void TDataBase::handOverReplaced(const QStringList& retired, TKeyedList<TPerson>* persons) {
    for (const QString& name : retired) {
        if (!m_retired.contains(name)) {
            m_retired << name;
        }
    }
    // A reload finishes the last one's housekeeping before it starts, so what is handed over meets an empty list
    // (were it still full, the caller's would stay with the caller).
    if (persons && m_replacedPersons.Count() == 0) {
        std::swap(m_replacedPersons, *persons);
    }
    m_housekeepingFailures = 0;
    if (HousekeepingPending()) {
        m_housekeepingTimer.start(0);
    }
}

bool TDataBase::dropRetiredSlice() {
    const QString name = m_retired.first();
    // The cache deletes securely (freed pages are zeroed and logged): a DROP of a whole big table writes all of it
    // in one transaction and holds the write lock for hundreds of milliseconds. So the rows go a thousand per short
    // transaction first, by one range seek up to the thousandth rowid (rowids may have gaps), and the table is
    // dropped once fewer are left.
    const QString slice =
        QStringLiteral("DELETE FROM %1 WHERE rowid <= (SELECT rowid FROM %1 ORDER BY rowid LIMIT 1 OFFSET 999)")
            .arg(name);
    try {
        const int deleted = inWriteTransaction([&] { return run(slice, {}).numRowsAffected(); });
        if (deleted <= 0) {
            m_statements.remove(slice); // it holds the table
            inWriteTransaction([&] {
                exec(QStringLiteral("DROP TABLE %1").arg(name));
                return true;
            });
            m_retired.removeFirst();
        }
        return true;
    } catch (const std::exception&) {
        // A DROP meets a read statement still open on the connection, say: tried again later. A table that is gone
        // already is done with.
    }
    try {
        if (!tableNames().contains(name)) {
            m_retired.removeFirst();
            return true;
        }
    } catch (const std::exception&) {
    }
    return false;
}

TDataBase::TSlice TDataBase::housekeepingSlice() {
    QElapsedTimer clock;
    clock.start();
    const bool failed = !m_retired.isEmpty() && !dropRetiredSlice();
    // The replaced person list goes from its end.
    while (m_replacedPersons.Count() > 0 && clock.elapsed() < kHousekeepingSliceMs) {
        for (int i = 0; i < 256 && m_replacedPersons.Count() > 0; ++i) {
            m_replacedPersons.DeleteLast();
        }
    }
    if (failed) {
        return TSlice::Failed;
    }
    return HousekeepingPending() ? TSlice::More : TSlice::Done;
}

void TDataBase::onHousekeepingTimer() {
    // A slice joins no one's transaction: a bulk scope, a transaction or a reload running further up this thread's
    // stack (its handler processing events) is waited for.
    if (m_reloading || m_bulkDepth > 0 || m_inTransaction) {
        m_housekeepingTimer.start(kHousekeepingBusyRetryMs);
        return;
    }
    switch (housekeepingSlice()) {
    case TSlice::Done:
        m_housekeepingTimer.stop();
        break;
    case TSlice::More:
        m_housekeepingFailures = 0;
        m_housekeepingTimer.start(0);
        break;
    case TSlice::Failed:
        if (++m_housekeepingFailures >= kHousekeepingMaxFailures) {
            m_retired.clear(); // left in the file for the next reload
        }
        // The records still go at the usual pace; only the table waits.
        m_housekeepingTimer.start(m_retired.isEmpty() ? 0 : kHousekeepingFailedRetryMs);
        break;
    }
}

void TDataBase::finishHousekeeping(const std::function<void()>& between) {
    m_housekeepingTimer.stop();
    try {
        if (m_db.isOpen() || (CacheFileExists() && ensureOpen())) {
            const QStringList existing = tableNames();
            for (const char* k : kReloadedKinds) {
                const QString name = QLatin1String(k) + kRetiredSuffix;
                if (existing.contains(name) && !m_retired.contains(name)) {
                    m_retired << name;
                }
            }
        }
    } catch (const std::exception&) {
        // The file cannot be read now: what it holds waits for the next time.
    }
    for (;;) {
        const TSlice slice = housekeepingSlice();
        if (slice == TSlice::Done) {
            break;
        }
        if (slice == TSlice::Failed) {
            m_retired.clear(); // a swap that meets a replaced table of the same name drops it
        }
        if (between) {
            between();
        }
    }
    m_housekeepingFailures = 0;
}

void TDataBase::dropStaging() {
    try {
        if (!ensureOpen()) {
            return;
        }
        m_statements.clear();
        m_stagingInsert.reset();
        const QStringList existing = tableNames();
        for (const char* k : kReloadedKinds) {
            const QString name = QLatin1String(k) + kStagingSuffix;
            if (existing.contains(name)) {
                inWriteTransaction([&] {
                    exec(QStringLiteral("DROP TABLE %1").arg(name));
                    return true;
                });
            }
        }
    } catch (const std::exception&) {
        // Left for the next reload, which drops it before it stages anything.
    }
}
