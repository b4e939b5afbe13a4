/*
 * Implements the station's main object. FormCreate runs start-up as a fixed sequence and emits
 * startupStep before each stage; it goes on past failed steps and ends early only when login is
 * cancelled. CreateDisplay builds the protocol window and the card windows, floating and hidden,
 * inside one docking manager. FillMainPopupMenu then ties each window to its menu item through the
 * window's Tag property and the shared MenuItems array, and CreateTraylcon puts that menu on the
 * tray icon or on the control window. OnMessage routes events through the routing decisions,
 * holding them while ReplayProtocol runs. pmbtExitClick and FormDestroy close things down in
 * reverse.
 */
#include "app/ui/Main.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QScopeGuard>
#include <QScreen>
#include <qtadvanceddocking/DockAreaTitleBar.h>
#include <qtadvanceddocking/DockAreaWidget.h>
#include <qtadvanceddocking/DockContainerWidget.h>
#include <qtadvanceddocking/DockManager.h>
#include <qtadvanceddocking/FloatingDockContainer.h>

#include "app/ui/uAbout.h"
#include "app/ui/uControlWindow.h"
#include "app/ui/uDockingLayout.h"
#include "app/ui/uSplashScreen.h"
#include "app/ui/uStartupReplay.h"
#include "app/ui/uStationLook.h"
#include "data/uDateBase.h"
#include "data/uPerson.h"
#include "platform/ErrorReporter.h"
#include "platform/Logging.h"
#include "settings/uZentarIni.h"

namespace {

// Milliseconds between checks for the notification area appearing or going away.
constexpr int TrayWatchInterval = 5000;
// Name of the window property that holds the menu position of the window's item.
const char* const TagProperty = "Tag";

} // namespace

TMainForm::TMainForm(QObject* parent) : QObject(parent) {
    // The default ends the Qt event loop; tests can replace it so that no real quit happens.
    RequestTermination = [] { QCoreApplication::quit(); };
    m_trayWatch.setInterval(TrayWatchInterval);
    // The timer only gets its interval and handler here. CreateTraylcon starts it and
    // DeleteTraylcon stops it.
    connect(&m_trayWatch, &QTimer::timeout, this, &TMainForm::updateControlWindow);
}

TMainForm::~TMainForm() {
    FormDestroy();
}

QString TMainForm::defaultWindowName(int nameIndex) {
    // Index 0 gives the protocol window's caption; index 5, for example, gives "Окно #5", the name
    // of card window 4.
    return nameIndex == 0 ? TProtocolForm::defaultCaption() : QStringLiteral("Окно #%1").arg(nameIndex);
}

bool TMainForm::FormCreate() {
    // A second call does not repeat start-up and reports success. This also holds when the first
    // call ended at a cancelled login.
    if (m_created) {
        return true;
    }
    m_created = true;
    Closing = false;
    // The status window is the registration's; the about window is ours.
    FormAbout = new TFormAbout;
    // The cache data module exists before this runs: its central link connects in the background meanwhile.
    SplashScreen = new TFormSplashScreen;
    UseAuthService = NeedLogin();
    SplashScreen->showCentred();
    QCoreApplication::processEvents();

    emit startupStep(QStringLiteral("login"));
    if (m_parts.Login &&
        m_parts.Login->ShowLogin(IStationLogin::ModeStart, UseAuthService) == IStationLogin::ResultCancelled) {
        SplashScreen->hide();
        return false;
    }

    emit startupStep(QStringLiteral("settings"));
    // A step that fails is shown and start-up goes on with what it has: the operator must get the menu.
    if (m_parts.Settings) {
        // Errors are reported and start-up continues, so later steps run with whatever parameters
        // were loaded.
        RunReportingErrors([this] { m_parts.Settings->LoadParameters(); });
    }
    WritePlaceholderPhoto(TPerson::PlaceholderPhotoPath());

    emit startupStep(QStringLiteral("display"));
    // The windows must exist before they are named, before the menu lists them, and before the
    // layout places them.
    CreateDisplay();
    if (m_parts.Settings) {
        applyWindowNames(m_parts.Settings->WindowNames());
        // A routing set earlier through setRouting is kept; the settings' routing is used only
        // when none was set.
        if (!m_routing) {
            setRouting(m_parts.Settings->Routing());
        }
    }
    FillMainPopupMenu();

    emit startupStep(QStringLiteral("cache"));
    if (m_parts.Cache) {
        RunReportingErrors([this] {
            if (ChangeIPAdress) {
                // A new central server: its data replaces the cache as a whole. The flag stays set until the
                // reload has succeeded, so that a failed one is tried again at the next start.
                m_parts.Cache->RefreshCache(true);
                ChangeIPAdress = false;
                SaveSettings();
            } else {
                m_parts.Cache->LoadCache();
            }
        });
    }
    // The splash is hidden only after the cache step, because OnProgressLoad shows cache progress
    // on it while it is visible.
    SplashScreen->hide();

    emit startupStep(QStringLiteral("layout"));
    LoadDockingSetting();
    // Needs MainMenu from FillMainPopupMenu; without it no control window is made.
    CreateTraylcon(0);

    emit startupStep(QStringLiteral("registration"));
    if (m_parts.Registration) {
        // A failed first pass is reported, and the reconnect timer is still enabled below so that
        // later cycles can try again.
        RunReportingErrors([this] { m_parts.Registration->ConnectShell(IStationRegistration::ModeConnect); });
        m_parts.Registration->SetReconnectTimerEnabled(true);
    }
    emit startupStep(QStringLiteral("running"));
    return true;
}

void TMainForm::FormDestroy() {
    // Every pointer is nulled once it is deleted, so a second FormDestroy, or one after a partial
    // FormCreate, finds nothing left to free.
    delete FormAbout;
    FormAbout = nullptr;
    if (m_parts.Registration) {
        // The timer is stopped first so that no registration cycle starts while the UI is being
        // torn down.
        m_parts.Registration->SetReconnectTimerEnabled(false);
    }
    DeleteTraylcon(0);
    // The windows stay until the docking manager goes; only their hooks into the menu go first.
    if (ProtocolForm) {
        // The windows outlive this point, so their signals and title-button callbacks are cut
        // here. Nothing they emit while the docking manager destroys them can then reach this
        // object or the deleted menu.
        disconnect(ProtocolForm, nullptr, this, nullptr);
        ProtocolForm->OnTitleButton = nullptr;
    }
    delete SplashScreen;
    SplashScreen = nullptr;
    for (TFormWindow* w : CardWindows) {
        if (w) {
            disconnect(w, nullptr, this, nullptr);
            w->OnTitleButton = nullptr;
        }
    }
    if (m_dockManager) {
        // Also drops the dockAreaCreated connection that installs this object as an event filter.
        disconnect(m_dockManager.get(), nullptr, this, nullptr);
    }
    delete MainMenu;
    MainMenu = nullptr;
    // The menu owned the actions it created, so these pointers would be dangling after it is
    // deleted.
    MenuItems.fill(nullptr);
    CacheReloadItem = ExitItem = SettingItem = nullptr;
    // Windows go with the docking manager that hosts them; the template module outlives them.
    m_dockManager.reset();
    ProtocolForm = nullptr;
    CardWindows.fill(nullptr);
    // The template module goes last, after every card window that used it.
    m_dataModuleXml.reset();
}

void TMainForm::CreateDisplay() {
    // Only one docking manager and one set of windows are ever built.
    if (m_dockManager) {
        return;
    }
    // The card windows copy the template when they are built.
    m_dataModuleXml = std::make_unique<TDataModuleXml>();

    // The layout is kept as plain XML text; floating windows use widget title bars so that dragging one onto
    // another docks it. Tabs have no close buttons.
    ads::CDockManager::ConfigFlags flags = ads::CDockManager::DefaultOpaqueConfig;
    flags &= ~ads::CDockManager::ConfigFlags(ads::CDockManager::XmlCompressionEnabled);
    flags &= ~ads::CDockManager::ConfigFlags(ads::CDockManager::ActiveTabHasCloseButton);
    flags &= ~ads::CDockManager::ConfigFlags(ads::CDockManager::AllTabsHaveCloseButton);
    flags |= ads::CDockManager::FloatingContainerForceQWidgetTitleBar;
    flags |= ads::CDockManager::FloatingContainerHasWidgetTitle;
    // A window floating alone keeps its tab bar, which carries the title button.
    flags |= ads::CDockManager::AlwaysShowTabs;
    // The flags are set on the library as a whole, so they are applied before the manager is
    // constructed.
    ads::CDockManager::setConfigFlags(flags);
    m_dockManager = std::make_unique<ads::CDockManager>(nullptr);
    m_dockManager->setObjectName(QStringLiteral("DockManager"));

    ProtocolForm = new TProtocolForm(defaultWindowName(0));
    m_dockManager->addDockWidgetFloating(ProtocolForm);
    // Each window starts hidden; the layout or the menu shows it later.
    ProtocolForm->toggleView(false);
    for (int k = 0; k < WindowCount; ++k) {
        auto* w = new TFormWindow(QStringLiteral("FormWindow%1").arg(k), defaultWindowName(k + 1));
        m_dockManager->addDockWidgetFloating(w);
        w->toggleView(false);
        // Card window k is named "FormWindow<k>" and captioned with name index k + 1, so
        // CardWindows[0] is "Окно #1".
        CardWindows[static_cast<size_t>(k)] = w;
    }
}

void TMainForm::applyWindowNames(const QStringList& names) {
    // Index 0 names the protocol window, so up to WindowCount + 1 names are used; names beyond
    // that are ignored.
    for (int i = 0; i < names.size() && i <= WindowCount; ++i) {
        OnWindowNameChanged(nullptr, i, names.at(i));
    }
}

void TMainForm::OnMessage(QObject* Sender, TMessageKolvex& Message) {
    Q_UNUSED(Sender);
    // During a replay the event is copied to the held queue and routed only when the replay ends,
    // after the replayed rows.
    if (m_heldEvents) {
        m_heldEvents->emplace_back().Assign(Message);
        return;
    }
    // Without routing decisions the event is dropped, and no window shows it.
    if (!m_routing) {
        return;
    }
    // The card windows are passed as their IEventDisplay interface, in index order, and routed
    // after the protocol window.
    std::array<IEventDisplay*, WindowCount> windows{};
    for (int k = 0; k < WindowCount; ++k) {
        windows[static_cast<size_t>(k)] = CardWindows[static_cast<size_t>(k)];
    }
    routing::RouteMessage(*m_routing, Message, ProtocolForm, windows);
}

void TMainForm::ReplayProtocol(TDataBase& db) {
    if (m_heldEvents) {
        return; // the replay already runs further up the stack
    }
    m_heldEvents = std::make_unique<std::deque<TMessageKolvex>>();
    // The held events follow the replayed ones, also when the replay ends in a database error.
    const auto routeHeld = qScopeGuard([this] {
        // The queue is moved out before routing so that m_heldEvents is already null. OnMessage
        // then routes each event instead of appending it to the queue being walked.
        const std::unique_ptr<std::deque<TMessageKolvex>> held = std::move(m_heldEvents);
        for (TMessageKolvex& m : *held) {
            OnMessage(m);
        }
    });
    if (m_routing) {
        replay::ReplayIntoWindows(db, *m_routing, ProtocolForm, CardWindows);
    }
    if (ProtocolForm) {
        qCInfo(lcSync, "stored protocol replayed: the protocol window shows %d events, the last numbered %d",
               ProtocolForm->FrameProtocol->Entries()->entryCount(), ProtocolForm->FrameProtocol->LastNumber());
    }
}

void TMainForm::OnProgressLoad(QObject* Sender, const TProgressLoad& Progress) {
    Q_UNUSED(Sender);
    ShowLoadProgress(SplashScreen, m_parts.LoadForm, Progress);
}

void TMainForm::showDisplayWindow(TDisplayWindow* window) {
    window->toggleView(true);
    if (ads::CDockContainerWidget* container = window->dockContainer()) {
        if (ads::CFloatingDockContainer* floating = container->floatingWidget()) {
            placeFirstShown(window, floating);
            floating->show();
            floating->raise();
        }
    }
}

void TMainForm::placeFirstShown(TDisplayWindow* window, QWidget* floating) {
    // A window no layout has placed yet floats where the docking library put it: in the screen's corner over the
    // control window, often at a minimum size too small to read. It gets a readable size and a place of its own,
    // cascaded by its menu position so that windows opened one after another do not hide each other.
    const QScreen* screen = QGuiApplication::primaryScreen();
    // With no primary screen, a 1024×768 area at the origin is assumed.
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    const QSize readable = window == ProtocolForm ? QSize(760, 360) : QSize(540, 620);
    // A card window is tiny when it is narrower than 270 or shorter than 310 pixels, half of
    // 540×620. A window left at the area's exact top-left corner counts as unplaced.
    const bool tiny = floating->width() < readable.width() / 2 || floating->height() < readable.height() / 2;
    const bool unplaced = floating->frameGeometry().topLeft() == area.topLeft();
    if (!tiny && !unplaced) {
        return;
    }
    // Slot 0 is the protocol window; card window k gets slot k + 1.
    int slot = 0;
    for (size_t k = 0; k < CardWindows.size(); ++k) {
        if (CardWindows[k] == window) {
            slot = int(k) + 1;
        }
    }
    QRect rect(QPoint(0, 0), (tiny ? readable : floating->size()).boundedTo(area.size()));
    // For example, card window 2 has slot 3 and is placed at (280, 150) from the area's corner, 40
    // pixels right and 30 down from the window before it.
    rect.moveTopLeft(area.topLeft() + QPoint(160 + 40 * slot, 60 + 30 * slot));
    if (!area.contains(rect)) {
        // A rectangle that runs past the area's edge is pulled back into its bottom-right corner;
        // its size was already limited to the area.
        rect.moveBottomRight(area.bottomRight());
    }
    floating->setGeometry(rect);
}

// ---------------------------------------------------------------------------------------------------------------
// Tray menu

void TMainForm::FillMainPopupMenu() {
    if (!MainMenu) {
        MainMenu = new QMenu;
        MainMenu->setObjectName(QStringLiteral("MainMenu"));
    }
    // Rebuilding deletes the old actions. The pointers held in MenuItems and the item fields are
    // all reassigned below.
    MainMenu->clear();
    const auto add = [this](const QString& caption, const char* name, void (TMainForm::*slot)()) {
        QAction* item = MainMenu->addAction(caption);
        item->setObjectName(QLatin1String(name));
        connect(item, &QAction::triggered, this, slot);
        return item;
    };
    SettingItem = add(QStringLiteral("Настройки..."), "pmbtSetting", &TMainForm::pmbtSettingClick);
    SettingItem->setEnabled(bool(m_parts.ShowSettings));
    MainMenu->addSeparator();
    CacheReloadItem = add(QStringLiteral("Перезагрузить кеш"), "CacheReload", &TMainForm::CacheReloadClick);
    CacheReloadItem->setEnabled(ServerConnected && m_parts.Cache);
    MainMenu->addSeparator();
    // Items run from position 4: settings 0, separator 1, cache reload 2, separator 3. That is why
    // the protocol item lands on ProtocolItemIndex and card window k's item on 5 + k.
    for (int i = 0; i <= WindowCount; ++i) {
        TDisplayWindow* window = i == 0 ? static_cast<TDisplayWindow*>(ProtocolForm) : CardWindows[size_t(i - 1)];
        QAction* item = MainMenu->addAction(window ? window->windowTitle() : defaultWindowName(i));
        item->setCheckable(true);
        if (i == 0) {
            item->setObjectName(QStringLiteral("pmbtProtocol"));
            connect(item, &QAction::triggered, this, &TMainForm::pmbtProtocolClick);
        } else {
            item->setObjectName(QStringLiteral("pmbtWindow%1").arg(i));
            // The item's tag is the card window's number.
            item->setData(i);
            connect(item, &QAction::triggered, this, [this, i] { pmbtWindowClick(i); });
        }
        MenuItems[size_t(i)] = item;
        if (window) {
            // The window's tag is the menu position of its item.
            window->setProperty(TagProperty, ProtocolItemIndex + i);
            // Because each window is hooked only once, rebuilding the menu does not add a second
            // hidden-signal connection.
            hookWindow(window, item);
        }
    }
    MainMenu->addSeparator();
    add(QStringLiteral("Информация о подключении..."), "pmbtConnectionForm", &TMainForm::pmbtConnectionFormClick)
        ->setEnabled(m_parts.Registration != nullptr);
    add(QStringLiteral("О программе..."), "pmbtAbout", &TMainForm::pmbtAboutClick);
    ExitItem = add(QStringLiteral("Выход"), "pmbtExit", &TMainForm::pmbtExitClick);
    syncMenuChecks();
    // The property makes the dockAreaCreated connection happen once, however often the menu is
    // rebuilt.
    if (m_dockManager && !m_dockManager->property("menuHooked").toBool()) {
        // Dock areas made later (the operator docks windows into each other) get the menu on their grabber too.
        m_dockManager->setProperty("menuHooked", true);
        connect(m_dockManager.get(), &ads::CDockManager::dockAreaCreated, this,
                [this](ads::CDockAreaWidget* area) { area->titleBar()->installEventFilter(this); });
    }
}

void TMainForm::hookWindow(TDisplayWindow* window, QAction* item) {
    Q_UNUSED(item);
    // The property marks a window whose signals and filters are already installed, since
    // FillMainPopupMenu can run again.
    if (window->property("menuHooked").toBool()) {
        return;
    }
    window->setProperty("menuHooked", true);
    // A hidden window unchecks the item at its tag's menu position.
    connect(window, &TDisplayWindow::hidden, this, [this, window] {
        if (MainMenu) {
            // The item is found by position at the time the window hides, so it stays correct
            // after the menu is rebuilt. value() gives null when the position is out of range.
            if (QAction* a = MainMenu->actions().value(window->property(TagProperty).toInt())) {
                a->setChecked(false);
            }
        }
    });
    window->OnTitleButton = [this](QObject* sender, Qt::MouseButton button, Qt::KeyboardModifiers shift, QPoint pos) {
        PopupMainMenu(sender, button, shift, pos);
    };
    window->tabWidget()->installEventFilter(this);
    if (ads::CDockAreaWidget* area = window->dockAreaWidget()) {
        area->titleBar()->installEventFilter(this);
    }
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
    // The grabber of a window (its tab and its dock area's title bar) offers the station's menu.
    if (event->type() == QEvent::ContextMenu && MainMenu) {
        MainMenu->popup(static_cast<QContextMenuEvent*>(event)->globalPos());
        // The event is consumed, so the watched tab or title bar does not also handle the
        // context-menu request.
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void TMainForm::syncMenuChecks() {
    for (int i = 0; i <= WindowCount; ++i) {
        TDisplayWindow* window = i == 0 ? static_cast<TDisplayWindow*>(ProtocolForm) : CardWindows[size_t(i - 1)];
        if (MenuItems[size_t(i)] && window) {
            // A window counts as shown whenever it is not closed, whether it is docked or
            // floating.
            MenuItems[size_t(i)]->setChecked(!window->isClosed());
        }
    }
}

bool TMainForm::CreateTraylcon(int ID) {
    Q_UNUSED(ID);
    if (!m_trayIcon) {
        m_trayIcon = new QSystemTrayIcon(stationlook::appIcon(), this);
        m_trayIcon->setToolTip(QStringLiteral("Nomik"));
        connect(m_trayIcon, &QSystemTrayIcon::activated, this, &TMainForm::WMICON);
    }
    if (!m_controlWindow && MainMenu) {
        // The control window is created once and carries MainMenu; updateControlWindow decides
        // whether it is shown.
        m_controlWindow = new TControlWindow(MainMenu);
    }
    updateControlWindow();
    m_trayWatch.start();
    // The result reflects the tray at this moment only. The timer keeps checking later.
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void TMainForm::DeleteTraylcon(int ID) {
    Q_UNUSED(ID);
    m_trayWatch.stop();
    delete m_trayIcon;
    // Both pointers are QPointers, so they become null after the delete and a second call deletes
    // nothing.
    delete m_controlWindow;
}

TControlWindow* TMainForm::controlWindow() const {
    return m_controlWindow;
}

void TMainForm::updateControlWindow() {
    if (!m_trayIcon) {
        return;
    }
    // Runs at start-up and then on every timer tick. The control window is hidden while a
    // notification area exists and shown once it disappears.
    const bool tray = QSystemTrayIcon::isSystemTrayAvailable();
    if (tray) {
        m_trayIcon->show();
    }
    if (m_controlWindow) {
        if (tray) {
            m_controlWindow->hide();
        } else if (!m_controlWindow->isVisible()) {
            m_controlWindow->show();
        }
    }
}

void TMainForm::WMICON(QSystemTrayIcon::ActivationReason Reason) {
    if (Reason == QSystemTrayIcon::Context && MainMenu) {
        MainMenu->popup(QCursor::pos());
    }
}

void TMainForm::PopupMainMenu(QObject* Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift, QPoint Pos) {
    Q_UNUSED(Sender);
    Q_UNUSED(Shift);
    if (Button == Qt::LeftButton && MainMenu) {
        MainMenu->popup(Pos);
    }
}

void TMainForm::pmbtSettingClick() {
    if (m_parts.ShowSettings) {
        m_parts.ShowSettings();
    }
}

void TMainForm::CacheReloadClick() {
    // Reloads process events: a second choice meanwhile joins the running one.
    if (m_reloading || !ServerConnected || !m_parts.Cache) {
        return;
    }
    m_reloading = true;
    ILoadWindow* loadForm = m_parts.LoadForm;
    // The guard hides the load window and clears the flag even when RefreshCache throws.
    const auto done = qScopeGuard([this, loadForm] {
        if (loadForm) {
            loadForm->HideLoad();
        }
        m_reloading = false;
    });
    if (loadForm) {
        loadForm->ShowLoad(QStringLiteral("Обновление кеш"), QStringLiteral("Загрузка..."));
    }
    m_parts.Cache->RefreshCache(false);
}

void TMainForm::toggleWindow(TDisplayWindow* window, QAction* item) {
    if (!window) {
        return;
    }
    // A docked window is first made floating at the same screen rectangle, so that it reappears on
    // its own rather than inside its former host.
    if (!window->isClosed() && !window->isFloating()) {
        // Out of its host first, where it stood.
        const QRect rect(window->mapToGlobal(QPoint(0, 0)), window->size());
        window->setFloating();
        if (ads::CFloatingDockContainer* floating = window->floatingDockContainer()) {
            floating->setGeometry(rect);
        }
    }
    if (!window->isClosed()) {
        window->toggleView(false);
    } else {
        showDisplayWindow(window);
    }
    if (item) {
        // The check mark follows the window's new state, not a toggle of the old mark.
        item->setChecked(!window->isClosed());
    }
}

void TMainForm::pmbtProtocolClick() {
    toggleWindow(ProtocolForm, MenuItems[0]);
}

void TMainForm::pmbtWindowClick(int Tag) {
    // Tags outside 1..WindowCount do nothing; tag 3, for example, toggles CardWindows[2] with
    // MenuItems[3].
    if (Tag >= 1 && Tag <= WindowCount) {
        toggleWindow(CardWindows[size_t(Tag - 1)], MenuItems[size_t(Tag)]);
    }
}

void TMainForm::pmbtConnectionFormClick() {
    if (m_parts.Registration) {
        m_parts.Registration->ShowConnectionStatus();
    }
}

void TMainForm::pmbtAboutClick() {
    if (!FormAbout) {
        FormAbout = new TFormAbout;
    }
    FormAbout->showCentred();
}

void TMainForm::pmbtExitClick() {
    // The flag stays set after a confirmed exit, so later choices of the item do nothing.
    if (m_exiting) {
        return;
    }
    m_exiting = true;
    if (ExitItem) {
        ExitItem->setEnabled(false);
    }
    // No password dialog, no exit: the password guards the end of the station.
    const bool confirmed = m_parts.Login && m_parts.Login->ShowLogin(IStationLogin::ModeExit, UseAuthService) ==
                                                IStationLogin::ResultConfirmed;
    if (!confirmed) {
        if (ExitItem) {
            ExitItem->setEnabled(true);
        }
        m_exiting = false;
        return;
    }
    if (m_parts.Registration) {
        // The timer is stopped before the exit pass, so no cycle starts during it. The exit pass
        // then runs before SetClosing(true), in the order the registration expects.
        m_parts.Registration->SetReconnectTimerEnabled(false);
        m_parts.Registration->ConnectShell(IStationRegistration::ModeExit);
    }
    Closing = true;
    if (m_parts.Registration) {
        m_parts.Registration->SetClosing(true);
    }
    // The layout is saved before the loop ends, while every window still exists.
    SaveDockingSetting();
    RequestTermination();
}

// ---------------------------------------------------------------------------------------------------------------
// Link state and settings callbacks

void TMainForm::OnConnectMDS() {
    qCInfo(lcLink, "central server link up");
    if (CacheReloadItem) {
        // The same condition as in FillMainPopupMenu: the item is enabled only when a cache part
        // exists.
        CacheReloadItem->setEnabled(m_parts.Cache != nullptr);
    }
    if (m_parts.Login) {
        m_parts.Login->EnablePassword();
    }
}

void TMainForm::OnDisconnectMDS() {
    qCInfo(lcLink, "central server link down");
    if (CacheReloadItem) {
        CacheReloadItem->setEnabled(false);
    }
    if (m_parts.Login) {
        m_parts.Login->DisablePassword();
    }
}

void TMainForm::OnWindowNameChanged(QObject* Sender, int Index, const QString& Name) {
    Q_UNUSED(Sender);
    // Index 0 is the protocol window and k + 1 is card window k, so any index outside
    // 0..WindowCount is ignored.
    if (Index < 0 || Index > WindowCount) {
        return;
    }
    if (QAction* item = MenuItems[size_t(Index)]) {
        item->setText(Name);
    }
    TDisplayWindow* window = Index == 0 ? static_cast<TDisplayWindow*>(ProtocolForm) : CardWindows[size_t(Index - 1)];
    if (window) {
        window->setWindowTitle(Name);
    }
}

void TMainForm::OnTemplateChanged(QObject* Sender) {
    Q_UNUSED(Sender);
    for (TFormWindow* w : CardWindows) {
        if (w) {
            w->RebuildCard();
        }
    }
}

void TMainForm::OnParametersApplied(QObject* Sender) {
    Q_UNUSED(Sender);
    for (TFormWindow* w : CardWindows) {
        if (w) {
            w->RestartHideTimer();
        }
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Docking layout

bool TMainForm::LoadDockingSetting() {
    if (!m_dockManager) {
        return false;
    }
    const bool ok = dockinglayout::Load(*m_dockManager, CardWindows);
    // Loading a layout can open or close windows, so the menu's check marks are refreshed
    // afterwards.
    syncMenuChecks();
    return ok;
}

bool TMainForm::SaveDockingSetting() {
    // Without a docking manager nothing is saved, and the result is false.
    return m_dockManager && dockinglayout::Save(*m_dockManager, CardWindows);
}
