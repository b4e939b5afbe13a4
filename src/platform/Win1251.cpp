#include "platform/Win1251.h"

#include <QTextCodec>
#include <array>

namespace win1251 {
namespace {
QTextCodec* codec() {
    static QTextCodec* const c = QTextCodec::codecForName("windows-1251");
    Q_ASSERT(c);
    return c;
}

// The code page maps each byte to one character on its own, so decoding is a table look-up; the table is the
// codec's own answer for each byte, found once. (Through the codec every call also looks its converter up.)
struct DecodeTable {
    std::array<QChar, 256> chars{};
    std::array<bool, 256> single{}; // false: the codec gives no single character for the byte; it decodes such text
};

const DecodeTable& decodeTable() {
    static const DecodeTable table = [] {
        DecodeTable t;
        for (int b = 0; b < 256; ++b) {
            const char byte = static_cast<char>(b);
            const QString s = codec()->toUnicode(&byte, 1);
            t.single[static_cast<size_t>(b)] = s.size() == 1;
            t.chars[static_cast<size_t>(b)] = s.size() == 1 ? s.at(0) : QChar();
        }
        return t;
    }();
    return table;
}

QString decode(const char* bytes, int size) {
    if (size <= 0) {
        return codec()->toUnicode(bytes, size); // empty or null, just as the codec gives it
    }
    const DecodeTable& table = decodeTable();
    QString text(size, Qt::Uninitialized);
    QChar* out = text.data();
    for (int i = 0; i < size; ++i) {
        const auto b = static_cast<size_t>(static_cast<unsigned char>(bytes[i]));
        if (!table.single[b]) {
            return codec()->toUnicode(bytes, size);
        }
        out[i] = table.chars[b];
    }
    return text;
}
} // namespace

QString toUnicode(const QByteArray& bytes) {
    return decode(bytes.constData(), bytes.size());
}

QString toUnicode(const std::string& bytes) {
    return decode(bytes.data(), static_cast<int>(bytes.size()));
}

QString toUnicode(const char* bytes, int size) {
    return decode(bytes, size);
}

QByteArray fromUnicode(const QString& text) {
    return codec()->fromUnicode(text);
}

std::string fromUnicodeStd(const QString& text) {
    const QByteArray bytes = fromUnicode(text);
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

bool canEncode(QChar c) {
    return codec()->canEncode(c);
}

} // namespace win1251
