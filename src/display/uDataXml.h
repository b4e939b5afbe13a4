#pragma once

#include <QByteArray>
#include <QString>

// The card template module: one instance for the whole program, owned by the main form and created before the
// first card window, which copies the template when it is built. The template is the built-in XHTML page
// (Windows-1251 text with a matching declaration); it is kept here as UTF-8 for the XML parser.
class TDataModuleXml {
public:
    // Loads the built-in template and becomes the instance DataModuleXml points to.
    TDataModuleXml();
    // A module holding another template text (tests: a broken template).
    explicit TDataModuleXml(const QString& templateText);
    ~TDataModuleXml();
    TDataModuleXml(const TDataModuleXml&) = delete;
    TDataModuleXml& operator=(const TDataModuleXml&) = delete;

    const QByteArray& TemplateUtf8() const { return m_utf8; }
    // The built-in template as stored: Windows-1251 bytes.
    static QByteArray builtInTemplateBytes();

private:
    QByteArray m_utf8;
};

// The program's template module; nullptr before the main form creates it and after it is freed.
extern TDataModuleXml* DataModuleXml;

// Writes the built-in placeholder photo to path when no file is there; false when it cannot be written.
bool WritePlaceholderPhoto(const QString& path);
