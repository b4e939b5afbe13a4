/*
 * Builds XML-RPC request documents as raw bytes. call() and param() compose, so call(param(v)) is
 * a one-parameter request around the value fragment v, and most bad documents are made this way
 * with only the value changed. eventCall() gives a complete NewNomikEvent request, encoded with
 * win1251::fromUnicode so its bytes match the declared encoding. badRequests() gathers inputs that
 * must each be refused.
 */
#pragma once

// XML-RPC request documents shared by the codec's tests and benchmarks.
#include <QByteArray>
#include <QString>
#include <vector>

#include "platform/Win1251.h"
#include "platform/XmlRpcCodec.h"

namespace xmlrpc_documents {

// The default declaration names no encoding; passing another changes it. The method name is always
// m.
inline QByteArray call(const QByteArray& params, const QByteArray& declaration = "<?xml version=\"1.0\"?>") {
    return declaration + "<methodCall><methodName>m</methodName><params>" + params + "</params></methodCall>";
}

inline QByteArray param(const QByteArray& value) {
    return "<param><value>" + value + "</value></param>";
}

// The NewNomikEvent call as the workplaces send it (Windows-1251).
inline QByteArray eventCall() {
    return win1251::fromUnicode(QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n<methodCall><methodName>NewNomikEvent</methodName>"
        "<params><param><value><struct><member><name>Event</name><value><int>32</int></value></member><member>"
        "<name>Access</name><value><int>1</int></value></member><member><name>Time</name><value><dateTime.iso8601>"
        "20261213T10:15:30</dateTime.iso8601></value></member><member><name>HozOrgan</name><value><int>1234</int>"
        "</value></member><member><name>EvName</name><value><string>Проход разрешён</string></value></member>"
        "<member><name>ReaderIndex</name><value><int>1005</int></value></member><member><name>StopList</name>"
        "<value><int>0</int></value></member></struct></value></param></params></methodCall>\n"));
}

// Documents a request reader must refuse (none is a good response either).
inline std::vector<QByteArray> badRequests() {
    QByteArray deep;
    // deep wraps XmlRpcCodec::MaxDepth levels of value, array and data around one innermost value,
    // then closes them in reverse order. The codec's own constant sets the depth, so changing the
    // limit changes this document with it.
    for (int i = 0; i < XmlRpcCodec::MaxDepth; ++i) {
        deep += "<value><array><data>";
    }
    deep += "<value>x</value>";
    for (int i = 0; i < XmlRpcCodec::MaxDepth; ++i) {
        deep += "</data></array></value>";
    }
    // Three nested internal entities: c holds 8 b, each b holds 8 a, and each a is 10 characters.
    // Expanded, the method name would be 8 × 8 × 10 = 640 characters.
    const QByteArray laughs = "<?xml version=\"1.0\"?><!DOCTYPE m [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b "
                              "\"&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;\">]>"
                              "<methodCall><methodName>&c;</methodName></methodCall>";
    // The entity is declared SYSTEM, so it names an external file instead of inline text, and it
    // is used as the method name.
    const QByteArray external = "<?xml version=\"1.0\"?><!DOCTYPE m [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
                                "<methodCall><methodName>&x;</methodName></methodCall>";
    // In order: empty and non-XML input, a root cut short, a second root, the wrong root, a
    // missing, blank or element-holding method name, stray text, undefined and DTD entities, a
    // value outside param, malformed or unknown scalars, misbuilt arrays and structs, markup in a
    // string, nesting at the limit, a response, and raw bytes.
    return {
        "",
        "not xml at all",
        "<methodCall><methodName>m</methodName>",
        "<methodCall><methodName>m</methodName></methodCall><methodCall/>",
        "<methodResponse/>",
        "<methodCall><params/></methodCall>",
        "<methodCall><methodName> </methodName></methodCall>",
        "<methodCall><methodName>m<b/></methodName></methodCall>",
        "<methodCall><methodName>m</methodName>stray<params/></methodCall>",
        "<methodCall><methodName>&undefined;</methodName></methodCall>",
        laughs,
        external,
        "<methodCall><methodName>m</methodName><params><value>1</value></params></methodCall>",
        call(param("<int>12x</int>")),
        call(param("<int>2147483648</int>")),
        call(param("<int></int>")),
        call(param("<boolean>2</boolean>")),
        call(param("<boolean>true</boolean>")),
        call(param("<double>1e999</double>")),
        call(param("<double>nan</double>")),
        call(param("<double>1,5</double>")),
        call(param("<dateTime.iso8601>2026-02-30T10:00:00</dateTime.iso8601>")),
        call(param("<dateTime.iso8601>yesterday</dateTime.iso8601>")),
        call(param("<base64>@@@</base64>")),
        call(param("<float>1</float>")),
        call(param("<int>1</int><int>2</int>")),
        call(param("text<int>1</int>")),
        call(param("<array><value>1</value></array>")),
        call(param("<array><data><int>1</int></data></array>")),
        call(param("<struct><member><value>1</value></member></struct>")),
        call(param("<struct><member><name>a</name></member></struct>")),
        call(param("<struct><value>1</value></struct>")),
        call(param("<string><i>x</i></string>")),
        call("<param>" + deep + "</param>"),
        "<methodResponse><params><param><value>1</value></param><param><value>2</value></param></params>"
        "</methodResponse>",
        "\xff\xfe<\x00m\x00",
    };
}

} // namespace xmlrpc_documents
