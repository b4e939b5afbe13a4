/*
 * Wraps one prepared SQLite statement taken from the raw handle of an open QtSql connection.
 * prepare finalizes any earlier statement, compiles the new text and sizes one text buffer per
 * parameter. The bind calls record failures in m_bindFailed instead of reporting them at once. run
 * then steps the statement only when every bind succeeded, and always resets and clears it so the
 * next row starts from nothing bound. Text is converted to UTF-8 by utf8Of into the per-parameter
 * buffer. Only input the library would read differently falls back to its own UTF-16 binding.
 */
#include "data/uSqliteStatement.h"

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QVariant>
#include <cstring>
#include <sqlite3.h>

namespace {

// The UTF-8 of units into out (room for three bytes a unit), as the library converts UTF-16; -1 for what the
// library treats its own way: a lone surrogate (it pairs it with whatever follows) or a leading byte order mark (it
// takes it for one and drops it).
int utf8Of(const QChar* units, int count, char* out) {
    // A byte order mark in either order, as the first unit, goes to the UTF-16 binding so the
    // library handles it as it always does.
    if (count > 0 && (units[0].unicode() == 0xFEFF || units[0].unicode() == 0xFFFE)) {
        return -1;
    }
    char* o = out;
    for (int i = 0; i < count; ++i) {
        const uint c = units[i].unicode();
        // Example: U+00E9 is below 0x800, so it becomes two bytes, 0xC0|(0xE9>>6)=0xC3 and
        // 0x80|(0xE9&0x3F)=0xA9.
        if (c < 0x80) {
            *o++ = static_cast<char>(c);
        } else if (c < 0x800) {
            *o++ = static_cast<char>(0xC0 | (c >> 6));
            *o++ = static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0xD800 || c > 0xDFFF) {
            *o++ = static_cast<char>(0xE0 | (c >> 12));
            *o++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            *o++ = static_cast<char>(0x80 | (c & 0x3F));
        } else if (c <= 0xDBFF && i + 1 < count && units[i + 1].isLowSurrogate()) {
            // A high surrogate followed by a low one makes one code point in four bytes. D83D DE00
            // gives U+1F600, written as F0 9F 98 80. The low unit is consumed here.
            const uint u = QChar::surrogateToUcs4(static_cast<ushort>(c), units[++i].unicode());
            *o++ = static_cast<char>(0xF0 | (u >> 18));
            *o++ = static_cast<char>(0x80 | ((u >> 12) & 0x3F));
            *o++ = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            *o++ = static_cast<char>(0x80 | (u & 0x3F));
        } else {
            // A lone or out-of-order surrogate ends the conversion, and the caller binds the
            // original units instead.
            return -1;
        }
    }
    // Bytes written, at most three per unit. Two units of a pair give four bytes against six of
    // room.
    return static_cast<int>(o - out);
}

} // namespace

TSqliteStatement::~TSqliteStatement() {
    sqlite3_finalize(m_statement); // nullptr is fine
}

bool TSqliteStatement::prepare(const QSqlDatabase& db, const QString& sql, QString* error) {
    // Re-preparing drops the old statement and all its state first, so a failure below leaves the
    // object unprepared rather than holding the old text.
    sqlite3_finalize(m_statement);
    m_statement = nullptr;
    m_connection = nullptr;
    m_sql.clear();
    // error must point somewhere: every failure path writes to it.
    const QVariant handle = db.isOpen() && db.driver() ? db.driver()->handle() : QVariant();
    if (!handle.isValid() || std::strcmp(handle.typeName(), "sqlite3*") != 0 ||
        *static_cast<sqlite3* const*>(handle.data()) == nullptr) {
        *error = QStringLiteral("the connection is not an open SQLite one");
        return false;
    }
    sqlite3* connection = *static_cast<sqlite3* const*>(handle.data());
    // Length -1 makes the library read the text up to its terminating zero, which utf16()
    // supplies.
    const int rc = sqlite3_prepare16_v2(connection, sql.utf16(), -1, &m_statement, nullptr);
    if (rc != SQLITE_OK || m_statement == nullptr) {
        *error = QString::fromUtf8(sqlite3_errmsg(connection));
        // The library may leave a statement behind on failure, so it is finalized here as well.
        sqlite3_finalize(m_statement);
        m_statement = nullptr;
        return false;
    }
    m_connection = connection;
    m_sql = sql;
    // One buffer per parameter, so bindText and bindUtf8 can reject an index outside the
    // statement's parameters. Buffers already there keep their grown size.
    m_texts.resize(static_cast<size_t>(sqlite3_bind_parameter_count(m_statement)));
    return true;
}

void TSqliteStatement::bindInt(int index, qint64 value) {
    // The library numbers parameters from 1, while callers count from 0. A failure is only
    // remembered and reported by run.
    m_bindFailed |= sqlite3_bind_int64(m_statement, index + 1, value) != SQLITE_OK;
}

void TSqliteStatement::bindText(int index, const QString& text) {
    if (text.isNull()) {
        bindNull(index);
        return;
    }
    bindText(index, text.constData(), text.size());
}

void TSqliteStatement::bindText(int index, const QChar* units, int count) {
    if (index < 0 || static_cast<size_t>(index) >= m_texts.size()) {
        m_bindFailed = true;
        return;
    }
    std::string& buffer = m_texts[static_cast<size_t>(index)];
    // Three bytes per UTF-16 unit covers every case utf8Of writes, including a surrogate pair,
    // which needs four bytes for two units. The buffer only grows, so once it fits the longest
    // value no further allocation happens.
    const size_t room = static_cast<size_t>(count) * 3;
    if (buffer.size() < room) {
        buffer.resize(room);
    }
    const int bytes = utf8Of(units, count, &buffer[0]);
    if (bytes < 0) {
        // The fallback hands over count*2 bytes of UTF-16, and SQLITE_TRANSIENT makes the library
        // take its own copy, because units belong to the caller.
        m_bindFailed |= sqlite3_bind_text16(m_statement, index + 1, units, count * 2, SQLITE_TRANSIENT) != SQLITE_OK;
        return;
    }
    // The buffer stays as it is until the statement has run (see m_texts).
    m_bindFailed |= sqlite3_bind_text(m_statement, index + 1, buffer.data(), bytes, SQLITE_STATIC) != SQLITE_OK;
}

void TSqliteStatement::bindUtf8(int index, const char* bytes, int count) {
    if (index < 0 || static_cast<size_t>(index) >= m_texts.size()) {
        m_bindFailed = true;
        return;
    }
    std::string& buffer = m_texts[static_cast<size_t>(index)];
    buffer.assign(bytes, static_cast<size_t>(count));
    // The bytes are copied into the parameter's buffer first, so the caller's memory need not
    // outlive the call.
    m_bindFailed |= sqlite3_bind_text(m_statement, index + 1, buffer.data(), count, SQLITE_STATIC) != SQLITE_OK;
}

void TSqliteStatement::bindNull(int index) {
    m_bindFailed |= sqlite3_bind_null(m_statement, index + 1) != SQLITE_OK;
}

// A failed bind skips the step entirely, so a row with a missing value is never written.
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
    // Reset and clear run on success and on failure alike, so the statement never stays mid-run
    // holding a lock. The next row also starts with every parameter NULL.
    sqlite3_reset(m_statement);
    sqlite3_clear_bindings(m_statement);
    m_bindFailed = false;
    return ok;
}
