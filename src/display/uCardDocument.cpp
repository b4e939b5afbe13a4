/*
 * Parses a UTF-8 card template into a pugixml tree, removes the elements whose template switches
 * are off, and indexes the remaining elements by their id attribute. It then fills them with a
 * person's event data, serializes the tree and encodes the text to Windows-1251. BuildCard must
 * succeed first: Fill, the Set and Element accessors and Serialize all work on m_doc and
 * m_elementsById from the last successful build. The map holds node handles into that document, so
 * the two are only replaced together. Characters the code page cannot hold become numeric
 * character references.
 */
#include "display/uCardDocument.h"

#include <QSet>
#include <sstream>

#include "display/uEventText.h"
#include "platform/Win1251.h"

namespace {

// When the bool that Switch selects is false, every non-null entry of Ids is hidden; unused slots
// are nullptr and hiddenIds skips them.
struct HideRule {
    bool TTemplateSettings::*Switch;
    const char* Ids[3];
};

// The order in which the switches are tested. The time switch also takes the time value "timeEvent": an operator
// who switches the time off expects it gone, not only its label.
const HideRule kHideRules[] = {
    {&TTemplateSettings::SurName, {"SurNameLabel", "SurName", nullptr}},
    {&TTemplateSettings::FirstName, {"FirstNameLabel", "FirstName", nullptr}},
    {&TTemplateSettings::Patronymic, {"PatronymicLabel", "Patronymic", nullptr}},
    {&TTemplateSettings::Status, {"StatusLabel", "Status", nullptr}},
    {&TTemplateSettings::Department, {"DepartmentLabel", "Department", nullptr}},
    {&TTemplateSettings::Post, {"PostLabel", "Post", nullptr}},
    {&TTemplateSettings::Birth, {"BirthLabel", "BirthDate", nullptr}},
    {&TTemplateSettings::Company, {"CompanyLabel", "Company", nullptr}},
    {&TTemplateSettings::Workphone, {"WorkPhoneLabel", "WorkPhone", nullptr}},
    {&TTemplateSettings::Phone, {"PhoneLabel", "HomePhone", nullptr}},
    {&TTemplateSettings::Schedule, {"ScheduleLabel", "Schedule", nullptr}},
    {&TTemplateSettings::Address, {"AddressLabel", "Address", nullptr}},
    {&TTemplateSettings::EnterTime, {"EnterTimeLabel", "EnterTime", "timeEvent"}},
    {&TTemplateSettings::Auto, {"AutoLabel", "Auto", nullptr}},
    {&TTemplateSettings::TabNum, {"TabNumLabel", "TabNumber", nullptr}},
};

// Skips text, comment and declaration nodes. With parse_ws_pcdata, whitespace text sits between
// elements, so a plain first_child would often land on text.
pugi::xml_node firstElementChild(pugi::xml_node n) {
    pugi::xml_node c = n.first_child();
    while (c && c.type() != pugi::node_element) {
        c = c.next_sibling();
    }
    return c;
}

pugi::xml_node nextElementSibling(pugi::xml_node n) {
    pugi::xml_node s = n.next_sibling();
    while (s && s.type() != pugi::node_element) {
        s = s.next_sibling();
    }
    return s;
}

// The element after n's subtree in document order: its next sibling, or that of the nearest ancestor with one.
pugi::xml_node nextAfterSubtree(pugi::xml_node n) {
    // The loop stops at the document node, which is not an element, so the walk ends after the
    // root's subtree. For <a><b/></a>, after b: b has no sibling, a has none, a's parent is the
    // document, so null comes back.
    for (pugi::xml_node a = n; a && a.type() == pugi::node_element; a = a.parent()) {
        if (pugi::xml_node s = nextElementSibling(a)) {
            return s;
        }
    }
    return pugi::xml_node();
}

// The value of the first attribute whose name, lower-cased, is "id"; a null string when there is none.
QString idOf(pugi::xml_node n) {
    for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
        // Matches "id", "ID" and "Id" alike; only the first such attribute counts.
        if (QString::fromUtf8(a.name()).toLower() == QLatin1String("id")) {
            return QString::fromUtf8(a.value());
        }
    }
    return QString();
}

// Text is collected depth-first in document order, so <p>Ab<b>c</b>d</p> gives "Abcd"; comments
// add nothing.
void collectText(pugi::xml_node n, std::string* out) {
    for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) {
        if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) {
            out->append(c.value());
        } else if (c.type() == pugi::node_element) {
            collectText(c, out);
        }
    }
}

} // namespace

QStringList TCardDocument::hiddenIds(const TTemplateSettings& settings) {
    QStringList ids;
    for (const HideRule& rule : kHideRules) {
        if (!(settings.*rule.Switch)) {
            for (const char* id : rule.Ids) {
                if (id) {
                    ids << QLatin1String(id);
                }
            }
        }
    }
    return ids;
}

bool TCardDocument::BuildCard(const QByteArray& templateUtf8, const TTemplateSettings& settings) {
    auto doc = std::make_unique<pugi::xml_document>();
    const unsigned flags = pugi::parse_default | pugi::parse_ws_pcdata | pugi::parse_declaration;
    // On a parse error or a missing root element, returns false and leaves the earlier document
    // and map as they were.
    if (!doc->load_buffer(templateUtf8.constData(), static_cast<size_t>(templateUtf8.size()), flags,
                          pugi::encoding_utf8) ||
        !doc->document_element()) {
        return false;
    }
    const QStringList hidden = hiddenIds(settings);
    QHash<QString, pugi::xml_node> byId;
    // Pre-order walk without recursion: the first element child, else the next element after the
    // subtree.
    pugi::xml_node node = doc->document_element();
    while (node) {
        const QString id = idOf(node);
        if (!id.isNull() && hidden.contains(id)) {
            // The successor is taken before remove_child frees the subtree. Descendants of a
            // hidden element go with it and are never indexed. A hidden root leaves a document
            // with no element, and the build still returns true.
            const pugi::xml_node next = nextAfterSubtree(node);
            node.parent().remove_child(node);
            node = next;
            continue;
        }
        // With duplicate ids, the first element in document order is the one kept.
        if (!id.isNull() && !byId.contains(id)) {
            byId.insert(id, node);
        }
        pugi::xml_node child = firstElementChild(node);
        node = child ? child : nextAfterSubtree(node);
    }
    // The map's handles point into this document, so both are swapped in together.
    m_doc = std::move(doc);
    m_elementsById = std::move(byId);
    m_ready = true;
    return true;
}

bool TCardDocument::SetElementText(const QString& id, const QString& text) {
    const auto it = m_elementsById.constFind(id);
    if (it == m_elementsById.constEnd()) {
        return false;
    }
    pugi::xml_node element = it.value();
    const QByteArray utf8 = text.toUtf8();
    // Only the first text child is rewritten; other children stay. Because whitespace text is
    // kept, <td id="X"> <img/></td> keeps the image, and the new text replaces the space.
    for (pugi::xml_node c = element.first_child(); c; c = c.next_sibling()) {
        if (c.type() == pugi::node_pcdata) {
            c.set_value(utf8.constData());
            return true;
        }
    }
    // With no text child, every child is removed, elements and CDATA included, before one text
    // node is appended.
    while (element.first_child()) {
        element.remove_child(element.first_child());
    }
    element.append_child(pugi::node_pcdata).set_value(utf8.constData());
    return true;
}

bool TCardDocument::SetElementAttribute(const QString& id, const QString& name, const QString& value) {
    const auto it = m_elementsById.constFind(id);
    if (it == m_elementsById.constEnd()) {
        return false;
    }
    pugi::xml_node element = it.value();
    const QByteArray n = name.toUtf8();
    // The attribute is found by exact, case-sensitive name, unlike the id match in idOf.
    pugi::xml_attribute a = element.attribute(n.constData());
    if (!a) {
        a = element.append_attribute(n.constData());
    }
    a.set_value(value.toUtf8().constData());
    return true;
}

void TCardDocument::Fill(const TMessageKolvex& message, const TTemplateSettings& settings) {
    const TPerson& p = message.Person;
    const std::pair<const char*, QString> values[] = {
        {"SurName", p.Name},
        {"FirstName", p.FirstName},
        {"Patronymic", p.MidName},
        {"timeEvent", eventtext::timeText(message.Time)},
        {"Event", message.EventName},
        {"Status", p.GetStatusName()},
        {"Department", p.GetDivisionName()},
        {"Post", p.GetPostName()},
        {"Schedule", p.GetScheduleName()},
        {"WorkPhone", p.WorkPhone},
        {"HomePhone", p.HomePhone},
        {"TabNumber", p.TabNumber},
        {"Address", p.Address},
        {"BirthDate", p.GetBirthDateText()},
        {"Company", p.GetCompanyName()},
        {"Auto", p.Avto},
    };
    // Results are dropped: ids hidden by BuildCard or absent from the template are skipped.
    // "Event" and "Photo" have no switch, so only the template decides whether they appear.
    for (const auto& v : values) {
        SetElementText(QLatin1String(v.first), v.second);
    }
    const QString photo = QStringLiteral("Photo");
    SetElementAttribute(photo, QStringLiteral("src"), p.Photo);
    SetElementAttribute(photo, QStringLiteral("width"), QString::number(settings.PhotoWidth));
    SetElementAttribute(photo, QStringLiteral("height"), QString::number(settings.PhotoHeight));
}

// Returns a null QString for an unknown id; otherwise the joined text of the element's subtree.
QString TCardDocument::ElementText(const QString& id) const {
    const auto it = m_elementsById.constFind(id);
    if (it == m_elementsById.constEnd()) {
        return QString();
    }
    std::string text;
    collectText(it.value(), &text);
    return QString::fromStdString(text);
}

QString TCardDocument::ElementAttribute(const QString& id, const QString& name) const {
    const auto it = m_elementsById.constFind(id);
    if (it == m_elementsById.constEnd()) {
        return QString();
    }
    // A known element without the attribute yields an empty string, since pugixml gives "" for a
    // null attribute's value.
    return QString::fromUtf8(it.value().attribute(name.toUtf8().constData()).value());
}

QString TCardDocument::Serialize() const {
    // The template's own declaration (Windows-1251) is written as it stands; the caller encodes to match it.
    std::ostringstream out;
    // m_doc is dereferenced unchecked, so a successful BuildCard must come first.
    m_doc->save(out, "  ", pugi::format_default | pugi::format_no_declaration, pugi::encoding_utf8);
    return QString::fromStdString(out.str());
}

QByteArray TCardDocument::encodeWin1251(const QString& text) {
    // The code page's upper half, decoded once: asking the codec character by character costs a converter each.
    static const QSet<QChar> upperHalf = [] {
        QByteArray bytes;
        for (int b = 0x80; b <= 0xFF; ++b) {
            bytes.append(static_cast<char>(b));
        }
        QSet<QChar> chars;
        for (const QChar c : win1251::toUnicode(bytes)) {
            if (c != QChar(QChar::ReplacementCharacter)) {
                chars.insert(c);
            }
        }
        return chars;
    }();
    // Code points above U+FFFF are never encodable.
    const auto encodable = [](uint code) {
        return code < 0x80 || (code < 0x10000 && upperHalf.contains(QChar(static_cast<ushort>(code))));
    };
    bool plain = true;
    // The fast path scans UTF-16 units. Surrogate halves are never in upperHalf, so any character
    // outside the BMP sends the text down the escaping path.
    for (const QChar c : text) {
        if (!encodable(c.unicode())) {
            plain = false;
            break;
        }
    }
    if (plain) {
        return win1251::fromUnicode(text);
    }
    QString escaped;
    escaped.reserve(text.size() + 16);
    // toUcs4 joins surrogate pairs, so U+1F600 becomes the single "&#128512;" and "中" becomes
    // "&#20013;": decimal code points, not UTF-16 units.
    for (const uint code : text.toUcs4()) {
        if (encodable(code)) {
            escaped += QChar(static_cast<ushort>(code));
        } else {
            escaped += QStringLiteral("&#%1;").arg(code);
        }
    }
    return win1251::fromUnicode(escaped);
}
