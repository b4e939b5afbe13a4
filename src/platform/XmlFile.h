#pragma once

#include <QByteArray>
#include <QString>
#include <pugixml.hpp>

// The station's XML files (param.xml) on disk: Windows-1251 text with an XML declaration naming it. Documents are
// held by pugixml in UTF-8; the code page is converted here, at the file boundary, in both directions. Any writer
// of such a file loads the whole document, changes its own elements and saves it back through save(), which
// serialises deterministically: loading a saved file and saving it again gives the same bytes.
namespace xmlfile {

// Files above this size are refused before they are read. param.xml takes about 380 bytes per computer, device
// and reader in each of its 13 window sections: 8000 readers on 1000 devices of 100 computers make 41 MB.
constexpr qint64 MaxFileSize = 48 * 1024 * 1024;
// Documents nested deeper are refused: the station's files are a few levels deep, and an indented save of a deeply
// nested document grows with the square of its depth.
constexpr int MaxDepth = 256;

// Parses bytes whose encoding is named by the XML declaration (Windows-1251, UTF-8 or any code page Qt knows;
// UTF-8 when no declaration names one). Comments, processing instructions and the declaration are kept for saving.
// Refuses a document type declaration (and with it every entity definition), nesting beyond MaxDepth and names
// that Windows-1251 cannot hold. Pass
// pugi::parse_ws_pcdata in extraOptions where whitespace-only text matters. Returns false with *error set.
bool parse(const QByteArray& bytes, pugi::xml_document& doc, QString* error, unsigned extraOptions = 0);

// Reads path (at most MaxFileSize bytes) and parses it as above.
bool load(const QString& path, pugi::xml_document& doc, QString* error, unsigned extraOptions = 0);

// Resets doc to a declaration (version "1.0", encoding "Windows-1251") and an empty root element; returns the root.
pugi::xml_node newDocument(pugi::xml_document& doc, const char* rootName);

// The document as Windows-1251 bytes, nested elements indented, under the declaration <?xml version="1.0"
// encoding="Windows-1251"?> (which replaces the document's own). Characters the code page cannot hold are written as
// character references.
QByteArray serialize(pugi::xml_document& doc);

// Writes serialize(doc) to a temporary file in path's folder and renames it over path, so that a failure never
// leaves half a file. Returns false with *error set; path is then unchanged.
bool save(pugi::xml_document& doc, const QString& path, QString* error);

// Text encoded in Windows-1251, characters outside the code page as "&#N;" (valid in XML text and attributes).
QByteArray toWin1251WithCharRefs(const QString& text);

inline QString toQString(const char* utf8) {
    return QString::fromUtf8(utf8);
}

} // namespace xmlfile
