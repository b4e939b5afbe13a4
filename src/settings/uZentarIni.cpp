#include "settings/uZentarIni.h"

#include <QFileInfo>
#include <QSettings>

#include "settings/uGlobal.h"

QString ZentarIniPath() { return AppDir + QStringLiteral("/zentar.ini"); }

namespace {
// The first child of the settings' current level whose name equals name without regard to case.
QString findCaseless(const QStringList& names, const QString& name) {
    for (const QString& candidate : names) {
        if (candidate.compare(name, Qt::CaseInsensitive) == 0) return candidate;
    }
    return {};
}
} // namespace

QString ReadZentarIni(const QString& section, const QString& key, const QString& defaultValue,
                      const QString& path) {
    if (!QFileInfo(path).isFile()) return defaultValue;
    QSettings ini(path, QSettings::IniFormat);
    const QString group = findCaseless(ini.childGroups(), section);
    if (group.isEmpty()) return defaultValue;
    ini.beginGroup(group);
    const QString name = findCaseless(ini.childKeys(), key);
    if (name.isEmpty()) return defaultValue;
    const QVariant value = ini.value(name);
    // An unquoted value holding a comma comes back as a list; the file's own line is what counts.
    if (value.type() == QVariant::StringList) return value.toStringList().join(QLatin1Char(','));
    return value.toString();
}

bool NeedLogin(const QString& path) {
    if (!QFileInfo::exists(path)) return true;
    bool ok = false;
    const int on = ReadZentarIni(QStringLiteral("Authorisation"), QStringLiteral("on"), QString(), path)
                       .trimmed()
                       .toInt(&ok);
    return ok && on == 1;
}

QString MdsLogonPassword(const QString& path) {
    const QString value = ReadZentarIni(QStringLiteral("MDS"), QStringLiteral("Password"), QString(), path);
    return value.isEmpty() ? QString::fromLatin1(DefaultMdsLogonPassword) : value;
}
