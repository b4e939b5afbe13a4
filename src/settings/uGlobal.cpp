/*
 * Defines the station's process-wide settings and their persistence in the settings file.
 * InitGlobals sets the folders, puts a default TemplateSettings in place and calls LoadSettings,
 * which passes readSettings to settingsxml::loadSettingsFile. SaveSettings passes writeSettings,
 * together with a builder for the three empty sections, to settingsxml::updateSettingsFile. The
 * reader and the writer share the name/member-pointer tables for the card template, so both handle
 * its fields in the same order. Out-of-range numbers are reset to defaults, and the complaints are
 * thrown together as one ESettingsError after the whole file has been read.
 */
#include "settings/uGlobal.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include "data/uDateBase.h"
#include "data/uReferenceLists.h"
#include "platform/LocalHost.h"
#include "settings/uSettingsXml.h"

QString AppDir;
QString CacheDir;

// These initial values are repeated in ResetSettingsDefaults and partly in LoadSettings; the three
// places must agree.
QString IPAdress = QStringLiteral("127.0.0.1");
int iHostPort = 8082;
bool ChangeIPAdress = false;
int ProtocolEntries = 500;
bool HideInfo = false;
int HideInfoTime = 300;
bool HideInfoMin = true;
bool TopMost = false;
bool EnterLogin = false;
TTemplateSettings* TemplateSettings = nullptr;

bool ServerConnected = false;
QString LocalHostName;
QString LocalHostAddress;

// Compares all 17 fields; a new template field has to be added here and to the tables below.
bool TTemplateSettings::Equals(const TTemplateSettings& o) const {
    return PhotoWidth == o.PhotoWidth && PhotoHeight == o.PhotoHeight && SurName == o.SurName &&
           FirstName == o.FirstName && Patronymic == o.Patronymic && Status == o.Status && Department == o.Department &&
           Post == o.Post && Birth == o.Birth && Company == o.Company && Workphone == o.Workphone && Phone == o.Phone &&
           Schedule == o.Schedule && Address == o.Address && EnterTime == o.EnterTime && Auto == o.Auto &&
           TabNum == o.TabNum;
}

QString PhotoDir() {
    // CacheDir already ends with '/', as InitGlobals builds it.
    return CacheDir + QStringLiteral("img/");
}

QString SettingsFilePath() {
    return CacheDir + QStringLiteral("param.xml");
}

namespace {

struct TTemplateInt {
    const char* name;
    int TTemplateSettings::*field;
};
struct TTemplateBool {
    const char* name;
    bool TTemplateSettings::*field;
};
// File order: the two integers, then the fifteen switches.
const TTemplateInt TemplateInts[] = {
    {"PhotoWidth", &TTemplateSettings::PhotoWidth},
    {"PhotoHeight", &TTemplateSettings::PhotoHeight},
};
const TTemplateBool TemplateBools[] = {
    {"SurName", &TTemplateSettings::SurName},       {"FirstName", &TTemplateSettings::FirstName},
    {"Patronymic", &TTemplateSettings::Patronymic}, {"Status", &TTemplateSettings::Status},
    {"Department", &TTemplateSettings::Department}, {"Post", &TTemplateSettings::Post},
    {"Birth", &TTemplateSettings::Birth},           {"Company", &TTemplateSettings::Company},
    {"Workphone", &TTemplateSettings::Workphone},   {"Phone", &TTemplateSettings::Phone},
    {"Schedule", &TTemplateSettings::Schedule},     {"Address", &TTemplateSettings::Address},
    {"EnterTime", &TTemplateSettings::EnterTime},   {"Auto", &TTemplateSettings::Auto},
    {"TabNum", &TTemplateSettings::TabNum},
};

// The most rows a protocol grid keeps: every grid holds a copy of each kept event.
constexpr int MaxProtocolEntries = 100000;

// A value of a hand-edited file outside what the station can use takes its default; the complaint is collected
// and reported once the whole file is read.
void limitRange(const char* name, int& value, int low, int high, int fallback, QStringList& complaints) {
    // For example, iHostPort 70000 adds "iHostPort 70000 is outside 1..65535, 8082 is used" and
    // becomes 8082.
    if (value < low || value > high) {
        complaints << QStringLiteral("%1 %2 is outside %3..%4, %5 is used")
                          .arg(QLatin1String(name))
                          .arg(value)
                          .arg(low)
                          .arg(high)
                          .arg(fallback);
        value = fallback;
    }
}

void readSettings(pugi::xml_node root) {
    using namespace settingsxml;
    QStringList complaints;
    const pugi::xml_node net = root.child("NetSetting");
    readStringIf(net, "IPAdress", IPAdress);
    readIntIf(net, "iHostPort", iHostPort);
    limitRange("iHostPort", iHostPort, 1, 65535, 8082, complaints);
    readBoolIf(net, "ChangeIPAdress", ChangeIPAdress);

    const pugi::xml_node view = root.child("ViewSetting");
    readIntIf(view, "ProtocolEntries", ProtocolEntries);
    // Values below 1 are replaced by 500 without a complaint, so limitRange only reports values
    // above MaxProtocolEntries: 0 silently becomes 500, while 200000 adds a complaint.
    if (ProtocolEntries < 1) {
        ProtocolEntries = 500;
    }
    limitRange("ProtocolEntries", ProtocolEntries, 1, MaxProtocolEntries, 500, complaints);
    readBoolIf(view, "HideInfo", HideInfo);
    readIntIf(view, "HideInfoTime", HideInfoTime);
    readBoolIf(view, "HideInfoMin", HideInfoMin);
    readBoolIf(view, "TopMost", TopMost);
    readBoolIf(view, "EnterLogin", EnterLogin);

    const pugi::xml_node tmpl = root.child("TemplateSettings");
    if (tmpl) {
        // The template is read only when its section exists; without one the current
        // TemplateSettings is kept. An object is created here only if none exists.
        if (!TemplateSettings) {
            TemplateSettings = new TTemplateSettings;
        }
        for (const auto& f : TemplateInts) {
            // Every template field is read through readInt or readBool, not the If variants used
            // for the other sections.
            TemplateSettings->*f.field = readInt(tmpl, f.name);
        }
        for (const auto& f : TemplateBools) {
            TemplateSettings->*f.field = readBool(tmpl, f.name);
        }
    }
    if (!complaints.isEmpty()) {
        // This is thrown after every section has been read, so the values read and the defaults
        // put in by the range checks are already in the globals.
        throw ESettingsError(complaints.join(QStringLiteral("; ")));
    }
}

void writeSettings(pugi::xml_node root) {
    using namespace settingsxml;
    const pugi::xml_node net = childOrAppend(root, "NetSetting");
    setString(net, "IPAdress", IPAdress);
    setInt(net, "iHostPort", iHostPort);
    setBool(net, "ChangeIPAdress", ChangeIPAdress);

    const pugi::xml_node view = childOrAppend(root, "ViewSetting");
    setInt(view, "ProtocolEntries", ProtocolEntries);
    setBool(view, "HideInfo", HideInfo);
    setInt(view, "HideInfoTime", HideInfoTime);
    setBool(view, "HideInfoMin", HideInfoMin);
    setBool(view, "TopMost", TopMost);
    setBool(view, "EnterLogin", EnterLogin);

    const pugi::xml_node tmpl = childOrAppend(root, "TemplateSettings");
    // With no TemplateSettings object, the values of a fresh TTemplateSettings are written, so the
    // section always gets all 17 entries.
    const TTemplateSettings defaults;
    const TTemplateSettings& t = TemplateSettings ? *TemplateSettings : defaults;
    for (const auto& f : TemplateInts) {
        setInt(tmpl, f.name, t.*f.field);
    }
    for (const auto& f : TemplateBools) {
        setBool(tmpl, f.name, t.*f.field);
    }
}

} // namespace

void ResetSettingsDefaults() {
    IPAdress = QStringLiteral("127.0.0.1");
    iHostPort = 8082;
    ChangeIPAdress = false;
    ProtocolEntries = 500;
    HideInfo = false;
    HideInfoTime = 300;
    HideInfoMin = true;
    TopMost = false;
    EnterLogin = false;
    // Any pointer to the old object held elsewhere no longer refers to a live object after this.
    delete TemplateSettings;
    TemplateSettings = new TTemplateSettings;
}

bool LoadSettings() {
    // The persons' change time is re-read from the cache later; until then nothing counts as taken over.
    LastChangeTime = 0;
    // Without a file only the network address and port are reset; the view and template settings
    // keep their current values, and true is returned with no report.
    if (!QFileInfo::exists(SettingsFilePath())) {
        IPAdress = QStringLiteral("127.0.0.1");
        iHostPort = 8082;
        return true;
    }
    return settingsxml::loadSettingsFile(readSettings);
}

bool SaveSettings() {
    // Used for a new file: it creates the three sections that writeSettings then fills.
    auto makeNew = [](pugi::xml_node root) {
        root.append_child("NetSetting");
        root.append_child("ViewSetting");
        root.append_child("TemplateSettings");
    };
    return settingsxml::updateSettingsFile(makeNew, writeSettings);
}

bool GetLocalHostInfo(QString& HostName, QString& Address) {
    return localHostInfo(&HostName, &Address);
}

void InitGlobals() {
    // The current directory is used, not the folder of the executable.
    AppDir = QDir::currentPath();
    if (AppDir.endsWith(QLatin1Char('/'))) {
        AppDir.chop(1);
    }
    CacheDir = AppDir + QStringLiteral("/NomikCache/");
    // mkpath creates the missing parent folders as well.
    QDir().mkpath(PhotoDir()); // creates CacheDir as well; a failure shows later, where the folder is used
    delete TemplateSettings;
    TemplateSettings = new TTemplateSettings;
    // The result is not checked here; values not read stay at the defaults set above.
    LoadSettings();
    GetLocalHostInfo(LocalHostName, LocalHostAddress);
    // The five reference lists exist from program start; they start empty.
}

void FinalizeGlobals() {
    ClearReferenceLists(true);
    delete TemplateSettings;
    // Set to null so that writeSettings falls back to defaults instead of reading a freed object.
    TemplateSettings = nullptr;
    AppDir.clear();
    CacheDir.clear();
    IPAdress.clear();
    LocalHostName.clear();
    LocalHostAddress.clear();
}
