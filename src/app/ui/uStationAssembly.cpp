#include "app/ui/uStationAssembly.h"

#include <QApplication>
#include <QTimer>

#include "app/uRpcHandlers.h"
#include "app/uWorkplaceRegistration.h"
#include "app/ui/Main.h"
#include "app/ui/uFormConnectionStatus.h"
#include "app/ui/uLoad.h"
#include "app/ui/uStationApplication.h"
#include "data/uDataBaseQuerySource.h"
#include "data/uDateBase.h"
#include "login/ui/uLogin.h"
#include "platform/Logging.h"
#include "platform/StallWatch.h"
#include "platform/XmlRpcServer.h"
#include "settings/ui/uSettingForm.h"

bool TDataBaseLinkState::Connected() const {
    return m_db.Connected();
}

int TStationLogin::ShowLogin(int Mode, bool UseAuthService) {
    return m_form.ShowLogin(Mode, UseAuthService);
}

void TStationLogin::EnablePassword() {
    m_form.EnablePassword();
}

void TStationLogin::DisablePassword() {
    m_form.DisablePassword();
}

void TStationCache::LoadCache() {
    m_db.LoadCache();
}

void TStationCache::RefreshCache(bool FullReload) {
    m_db.RefreshCache(FullReload);
}

TSettingFormSettings::TSettingFormSettings(TSettingForm& form, IQuerySource& source)
    : m_form(form), m_source(source), m_decisions(*form.Routing()) {}

void TSettingFormSettings::LoadParameters() {
    m_form.LoadParameters(m_source);
}

QStringList TSettingFormSettings::WindowNames() const {
    return m_form.WindowNames();
}

void TStationRegistration::ConnectShell(int Mode) {
    m_registration.ConnectShell(Mode);
}

void TStationRegistration::SetReconnectTimerEnabled(bool enabled) {
    // Once closing, the timer stays off whatever asks for it.
    if (enabled && !m_registration.Closing()) {
        m_registration.TimerReconnectShell->start();
    } else {
        m_registration.TimerReconnectShell->stop();
    }
}

void TStationRegistration::SetClosing(bool closing) {
    m_registration.SetClosing(closing);
}

void TStationRegistration::ShowConnectionStatus() {
    m_status.ShowConnectionInfo();
}

TStationAssembly::TStationAssembly() {
    m_stallWatch = std::make_unique<StallWatch>();
    m_stallWatch->start();
    // The central client first: it connects in the background while the splash and the login are up.
    m_db = std::make_unique<TDataBase>();
    m_db->DataModuleCreate();
    m_querySource = std::make_unique<TDataBaseQuerySource>(*m_db);
    m_linkState = std::make_unique<TDataBaseLinkState>(*m_db);

    m_mainForm = std::make_unique<TMainForm>();
    TMainForm* mainForm = m_mainForm.get();
    m_db->OnMessage = [mainForm](TDataBase*, TMessageKolvex& msg) { mainForm->OnMessage(msg); };
    m_db->OnProgressLoad = [mainForm](TDataBase* sender, const TProgressLoad& progress) {
        mainForm->OnProgressLoad(sender, progress);
    };
    m_db->OnReplayProtocol = [mainForm](TDataBase* sender) { mainForm->ReplayProtocol(*sender); };
    QObject::connect(m_db.get(), &TDataBase::MdsConnected, mainForm, &TMainForm::OnConnectMDS);
    QObject::connect(m_db.get(), &TDataBase::MdsDisconnected, mainForm, &TMainForm::OnDisconnectMDS);

    m_loginForm = std::make_unique<TFormLogin>();
    m_loginForm->SetLinkState(m_linkState.get());
    m_loginForm->SetQuerySource(m_querySource.get());
    m_loginForm->SetNetworkSettingsOpener([form = m_loginForm.get()] { TSettingForm::ExecuteNetworkOnly(form); });
    // Before the message loop runs, the refused start-up login ends the process by itself (FormCreate fails).
    QObject::connect(m_loginForm.get(), &TFormLogin::terminationRequested, qApp, &QCoreApplication::quit,
                     Qt::QueuedConnection);

    m_settingForm = std::make_unique<TSettingForm>();
    TSettingForm* settingForm = m_settingForm.get();
    QObject::connect(settingForm, &TSettingForm::OnTemplateChanged, mainForm,
                     [mainForm, settingForm] { mainForm->OnTemplateChanged(settingForm); });
    QObject::connect(settingForm, &TSettingForm::OnParametersApplied, mainForm,
                     [mainForm, settingForm] { mainForm->OnParametersApplied(settingForm); });
    QObject::connect(settingForm, &TSettingForm::OnWindowNameChanged, mainForm,
                     [mainForm, settingForm](int Index, const QString& Name) {
                         mainForm->OnWindowNameChanged(settingForm, Index, Name);
                     });

    m_loadForm = std::make_unique<TLoadForm>();

    // The server stays inactive until the first registration pass activates it.
    m_rpcServer = std::make_unique<XmlRpcServer>();
    m_handlers = std::make_unique<TRpcHandlers>(*m_db);
    m_handlers->OnMessage = [mainForm](TMessageKolvex& msg) { mainForm->OnMessage(msg); };
    m_handlers->OnUpdateDB = UpdateDBReload(*m_loadForm, *m_db);
    m_handlers->SetRoutingState(settingForm->Routing());
    m_handlers->Install(*m_rpcServer);

    m_registration = std::make_unique<TWorkplaceRegistration>(settingForm->Routing(), m_rpcServer.get());
    m_statusForm = std::make_unique<TFormConnectionStatus>();
    m_statusForm->Attach(m_registration.get());

    m_login = std::make_unique<TStationLogin>(*m_loginForm);
    m_cache = std::make_unique<TStationCache>(*m_db);
    m_settings = std::make_unique<TSettingFormSettings>(*settingForm, *m_querySource);
    m_registrationPart = std::make_unique<TStationRegistration>(*m_registration, *m_statusForm);

    TStationParts parts;
    parts.Login = m_login.get();
    parts.Registration = m_registrationPart.get();
    parts.Cache = m_cache.get();
    parts.LoadForm = m_loadForm.get();
    parts.Settings = m_settings.get();
    parts.ShowSettings = [settingForm] {
        settingForm->show();
        settingForm->raise();
        settingForm->activateWindow();
    };
    m_mainForm->setParts(parts);
}

TStationAssembly::~TStationAssembly() {
    m_stallWatch->stop();
    // The main object lets go of the parts before any of them goes.
    m_mainForm->FormDestroy();
    m_mainForm->setParts(TStationParts());
    m_db->OnMessage = nullptr;
    m_db->OnProgressLoad = nullptr;
    m_db->OnReplayProtocol = nullptr;
    // Waiting registration calls are abandoned, and no further call reaches the handlers.
    m_registration->SetClosing(true);
    m_statusForm.reset();
    m_registration.reset();
    m_rpcServer->deactivate();
    // Events of the last turn still wait for their shared commit: the handlers store them and answer their calls
    // while the server is still there to write the answers (it takes no new call once deactivated).
    m_handlers.reset();
    m_rpcServer.reset();
    m_db->DataModuleDestroy();
    m_registrationPart.reset();
    m_settings.reset();
    m_cache.reset();
    m_login.reset();
    m_loadForm.reset();
    m_loginForm.reset();
    m_settingForm.reset();
    m_mainForm.reset();
    m_linkState.reset();
    m_querySource.reset();
    // Joins the central client's threads.
    m_db.reset();
}

int TStationAssembly::Run() {
    int result = 0;
    if (m_mainForm->FormCreate()) {
        // A stop signal during the start-up found no main loop to end: the station stops now instead of running on.
        const auto* app = qobject_cast<const TStationApplication*>(QCoreApplication::instance());
        if (!app || !app->StopRequested()) {
            result = QApplication::exec();
        }
        m_stallWatch->stop();
        if (const TProtocolForm* protocol = m_mainForm->ProtocolForm) {
            qCInfo(lcStation, "at the end the protocol window showed %d events, the last numbered %d",
                   protocol->FrameProtocol->Entries()->entryCount(), protocol->FrameProtocol->LastNumber());
        }
    }
    m_mainForm->FormDestroy();
    return result;
}
