#pragma once

#include <QStringList>
#include <memory>

#include "app/uRoutingStateDecisions.h"
#include "app/uStationParts.h"
#include "login/uLoginLink.h"

class TDataBase;
class TFormConnectionStatus;
class TFormLogin;
class TLoadForm;
class TMainForm;
class TRpcHandlers;
class TSettingForm;
class TWorkplaceRegistration;
class IQuerySource;
class StallWatch;
class XmlRpcServer;

// The seams of the main object over the station's real parts. Each adapter only forwards; the parts stay owned by
// TStationAssembly.

// The login dialog reads the central link of the data module.
class TDataBaseLinkState : public ILinkState {
public:
    explicit TDataBaseLinkState(TDataBase& db) : m_db(db) {}
    bool Connected() const override;

private:
    TDataBase& m_db;
};

class TStationLogin : public IStationLogin {
public:
    explicit TStationLogin(TFormLogin& form) : m_form(form) {}
    int ShowLogin(int Mode, bool UseAuthService) override;
    void EnablePassword() override;
    void DisablePassword() override;

private:
    TFormLogin& m_form;
};

class TStationCache : public IStationCache {
public:
    explicit TStationCache(TDataBase& db) : m_db(db) {}
    void LoadCache() override;
    void RefreshCache(bool FullReload) override;

private:
    TDataBase& m_db;
};

// The settings dialog as start-up reads it: its trees are built through the central queries, and its routing state
// is the one every event is routed by.
class TSettingFormSettings : public IStationSettings {
public:
    TSettingFormSettings(TSettingForm& form, IQuerySource& source);
    void LoadParameters() override;
    QStringList WindowNames() const override;
    IEventRouting* Routing() override { return &m_decisions; }

private:
    TSettingForm& m_form;
    IQuerySource& m_source;
    TRoutingStateDecisions m_decisions;
};

class TStationRegistration : public IStationRegistration {
public:
    TStationRegistration(TWorkplaceRegistration& registration, TFormConnectionStatus& status)
        : m_registration(registration), m_status(status) {}
    void ConnectShell(int Mode) override;
    void SetReconnectTimerEnabled(bool enabled) override;
    void SetClosing(bool closing) override;
    void ShowConnectionStatus() override;

private:
    TWorkplaceRegistration& m_registration;
    TFormConnectionStatus& m_status;
};

// The whole station: the data module (its central client starts connecting at once, so the link is usually up by
// the time the operator types the password), the login dialog, the settings dialog, the load window, the XML-RPC
// server and its handlers, the workplace registration with its status window, and the main object wired to all of
// them. Built after InitGlobals, on the main thread; torn down in reverse, the central client's threads joined when
// the data module goes.
class TStationAssembly {
public:
    TStationAssembly();
    ~TStationAssembly();
    TStationAssembly(const TStationAssembly&) = delete;
    TStationAssembly& operator=(const TStationAssembly&) = delete;

    // FormCreate, the message loop while it succeeded, then FormDestroy. Returns the loop's exit code (0 also when
    // the operator cancelled the login).
    int Run();

    TMainForm& MainForm() { return *m_mainForm; }
    TDataBase& DataBase() { return *m_db; }
    XmlRpcServer& RpcServer() { return *m_rpcServer; }

private:
    // Declaration order is construction order; destruction runs in reverse.
    std::unique_ptr<StallWatch> m_stallWatch;
    std::unique_ptr<TDataBase> m_db;
    std::unique_ptr<IQuerySource> m_querySource;
    std::unique_ptr<TDataBaseLinkState> m_linkState;
    std::unique_ptr<TMainForm> m_mainForm;
    std::unique_ptr<TFormLogin> m_loginForm;
    std::unique_ptr<TSettingForm> m_settingForm;
    std::unique_ptr<TLoadForm> m_loadForm;
    std::unique_ptr<XmlRpcServer> m_rpcServer;
    std::unique_ptr<TRpcHandlers> m_handlers;
    std::unique_ptr<TWorkplaceRegistration> m_registration;
    std::unique_ptr<TFormConnectionStatus> m_statusForm;
    std::unique_ptr<TStationLogin> m_login;
    std::unique_ptr<TStationCache> m_cache;
    std::unique_ptr<TSettingFormSettings> m_settings;
    std::unique_ptr<TStationRegistration> m_registrationPart;
};
