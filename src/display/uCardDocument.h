#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <memory>
#include <pugixml.hpp>

#include "data/uMessageKolvex.h"
#include "settings/uGlobal.h"

// The document of one card: the template copied, stripped of what the template settings switch off, and filled
// in place from each event. The DOM keeps whitespace-only text, so the non-breaking spaces between the name
// parts survive the fill.
class TCardDocument {
public:
    // Loads the template (UTF-8 XML text), removes the elements of every switch that is off together with their
    // subtrees, and files the remaining elements by id. False on a template that does not parse; the previous
    // document then stays as it was.
    bool BuildCard(const QByteArray& templateUtf8, const TTemplateSettings& settings);
    bool TemplateReady() const { return m_ready; }

    // False when no surviving element has the id.
    bool SetElementText(const QString& id, const QString& text);
    bool SetElementAttribute(const QString& id, const QString& name, const QString& value);
    // Sets every value element, the time and the photo from one event; missing elements are skipped.
    void Fill(const TMessageKolvex& message, const TTemplateSettings& settings);

    bool HasElement(const QString& id) const { return m_elementsById.contains(id); }
    int ElementCount() const { return m_elementsById.size(); }
    // The text inside the element (all descendant text), empty when the id is unknown.
    QString ElementText(const QString& id) const;
    QString ElementAttribute(const QString& id, const QString& name) const;

    // The whole document as indented XML text carrying its Windows-1251 declaration.
    QString Serialize() const;
    // Windows-1251 bytes of text; characters the code page lacks become character references.
    static QByteArray encodeWin1251(const QString& text);
    // The ids each template switch removes when it is off (EnterTime also takes the time value).
    static QStringList hiddenIds(const TTemplateSettings& settings);

private:
    std::unique_ptr<pugi::xml_document> m_doc = std::make_unique<pugi::xml_document>();
    QHash<QString, pugi::xml_node> m_elementsById;
    bool m_ready = false;
};
