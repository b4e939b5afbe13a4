// Routing and param.xml figures for a large installation: 100 workplace computers with 10 devices of 8 readers
// each (8000 readers, so 13 trees of about 109,000 nodes in all).
#include <benchmark/benchmark.h>

#include <QDir>
#include <QTemporaryDir>

#include "../BenchSupport.h"
#include "settings/uGlobal.h"
#include "settings/uRoutingState.h"
#include "settings/uSettings.h"

namespace {

constexpr int Computers = 100;
constexpr int DevicesPerComputer = 10;
constexpr int ReadersPerDevice = 8;

// Readers 200000 and up.
class TBigSource : public TBenchEquipment {
public:
    TBigSource() : TBenchEquipment(Computers, DevicesPerComputer, ReadersPerDevice, 200000) {}
};

std::unique_ptr<TRoutingState> bigState() {
    ServerConnected = true;
    auto state = std::make_unique<TRoutingState>();
    TBigSource source;
    state->BuildEquipmentTree(source);
    // Every third computer selected in every card window.
    for (int w = 0; w < WindowCount; ++w) {
        for (int c = 0; c < Computers; c += 3) {
            state->WindowTree(w)->ToggleCheck(state->WindowTree(w)->RootNode()->Child(c));
        }
    }
    return state;
}

void BM_BuildEquipmentTree(benchmark::State& s) {
    ServerConnected = true;
    for (auto _ : s) {
        TRoutingState state;
        TBigSource source;
        benchmark::DoNotOptimize(state.BuildEquipmentTree(source));
    }
}
BENCHMARK(BM_BuildEquipmentTree)->Unit(benchmark::kMillisecond);

// One event offered to the protocol window and the twelve card windows, as the main form does.
void BM_RouteOneEvent(benchmark::State& s) {
    auto state = bigState();
    TMessageKolvex msg;
    msg.Event = 28;
    int reader = 0;
    for (auto _ : s) {
        msg.ReaderIndex = 200000 + reader;
        reader = (reader + 7919) % (Computers * DevicesPerComputer * ReadersPerDevice);
        int shown = state->ProtocolAcceptsEvent(msg) ? 1 : 0;
        for (int i = 0; i < WindowCount; ++i) {
            shown += state->WindowAcceptsEvent(i, msg) ? 1 : 0;
        }
        benchmark::DoNotOptimize(shown);
    }
}
BENCHMARK(BM_RouteOneEvent);

void BM_SaveAndLoadWindowParameters(benchmark::State& s) {
    QTemporaryDir dir;
    CacheDir = dir.path() + QStringLiteral("/");
    auto state = bigState();
    SaveSettings();
    SaveWindowParameters(*state);
    s.counters["file_bytes"] = static_cast<double>(QFileInfo(SettingsFilePath()).size());
    for (auto _ : s) {
        if (!SaveWindowParameters(*state) || !LoadWindowParameters(*state)) {
            s.SkipWithError("param.xml could not be saved or loaded");
            break;
        }
    }
}
BENCHMARK(BM_SaveAndLoadWindowParameters)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
