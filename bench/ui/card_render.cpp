// Cost of one card render (serialise, write temp.xml, load the page into the viewer) of a visible card window,
// and of the paint that follows it (offscreen platform). Two scroll bar policies of the viewer are measured in
// alternating blocks, so that other work on the machine weighs on both alike.
#include <QApplication>
#include <QElapsedTimer>
#include <cstdio>

#include "display/uDataXml.h"
#include "display/ui/uFormWindow.h"
#include "support/OffscreenPlatform.h"
#include "support/TempDir.h"

int main(int argc, char** argv) {
    preferOffscreenPlatform();
    QApplication app(argc, argv);
    TempDir cache;
    CacheDir = cache.path() + QStringLiteral("/");
    WritePlaceholderPhoto(TPerson::PlaceholderPhotoPath());
    TDataModuleXml module;
    TFormWindow w(QStringLiteral("FormWindow0"), QStringLiteral("Окно #1"));
    w.FrameCard->setRenderInterval(0);
    w.resize(625, 548);
    w.show();
    QApplication::processEvents();

    TMessageKolvex msg;
    msg.EventName = QStringLiteral("проход разрешён");
    msg.Person.FirstName = QStringLiteral("Пётр");
    msg.Person.Photo = TPerson::PlaceholderPhotoPath();
    const Qt::ScrollBarPolicy policies[] = {Qt::ScrollBarAsNeeded, Qt::ScrollBarAlwaysOn};
    const char* const names[] = {"scroll bar as needed", "scroll bar always on"};
    qint64 renderNs[2] = {0, 0};
    qint64 paintNs[2] = {0, 0};
    int counts[2] = {0, 0};
    for (int block = 0; block < 20; ++block) {
        const int v = block % 2;
        w.FrameCard->HTMLViewer->setVerticalScrollBarPolicy(policies[v]);
        QApplication::processEvents();
        for (int i = 0; i < 25; ++i) {
            msg.Person.Name = QStringLiteral("Иванов-%1").arg(block * 100 + i);
            const qint64 before = w.FrameCard->renderNanoseconds();
            w.FrameCard->ShowEvent(msg);
            renderNs[v] += w.FrameCard->renderNanoseconds() - before;
            QElapsedTimer paint;
            paint.start();
            w.FrameCard->HTMLViewer->viewport()->repaint();
            paintNs[v] += paint.nsecsElapsed();
            ++counts[v];
        }
    }
    for (int v = 0; v < 2; ++v) {
        std::printf("%s: render %.2f ms, paint %.2f ms (%d renders)\n", names[v],
                    static_cast<double>(renderNs[v]) / counts[v] / 1e6,
                    static_cast<double>(paintNs[v]) / counts[v] / 1e6, counts[v]);
    }
    return 0;
}
