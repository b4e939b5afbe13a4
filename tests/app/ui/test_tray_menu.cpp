/*
 * Exercises the main popup menu that TMainForm builds in FillMainPopupMenu and opens from the tray
 * icon, from window title buttons and from dock grabbers. MenuFixture wires recording fakes and
 * counting hooks into the form through TStationParts, then creates the display windows and fills
 * the menu. The tests cover the fixed order of entries, renaming windows, toggling and floating
 * them, the cache reload tied to the central link, the password-guarded exit, and the control
 * window that carries the menu when there is no notification area.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <qtadvanceddocking/DockAreaTitleBar.h>
#include <qtadvanceddocking/DockAreaWidget.h>
#include <qtadvanceddocking/DockManager.h>
#include <qtadvanceddocking/FloatingDockContainer.h>
#include <stdexcept>

#include "app/ui/Main.h"
#include "app/ui/StationFakes.h"
#include "app/ui/uAbout.h"
#include "app/ui/uControlWindow.h"
#include "display/DisplayFixtures.h"

using displaytest::GlobalsGuard;

namespace {

// Besides the journalling fakes, it counts calls of the settings hook and termination requests, so
// tests can check how often each ran.
struct MenuFixture : GlobalsGuard {
    Journal journal;
    FakeLogin login{journal};
    FakeRegistration registration{journal};
    FakeCache dataModule{journal};
    FakeLoadWindow loadWindow{journal};
    int settingsShown = 0;
    int terminations = 0;
    TMainForm form;

    MenuFixture() {
        // The central link starts down, so the cache reload entry starts disabled.
        ServerConnected = false;
        TStationParts parts;
        parts.Login = &login;
        parts.Registration = &registration;
        parts.Cache = &dataModule;
        parts.LoadForm = &loadWindow;
        parts.ShowSettings = [this] { ++settingsShown; };
        form.setParts(parts);
        form.RequestTermination = [this] { ++terminations; };
        form.CreateDisplay();
        // The menu built here: 0 settings, 1 and 3 separators, 2 cache reload, 4 protocol, 5 to 16
        // the card windows, 17 a separator, 18 connection info, 19 about, 20 exit.
        form.FillMainPopupMenu();
    }
    ~MenuFixture() { ServerConnected = false; }
    // The index is the entry's position in the menu, in the order listed at FillMainPopupMenu.
    QAction* entry(int index) const { return form.MainMenu->actions().at(index); }
    // Closes whatever menu a step opened, so that the next step starts from none.
    void closeMenu() {
        // Hiding the menu and then processing events lets it finish closing before the next case
        // opens it again.
        form.MainMenu->hide();
        QApplication::processEvents();
    }
};

} // namespace

TEST(TrayMenu, HasTheTwentyOneEntriesInOrderWithNamesTagsAndMenuItems) {
    MenuFixture f;
    // Window index 3 is the third card window (index 0 is the protocol window), so its entry is
    // item 7.
    f.form.OnWindowNameChanged(nullptr, 3, QStringLiteral("Проходная"));
    f.form.FillMainPopupMenu(); // rebuilding keeps names, items and hooks
    const QList<QAction*> items = f.form.MainMenu->actions();
    ASSERT_EQ(items.size(), TMainForm::MenuEntryCount);
    const QStringList captions = {QStringLiteral("Настройки..."), QString(), QStringLiteral("Перезагрузить кеш"),
                                  QString(), QStringLiteral("Протокол")};
    for (int i = 0; i < captions.size(); ++i) {
        EXPECT_EQ(items[i]->isSeparator(), captions[i].isEmpty()) << i;
        EXPECT_EQ(items[i]->text(), captions[i]) << i;
    }
    EXPECT_EQ(items[0]->objectName(), QStringLiteral("pmbtSetting"));
    EXPECT_EQ(items[2]->objectName(), QStringLiteral("CacheReload"));
    EXPECT_EQ(items[4]->objectName(), QStringLiteral("pmbtProtocol"));
    // MenuItems[0] holds the protocol entry and MenuItems[k+1] the entry of card window k; each
    // window's Tag property is its entry's position in the menu.
    EXPECT_EQ(f.form.MenuItems[0], items[4]);
    EXPECT_EQ(f.form.ProtocolForm->property("Tag").toInt(), 4);
    for (int k = 0; k < WindowCount; ++k) {
        QAction* item = items[5 + k];
        EXPECT_EQ(item->objectName(), QStringLiteral("pmbtWindow%1").arg(k + 1));
        EXPECT_EQ(item->text(), k == 2 ? QStringLiteral("Проходная") : QStringLiteral("Окно #%1").arg(k + 1));
        // The item's data is the one-based window number, the same number pmbtWindowClick takes.
        EXPECT_EQ(item->data().toInt(), k + 1);
        EXPECT_EQ(f.form.MenuItems[size_t(k + 1)], item);
        EXPECT_EQ(f.form.CardWindows[size_t(k)]->property("Tag").toInt(), 5 + k);
        EXPECT_TRUE(item->isCheckable());
        // Window items are checkable and start unchecked, matching windows that are not shown yet.
        EXPECT_FALSE(item->isChecked());
    }
    EXPECT_TRUE(items[17]->isSeparator());
    const QStringList tail = {QStringLiteral("Информация о подключении..."), QStringLiteral("О программе..."),
                              QStringLiteral("Выход")};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(items[18 + i]->text(), tail[i]);
    }
    EXPECT_EQ(items[20]->objectName(), QStringLiteral("pmbtExit"));
    EXPECT_EQ(f.form.ExitItem, items[20]);
    EXPECT_EQ(f.form.CacheReloadItem, items[2]);
}

TEST(TrayMenu, RenamingAWindowRenamesItsItemAndCaption) {
    MenuFixture f;
    struct Case {
        int index;
        QString name;
    };
    for (const Case& c :
         {Case{3, QStringLiteral("Въезд №3")}, Case{0, QStringLiteral("Журнал")}, Case{12, QStringLiteral("Склад")}}) {
        // Index 0 names the protocol window and 1 to 12 the card windows, at menu entry 4 + index;
        // the window's title changes with the entry.
        f.form.OnWindowNameChanged(nullptr, c.index, c.name);
        EXPECT_EQ(f.entry(4 + c.index)->text(), c.name);
        const TDisplayWindow* w =
            c.index == 0 ? static_cast<TDisplayWindow*>(f.form.ProtocolForm) : f.form.CardWindows[size_t(c.index - 1)];
        EXPECT_EQ(w->windowTitle(), c.name);
    }
    // Out of range: nothing changes, nothing breaks.
    f.form.OnWindowNameChanged(nullptr, 13, QStringLiteral("x"));
    f.form.OnWindowNameChanged(nullptr, -1, QStringLiteral("x"));
    // The last entry keeps its caption, so neither out-of-range call renamed a neighbouring entry.
    EXPECT_EQ(f.entry(20)->text(), QStringLiteral("Выход"));
}

TEST(TrayMenu, WindowItemsToggleTheirWindowAndMirrorItsVisibility) {
    MenuFixture f;
    TFormWindow* w = f.form.CardWindows[2];
    QAction* item = f.entry(7);
    // Entry 7 shows card window 2 floating in a dock container of its own and checks the item.
    item->trigger();
    QApplication::processEvents();
    EXPECT_TRUE(w->isVisible());
    EXPECT_TRUE(item->isChecked());
    ASSERT_NE(w->floatingDockContainer(), nullptr);
    EXPECT_TRUE(w->floatingDockContainer()->isVisible());

    // The operator closes the window itself: its item is unchecked.
    w->closeDockWidget();
    QApplication::processEvents();
    // Closing the dock widget directly, not through the menu, still unchecks its item.
    EXPECT_FALSE(item->isChecked());

    // The protocol entry toggles: the first trigger shows the protocol window, the second hides
    // it, and MenuItems[0] follows each time.
    f.entry(4)->trigger();
    QApplication::processEvents();
    EXPECT_TRUE(f.form.ProtocolForm->isVisible());
    EXPECT_TRUE(f.form.MenuItems[0]->isChecked());
    f.entry(4)->trigger();
    QApplication::processEvents();
    EXPECT_FALSE(f.form.ProtocolForm->isVisible());
    EXPECT_FALSE(f.form.MenuItems[0]->isChecked());
}

TEST(TrayMenu, ADockedWindowIsFloatedBeforeItIsHiddenAndComesBackFloating) {
    MenuFixture f;
    TFormWindow* host = f.form.CardWindows[0];
    TFormWindow* docked = f.form.CardWindows[1];
    f.form.showDisplayWindow(host);
    f.form.showDisplayWindow(docked);
    // Dock window 2 as a tab beside window 1.
    f.form.DockManager()->addDockWidgetTabToArea(docked, host->dockAreaWidget());
    QApplication::processEvents();
    ASSERT_FALSE(docked->isFloating());
    ASSERT_EQ(docked->dockAreaWidget(), host->dockAreaWidget());

    // Toggling off a window docked as a tab closes it and takes it out of the shared dock area,
    // leaving the host window open.
    f.form.pmbtWindowClick(2);
    QApplication::processEvents();
    EXPECT_TRUE(docked->isClosed());
    EXPECT_FALSE(f.form.MenuItems[2]->isChecked());
    EXPECT_NE(docked->dockAreaWidget(), host->dockAreaWidget());
    EXPECT_FALSE(host->isClosed());

    // Toggling it on again brings it back floating, not as a tab beside the host.
    f.form.pmbtWindowClick(2);
    QApplication::processEvents();
    EXPECT_TRUE(docked->isVisible());
    EXPECT_TRUE(docked->isFloating());
    EXPECT_TRUE(f.form.MenuItems[2]->isChecked());
}

TEST(TrayMenu, CacheReloadFollowsTheCentralLink) {
    MenuFixture f;
    EXPECT_FALSE(f.form.CacheReloadItem->isEnabled());
    ServerConnected = true;
    // OnConnectMDS enables the entry once ServerConnected is true.
    f.form.OnConnectMDS();
    EXPECT_TRUE(f.form.CacheReloadItem->isEnabled());
    f.form.CacheReloadItem->trigger();
    // A reload turns the password on, shows the load window with its caption, refreshes the
    // changed data and hides the load window, in this order.
    EXPECT_EQ(f.journal.calls, (QStringList{"enable password", "load window Обновление кеш / Загрузка...",
                                            "refresh changes", "load window hidden"}));

    ServerConnected = false;
    f.form.OnDisconnectMDS();
    EXPECT_FALSE(f.form.CacheReloadItem->isEnabled());
    // OnDisconnectMDS disables the entry, and its last journalled call turns the password off.
    EXPECT_EQ(f.journal.calls.last(), QStringLiteral("disable password"));
    // A reload can only start with a link, whatever calls the handler.
    f.journal.calls.clear();
    f.form.CacheReloadClick();
    EXPECT_TRUE(f.journal.calls.isEmpty());
}

TEST(TrayMenu, AReloadRequestedDuringAReloadJoinsItAndAFailedReloadHidesTheLoadWindow) {
    MenuFixture f;
    ServerConnected = true;
    f.form.OnConnectMDS();
    f.journal.calls.clear();
    int nested = 0;
    // On its first pass the load asks for a reload again; only one refresh is journalled, so that
    // nested request joined the running reload, and the load then throws.
    f.dataModule.duringLoad = [&] {
        if (nested++ == 0) {
            f.form.CacheReloadClick();
        }
        throw std::runtime_error("central query failed");
    };
    // The exception reaches the caller, but the load window is hidden first and a later reload
    // still runs.
    EXPECT_THROW(f.form.CacheReloadClick(), std::runtime_error);
    EXPECT_EQ(f.journal.calls.count(QStringLiteral("refresh changes")), 1);
    EXPECT_EQ(f.journal.calls.last(), QStringLiteral("load window hidden"));
    EXPECT_FALSE(f.loadWindow.shown);
    // And the next reload runs again.
    f.dataModule.duringLoad = nullptr;
    f.form.CacheReloadClick();
    EXPECT_EQ(f.journal.calls.count(QStringLiteral("refresh changes")), 2);
}

TEST(TrayMenu, ExitAsksThePasswordThenTellsTheWorkplacesSavesTheLayoutAndEnds) {
    MenuFixture f;
    f.form.UseAuthService = false;
    // The operator chooses exit again while the password dialog is up.
    f.login.whileShown = [&] {
        EXPECT_FALSE(f.form.ExitItem->isEnabled());
        f.form.pmbtExitClick();
    };
    f.registration.duringPass = [&] { f.form.pmbtExitClick(); };
    f.entry(20)->trigger();
    // With UseAuthService false the password check runs as local, then the timer stops, the shell
    // is told and closing is reported, each once despite the nested clicks.
    EXPECT_EQ(f.journal.calls, (QStringList{"login 1 local", "timer off", "connect shell 1", "closing 1"}));
    EXPECT_TRUE(f.form.Closing);
    EXPECT_EQ(f.terminations, 1);
    // The settings file is written as part of the exit.
    EXPECT_TRUE(QFileInfo::exists(SettingsFilePath()));
    // Nothing more after the exit has run.
    f.form.pmbtExitClick();
    EXPECT_EQ(f.terminations, 1);
}

TEST(TrayMenu, ARefusedOrMissingPasswordCheckKeepsTheStationRunning) {
    MenuFixture f;
    // A cancelled dialog and a result of 0 both leave the station running with the exit item
    // enabled again; UseAuthService is left unset here, and the login runs as service.
    for (int result : {IStationLogin::ResultCancelled, 0}) {
        f.login.result = result;
        f.form.pmbtExitClick();
        EXPECT_TRUE(f.form.ExitItem->isEnabled()) << result;
    }
    EXPECT_EQ(f.journal.calls, (QStringList{"login 1 service", "login 1 service"}));
    // Without a password dialog the exit is never confirmed.
    TStationParts parts = f.form.parts();
    parts.Login = nullptr;
    f.form.setParts(parts);
    f.form.pmbtExitClick();
    EXPECT_EQ(f.terminations, 0);
    EXPECT_FALSE(f.form.Closing);
    EXPECT_FALSE(QFileInfo::exists(SettingsFilePath()));
    EXPECT_TRUE(f.form.ExitItem->isEnabled());
}

TEST(TrayMenu, SettingsConnectionAndAboutEntries) {
    MenuFixture f;
    // Entry 0 calls the ShowSettings hook, entry 18 records a status window call and entry 19
    // creates and shows FormAbout.
    f.entry(0)->trigger();
    EXPECT_EQ(f.settingsShown, 1);
    f.entry(18)->trigger();
    EXPECT_EQ(f.journal.calls, QStringList{"status window"});
    f.entry(19)->trigger();
    ASSERT_NE(f.form.FormAbout, nullptr);
    EXPECT_TRUE(f.form.FormAbout->isVisible());

    // Without a settings dialog or a registration their entries are greyed.
    TMainForm bare;
    // This form gets no setParts call, so it has neither the settings hook nor the fakes.
    bare.CreateDisplay();
    bare.FillMainPopupMenu();
    EXPECT_FALSE(bare.MainMenu->actions().at(0)->isEnabled());
    EXPECT_FALSE(bare.MainMenu->actions().at(18)->isEnabled());
    EXPECT_TRUE(bare.MainMenu->actions().at(19)->isEnabled());
}

TEST(TrayMenu, TheTrayRightButtonTheTitleButtonAndTheGrabberOpenTheMenu) {
    MenuFixture f;
    struct Case {
        const char* what;
        std::function<void()> act;
        bool opens;
    };
    TFormWindow* w = f.form.CardWindows[4];
    // The card window is shown first so that its title button, tab and dock area can receive the
    // events below.
    f.form.showDisplayWindow(w);
    QApplication::processEvents();
    const QPoint at(30, 20); // where the whole menu fits on the screen, so it opens right there
    // Each case says whether its action must open the menu: the tray opens it only on a context
    // click, a title button only with the left button, and both grabbers on a context menu event.
    const std::vector<Case> cases = {
        {"tray right button", [&] { f.form.WMICON(QSystemTrayIcon::Context); }, true},
        {"tray left button", [&] { f.form.WMICON(QSystemTrayIcon::Trigger); }, false},
        {"tray double click", [&] { f.form.WMICON(QSystemTrayIcon::DoubleClick); }, false},
        {"title button left", [&] { w->TitleButtonMouseDown(Qt::LeftButton, Qt::NoModifier, at); }, true},
        {"title button right", [&] { w->TitleButtonMouseDown(Qt::RightButton, Qt::NoModifier, at); }, false},
        {"protocol title button",
         [&] { f.form.ProtocolForm->TitleButtonMouseDown(Qt::LeftButton, Qt::NoModifier, at); }, true},
        {"tab grabber",
         [&] {
             QContextMenuEvent e(QContextMenuEvent::Mouse, QPoint(5, 5), at);
             QApplication::sendEvent(w->tabWidget(), &e);
         },
         true},
        {"dock area grabber",
         [&] {
             QContextMenuEvent e(QContextMenuEvent::Mouse, QPoint(5, 5), at);
             QApplication::sendEvent(w->dockAreaWidget()->titleBar(), &e);
         },
         true},
    };
    for (const Case& c : cases) {
        c.act();
        QApplication::processEvents();
        EXPECT_EQ(f.form.MainMenu->isVisible(), c.opens) << c.what;
        // Opened from a window, the menu must sit exactly at the given point; the tray cases skip
        // this position check.
        if (c.opens && std::string(c.what).find("tray") == std::string::npos) {
            EXPECT_EQ(f.form.MainMenu->pos(), at) << c.what;
        }
        f.closeMenu();
    }
}

TEST(TrayMenu, WithoutANotificationAreaTheControlWindowCarriesTheMenu) {
    MenuFixture f;
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable()); // the offscreen platform has none
    // Without a notification area CreateTraylcon returns false but still makes the tray icon, and
    // shows a control window whose menu button carries the main menu.
    EXPECT_FALSE(f.form.CreateTraylcon(0));
    ASSERT_NE(f.form.trayIcon(), nullptr);
    EXPECT_EQ(f.form.trayIcon()->toolTip(), QStringLiteral("Nomik"));
    TControlWindow* control = f.form.controlWindow();
    ASSERT_NE(control, nullptr);
    EXPECT_TRUE(control->isVisible());
    EXPECT_EQ(control->MenuButton->menu(), f.form.MainMenu);
    // Its close button cannot lock the operator out.
    control->close();
    QApplication::processEvents();
    EXPECT_TRUE(control->isVisible());

    // DeleteTraylcon removes both the tray icon and the control window.
    f.form.DeleteTraylcon(0);
    EXPECT_EQ(f.form.trayIcon(), nullptr);
    EXPECT_EQ(f.form.controlWindow(), nullptr);
}
