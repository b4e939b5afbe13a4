// Packet builder and reader throughput: a body masked and checksummed on the way out, and read back in 64 KiB
// pieces (as a socket hands them over) with the checks and unmasking of the reader.
#include "dbclient/UOPacket.h"

#include <benchmark/benchmark.h>

#include <vector>

static void BM_BuildPacket(benchmark::State& state) {
    std::vector<uint8_t> body(static_cast<size_t>(state.range(0)), 0x5A);
    for (auto _ : state) {
        auto p = BuildPacket(134, body.data(), static_cast<int>(body.size()), "Nomik\\HOST", 0x33);
        benchmark::DoNotOptimize(p->Data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_BuildPacket)->Arg(0)->Arg(1024)->Arg(64 * 1024)->Arg(4 * 1024 * 1024);

static void BM_ReadPacket(benchmark::State& state) {
    std::vector<uint8_t> body(static_cast<size_t>(state.range(0)), 0x5A);
    auto p = BuildPacket(134, body.data(), static_cast<int>(body.size()), "MDS", 0x33);
    const uint8_t* wire = p->Data();
    const size_t size = static_cast<size_t>(p->Length());
    for (auto _ : state) {
        TPacketReader reader;
        for (size_t at = 0; at < size; at += 64 * 1024) {
            reader.Feed(wire + at, std::min<size_t>(64 * 1024, size - at));
        }
        auto packet = reader.Take();
        benchmark::DoNotOptimize(packet.get());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}
BENCHMARK(BM_ReadPacket)->Arg(0)->Arg(1024)->Arg(64 * 1024)->Arg(4 * 1024 * 1024);

BENCHMARK_MAIN();
