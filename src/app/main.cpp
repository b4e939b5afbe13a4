// The station executable: one instance at a time, the hidden main object, the message loop.
#include <QApplication>
#include <QMessageBox>

#include "app/ui/Main.h"
#include "platform/SingleInstance.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // The lock outlives the main object and ends with the process.
    SingleInstance instance(QStringLiteral("Zentar_Nomik"));
    if (!instance.tryAcquire()) {
        QMessageBox::warning(nullptr, QStringLiteral("Nomik"), QStringLiteral("Приложение уже запущено"),
                             QMessageBox::Ok);
        return 0;
    }
    // The station lives in the tray: closing its last window does not end it.
    QApplication::setQuitOnLastWindowClosed(false);
    TMainForm mainForm;
    mainForm.CreateDisplay();
    return app.exec();
}
