/*
 * Drives TMainForm::FormCreate and FormDestroy against fakes that each record their calls in one
 * shared Journal. The tests check the order of the start-up steps, what the splash screen and tray
 * icon show at each stage, and how settings files in the test's own AppDir steer the run.
 * StartupFixture wires the fakes into the form through TStationParts and restores the AppDir and
 * ChangeIPAdress globals afterwards. The cache fake's duringLoad hook runs inside the load step,
 * so a test can look at the form, or make the start-up fail, from the middle of it.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileInfo>

#include "app/uWindowParametersFile.h"
#include "app/ui/Main.h"
#include "app/ui/StationFakes.h"
#include "app/ui/uSplashScreen.h"
#include "data/uPerson.h"
#include "display/DisplayFixtures.h"
#include "platform/ErrorReporter.h"
#include "settings/uSettings.h"

using displaytest::GlobalsGuard;

namespace {

struct StartupFixture : GlobalsGuard {
    // The journal comes first because every fake is constructed with it; the form is declared
    // after the fakes it points to, so it is destroyed before them.
    Journal journal;
    FakeLogin login{journal};
    FakeRegistration registration{journal};
    FakeCache dataModule{journal};
    FakeLoadWindow loadWindow{journal};
    TWindowParametersFile settings;
    TMainForm form;
    // A member initializer runs before the constructor body changes AppDir, so this holds the
    // value the destructor puts back.
    const QString savedAppDir = AppDir;

    StartupFixture() {
        // zentar.ini is looked for in AppDir: an empty folder of the test's own.
        AppDir = cache.path();
        TStationParts parts;
        parts.Login = &login;
        parts.Registration = &registration;
        parts.Cache = &dataModule;
        parts.LoadForm = &loadWindow;
        parts.Settings = &settings;
        form.setParts(parts);
        // A no-op, so any termination the form requests during these tests does nothing.
        form.RequestTermination = [] {};
    }
    ~StartupFixture() {
        AppDir = savedAppDir;
        // ChangeIPAdress is a global that LoadSettings and the start-up change; resetting it keeps
        // one test's value out of the next.
        ChangeIPAdress = false;
    }
};

// Prefix for param.xml contents written by the tests; each body appends its elements and closes
// the Setting element.
const QByteArray SettingsHead = "<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\n<Setting>\n";

} // namespace

TEST(Startup, RunsItsStepsInOrderAndReplaysTheProtocolBeforeTheTrayIconExists) {
    StartupFixture f;
    {
        // Window names as the settings dialog saves them.
        TRoutingState named;
        TRoutingState::RootParams(named.WindowTree(2)).WindowName = QStringLiteral("Касса");
        TRoutingState::RootParams(named.ProtocolTree()).WindowName = QStringLiteral("Журнал");
        // Both files are written to disk so that FormCreate reads them back; the local state
        // object is gone before the start-up runs.
        ASSERT_TRUE(SaveSettings());
        ASSERT_TRUE(SaveWindowParameters(named));
    }
    bool trayDuringLoad = true;
    bool splashDuringLoad = false;
    // Runs inside the cache load step: at that moment the tray icon must not exist yet, the splash
    // must be visible and card window 2 must already carry its saved title.
    f.dataModule.duringLoad = [&] {
        trayDuringLoad = f.form.trayIcon() != nullptr;
        splashDuringLoad = f.form.SplashScreen->isVisible();
        // The replay reaches windows that exist and carry their names.
        EXPECT_EQ(f.form.CardWindows[2]->windowTitle(), QStringLiteral("Касса"));
    };
    QStringList steps;
    QObject::connect(&f.form, &TMainForm::startupStep, [&](const QString& s) { steps << s; });

    ASSERT_TRUE(f.form.FormCreate());
    // The start-up reports each stage through the startupStep signal, in exactly this order.
    EXPECT_EQ(steps, (QStringList{"login", "settings", "display", "cache", "layout", "registration", "running"}));
    // With no zentar.ini the login runs in its service variant, unlike the local one that on=0
    // gives in the next test.
    EXPECT_EQ(f.journal.calls, (QStringList{"login 0 service", "load cache", "connect shell 0", "timer on"}));
    EXPECT_FALSE(trayDuringLoad);
    EXPECT_TRUE(splashDuringLoad);
    EXPECT_FALSE(f.form.SplashScreen->isVisible());
    EXPECT_NE(f.form.trayIcon(), nullptr);
    EXPECT_TRUE(QFileInfo::exists(TPerson::PlaceholderPhotoPath()));
    EXPECT_EQ(f.form.ProtocolForm->windowTitle(), QStringLiteral("Журнал"));
    // MenuItems[0] is the protocol entry, so the name saved for window tree 2 shows on
    // MenuItems[3].
    EXPECT_EQ(f.form.MenuItems[3]->text(), QStringLiteral("Касса"));
    EXPECT_EQ(f.form.routing(), f.settings.Routing());
    ASSERT_NE(f.form.MainMenu, nullptr);
    EXPECT_EQ(f.form.MainMenu->actions().size(), TMainForm::MenuEntryCount);

    // FormDestroy stops the timer as its last journalled call and removes the tray icon.
    f.form.FormDestroy();
    EXPECT_EQ(f.journal.calls.last(), QStringLiteral("timer off"));
    EXPECT_EQ(f.form.trayIcon(), nullptr);
    f.form.FormDestroy(); // twice is harmless
}

TEST(Startup, ACancelledLoginEndsBeforeAnyWindowOrTrayIcon) {
    StartupFixture f;
    // on=0 in the Authorisation section makes the login run as local and leaves UseAuthService
    // false.
    ASSERT_TRUE(f.cache.write(QStringLiteral("zentar.ini"), "[Authorisation]\non=0\n"));
    // A cancelled login makes FormCreate return false before any window, menu, tray icon or
    // placeholder photo exists; FormDestroy is then called twice on this half-built form.
    f.login.result = IStationLogin::ResultCancelled;
    EXPECT_FALSE(f.form.FormCreate());
    EXPECT_EQ(f.journal.calls, QStringList{"login 0 local"});
    EXPECT_FALSE(f.form.UseAuthService);
    EXPECT_EQ(f.form.trayIcon(), nullptr);
    EXPECT_EQ(f.form.ProtocolForm, nullptr);
    EXPECT_EQ(f.form.MainMenu, nullptr);
    EXPECT_FALSE(f.form.SplashScreen->isVisible());
    EXPECT_FALSE(QFileInfo::exists(TPerson::PlaceholderPhotoPath()));
    f.form.FormDestroy();
    f.form.FormDestroy();
}

TEST(Startup, ANewCentralServerAddressReloadsEverythingAndClearsTheFlagInTheFile) {
    StartupFixture f;
    // ChangeIPAdress="True" in param.xml makes the start-up run a full refresh instead of the
    // plain cache load.
    ASSERT_TRUE(f.cache.write(QStringLiteral("param.xml"), SettingsHead +
                                                               "<NetSetting IPAdress=\"10.1.1.1\" iHostPort=\"8082\" "
                                                               "ChangeIPAdress=\"True\"/>\n</Setting>\n"));
    ASSERT_TRUE(LoadSettings());
    ASSERT_TRUE(ChangeIPAdress);
    ASSERT_TRUE(f.form.FormCreate());
    EXPECT_TRUE(f.journal.calls.contains(QStringLiteral("refresh full")));
    EXPECT_FALSE(f.journal.calls.contains(QStringLiteral("load cache")));
    // The flag is cleared both in memory and in the file: loading the settings again gives false,
    // and the address is kept.
    EXPECT_FALSE(ChangeIPAdress);
    ChangeIPAdress = true;
    ASSERT_TRUE(LoadSettings());
    EXPECT_FALSE(ChangeIPAdress);
    EXPECT_TRUE(f.cache.read(QStringLiteral("param.xml")).contains("IPAdress=\"10.1.1.1\""));
}

TEST(Startup, LoadProgressGoesToTheSplashWhileItIsUpThenToTheLoadWindow) {
    StartupFixture f;
    // Each percent and the bar value it must give: 33.5 rounds up to 34, 33.49 down to 33, -4 is
    // clamped to 0 and 100.7 to 100.
    const struct {
        double percent;
        int shown;
    } cases[] = {{33.5, 34}, {33.49, 33}, {-4, 0}, {100.7, 100}};
    f.dataModule.duringLoad = [&] {
        for (const auto& c : cases) {
            f.form.OnProgressLoad(nullptr, TProgressLoad{QStringLiteral("Сотрудники"), c.percent});
            EXPECT_EQ(f.form.SplashScreen->sProgressBar1->value(), c.shown) << c.percent;
        }
        EXPECT_EQ(f.form.SplashScreen->sLabel1->text(), QStringLiteral("Сотрудники"));
        // While the splash is up, the load window gets no progress and its position stays -1.
        EXPECT_EQ(f.loadWindow.position, -1);
    };
    ASSERT_TRUE(f.form.FormCreate());
    // After FormCreate the splash is gone, so progress goes to the load window instead: 66.5
    // rounds to 67.
    f.form.OnProgressLoad(nullptr, TProgressLoad{QStringLiteral("Компании"), 66.5});
    EXPECT_EQ(f.loadWindow.position, 67);
    EXPECT_EQ(f.loadWindow.text, QStringLiteral("Компании"));
}

TEST(Startup, AFailedStepIsShownAndTheStationStillComesUpWithItsMenu) {
    StartupFixture f;
    struct Recorder : IErrorReporter {
        QStringList shown;
        void ShowError(const QString& text) override { shown << text; }
    } recorder;
    TScopedErrorReporter scoped(&recorder);
    // With the flag set the load step is the full refresh, and this hook makes it throw.
    ChangeIPAdress = true;
    f.dataModule.duringLoad = [] { throw EDataBaseError(QStringLiteral("database disk image is malformed")); };
    ASSERT_TRUE(f.form.FormCreate());
    // The exception's message is shown exactly once, yet FormCreate still returns true and the
    // tray icon is made.
    EXPECT_EQ(recorder.shown, QStringList{QStringLiteral("database disk image is malformed")});
    EXPECT_NE(f.form.trayIcon(), nullptr);
    EXPECT_FALSE(f.form.SplashScreen->isVisible());
    // mid(1) skips the login call; the shell connection and the timer still follow the failed
    // refresh.
    EXPECT_EQ(f.journal.calls.mid(1), (QStringList{"refresh full", "connect shell 0", "timer on"}));
    // The reload did not happen: the next start tries again.
    EXPECT_TRUE(ChangeIPAdress);
}
