// The station executable: the settings, one instance at a time, the hidden main object, the message loop.
#include <QMessageBox>

#include "app/uWindowParametersFile.h"
#include "app/ui/Main.h"
#include "app/ui/uMessageBoxReporter.h"
#include "app/ui/uStationApplication.h"
#include "app/ui/uStationLook.h"
#include "platform/Logging.h"
#include "platform/SingleInstance.h"
#include "settings/uGlobal.h"

int main(int argc, char** argv) {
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
            QMessageBox::warning(nullptr, QStringLiteral("Nomik"), QStringLiteral("Приложение уже запущено"),
                                 QMessageBox::Ok);
        } else {
            // The station lives in the tray: closing its last window does not end it.
            QApplication::setQuitOnLastWindowClosed(false);
            // The window names and routing of param.xml; the settings dialog takes this place once it is built.
            TWindowParametersFile settings;
            TStationParts parts;
            parts.Settings = &settings;
            // Plugged in here as they land, before FormCreate:
            // - parts.Login: the password dialog (start-up and exit);
            // - parts.Cache and parts.LoadForm: the cache data module and its load window; the data module's
            //   OnMessage and OnProgressLoad call TMainForm::OnMessage and OnProgressLoad, and its link signals
            //   TMainForm::OnConnectMDS and OnDisconnectMDS;
            // - parts.Registration: workplace registration and its status window;
            // - parts.ShowSettings: the settings dialog, whose window-name, template and parameter callbacks call
            //   TMainForm::OnWindowNameChanged, OnTemplateChanged and OnParametersApplied.
            TMainForm mainForm;
            mainForm.setParts(parts);
            if (mainForm.FormCreate()) {
                qCInfo(lcSettings, "station running");
                result = QApplication::exec();
            }
            mainForm.FormDestroy();
            qCInfo(lcSettings, "station stopped");
        }
    }
    stationlog::Uninstall();
    FinalizeGlobals();
    return result;
}
