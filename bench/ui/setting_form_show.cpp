// The settings dialog over a large site: 100 computers x 10 devices x 8 readers (9100 nodes in each of the 13
// trees). Prints, per run, the time to create the dialog, to build and load the trees, to show the dialog for the
// first time, to open the readers tab with the protocol tree expanded, to scroll that tree page by page and to
// select a card window's root (a cascade over every node of its tree). For comparison, each run also builds the trees
// with the views told of every node one by one (the dialog announces a whole build once).
#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <algorithm>
#include <cstdio>

#include "settings/SettingsTestSupport.h"
#include "settings/uSettingsApply.h"
#include "settings/ui/uSettingForm.h"
#include "support/OffscreenPlatform.h"

namespace {

TFakeQuerySource largeSite() {
    TFakeQuerySource source;
    QVector<TVariantRow> computers, devices, readers;
    int gIndex = 1;
    for (int c = 0; c < 100; ++c) {
        const int computerId = 1000 + c;
        computers << computerRow(computerId, gIndex++, QStringLiteral("Пост-%1").arg(c),
                                 QStringLiteral("10.0.%1.%2").arg(c / 200).arg(c % 200 + 1));
        for (int d = 0; d < 10; ++d) {
            const int deviceId = 100000 + c * 10 + d;
            devices << deviceRow(deviceId, gIndex++, QStringLiteral("Контроллер %1-%2").arg(c).arg(d), computerId);
            for (int r = 0; r < 8; ++r) {
                readers << readerRow(1000000 + deviceId * 8 + r, gIndex++,
                                     QStringLiteral("Считыватель %1-%2-%3").arg(c).arg(d).arg(r), deviceId);
            }
        }
    }
    source.results.insert(QString::fromLatin1(TRoutingState::ComputersSql), computers);
    source.results.insert(QString::fromLatin1(TRoutingState::DevicesSql), devices);
    source.results.insert(QString::fromLatin1(TRoutingState::ReadersSql), readers);
    return source;
}

double ms(QElapsedTimer& t) {
    const double v = static_cast<double>(t.nsecsElapsed()) / 1e6;
    t.restart();
    return v;
}

} // namespace

int main(int argc, char** argv) {
    preferOffscreenPlatform();
    QApplication app(argc, argv);
    TempDir cache;
    CacheDir = cache.path() + QStringLiteral("/");
    ResetSettingsDefaults();
    ServerConnected = true;
    TErrorLog errors;
    TScopedErrorReporter reporter(&errors);

    std::printf("run  create  load(held)  load(per node)  first show  readers tab  scroll step (mean/max)  "
                "cascade   [ms]\n");
    for (int run = 0; run < 5; ++run) {
        TFakeQuerySource source = largeSite();
        QElapsedTimer t;
        t.start();
        auto form = std::make_unique<TSettingForm>();
        const double create = ms(t);
        form->LoadParameters(source);
        const double load = ms(t);
        form->show();
        QApplication::processEvents();
        form->repaint();
        const double firstShow = ms(t);

        form->sPageControl->setCurrentWidget(form->tabshtSample);
        TEquipmentTreeView* view = form->ProtocolFrame->TreeView->sTreeView;
        view->expandAll();
        QApplication::processEvents();
        view->viewport()->repaint();
        const double readersTab = ms(t);

        QScrollBar* bar = view->verticalScrollBar();
        double stepSum = 0, stepMax = 0;
        int steps = 0;
        for (int v = 0; v <= bar->maximum() && steps < 400; v += bar->pageStep(), ++steps) {
            bar->setValue(v);
            view->viewport()->repaint();
            const double step = ms(t);
            stepSum += step;
            stepMax = std::max(stepMax, step);
        }
        view->scrollToTop();
        ms(t);
        // Selecting a card window's root covers all of its 9100 nodes; its page is on view and expanded.
        form->pcEventParam->setCurrentIndex(1);
        TEquipmentTreeView* cardView = form->WindowFrames[0]->TreeView->sTreeView;
        cardView->expandAll();
        QApplication::processEvents();
        ms(t);
        form->Routing()->WindowTree(0)->ToggleCheck(form->Routing()->WindowTree(0)->RootNode());
        cardView->viewport()->repaint();
        const double cascade = ms(t);

        // The same build with the views announced node by node.
        TFakeQuerySource again = largeSite();
        auto other = std::make_unique<TSettingForm>();
        t.restart();
        LoadParameters(*other->Routing(), again);
        const double loadPerNode = ms(t);

        std::printf("%3d  %6.1f  %10.1f  %14.1f  %10.1f  %11.1f  %11.2f / %-10.2f  %7.1f\n", run, create, load,
                    loadPerNode, firstShow, readersTab, steps ? stepSum / steps : 0.0, stepMax, cascade);
    }
    ServerConnected = false;
    return 0;
}
