#pragma once

#include <QByteArray>
#include <QString>
#include <stdexcept>

#include "platform/XmlRpcValue.h"

// XML-RPC documents: method calls, responses and faults. Reading honours the encoding the XML declaration names
// (Windows-1251, UTF-8, ...); writing always produces Windows-1251 with that declaration, characters the code page
// cannot hold written as character references. Readers never throw: they return false with a message.

struct XmlRpcRequest {
    QString methodName;
    XmlRpcValue::Array params;
};

struct XmlRpcResponse {
    bool isFault = false;
    int faultCode = 0;
    QString faultString;
    // A response may carry no value at all (the station's own handlers answer so).
    bool hasValue = false;
    XmlRpcValue value;
};

// Thrown by a method handler to answer with a fault of a chosen code; any other std::exception becomes a fault
// with code XmlRpcCodec::ApplicationError and the exception text.
class XmlRpcFault : public std::runtime_error {
public:
    XmlRpcFault(int code, const QString& text) : std::runtime_error(text.toStdString()), m_code(code) {}
    int code() const { return m_code; }

private:
    int m_code;
};

namespace XmlRpcCodec {

// Fault codes of the server layer (the interoperability convention of XML-RPC servers).
enum FaultCode {
    ParseError = -32700,
    InvalidRequest = -32600,
    MethodNotFound = -32601,
    ApplicationError = -32500,
    PeerRefused = -32400,
};

// Values nested deeper than this (arrays and structs inside each other) make a document bad.
constexpr int MaxDepth = 64;

bool parseRequest(const QByteArray& document, XmlRpcRequest* out, QString* error);
bool parseResponse(const QByteArray& document, XmlRpcResponse* out, QString* error);

QByteArray writeRequest(const QString& methodName, const XmlRpcValue::Array& params);
// An invalid value gives a response without a value.
QByteArray writeResponse(const XmlRpcValue& value);
QByteArray writeFault(int code, const QString& text);

// Text to Windows-1251 bytes for an XML document: characters outside the code page become "&#N;". Only for text
// that already is XML (markup written by a writer), where a character reference is legal wherever such a
// character can stand.
QByteArray encodeXmlWin1251(const QString& xml);

} // namespace XmlRpcCodec
