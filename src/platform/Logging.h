#pragma once

#include <QLoggingCategory>
#include <QString>

// The station's log for its administrator: one category per subsystem, each message to standard error and to a
// file in the cache folder. Categories log info and above by default; QT_LOGGING_RULES tunes them as usual, e.g.
// QT_LOGGING_RULES="nomik.sync.debug=true;nomik.intake.info=false".
Q_DECLARE_LOGGING_CATEGORY(lcLink)         // nomik.link: the central server link, up and down with the reason
Q_DECLARE_LOGGING_CATEGORY(lcIntake)       // nomik.intake: events and reference changes received
Q_DECLARE_LOGGING_CATEGORY(lcSync)         // nomik.sync: cache reloads with counts and times
Q_DECLARE_LOGGING_CATEGORY(lcRegistration) // nomik.registration: registration with the workplaces
Q_DECLARE_LOGGING_CATEGORY(lcLogin)        // nomik.login: operator logins, never the password
Q_DECLARE_LOGGING_CATEGORY(lcSettings)     // nomik.settings: settings that could not be read or written
Q_DECLARE_LOGGING_CATEGORY(lcStation)      // nomik.station: the main loop's stalls, what the windows showed at the end

namespace stationlog {

constexpr const char* FileName = "nomik.log";
// The file is rotated once it would grow past this: the old one becomes FileName + ".1", replacing an older one.
constexpr qint64 DefaultMaxBytes = 4 * 1024 * 1024;

// Installs the handler for every Qt message of the process: one line "time level category: text" to standard error
// and appended to dir/FileName (created when missing; standard error only when it cannot be opened). Any thread.
// Returns false when the file could not be opened.
bool Install(const QString& dir, qint64 maxBytes = DefaultMaxBytes);
// Puts Qt's own handler back and closes the file.
void Uninstall();

// Text with the value after every password key ("password=...", "Password: ...", "пароль ...") replaced by "***":
// a last guard should a caller ever pass one on.
QString Redact(const QString& text);

} // namespace stationlog
