#pragma once

#include <QByteArray>
#include <QString>
#include <string>

// Windows-1251 is the code page of the system's own files, its XML-RPC wire and the central database's strings.
// Inside the station text is QString; these convert at the boundary. Characters the code page cannot hold become
// '?' when encoded (callers that must keep them, such as XML writers, escape them before encoding).
namespace win1251 {

QString toUnicode(const QByteArray& bytes);
QString toUnicode(const std::string& bytes);
QString toUnicode(const char* bytes, int size);
QByteArray fromUnicode(const QString& text);
std::string fromUnicodeStd(const QString& text);
// True when every character of text has a Windows-1251 byte.
bool canEncode(QChar c);

} // namespace win1251
