#include "platform/Win1251.h"

#include <QTextCodec>

namespace win1251 {
namespace {
QTextCodec* codec() {
    static QTextCodec* const c = QTextCodec::codecForName("windows-1251");
    Q_ASSERT(c);
    return c;
}
} // namespace

QString toUnicode(const QByteArray& bytes) {
    return codec()->toUnicode(bytes);
}

QString toUnicode(const std::string& bytes) {
    return codec()->toUnicode(bytes.data(), static_cast<int>(bytes.size()));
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
