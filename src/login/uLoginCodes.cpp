/*
 * Loads login codes from a query, decodes each stored code into text, and checks typed passwords
 * against the codes at start-up and exit. DecodeCode undoes a 0xFE escape scheme, drops the first
 * byte and, when the row's config asks for it, turns differences of neighbouring bytes back into
 * code bytes. Byte arrays and strings holding codes along the way are zero-filled through
 * WipeSecret before they are released. CheckExit can succeed only after CheckStartup has recorded
 * an accepted password. TLoginWait counts ticks while a connection is awaited.
 */
#include "login/uLoginCodes.h"

#include <QStringList>

#include "data/uDataRow.h"
#include "platform/Win1251.h"
#include "settings/uQuerySource.h"

const char* const CodeQuerySql[3] = {
    "SELECT pMark.*",
    "FROM pList, pMark",
    "WHERE (pMark.Owner = pList.ID) AND ( pList.Status in ( 1, 2, 3, 4 ) ) AND ( pMark.GType = 1 )",
};

QString CodeQueryText() {
    QStringList lines;
    for (const char* line : CodeQuerySql) {
        lines.append(QString::fromLatin1(line));
    }
    return lines.join(QLatin1Char('\n'));
}

QByteArray DecodeCode(const QByteArray& stored, int config) {
    static const char Escaped[] = {'\x00', '\xFE', ' ', '\\', '\n'};
    QByteArray u;
    u.reserve(stored.size());
    for (int i = 0; i < stored.size(); ++i) {
        const auto b = static_cast<unsigned char>(stored.at(i));
        if (b != 0xFE) {
            u.append(static_cast<char>(b));
            continue;
        }
        const int next = i + 1 < stored.size() ? static_cast<unsigned char>(stored.at(i + 1)) : -1;
        // 0xFE followed by 1 to 5 becomes the matching entry of Escaped; for example, FE 02 gives
        // a single FE byte. A 0xFE at the end, or before any other value, is dropped.
        if (next >= 1 && next <= 5) {
            u.append(Escaped[next - 1]);
            ++i;
        }
        // Any other byte after 0xFE is read normally on the next turn.
    }
    QByteArray code;
    // The first decoded byte is never part of the code, so one byte or fewer gives an empty code.
    if (u.size() > 1) {
        if (config & CodeConfigRunningSum) {
            code.resize(u.size() - 1);
            for (int k = 1; k < u.size(); ++k) {
                // Each code byte is the difference of two neighbouring decoded bytes modulo 256.
                // For example, 10, 15, 22 gives 5, 7, and 3 after 250 gives 9.
                code[k - 1] =
                    static_cast<char>(static_cast<unsigned char>(u.at(k)) - static_cast<unsigned char>(u.at(k - 1)));
            }
        } else {
            code = u.mid(1);
        }
    }
    WipeSecret(u);
    return code;
}

void WipeSecret(QString& text) {
    if (!text.isEmpty()) {
        text.fill(QChar(0));
    }
    text.clear();
}

void WipeSecret(QByteArray& bytes) {
    if (!bytes.isEmpty()) {
        bytes.fill('\0');
    }
    bytes.clear();
}

namespace {

// The stored code as bytes. A source may hand text columns over as raw bytes or as text converted from the
// central server's code page; the latter is turned back into those bytes.
QByteArray storedCode(const IDataRow& row) {
    const QVariant v = row.value(QStringLiteral("CodeP"));
    if (!v.isValid() || v.isNull()) {
        return QByteArray();
    }
    // Text is converted back into Windows-1251 bytes, and anything longer than MaxStoredCodeBytes
    // is cut to that length.
    QByteArray bytes = v.type() == QVariant::ByteArray ? v.toByteArray() : win1251::fromUnicode(v.toString());
    if (bytes.size() > MaxStoredCodeBytes) {
        bytes.truncate(MaxStoredCodeBytes);
    }
    return bytes;
}

} // namespace

bool TLoginCodes::Load(IQuerySource& source) {
    std::unique_ptr<IRowCursor> rows = source.OpenQuery(CodeQueryText());
    if (!rows) {
        return false;
    }
    // Rows are collected apart from m_codes, so a data error part-way through leaves the current
    // codes untouched. The partial list is wiped before returning false.
    QVector<TPINPswd> loaded;
    try {
        for (; !rows->Eof(); rows->Next()) {
            const IDataRow& row = rows->Row();
            TPINPswd code;
            code.Owner = datarow::integer(row, QStringLiteral("Owner"));
            code.OwnerName = datarow::text(row, QStringLiteral("OwnerName"));
            code.Config = datarow::integer(row, QStringLiteral("Config"));
            code.Status = datarow::integer(row, QStringLiteral("Status"));
            QByteArray stored = storedCode(row);
            QByteArray decoded = DecodeCode(stored, code.Config);
            code.Pswd = win1251::toUnicode(decoded);
            WipeSecret(stored);
            WipeSecret(decoded);
            loaded.append(code);
        }
    } catch (const EDataError&) {
        for (TPINPswd& code : loaded) {
            WipeSecret(code.Pswd);
        }
        return false;
    }
    wipeCodes();
    m_codes = loaded;
    return true;
}

// The first code equal to the typed text decides. If its Status lacks CodeStatusLoginAllowed, the
// login fails even when a later code has the same text.
bool TLoginCodes::CheckStartup(const QString& typed) {
    if (typed.isEmpty()) {
        return false;
    }
    for (const TPINPswd& code : qAsConst(m_codes)) {
        if (code.Pswd == typed) {
            if (!(code.Status & CodeStatusLoginAllowed)) {
                return false;
            }
            WipeSecret(m_lastPassword);
            m_lastPassword = typed;
            return true;
        }
    }
    return false;
}

bool TLoginCodes::CheckExit(const QString& typed) const {
    // An empty remembered password never matches, so exit fails before a successful start-up and
    // after Clear.
    return !m_lastPassword.isEmpty() && typed == m_lastPassword;
}

void TLoginCodes::wipeCodes() {
    for (TPINPswd& code : m_codes) {
        WipeSecret(code.Pswd);
    }
    m_codes.clear();
}

void TLoginCodes::Clear() {
    wipeCodes();
    WipeSecret(m_lastPassword);
}

// Each tick before m_steps advances one step, and a connection jumps straight to the end. For
// example, with 3 steps and no connection, the ticks give Counting three times, then GaveUp on
// every later tick.
TLoginWait::TStep TLoginWait::Tick(bool connected) {
    if (m_position < m_steps) {
        ++m_position;
        if (connected) {
            m_position = m_steps;
            return TStep::Connected;
        }
        return TStep::Counting;
    }
    return connected ? TStep::Connected : TStep::GaveUp;
}
