// Feeds arbitrary bytes to the XML-RPC readers. Whatever reads as a request or response must write back into a
// document that reads again with the same method name and the same values (or the same fault). Whatever the
// single-pass request reader accepts, the stream reader must read to the same request.
#include <cstdint>
#include <cstdlib>

#include "platform/XmlRpcCodec.h"
#include "platform/XmlRpcCodecDetail.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<int>(size));
    QString error;
    XmlRpcRequest fast;
    if (XmlRpcCodec::detail::parseRequestFast(bytes, &fast)) {
        XmlRpcRequest full;
        if (!XmlRpcCodec::detail::parseRequestFull(bytes, &full, &error) || full.methodName != fast.methodName ||
            full.params != fast.params) {
            std::abort();
        }
    }
    XmlRpcRequest request;
    if (XmlRpcCodec::parseRequest(bytes, &request, &error)) {
        XmlRpcRequest again;
        if (!XmlRpcCodec::parseRequest(XmlRpcCodec::writeRequest(request.methodName, request.params), &again, &error) ||
            again.methodName != request.methodName || again.params != request.params) {
            std::abort();
        }
    } else if (error.isEmpty()) {
        std::abort();
    }
    XmlRpcResponse response;
    if (XmlRpcCodec::parseResponse(bytes, &response, &error)) {
        const QByteArray written = response.isFault ? XmlRpcCodec::writeFault(response.faultCode, response.faultString)
                                                    : XmlRpcCodec::writeResponse(response.value);
        XmlRpcResponse again;
        if (!XmlRpcCodec::parseResponse(written, &again, &error) || again.isFault != response.isFault ||
            (response.isFault ? again.faultCode != response.faultCode || again.faultString != response.faultString
                              : again.hasValue != response.hasValue || again.value != response.value)) {
            std::abort();
        }
    }
    return 0;
}
