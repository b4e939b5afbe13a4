/*
 * Converts settings-file attributes to typed values and back, and wraps reading and rewriting the
 * settings file with error reporting. The readers throw ESettingsError for a missing required
 * attribute or for text that does not convert. loadSettingsFile and updateSettingsFile run the
 * caller's callback through runReporting, which turns the exception into text. That text is then
 * reported after the prefix, and the call returns false. The writers append an attribute only when
 * the element lacks it.
 */
#include "settings/uSettingsXml.h"

#include <QFileInfo>
#include <limits>

#include "platform/ErrorReporter.h"
#include "platform/XmlFile.h"
#include "settings/uGlobal.h"

namespace settingsxml {
namespace {

// Example message: 'abc' is not a valid integer value (attribute State).
[[noreturn]] void invalid(const QString& text, const char* kind, const char* attribute) {
    throw ESettingsError(QStringLiteral("'%1' is not a valid %2 value (attribute %3)")
                             .arg(text, QLatin1String(kind), QLatin1String(attribute)));
}

// Only presence is checked; an empty value is returned as it is, and every converter here rejects
// it.
QString required(pugi::xml_node node, const char* name) {
    const pugi::xml_attribute a = node.attribute(name);
    if (!a) {
        throw ESettingsError(QStringLiteral("Attribute %1 of element %2 is missing")
                                 .arg(QLatin1String(name), QString::fromUtf8(node.name())));
    }
    return QString::fromUtf8(a.value());
}

} // namespace

bool toBool(const QString& text, const char* attribute) {
    // Example: TRUE and false match whatever their case; 0 gives false, 2 or -1 give true, and yes
    // throws.
    if (text.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0) {
        return true;
    }
    if (text.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0) {
        return false;
    }
    bool ok = false;
    const qlonglong n = text.toLongLong(&ok, 10);
    if (!ok) {
        invalid(text, "Boolean", attribute);
    }
    return n != 0;
}

int toInt(const QString& text, const char* attribute) {
    bool ok = false;
    // ok is false for text that is not a base-10 int, including numbers outside the int range.
    const int n = text.toInt(&ok, 10);
    if (!ok) {
        invalid(text, "integer", attribute);
    }
    return n;
}

TColor toColor(const QString& text, const char* attribute) {
    bool ok = false;
    const qlonglong n = text.toLongLong(&ok, 10);
    // Signed is the written form; the unsigned form of the same 32 bits is taken as well.
    if (!ok || n < std::numeric_limits<qint32>::min() || n > std::numeric_limits<quint32>::max()) {
        invalid(text, "colour", attribute);
    }
    // Example: -1 and 4294967295 give the same 32 bits and so the same colour.
    return static_cast<TColor>(static_cast<quint32>(n));
}

bool readBool(pugi::xml_node node, const char* name) {
    return toBool(required(node, name), name);
}

int readInt(pugi::xml_node node, const char* name) {
    return toInt(required(node, name), name);
}

TColor readColor(pugi::xml_node node, const char* name) {
    return toColor(required(node, name), name);
}

void readBoolIf(pugi::xml_node node, const char* name, bool& target) {
    // An absent attribute keeps target's value; a present one that does not convert throws, just
    // as the required readers do.
    if (const pugi::xml_attribute a = node.attribute(name)) {
        target = toBool(QString::fromUtf8(a.value()), name);
    }
}

void readIntIf(pugi::xml_node node, const char* name, int& target) {
    if (const pugi::xml_attribute a = node.attribute(name)) {
        target = toInt(QString::fromUtf8(a.value()), name);
    }
}

void readStringIf(pugi::xml_node node, const char* name, QString& target) {
    if (const pugi::xml_attribute a = node.attribute(name)) {
        target = QString::fromUtf8(a.value());
    }
}

void setString(pugi::xml_node node, const char* name, const QString& value) {
    pugi::xml_attribute a = node.attribute(name);
    // Reusing an existing attribute keeps one attribute per name across repeated saves.
    if (!a) {
        a = node.append_attribute(name);
    }
    a.set_value(value.toUtf8().constData());
}

void setBool(pugi::xml_node node, const char* name, bool value) {
    // Written as True or False, which toBool reads back.
    setString(node, name, value ? QStringLiteral("True") : QStringLiteral("False"));
}

void setInt(pugi::xml_node node, const char* name, int value) {
    setString(node, name, QString::number(value));
}

void setColor(pugi::xml_node node, const char* name, TColor value) {
    setString(node, name, QString::number(colorToInt(value)));
}

void readParams(pugi::xml_node node, TEventParams& params) {
    // Every switch and colour is required, so one missing attribute aborts the load; fields
    // assigned before it keep the file's values.
    for (const auto& s : TEventParams::Switches) {
        params.*s.field = readBool(node, s.name);
    }
    for (const auto& c : TEventParams::Colors) {
        params.*c.field = readColor(node, c.name);
    }
}

void writeParams(pugi::xml_node node, const TEventParams& params) {
    for (const auto& s : TEventParams::Switches) {
        setBool(node, s.name, params.*s.field);
    }
    for (const auto& c : TEventParams::Colors) {
        setColor(node, c.name, params.*c.field);
    }
}

pugi::xml_node childOrAppend(pugi::xml_node parent, const char* name) {
    pugi::xml_node child = parent.child(name);
    // Returns the first child of that name; a new one is appended only when none exists.
    return child ? child : parent.append_child(name);
}

namespace {
// Runs f; an exception it raises becomes *error.
bool runReporting(const std::function<void()>& f, QString* error) {
    // ESettingsError is caught first so that its own text is used; other standard exceptions give
    // what(), and anything else propagates.
    try {
        f();
    } catch (const ESettingsError& e) {
        *error = e.text();
        return false;
    } catch (const std::exception& e) {
        *error = QString::fromLocal8Bit(e.what());
        return false;
    }
    return true;
}
} // namespace

bool loadSettingsFile(const std::function<void(pugi::xml_node root)>& read) {
    return loadSettingsFile(QStringLiteral("Load Parameters error: "), read);
}

bool updateSettingsFile(const std::function<void(pugi::xml_node root)>& makeNew,
                        const std::function<void(pugi::xml_node root)>& write) {
    return updateSettingsFile(QStringLiteral("save parameter error: "), makeNew, write);
}

bool loadSettingsFile(const QString& errorPrefix, const std::function<void(pugi::xml_node root)>& read) {
    const QString path = SettingsFilePath();
    // A missing file is not an error: nothing is read and the caller's values stay.
    if (!QFileInfo::exists(path)) {
        return true;
    }
    pugi::xml_document doc;
    QString error;
    // read runs only after a successful load, and both kinds of failure are reported the same way,
    // after the prefix.
    if (!xmlfile::load(path, doc, &error) || !runReporting([&] { read(doc.document_element()); }, &error)) {
        ReportError(errorPrefix + error);
        return false;
    }
    return true;
}

bool updateSettingsFile(const QString& errorPrefix, const std::function<void(pugi::xml_node root)>& makeNew,
                        const std::function<void(pugi::xml_node root)>& write) {
    const QString path = SettingsFilePath();
    pugi::xml_document doc;
    QString error;
    bool ok = true;
    // With makeNew and no file, makeNew fills a new document whose root element is Setting, and
    // write then runs on that document too; without makeNew the existing file is loaded, and a
    // load failure is reported.
    if (makeNew && !QFileInfo::exists(path)) {
        makeNew(xmlfile::newDocument(doc, "Setting"));
    } else {
        ok = xmlfile::load(path, doc, &error);
    }
    // The save runs only after write has succeeded, so a failed write leaves the file on disk as
    // it was.
    ok = ok && runReporting([&] { write(doc.document_element()); }, &error) && xmlfile::save(doc, path, &error);
    if (!ok) {
        ReportError(errorPrefix + error);
    }
    return ok;
}

} // namespace settingsxml
