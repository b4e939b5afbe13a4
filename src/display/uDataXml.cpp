/*
 * Holds the card template and writes the placeholder photo, both read from the display resources.
 * A module decodes the built-in Windows-1251 template once and keeps it as UTF-8. The global
 * DataModuleXml points to the module constructed last, and a module clears it on destruction only
 * while it still points there. Resource registration runs once, on the first resource read.
 */
#include "display/uDataXml.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include "platform/Win1251.h"

// Null until a module is constructed; a later module takes it over from an earlier one.
TDataModuleXml* DataModuleXml = nullptr;

// The resources live in a static library: nothing would pull their registration in without this reference.
static void initDisplayResources() {
    Q_INIT_RESOURCE(display);
}

namespace {
QByteArray resourceBytes(const QString& path) {
    // The static local's initializer runs the registration exactly once, on the first call of
    // resourceBytes.
    static const bool registered = (initDisplayResources(), true);
    Q_UNUSED(registered);
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
} // namespace

// Decodes the stored bytes to text and hands over to the text constructor, which keeps UTF-8.
TDataModuleXml::TDataModuleXml() : TDataModuleXml(win1251::toUnicode(builtInTemplateBytes())) {}

TDataModuleXml::TDataModuleXml(const QString& templateText) : m_utf8(templateText.toUtf8()) {
    DataModuleXml = this;
}

TDataModuleXml::~TDataModuleXml() {
    if (DataModuleXml == this) {
        DataModuleXml = nullptr;
    }
}

QByteArray TDataModuleXml::builtInTemplateBytes() {
    return resourceBytes(QStringLiteral(":/display/CardTemplate.xml"));
}

bool WritePlaceholderPhoto(const QString& path) {
    // An existing file is never replaced, whatever it holds.
    if (QFileInfo::exists(path)) {
        return true;
    }
    const QByteArray bytes = resourceBytes(QStringLiteral(":/display/nophoto.bmp"));
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    // QSaveFile writes the bytes aside and replaces the target only on commit; an empty or
    // unreadable resource gives false without writing.
    return !bytes.isEmpty() && file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}
