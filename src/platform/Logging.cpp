/*
 * Defines the station's log categories and one process-wide message handler. The handler writes
 * each Qt message, with password values masked, as a timestamped line to standard error and to a
 * size-limited file. Install, Uninstall and the handler share one function-local LogState under
 * its mutex. Install can run again to move the file or change the limit without chaining the
 * handler twice.
 */
#include "platform/Logging.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <mutex>
#include <stdio.h>

Q_LOGGING_CATEGORY(lcLink, "nomik.link", QtInfoMsg)
Q_LOGGING_CATEGORY(lcIntake, "nomik.intake", QtInfoMsg)
Q_LOGGING_CATEGORY(lcSync, "nomik.sync", QtInfoMsg)
Q_LOGGING_CATEGORY(lcRegistration, "nomik.registration", QtInfoMsg)
Q_LOGGING_CATEGORY(lcLogin, "nomik.login", QtInfoMsg)
Q_LOGGING_CATEGORY(lcSettings, "nomik.settings", QtInfoMsg)
Q_LOGGING_CATEGORY(lcStation, "nomik.station", QtInfoMsg)

namespace stationlog {
namespace {

// Holds the open file, its path and size limit, and the handler that was in place before ours, so
// Uninstall can restore it.
struct LogState {
    std::mutex lock;
    QFile file;
    QString path;
    qint64 maxBytes = DefaultMaxBytes;
    QtMessageHandler previous = nullptr;
    bool installed = false;
};

LogState& state() {
    static LogState s;
    return s;
}

const char* levelName(QtMsgType type) {
    switch (type) {
    case QtDebugMsg:
        return "debug";
    case QtInfoMsg:
        return "info";
    case QtWarningMsg:
        return "warning";
    case QtCriticalMsg:
        return "critical";
    case QtFatalMsg:
        return "fatal";
    }
    return "?";
}

// Called with the lock held.
void writeToFile(LogState& s, const QByteArray& line) {
    if (!s.file.isOpen()) {
        return;
    }
    // Rotation needs a non-empty file, so a single line longer than maxBytes still goes into an
    // empty file. With the 4 MiB limit (4,194,304 bytes), a file at 4,194,300 bytes and a 100-byte
    // line: the file becomes ".1" and the line starts a new file.
    if (s.file.size() + line.size() > s.maxBytes && s.file.size() > 0) {
        s.file.close();
        const QString old = s.path + QStringLiteral(".1");
        QFile::remove(old);
        QFile::rename(s.path, old);
        s.file.setFileName(s.path);
        // When reopening fails the file stays closed, and the isOpen check above sends every later
        // line to standard error only.
        if (!s.file.open(QIODevice::WriteOnly | QIODevice::Append)) {
            return;
        }
    }
    s.file.write(line);
    s.file.flush();
}

void handler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    const QString text = QStringLiteral("%1 %2 %3: %4\n")
                             .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")),
                                  QLatin1String(levelName(type)),
                                  QLatin1String(context.category ? context.category : "default"), Redact(message));
    const QByteArray line = text.toUtf8();
    LogState& s = state();
    {
        // One lock for both outputs keeps lines from different threads whole and in the same order
        // in each, and keeps rotation from running twice at once.
        std::lock_guard<std::mutex> guard(s.lock);
        fwrite(line.constData(), 1, size_t(line.size()), stderr);
        fflush(stderr);
        writeToFile(s, line);
    }
    // A fatal message aborts only after its line has been flushed to both outputs.
    if (type == QtFatalMsg) {
        abort();
    }
}

} // namespace

bool Install(const QString& dir, qint64 maxBytes) {
    LogState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.file.close();
    s.maxBytes = maxBytes;
    s.path = QDir(dir).filePath(QLatin1String(FileName));
    s.file.setFileName(s.path);
    // The handler is installed even when mkpath or open fails, so messages then still reach
    // standard error.
    const bool opened = QDir().mkpath(dir) && s.file.open(QIODevice::WriteOnly | QIODevice::Append);
    if (!s.installed) {
        s.previous = qInstallMessageHandler(handler);
        s.installed = true;
    }
    return opened;
}

void Uninstall() {
    LogState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.installed) {
        qInstallMessageHandler(s.previous);
        s.installed = false;
    }
    s.file.close();
}

QString Redact(const QString& text) {
    static const QRegularExpression secret(
        QStringLiteral("\\b((?:password|passwd|pwd|пароль)[\\w]*)(\\s*[=:]\\s*|\\s+)(\"[^\"]*\"|'[^']*'|[^\\s,;]+)"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    QString out = text;
    // Keeps the key and its separator and replaces only the value: a quoted string, or the text up
    // to a blank, comma or semicolon.
    out.replace(secret, QStringLiteral("\\1\\2***"));
    return out;
}

} // namespace stationlog
