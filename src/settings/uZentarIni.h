#pragma once

#include <QString>

// The administrator's ini file AppDir + "/zentar.ini". The station only reads it. Sections and keys are matched
// without regard to letter case, as the file's Windows origin writes them in any case.

// AppDir + "/zentar.ini".
QString ZentarIniPath();

// The text of key in section, or defaultValue when the file, the section or the key is missing.
QString ReadZentarIni(const QString& section, const QString& key, const QString& defaultValue,
                      const QString& path = ZentarIniPath());

// True when the operator password is checked by the local authorisation service: the file is missing, or
// [Authorisation] on is the integer 1. Anything else (on=0, on=2, a missing key, a text) selects the local check.
bool NeedLogin(const QString& path = ZentarIniPath());

// The central server's logon password: [MDS] Password, or the one-digit default the central server accepts from
// stations when the file or the key is missing or empty.
QString MdsLogonPassword(const QString& path = ZentarIniPath());
// The default of MdsLogonPassword.
constexpr const char* DefaultMdsLogonPassword = "1";
