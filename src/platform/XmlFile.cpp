#include "platform/XmlFile.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTextCodec>
#include <array>
#include <cstring>
#include <string>

namespace xmlfile {
namespace {

QTextCodec* win1251Codec() {
    static QTextCodec* const codec = QTextCodec::codecForName("windows-1251");
    return codec;
}

// Unicode (BMP) to Windows-1251 byte; 0 where the code page has no byte for the character.
const std::array<quint8, 65536>& encodeTable() {
    static const std::array<quint8, 65536> table = [] {
        std::array<quint8, 65536> t{};
        for (int b = 1; b < 256; ++b) {
            const char byte = static_cast<char>(b);
            const QString u = win1251Codec()->toUnicode(&byte, 1);
            if (u.size() == 1 && u.at(0) != QChar::ReplacementCharacter) {
                t[u.at(0).unicode()] = static_cast<quint8>(b);
            }
        }
        return t;
    }();
    return table;
}

// The encoding label of the XML declaration at the start of bytes; empty when there is none.
QByteArray declaredEncoding(const QByteArray& bytes) {
    const QByteArray head = bytes.left(512);
    static const QRegularExpression decl(
        QStringLiteral("^\\s*<\\?xml\\s[^>]*?encoding\\s*=\\s*([\"'])([A-Za-z0-9._:-]{1,40})\\1"));
    const QRegularExpressionMatch m = decl.match(QString::fromLatin1(head));
    return m.hasMatch() ? m.captured(2).toLatin1() : QByteArray();
}

bool encodable(const QString& text) {
    const auto& table = encodeTable();
    for (const QChar c : text) {
        if (c.unicode() >= 0x80 && table[c.unicode()] == 0) {
            return false;
        }
    }
    return true;
}

// A name as text. QString::fromUtf8 drops a byte order mark at the start of what it converts; in a name that mark is
// a character like any other, and one the code page cannot hold.
QString nameText(const char* utf8) {
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    static QTextCodec* const utf8Codec = QTextCodec::codecForName("UTF-8");
    return utf8Codec->toUnicode(utf8, static_cast<int>(std::strlen(utf8)), &state);
}

// Walks the document without recursion and stops at the first node nested too deep or named with a character the
// code page cannot hold (a character reference is no part of a name, so such a name could not be written).
class TDocumentCheck : public pugi::xml_tree_walker {
public:
    bool for_each(pugi::xml_node& node) override {
        if (depth() + 1 > MaxDepth) {
            error = QStringLiteral("The document is nested deeper than %1 levels").arg(MaxDepth);
            return false;
        }
        bool ok = encodable(nameText(node.name()));
        for (pugi::xml_attribute a = node.first_attribute(); ok && a; a = a.next_attribute()) {
            ok = encodable(nameText(a.name()));
        }
        if (!ok) {
            error = QStringLiteral("The document holds a name that Windows-1251 cannot hold");
        }
        return ok;
    }
    QString error;
};

class TStringWriter : public pugi::xml_writer {
public:
    void write(const void* data, size_t size) override { out.append(static_cast<const char*>(data), size); }
    std::string out;
};

} // namespace

bool parse(const QByteArray& bytes, pugi::xml_document& doc, QString* error, unsigned extraOptions) {
    doc.reset();
    QString text;
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        text = QString::fromUtf8(bytes.constData() + 3, bytes.size() - 3);
    } else if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        text = QTextCodec::codecForUtfText(bytes)->toUnicode(bytes);
    } else {
        const QByteArray label = declaredEncoding(bytes);
        if (label.isEmpty()) {
            text = QString::fromUtf8(bytes);
        } else {
            QTextCodec* codec = QTextCodec::codecForName(label);
            if (!codec) {
                *error = QStringLiteral("Unsupported encoding \"%1\"").arg(QString::fromLatin1(label));
                return false;
            }
            text = codec->toUnicode(bytes);
        }
    }
    const QByteArray utf8 = text.toUtf8();
    const unsigned options = pugi::parse_default | pugi::parse_declaration | pugi::parse_doctype |
                             pugi::parse_comments | pugi::parse_pi | extraOptions;
    const pugi::xml_parse_result result =
        doc.load_buffer(utf8.constData(), static_cast<size_t>(utf8.size()), options, pugi::encoding_utf8);
    if (!result) {
        *error = QStringLiteral("%1 at offset %2").arg(QString::fromLatin1(result.description())).arg(result.offset);
        doc.reset();
        return false;
    }
    for (pugi::xml_node n = doc.first_child(); n; n = n.next_sibling()) {
        if (n.type() == pugi::node_doctype) {
            *error = QStringLiteral("A document type declaration is not allowed");
            doc.reset();
            return false;
        }
    }
    TDocumentCheck check;
    if (!doc.traverse(check)) {
        *error = check.error;
        doc.reset();
        return false;
    }
    return true;
}

bool load(const QString& path, pugi::xml_document& doc, QString* error, unsigned extraOptions) {
    doc.reset();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return false;
    }
    // A special file may report no size: the read below is bounded as well.
    if (file.size() > MaxFileSize) {
        *error = QStringLiteral("The file is larger than %1 bytes").arg(MaxFileSize);
        return false;
    }
    // Read in pieces: asking for MaxFileSize at once would allocate that much for every small file.
    QByteArray bytes;
    bytes.reserve(static_cast<int>(qBound<qint64>(0, file.size(), MaxFileSize)));
    while (!file.atEnd()) {
        const QByteArray piece = file.read(64 * 1024);
        if (piece.isEmpty()) {
            break;
        }
        bytes.append(piece);
        if (bytes.size() > MaxFileSize) {
            *error = QStringLiteral("The file is larger than %1 bytes").arg(MaxFileSize);
            return false;
        }
    }
    if (file.error() != QFileDevice::NoError) {
        *error = file.errorString();
        return false;
    }
    return parse(bytes, doc, error, extraOptions);
}

pugi::xml_node newDocument(pugi::xml_document& doc, const char* rootName) {
    doc.reset();
    pugi::xml_node decl = doc.append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    decl.append_attribute("encoding") = "Windows-1251";
    return doc.append_child(rootName);
}

QByteArray toWin1251WithCharRefs(const QString& text) {
    const auto& table = encodeTable();
    // One byte per character except for character references, which are rare: write in place, grow for those.
    QByteArray out(text.size(), Qt::Uninitialized);
    char* data = out.data();
    int n = 0;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        const quint8 b = c.unicode() < 0x80 ? static_cast<quint8>(c.unicode()) : table[c.unicode()];
        if (b != 0 || c.unicode() == 0) {
            data[n++] = static_cast<char>(b);
            continue;
        }
        uint code = c.unicode();
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            code = QChar::surrogateToUcs4(c, text.at(i + 1));
            ++i;
        }
        const QByteArray ref = "&#" + QByteArray::number(code) + ';';
        out.resize(out.size() + ref.size() - 1);
        data = out.data();
        std::memcpy(data + n, ref.constData(), static_cast<size_t>(ref.size()));
        n += ref.size();
    }
    out.resize(n);
    return out;
}

QByteArray serialize(pugi::xml_document& doc) {
    // The declaration is written afresh: the bytes below are Windows-1251 whatever the loaded file declared, and a
    // mangled declaration must not survive to mislead the next load.
    while (doc.first_child().type() == pugi::node_declaration) {
        doc.remove_child(doc.first_child());
    }
    pugi::xml_node decl = doc.prepend_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    decl.append_attribute("encoding") = "Windows-1251";
    TStringWriter writer;
    doc.save(writer, "  ", pugi::format_indent, pugi::encoding_utf8);
    return toWin1251WithCharRefs(QString::fromUtf8(writer.out.data(), static_cast<int>(writer.out.size())));
}

bool save(pugi::xml_document& doc, const QString& path, QString* error) {
    const QByteArray bytes = serialize(doc);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = file.errorString();
        return false;
    }
    if (file.write(bytes) != bytes.size()) {
        *error = file.errorString();
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        *error = file.errorString();
        return false;
    }
    return true;
}

} // namespace xmlfile
