#pragma once

#include <QByteArray>
#include <QString>

#include "platform/XmlRpcCodec.h"

// Internals of the XML-RPC reader shared by its two request readers, and open to their tests. Not for other callers.
namespace XmlRpcCodec {
namespace detail {

// The encodings this system's peers use, which the reader decodes itself.
enum class Encoding { Windows1251, Utf8 };

// The encoding a document names (Windows-1251, UTF-8, or none named, which means UTF-8) and where its text begins
// after a byte order mark and the XML declaration. False for every other document, which the stream reader then
// judges whole.
bool commonEncoding(const QByteArray& document, Encoding* encoding, int* body);

// The scalar types of a value element, read from the element's text.
enum class Scalar { String, Int, Boolean, Double, DateTime, Base64 };

// The value a scalar element's text gives; false when the text is bad for the type.
bool scalarFromText(Scalar type, const QString& text, XmlRpcValue* out);

// The single-pass reader for the plain documents peers send: false when it gave up (the document holds anything it
// does not fully know, or is bad), and *out is then untouched.
bool parseRequestFast(const QByteArray& document, XmlRpcRequest* out);

// The stream reader on the whole document: every document, with its error message.
bool parseRequestFull(const QByteArray& document, XmlRpcRequest* out, QString* error);

} // namespace detail
} // namespace XmlRpcCodec
