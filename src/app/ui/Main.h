#pragma once

#include <QAction>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTimer>
#include <array>
#include <deque>
#include <functional>
#include <memory>

#include "app/uEventRouting.h"
#include "app/uStationParts.h"
#include "display/uDataXml.h"
#include "display/ui/uFormWindow.h"
#include "display/ui/uProtocol.h"

namespace ads {
class CDockManager;
}
class TDataBase;
struct TProgressLoad;
class TFormAbout;
class TFormSplashScreen;
class TControlWindow;

// The parts the main object drives but others build; each may be missing (nullptr or empty), and is not owned.
struct TStationParts {
    IStationLogin* Login = nullptr;
    IStationRegistration* Registration = nullptr;
    IStationCache* Cache = nullptr;
    ILoadWindow* LoadForm = nullptr;
    IStationSettings* Settings = nullptr;
    // Shows the settings dialog (non-modal); "Настройки..." is greyed while there is none.
    std::function<void()> ShowSettings;
};

// The station's main object. It is never shown; it owns the card template module, the docking manager, the
// protocol window and the card windows, the tray icon with its menu and the auxiliary windows for the whole run,
// routes every event to the windows, and runs start-up and shutdown.
class TMainForm : public QObject {
    Q_OBJECT
public:
    // Menu positions of the items with fixed places.
    static constexpr int ProtocolItemIndex = 4;
    static constexpr int MenuEntryCount = 21;

    explicit TMainForm(QObject* parent = nullptr);
    ~TMainForm() override;

    // Plugs in the other parts; before FormCreate.
    void setParts(const TStationParts& parts) { m_parts = parts; }
    const TStationParts& parts() const { return m_parts; }

    // Start-up in its order: auxiliary windows, splash, login (false when the operator cancels it: the caller ends
    // the process and nothing later exists), settings, placeholder photo, display windows named from the settings,
    // menu, cache load, docking layout, tray icon, first registration pass and the registration timer.
    bool FormCreate();
    // Teardown in reverse; copes with what FormCreate never made and is safe to run twice.
    void FormDestroy();

    // Creates the template module, then the protocol window "Протокол" and the card windows "Окно #1" .. "Окно #12",
    // each floating and hidden. Runs once; later calls do nothing.
    void CreateDisplay();

    // The routing decisions; not owned. Without them no window accepts an event.
    void setRouting(IEventRouting* routing) { m_routing = routing; }
    IEventRouting* routing() const { return m_routing; }

    // Routes one event: the protocol window's decision first, then card windows 0..11; each accepting window keeps
    // its own copy. The message stays the caller's; the decisions write reader, computer and colour into it.
    void OnMessage(QObject* Sender, TMessageKolvex& Message);
    void OnMessage(TMessageKolvex& Message) { OnMessage(nullptr, Message); }

    // The start-up replay of the stored protocol in one pass, leaving the windows as an OnMessage for every stored
    // row would: each row is read and decided, each window then takes what it accepted in one step. Progress goes
    // to the cache's OnProgressLoad. An event routed while the replay runs (the progress handler processes pending
    // events) is held and routed after the replayed ones. Install it as the cache's OnReplayProtocol.
    void ReplayProtocol(TDataBase& db);

    // Progress of a cache load: the splash while it is visible, else the load window.
    void OnProgressLoad(QObject* Sender, const TProgressLoad& Progress);

    // Shows a window: the floating container around it is shown explicitly, since the docking manager never is.
    void showDisplayWindow(TDisplayWindow* window);

    ads::CDockManager* DockManager() const { return m_dockManager.get(); }
    TProtocolForm* ProtocolForm = nullptr;
    std::array<TFormWindow*, WindowCount> CardWindows{};

    // Name index 0 is the protocol window, k + 1 card window k.
    static QString defaultWindowName(int nameIndex);
    // Captions of the windows and their menu items from names (index as above); missing names change nothing.
    void applyWindowNames(const QStringList& names);

    // --- Tray menu ---
    QMenu* MainMenu = nullptr;
    // Index 0 the protocol window's item, k + 1 card window k's.
    std::array<QAction*, WindowCount + 1> MenuItems{};
    QAction* CacheReloadItem = nullptr;
    QAction* ExitItem = nullptr;
    QAction* SettingItem = nullptr;

    // (Re)builds MainMenu: settings, cache reload, the thirteen window items, connection information, about, exit,
    // with separators between the groups. Needs the display windows.
    void FillMainPopupMenu();
    // The tray icon (tip "Nomik") carrying MainMenu; where the desktop has no notification area, the control window
    // carries it instead. False when there is no tray now (the control window is then shown).
    bool CreateTraylcon(int ID);
    void DeleteTraylcon(int ID);
    QSystemTrayIcon* trayIcon() const { return m_trayIcon; }
    TControlWindow* controlWindow() const;
    // An action on the tray icon: the context action (right button) opens MainMenu at the cursor; others do nothing.
    void WMICON(QSystemTrayIcon::ActivationReason Reason);
    // The windows' title button and grabber: the left button opens MainMenu at Pos.
    void PopupMainMenu(QObject* Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift, QPoint Pos);

    void pmbtSettingClick();
    void CacheReloadClick();
    void pmbtProtocolClick();
    // Tag: card window 1..12.
    void pmbtWindowClick(int Tag);
    void pmbtConnectionFormClick();
    void pmbtAboutClick();
    // Exit: the operator's password (exit mode), the workplaces told, the layout saved, the loop ended. A second
    // choice while one runs does nothing; a refused password leaves everything running.
    void pmbtExitClick();
    // Ends the message loop; tests replace it.
    std::function<void()> RequestTermination;

    // --- Auxiliary windows ---
    TFormSplashScreen* SplashScreen = nullptr;
    TFormAbout* FormAbout = nullptr;

    // The login switch of zentar.ini: true when the authorisation service checks the password.
    bool UseAuthService = true;
    bool Closing = false;

    // --- Docking layout (param.xml, section DockingSetting) ---
    bool LoadDockingSetting();
    bool SaveDockingSetting();

    // --- Settings dialog callbacks ---
    void OnWindowNameChanged(QObject* Sender, int Index, const QString& Name);
    void OnTemplateChanged(QObject* Sender);
    void OnParametersApplied(QObject* Sender);

public slots:
    // The central link came up or went down: the cache reload item and the login dialog's password follow it.
    void OnConnectMDS();
    void OnDisconnectMDS();

signals:
    // FormCreate reached the step; for the start-up's observers (tests, the log).
    void startupStep(const QString& step);

private:
    void toggleWindow(TDisplayWindow* window, QAction* item);
    void placeFirstShown(TDisplayWindow* window, QWidget* floating);
    void hookWindow(TDisplayWindow* window, QAction* item);
    void syncMenuChecks();
    void updateControlWindow();
    bool eventFilter(QObject* watched, QEvent* event) override;

    TStationParts m_parts;
    std::unique_ptr<TDataModuleXml> m_dataModuleXml;
    std::unique_ptr<ads::CDockManager> m_dockManager;
    IEventRouting* m_routing = nullptr;
    // Events routed during a replay, in arrival order; null outside one.
    std::unique_ptr<std::deque<TMessageKolvex>> m_heldEvents;
    QPointer<QSystemTrayIcon> m_trayIcon;
    QPointer<TControlWindow> m_controlWindow;
    // Looks for a notification area appearing or going while the station runs.
    QTimer m_trayWatch;
    bool m_exiting = false;
    bool m_reloading = false;
    bool m_created = false;
};
