// Events through the main object's OnMessage with the protocol window and all twelve card windows visible and
// accepting the same reader (offscreen platform). Each event is followed by one pass of the event loop, as each
// call of the event intake is. Prints events/s, per-event latency percentiles (routing plus that loop pass, which
// paints what changed) and how much of one core the card rendering took.
#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

#include "../BenchSupport.h"
#include "app/ui/Main.h"
#include "display/uDataXml.h"
#include "support/OffscreenPlatform.h"
#include "support/TempDir.h"

namespace {

// Every window accepts, writing its reader text and colour as the real decisions do.
class AcceptAll : public IEventRouting {
public:
    bool ProtocolAcceptsEvent(TMessageKolvex& Msg) override { return accept(-1, Msg); }
    bool WindowAcceptsEvent(int Index, TMessageKolvex& Msg) override { return accept(Index, Msg); }

private:
    static bool accept(int window, TMessageKolvex& msg) {
        msg.ReaderName = QStringLiteral("Проходная, вход %1").arg(window + 2);
        msg.ComputerName = QStringLiteral("POST-1");
        msg.Color = (msg.StopList & 0x10000) ? 0x000000FF : clWindow;
        return true;
    }
};

// CPU time of this process: on a machine shared with other work the wall clock alone says little.
double cpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1))];
}

} // namespace

int main(int argc, char** argv) {
    preferOffscreenPlatform();
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    TempDir cache;
    CacheDir = cache.path() + QStringLiteral("/");
    WritePlaceholderPhoto(TPerson::PlaceholderPhotoPath());
    const int events = argc > 1 ? std::max(100, atoi(argv[1])) : 5000;

    TMainForm form;
    form.CreateDisplay();
    AcceptAll routing;
    form.setRouting(&routing);
    form.showDisplayWindow(form.ProtocolForm);
    for (TFormWindow* w : form.CardWindows) {
        form.showDisplayWindow(w);
    }
    QCoreApplication::processEvents();

    TMessageKolvex msg;
    msg.Event = 28;
    msg.EventName = QStringLiteral("проход разрешён");
    msg.Person.ID = 17;
    msg.Person.FirstName = QStringLiteral("Пётр");
    msg.Person.MidName = QStringLiteral("Сергеевич");
    msg.Person.Photo = TPerson::PlaceholderPhotoPath();

    std::vector<double> latencyUs;
    latencyUs.reserve(static_cast<size_t>(events));
    qint64 renderNsBefore = 0;
    int rendersBefore = 0;
    for (TFormWindow* w : form.CardWindows) {
        renderNsBefore += w->FrameCard->renderNanoseconds();
        rendersBefore += w->FrameCard->renderCount();
    }
    const double cpuStart = cpuSeconds();
    QElapsedTimer total;
    total.start();
    for (int i = 0; i < events; ++i) {
        QElapsedTimer one;
        one.start();
        msg.Person.Name = QStringLiteral("Иванов-%1").arg(i);
        msg.Time = datetime::encodeDateTime(2024, 5, 1, 9, 0, 0) + i / 86400.0;
        msg.StopList = (i % 10 == 0) ? 0x10000 : 0;
        form.OnMessage(msg);
        QCoreApplication::processEvents();
        latencyUs.push_back(static_cast<double>(one.nsecsElapsed()) / 1000.0);
    }
    const double seconds = static_cast<double>(total.nsecsElapsed()) / 1e9;
    const double cpu = cpuSeconds() - cpuStart;
    qint64 renderNs = -renderNsBefore;
    int renders = -rendersBefore;
    for (TFormWindow* w : form.CardWindows) {
        renderNs += w->FrameCard->renderNanoseconds();
        renders += w->FrameCard->renderCount();
    }

    std::printf("events: %d, windows visible and accepting: 13 (protocol + 12 cards)\n", events);
    std::printf("throughput: %.0f events/s (%.2f s wall); %.0f events per CPU second (%.2f s CPU, %.0f%% of the wall "
                "time: the rest went to other work on the machine)\n",
                events / seconds, seconds, events / cpu, cpu, 100.0 * cpu / seconds);
    std::printf("latency per event (OnMessage + one event-loop pass), us: p50 %.0f  p90 %.0f  p99 %.0f  max %.0f\n",
                percentile(latencyUs, 0.5), percentile(latencyUs, 0.9), percentile(latencyUs, 0.99),
                percentile(latencyUs, 1.0));
    std::printf("card renders: %d (%.1f per card per second), %.2f ms each, %.0f%% of one core\n", renders,
                renders / 12.0 / seconds, renders ? static_cast<double>(renderNs) / renders / 1e6 : 0.0,
                100.0 * static_cast<double>(renderNs) / 1e9 / seconds);
    const double routingCpu = cpu - static_cast<double>(renderNs) / 1e9;
    std::printf("without the card renders: %.0f us CPU per event (routing, 13 grids, 12 card documents, painting), "
                "a ceiling of %.0f events per CPU second\n",
                1e6 * routingCpu / events, events / routingCpu);
    std::printf("grid rows: protocol %d, card window 1 %d\n", form.ProtocolForm->FrameProtocol->Entries()->entryCount(),
                form.CardWindows[0]->FrameProtocol->Entries()->entryCount());
    return 0;
}
