// What reading one event call costs on the thread that serves the calls: the whole XML-RPC document of a
// NewNomikEvent call (Windows-1251, as the workplaces send it), and beside it a local-time QDateTime built from
// date and time, which the reader no longer builds per call on a day without a clock change.
//
//   bench_xmlrpc_parse [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <QDateTime>

#include "platform/XmlRpcCodec.h"
#include "support/XmlRpcDocuments.h"

namespace {

void BM_ParseEventCall(benchmark::State& state) {
    const QByteArray document = xmlrpc_documents::eventCall();
    for (auto _ : state) {
        XmlRpcRequest request;
        QString error;
        if (!XmlRpcCodec::parseRequest(document, &request, &error)) {
            state.SkipWithError(qPrintable(error));
            break;
        }
        benchmark::DoNotOptimize(request);
    }
}
BENCHMARK(BM_ParseEventCall);

void BM_LocalDateTimeFromParts(benchmark::State& state) {
    int second = 0;
    for (auto _ : state) {
        const QDateTime value(QDate(2026, 12, 13), QTime(10, 15, second), Qt::LocalTime);
        benchmark::DoNotOptimize(value);
        second = (second + 1) % 60;
    }
}
BENCHMARK(BM_LocalDateTimeFromParts);

} // namespace

BENCHMARK_MAIN();
