#pragma once

#include <QString>
#include <string>
#include <vector>

class QSqlDatabase;
struct sqlite3;
struct sqlite3_stmt;

// A statement of the SQLite library under a QtSql connection, prepared once and run many times with its values bound
// by index. The driver's own binding converts every value through its variants and looks the statement up by its
// text, which dominated writing a hundred thousand rows; this binds straight.
//
// Thread: the connection's. It is run to its end and reset after every row, so it never holds a table between rows;
// it must go before the connection closes.
class TSqliteStatement {
public:
    TSqliteStatement() = default;
    ~TSqliteStatement();
    TSqliteStatement(const TSqliteStatement&) = delete;
    TSqliteStatement& operator=(const TSqliteStatement&) = delete;

    // False (with why in error) when the connection is no SQLite one or the text does not prepare.
    bool prepare(const QSqlDatabase& db, const QString& sql, QString* error);
    bool prepared() const { return m_statement != nullptr; }
    const QString& sql() const { return m_sql; }

    // index counts from 0. A null text binds NULL, as the driver binds a null string.
    void bindInt(int index, qint64 value);
    void bindText(int index, const QString& text);
    // count UTF-16 units as text: an empty text for none, never NULL. Stored as the driver's UTF-16 binding stores
    // them, but converted here into a buffer the statement keeps (no copy by the library, no allocation once the
    // buffer has grown to the longest value).
    void bindText(int index, const QChar* units, int count);
    // UTF-8 bytes as text, copied into the statement's buffer.
    void bindUtf8(int index, const char* bytes, int count);
    void bindNull(int index);
    // Runs the statement to its end, then resets it and clears its values. False (with the library's text in error)
    // when it fails.
    bool run(QString* error);

private:
    sqlite3* m_connection = nullptr;
    sqlite3_stmt* m_statement = nullptr;
    QString m_sql;
    bool m_bindFailed = false;
    // One buffer per parameter, bound without a copy: it changes only when the same parameter is bound again.
    std::vector<std::string> m_texts;
};
