// The station executable: the settings, one instance at a time, the hidden main object, the message loop.
#include <QApplication>
#include <QMessageBox>
#include <memory>

#include "app/ui/Main.h"
#include "platform/SingleInstance.h"
#include "settings/uGlobal.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // Folders, settings file and reference lists exist before anything else of the station.
    InitGlobals();
    int result = 0;
    {
        // The lock outlives the main object and ends with the process.
        SingleInstance instance(QStringLiteral("Zentar_Nomik"));
        if (!instance.tryAcquire()) {
            QMessageBox::warning(nullptr, QStringLiteral("Nomik"), QStringLiteral("Приложение уже запущено"),
                                 QMessageBox::Ok);
        } else {
            // The station lives in the tray: closing its last window does not end it.
            QApplication::setQuitOnLastWindowClosed(false);
            auto mainForm = std::make_unique<TMainForm>();
            mainForm->CreateDisplay();
            result = app.exec();
        }
    }
    FinalizeGlobals();
    return result;
}
