#pragma once

#include <QString>
#include <functional>
#include <pugixml.hpp>
#include <stdexcept>

#include "platform/Color.h"
#include "settings/uEventParams.h"

// Reading and writing the values of param.xml. Every value is an attribute: Booleans "True"/"False" (read also
// in any letter case and as decimal integers, 0 being False), integers in decimal, colours as signed decimals
// (the window colour 0xFF000005 is -16777211), strings as they are.
namespace settingsxml {

// A value that is missing where it is required, or that does not convert.
class ESettingsError : public std::runtime_error {
public:
    explicit ESettingsError(const QString& text) : std::runtime_error(text.toStdString()), m_text(text) {}
    const QString& text() const { return m_text; }

private:
    QString m_text;
};

// Conversions of one attribute text; they throw ESettingsError naming the attribute.
bool toBool(const QString& text, const char* attribute);
int toInt(const QString& text, const char* attribute);
TColor toColor(const QString& text, const char* attribute);

// Required attributes: a missing one throws as well.
bool readBool(pugi::xml_node node, const char* name);
int readInt(pugi::xml_node node, const char* name);
TColor readColor(pugi::xml_node node, const char* name);

// Optional attributes: target changes only when the attribute is present (a null node has none).
void readBoolIf(pugi::xml_node node, const char* name, bool& target);
void readIntIf(pugi::xml_node node, const char* name, int& target);
void readStringIf(pugi::xml_node node, const char* name, QString& target);

// Setting replaces an existing attribute's value in place; a new attribute goes after the existing ones.
void setString(pugi::xml_node node, const char* name, const QString& value);
void setBool(pugi::xml_node node, const char* name, bool value);
void setInt(pugi::xml_node node, const char* name, int value);
void setColor(pugi::xml_node node, const char* name, TColor value);

// The eleven switches and three colours in file order; reading needs all fourteen.
void readParams(pugi::xml_node node, TEventParams& params);
void writeParams(pugi::xml_node node, const TEventParams& params);

// The first child named name, appended when there is none.
pugi::xml_node childOrAppend(pugi::xml_node parent, const char* name);

// Loads the settings file (CacheDir + "param.xml") and hands its root element to read, which may throw
// ESettingsError. A missing file is no error and read does not run. A failure is reported as
// "Load Parameters error: " and the error text; returns false then.
bool loadSettingsFile(const std::function<void(pugi::xml_node root)>& read);

// Loads the settings file, hands its root element to write and saves the document. When the file does not exist
// and makeNew is given, the document starts from makeNew(root of a new "Setting" document); without makeNew a
// missing file is a failure. A failure is reported as "save parameter error: " and the error text and leaves the
// file as it was; returns false then.
bool updateSettingsFile(const std::function<void(pugi::xml_node root)>& makeNew,
                        const std::function<void(pugi::xml_node root)>& write);

// The same for sections whose failures are reported with a prefix of their own (the docking layout's
// "load parameter error: "). Any std::exception that read or write raises is reported with it too; after a
// failed write the file stays as it was.
bool loadSettingsFile(const QString& errorPrefix, const std::function<void(pugi::xml_node root)>& read);
bool updateSettingsFile(const QString& errorPrefix, const std::function<void(pugi::xml_node root)>& makeNew,
                        const std::function<void(pugi::xml_node root)>& write);

} // namespace settingsxml
