#pragma once

#include <QString>

// Process-wide settings and run-time state of the station. All of it is read and written on the main thread.

// Number of card windows. Window index convention: in window-name and menu-item lists index 0 is the protocol
// window and index i (1..12) card window i; card-window arrays are indexed 0..11.
constexpr int WindowCount = 12;

// What the card shows. The global object is never changed in place: a new one replaces it.
class TTemplateSettings {
public:
    int PhotoWidth = 150;
    int PhotoHeight = 170;
    bool SurName = true;
    bool FirstName = true;
    bool Patronymic = true;
    bool Status = true;
    bool Department = true;
    bool Post = true;
    bool Birth = true;
    bool Company = true;
    bool Workphone = true;
    bool Phone = true;
    bool Schedule = true;
    bool Address = true;
    bool EnterTime = true;
    bool Auto = true;
    bool TabNum = true;

    bool Equals(const TTemplateSettings& other) const;
};

// The process's current directory at start, without a trailing separator.
extern QString AppDir;
// AppDir + "/NomikCache/": param.xml, Cache.db, temp.xml and the photo folder "img/".
extern QString CacheDir;

extern QString IPAdress;
extern int iHostPort;
extern bool ChangeIPAdress;
extern int ProtocolEntries;
extern bool HideInfo;
extern int HideInfoTime; // seconds
extern bool HideInfoMin;
extern bool TopMost;
extern bool EnterLogin;
extern TTemplateSettings* TemplateSettings;

extern bool ServerConnected;
extern QString LocalHostName;
extern QString LocalHostAddress;

// The photo folder, CacheDir + "img/".
QString PhotoDir();
// The settings file, CacheDir + "param.xml".
QString SettingsFilePath();

// Start-up of the settings, before the main form exists: AppDir from the current directory, CacheDir and its
// photo folder (created when missing; a failure here is not reported), a default TemplateSettings, LoadSettings,
// GetLocalHostInfo. FinalizeGlobals frees what it created and empties the reference lists.
void InitGlobals();
void FinalizeGlobals();

// Puts the settings of the file (network, view, template) back to their defaults; TemplateSettings is replaced.
void ResetSettingsDefaults();

// Reads NetSetting, ViewSetting and TemplateSettings of the settings file into the globals. No file: the network
// settings take their defaults. A file that cannot be read or a value that does not convert is reported as
// "Load Parameters error: " and the error text; values read until then stay. Returns false after a report.
bool LoadSettings();
// Writes NetSetting, ViewSetting and TemplateSettings from the globals into the settings file (created when
// missing), keeping every other section. A failure is reported as "save parameter error: " and the error text and
// leaves the file as it was. Returns false after a report.
bool SaveSettings();

// This computer's host name and first IPv4 address in dotted form; false when either is not known.
bool GetLocalHostInfo(QString& HostName, QString& Address);
