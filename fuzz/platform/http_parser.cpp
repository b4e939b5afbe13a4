// Feeds the HTTP request parser as a connection would: the input arrives in fragments of random sizes (drawn
// from its first bytes), whole requests are taken off the front, a bad one ends the connection. The requests
// found must not depend on how the bytes were cut.
#include <cstdint>
#include <cstdlib>

#include "platform/XmlRpcServer.h"

namespace {

struct Outcome {
    QVector<QByteArray> bodies;
    int badStatus = 0;
};

Outcome run(const QByteArray& input, uint32_t seed, int maxFragment) {
    const HttpLimits limits = XmlRpcServer::Limits().http; // the server's own
    const HttpRequestParser parser(limits);
    Outcome out;
    QByteArray buffer;
    int pos = 0;
    while (pos < input.size()) {
        seed = seed * 1103515245u + 12345u;
        const int n =
            maxFragment == 0 ? input.size() : 1 + static_cast<int>((seed >> 16) % static_cast<uint32_t>(maxFragment));
        buffer += input.mid(pos, n);
        pos += n;
        for (;;) {
            HttpRequest request;
            const HttpRequestParser::Result r = parser.parse(buffer, &request);
            if (r.status == HttpRequestParser::Status::Incomplete) {
                if (r.expectedSize != 0 && r.expectedSize <= buffer.size()) {
                    std::abort();
                }
                break;
            }
            if (r.status == HttpRequestParser::Status::Bad) {
                if (r.httpStatus < 400 || r.httpStatus > 599) {
                    std::abort();
                }
                out.badStatus = r.httpStatus;
                return out;
            }
            if (r.consumed <= 0 || r.consumed > buffer.size() || request.body.size() > limits.maxBodyBytes) {
                std::abort();
            }
            out.bodies.append(request.body);
            buffer.remove(0, r.consumed);
        }
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) {
        return 0;
    }
    const uint32_t seed = data[0] | (data[1] << 8) | (data[2] << 16) | (static_cast<uint32_t>(data[3]) << 24);
    const QByteArray input(reinterpret_cast<const char*>(data + 4), static_cast<int>(size - 4));
    const Outcome whole = run(input, 0, 0);
    const Outcome pieces = run(input, seed, 64);
    if (pieces.bodies != whole.bodies || pieces.badStatus != whole.badStatus) {
        std::abort();
    }
    return 0;
}
