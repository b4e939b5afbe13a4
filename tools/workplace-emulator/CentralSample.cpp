/*
 * Reads a SQLite file of central tables for the workplace emulator. load opens the file read-only,
 * proves it is a database with a first query, and then keeps the path, the person IDs and the
 * reader indexes. ids and rowStruct reopen the file at the kept path on every call, so no
 * connection stays open between calls and each call sees the file's current content. Table names
 * are checked against a fixed list before they are put into SQL text. Database and statement
 * handles are held by unique_ptr with SQLite deleters, so every early return releases them.
 */
#include "CentralSample.h"

#include <QStringList>
#include <memory>
#include <sqlite3.h>

#include "platform/DateTime.h"

namespace {

const QStringList kTables = {"pList", "pCompany", "pDivision", "pPost", "Groups"};

// Deleters for unique_ptr, so every return path closes the database or finalizes the statement.
struct DbCloser {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct StmtFinalizer {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Db = std::unique_ptr<sqlite3, DbCloser>;
using Stmt = std::unique_ptr<sqlite3_stmt, StmtFinalizer>;

// sqlite3_open_v2 can hand back a handle even when it fails; wrapping it in Db before the check
// closes it on that path too.
Db openReadOnly(const QString& path, QString* error) {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(path.toUtf8().constData(), &raw, SQLITE_OPEN_READONLY, nullptr);
    Db db(raw);
    if (rc != SQLITE_OK) {
        if (error) {
            *error = QStringLiteral("cannot open %1: %2").arg(path, QString::fromUtf8(sqlite3_errstr(rc)));
        }
        return nullptr;
    }
    return db;
}

// The integers of the first column; a query that fails (a table the file lacks) gives none.
QVector<int> intColumn(sqlite3* db, const char* sql) {
    QVector<int> out;
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK) {
        return out;
    }
    Stmt stmt(raw);
    // Reading stops at the first result that is not a row, so an error part-way through keeps the
    // IDs read so far.
    while (sqlite3_step(raw) == SQLITE_ROW) {
        out.append(sqlite3_column_int(raw, 0));
    }
    return out;
}

// Accepts ISO text or a stored number as a TDateTime; unparsable text or an invalid date gives an
// invalid value, which the caller leaves out of the struct.
XmlRpcValue dateValue(sqlite3_stmt* stmt, int column) {
    TDateTime value = 0;
    if (sqlite3_column_type(stmt, column) == SQLITE_TEXT) {
        const QString text = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, column)));
        if (!datetime::fromIsoText(text, &value)) {
            return XmlRpcValue();
        }
    } else {
        // Non-text columns are read as a double; a NULL reads as 0.0 here.
        value = sqlite3_column_double(stmt, column);
    }
    const QDateTime dt = datetime::toQDateTime(value);
    return dt.isValid() ? XmlRpcValue(dt) : XmlRpcValue();
}

} // namespace

bool CentralSample::load(const QString& path, QString* error) {
    const Db db = openReadOnly(path, error);
    if (!db) {
        return false;
    }
    // A read-only open succeeds on any file; the first real query tells whether it is a database.
    sqlite3_stmt* probe = nullptr;
    if (sqlite3_prepare_v2(db.get(), "SELECT name FROM sqlite_master", -1, &probe, nullptr) != SQLITE_OK) {
        if (error) {
            *error = QStringLiteral("%1 is not a database: %2").arg(path, QString::fromUtf8(sqlite3_errmsg(db.get())));
        }
        return false;
    }
    // The probe statement is prepared only to test the file and is finalized at once.
    sqlite3_finalize(probe);
    m_path = path;
    m_persons = intColumn(db.get(), "SELECT ID FROM pList ORDER BY ID");
    // Readers are the DevItems rows whose ItemType is 8, listed by Gindex; a file without that
    // table gives an empty list.
    m_readers = intColumn(db.get(), "SELECT Gindex FROM DevItems WHERE ItemType = 8 ORDER BY Gindex");
    return true;
}

QVector<int> CentralSample::ids(const QString& table, QString* error) const {
    // Only the names in kTables reach the SQL text; any other name gives an empty list without
    // opening the file.
    if (!kTables.contains(table)) {
        return {};
    }
    const Db db = openReadOnly(m_path, error);
    if (!db) {
        return {};
    }
    // table is one of the fixed names above, never outside text
    return intColumn(db.get(), QStringLiteral("SELECT ID FROM %1 ORDER BY ID").arg(table).toUtf8().constData());
}

XmlRpcValue CentralSample::rowStruct(const QString& table, int id, QString* error) const {
    XmlRpcValue out = XmlRpcValue::structure();
    if (!kTables.contains(table)) {
        return out;
    }
    const Db db = openReadOnly(m_path, error);
    if (!db) {
        return out;
    }
    sqlite3_stmt* raw = nullptr;
    const QByteArray sql = QStringLiteral("SELECT * FROM %1 WHERE ID = ?").arg(table).toUtf8();
    if (sqlite3_prepare_v2(db.get(), sql.constData(), -1, &raw, nullptr) != SQLITE_OK) {
        return out;
    }
    Stmt stmt(raw);
    // The ID is bound as a parameter; only the checked table name is spliced into the SQL.
    sqlite3_bind_int(raw, 1, id);
    if (sqlite3_step(raw) != SQLITE_ROW) {
        return out;
    }
    for (int c = 0; c < sqlite3_column_count(raw); ++c) {
        const QString name = QString::fromUtf8(sqlite3_column_name(raw, c));
        // Column names are compared without case; the picture is always stored under the key
        // "Picture", while other columns keep their own spelling.
        if (name.compare(QLatin1String("picture"), Qt::CaseInsensitive) == 0) {
            const int size = sqlite3_column_bytes(raw, c);
            if (size > 2) { // two bytes or fewer: no photo
                const auto* data = static_cast<const char*>(sqlite3_column_blob(raw, c));
                out.insert(QStringLiteral("Picture"), XmlRpcValue::base64(QByteArray(data, size)));
            }
            // The picture column never reaches the type switch, so a blob of 2 bytes or fewer adds
            // nothing.
            continue;
        }
        if (name.compare(QLatin1String("BirthDate"), Qt::CaseInsensitive) == 0 ||
            name.compare(QLatin1String("ChangeTime"), Qt::CaseInsensitive) == 0) {
            const XmlRpcValue date = dateValue(raw, c);
            if (date.isValid()) {
                out.insert(name, date);
            }
            continue;
        }
        switch (sqlite3_column_type(raw, c)) {
        case SQLITE_INTEGER:
            // The 64-bit value is narrowed to int for the struct.
            out.insert(name, static_cast<int>(sqlite3_column_int64(raw, c)));
            break;
        case SQLITE_TEXT:
            out.insert(name, QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(raw, c))));
            break;
        default: // NULL, floating point and other blobs are not part of a change item
            break;
        }
    }
    return out;
}
