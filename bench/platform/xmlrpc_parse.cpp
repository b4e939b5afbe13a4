// What reading one event call costs on the thread that serves the calls: the whole XML-RPC document of a
// NewNomikEvent call (Windows-1251, as the workplaces send it), and beside it a local-time QDateTime built from
// date and time, which the reader no longer builds per call on a day without a clock change.
//
//   bench_xmlrpc_parse [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <QDateTime>

#include "platform/Win1251.h"
#include "platform/XmlRpcCodec.h"

namespace {

QByteArray eventDocument() {
    const QString text = QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n<methodCall><methodName>NewNomikEvent</methodName>"
        "<params><param><value><struct><member><name>Event</name><value><int>32</int></value></member><member>"
        "<name>Access</name><value><int>1</int></value></member><member><name>Time</name><value><dateTime.iso8601>"
        "20261213T10:15:30</dateTime.iso8601></value></member><member><name>HozOrgan</name><value><int>1234</int>"
        "</value></member><member><name>EvName</name><value><string>Проход разрешён</string></value></member>"
        "<member><name>ReaderIndex</name><value><int>1005</int></value></member><member><name>StopList</name>"
        "<value><int>0</int></value></member></struct></value></param></params></methodCall>\n");
    return win1251::fromUnicode(text);
}

void BM_ParseEventCall(benchmark::State& state) {
    const QByteArray document = eventDocument();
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
