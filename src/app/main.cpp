// The station executable: the settings, one instance at a time, the hidden main object, the message loop.
#include <QMessageBox>

#include "app/ui/uMessageBoxReporter.h"
#include "app/ui/uStationApplication.h"
#include "app/ui/uStationAssembly.h"
#include "app/ui/uStationLook.h"
#include "platform/Logging.h"
#include "platform/SessionBus.h"
#include "platform/SingleInstance.h"
#include "settings/uGlobal.h"

int main(int argc, char** argv) {
    avoidSessionBusAutolaunch();
    TStationApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Nomik"));
    QApplication::setApplicationVersion(stationlook::version());
    QApplication::setWindowIcon(stationlook::appIcon());
    // Failures the operator must see come up as message boxes from here on, also those of reading the settings.
    TMessageBoxReporter reporter;
    TScopedErrorReporter reporting(&reporter);
    // Folders, settings file and reference lists exist before anything else of the station.
    InitGlobals();
    stationlog::Install(CacheDir);
    qCInfo(lcSettings, "Nomik %s starting in %s", qPrintable(stationlook::version()), qPrintable(CacheDir));
    int result = 0;
    {
        // The lock outlives the main object and ends with the process.
        SingleInstance instance(QStringLiteral("Zentar_Nomik"));
        if (!instance.tryAcquire()) {
            qCWarning(lcSettings, "another station is already running (lock %s)", qPrintable(instance.lockFilePath()));
            QMessageBox::warning(nullptr, QStringLiteral("Nomik"), QStringLiteral("Приложение уже запущено"),
                                 QMessageBox::Ok);
        } else {
            // The station lives in the tray: closing its last window does not end it.
            QApplication::setQuitOnLastWindowClosed(false);
            // Every part of the station, wired to the main object; the data module's central client starts
            // connecting here, before the login asks for the password.
            TStationAssembly station;
            result = station.Run();
            qCInfo(lcSettings, "station stopped");
        }
    }
    stationlog::Uninstall();
    FinalizeGlobals();
    return result;
}
