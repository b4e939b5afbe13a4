#include "data/uSqliteStatement.h"

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QVariant>
#include <cstring>
#include <sqlite3.h>

TSqliteStatement::~TSqliteStatement() {
    sqlite3_finalize(m_statement); // nullptr is fine
}

bool TSqliteStatement::prepare(const QSqlDatabase& db, const QString& sql, QString* error) {
    sqlite3_finalize(m_statement);
    m_statement = nullptr;
    m_connection = nullptr;
    m_sql.clear();
    const QVariant handle = db.isOpen() && db.driver() ? db.driver()->handle() : QVariant();
    if (!handle.isValid() || std::strcmp(handle.typeName(), "sqlite3*") != 0 ||
        *static_cast<sqlite3* const*>(handle.data()) == nullptr) {
        *error = QStringLiteral("the connection is not an open SQLite one");
        return false;
    }
    sqlite3* connection = *static_cast<sqlite3* const*>(handle.data());
    const int rc = sqlite3_prepare16_v2(connection, sql.utf16(), -1, &m_statement, nullptr);
    if (rc != SQLITE_OK || m_statement == nullptr) {
        *error = QString::fromUtf8(sqlite3_errmsg(connection));
        sqlite3_finalize(m_statement);
        m_statement = nullptr;
        return false;
    }
    m_connection = connection;
    m_sql = sql;
    return true;
}

void TSqliteStatement::bindInt(int index, qint64 value) {
    m_bindFailed |= sqlite3_bind_int64(m_statement, index + 1, value) != SQLITE_OK;
}

void TSqliteStatement::bindText(int index, const QString& text) {
    if (text.isNull()) {
        bindNull(index);
        return;
    }
    m_bindFailed |=
        sqlite3_bind_text16(m_statement, index + 1, text.utf16(), text.size() * 2, SQLITE_TRANSIENT) != SQLITE_OK;
}

void TSqliteStatement::bindNull(int index) {
    m_bindFailed |= sqlite3_bind_null(m_statement, index + 1) != SQLITE_OK;
}

bool TSqliteStatement::run(QString* error) {
    bool ok = !m_bindFailed;
    if (ok) {
        const int rc = sqlite3_step(m_statement);
        ok = rc == SQLITE_DONE || rc == SQLITE_ROW;
    }
    if (!ok) {
        *error = m_bindFailed ? QStringLiteral("a value could not be bound")
                              : QString::fromUtf8(sqlite3_errmsg(m_connection));
    }
    sqlite3_reset(m_statement);
    sqlite3_clear_bindings(m_statement);
    m_bindFailed = false;
    return ok;
}
