// The login dialog driven as an operator would, against the emulated central server and authorisation service.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>

#include "AuthEmulator.h"
#include "LoginUiSupport.h"
#include "login/LoginTestSupport.h"
#include "login/uAutClassClient.h"
#include "login/ui/uLogin.h"
#include "settings/uZentarIni.h"
#include "support/EventLoopWait.h"
#include "support/TempDir.h"

namespace {

// Compared exactly, including its trailing space.
const QString NoLinkQuestion = QStringLiteral("Не возможно подключиться к MDS.Проверить IP адрес компьютера? ");

// Steps of an operator typing a password and pressing OK once the box is usable.
void typeAndConfirm(TOperator& op, TFormLogin& form, const QString& password) {
    // Typing waits until the box and OK are enabled, so no key press is lost to a disabled
    // control.
    op.Then([&form] { return form.isVisible() && form.sEditPassword->isEnabled() && form.sButtonOK->isEnabled(); },
            [&form, password] {
                TypeText(form.sEditPassword, password);
                QTest::mouseClick(form.sButtonOK, Qt::LeftButton);
            });
}

// A dialog whose link is up, asking the service on port.
struct TServiceDialog {
    // The link reports up, so the dialog skips the waiting phase, and the client is pointed at the
    // emulator.
    explicit TServiceDialog(quint16 port) {
        link.Up = true;
        form.SetLinkState(&link);
        form.AuthClient().SetPort(port);
    }
    // The link (and the code rows below) are declared before form, so the form, which holds
    // pointers to them, is destroyed first.
    TFakeLink link;
    TFormLogin form;
};

// A dialog whose link is up, with one allowed code "1111" to load.
struct TLocalDialog {
    TLocalDialog() {
        link.Up = true;
        codes.Rows = {CodeRow(1, QByteArray("_1111"), 0, 0x200)};
        form.SetLinkState(&link);
        form.SetQuerySource(&codes);
    }
    TFakeLink link;
    TRowsSource codes;
    TFormLogin form;
};

// All three controls are enabled again once a check has finished and the dialog is waiting for
// input.
bool usable(const TFormLogin& form) {
    return form.sEditPassword->isEnabled() && form.sButtonOK->isEnabled() && form.sButtonCancel->isEnabled();
}

} // namespace

TEST(LoginDialog, IniSwitchChoosesServiceOrLocalCodes) {
    struct Case {
        const char* name;
        const char* ini; // nullptr: no file
        bool service;
    };
    // Without the file, or with on=1, the service checks passwords. With on=0 or on=2 the local
    // codes do.
    const Case cases[] = {
        {"no zentar.ini", nullptr, true},
        {"on=0", "[Authorisation]\non=0\n", false},
        {"on=1", "[Authorisation]\non=1\n", true},
        {"on=2", "[Authorisation]\non=2\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        if (c.ini) {
            ASSERT_TRUE(dir.write(QStringLiteral("zentar.ini"), c.ini));
        }
        AuthOptions options;
        // The service knows only its own password, so in service mode "1111" is refused with a
        // box. The service password is then accepted, and the second call carries StartupEvent.
        options.passwords = QStringList{QStringLiteral("служба")};
        auto service = StartAuthService(options);
        TRowsSource codes;
        codes.Rows = {CodeRow(1, QByteArray("_1111"), 0, 0x200)};
        TFakeLink link;
        link.Up = true;
        TFormLogin form;
        form.SetLinkState(&link);
        form.SetQuerySource(&codes);
        form.AuthClient().SetPort(service->port());

        TOperator op;
        // EnablePassword is the link-connected notice, sent here by the operator once the dialog
        // is up.
        op.Then([&] { return form.isVisible(); }, [&] { form.EnablePassword(); });
        typeAndConfirm(op, form, QStringLiteral("1111"));
        if (c.service) {
            op.Box(QMessageBox::Ok);
            typeAndConfirm(op, form, QStringLiteral("служба"));
        }
        // A return of 1 means a password was accepted.
        EXPECT_EQ(form.ShowLogin(0, NeedLogin(dir.file(QStringLiteral("zentar.ini")))), 1);
        EXPECT_TRUE(op.Done());
        EXPECT_EQ(form.UseService(), c.service);
        // Local mode reads the code query and never calls the service.
        EXPECT_EQ(service->calls().size(), c.service ? 2 : 0);
        if (c.service) {
            EXPECT_EQ(op.Texts, QStringList{QStringLiteral("Неверный пароль")});
            EXPECT_EQ(service->calls()[1].event, TFormLogin::StartupEvent);
            EXPECT_TRUE(codes.LastSql.isEmpty()) << "the service mode reads no codes";
        } else {
            EXPECT_FALSE(codes.LastSql.isEmpty());
        }
    }
}

TEST(LoginDialog, LocalStartupWaitsForTheCentralServerThenExitsWithoutIt) {
    TMdsLink link;
    TFormLogin form;
    form.SetLinkState(&link);
    form.SetQuerySource(&link);
    // The real link's connect and disconnect notices drive the password controls.
    link.OnConnect = [&] { form.EnablePassword(); };
    link.OnDisconnect = [&] { form.DisablePassword(); };

    bool lockedBeforeLink = false;
    QStringList afterRefusal;
    auto noteRefusal = [&] {
        afterRefusal.append(form.isVisible() && form.sEditPassword->text().isEmpty() && usable(form)
                                ? QStringLiteral("open, empty")
                                : QStringLiteral("wrong state"));
    };
    TOperator op;
    op.Then([&] { return form.isVisible(); },
            [&] {
                // Before the link is up, the box and OK must be disabled. Activating the link then
                // enables them through OnConnect.
                lockedBeforeLink = !form.sEditPassword->isEnabled() && !form.sButtonOK->isEnabled();
                link.Activate();
            });
    // "4444" and "1111 " with its trailing space are both refused. After each refusal the dialog
    // stays open with an emptied box and no message.
    typeAndConfirm(op, form, QStringLiteral("4444")); // a known code without bit 0x200
    op.Then([&] { return usable(form); }, noteRefusal);
    typeAndConfirm(op, form, QStringLiteral("1111 "));
    op.Then([&] { return usable(form); }, noteRefusal);
    typeAndConfirm(op, form, QStringLiteral("3 \\3"));
    EXPECT_EQ(form.ShowLogin(0, false), 1);
    EXPECT_TRUE(op.Done());
    EXPECT_TRUE(lockedBeforeLink);
    // The codes are loaded once, on the single connect.
    EXPECT_EQ(link.Queries, 1);
    EXPECT_EQ(afterRefusal, QStringList({QStringLiteral("open, empty"), QStringLiteral("open, empty")}));
    EXPECT_TRUE(op.Texts.isEmpty()) << "a refused local password shows nothing";

    // The exit mode works with the link down. Only the password accepted at start-up ends it with
    // 1, while Cancel gives 2.
    link.Deactivate();
    ASSERT_TRUE(waitUntil([&] { return !form.sEditPassword->isEnabled(); }));
    TOperator refuse;
    typeAndConfirm(refuse, form, QStringLiteral("1111")); // another operator's code is not the exit password
    refuse.Then([&] { return usable(form); }, [&] { QTest::mouseClick(form.sButtonCancel, Qt::LeftButton); });
    EXPECT_EQ(form.ShowLogin(1, true), 2);
    EXPECT_TRUE(refuse.Done());

    TOperator exit;
    typeAndConfirm(exit, form, QStringLiteral("3 \\3"));
    EXPECT_EQ(form.ShowLogin(1, true), 1);
    EXPECT_TRUE(exit.Done());
    EXPECT_FALSE(form.UseService()) << "the exit keeps the check chosen at start-up";
    EXPECT_FALSE(link.Connected());
}

// After the link drops and reconnects with changed rows, the codes are read again. The old "1111"
// is refused and the new "5555" accepted.
TEST(LoginDialog, EveryConnectReloadsTheCodesWhileWaiting) {
    TLocalDialog dialog;
    TFormLogin& form = dialog.form;
    TRowsSource& codes = dialog.codes;
    bool oldRefused = false;
    TOperator op;
    op.Then([&] { return form.isVisible(); },
            [&] {
                form.EnablePassword();
                // The link drops and comes back; the central codes changed meanwhile.
                codes.Rows = {CodeRow(1, QByteArray("_5555"), 0, 0x200)};
                form.DisablePassword();
                form.EnablePassword();
            });
    typeAndConfirm(op, form, QStringLiteral("1111"));
    op.Then([&] { return usable(form); }, [&] { oldRefused = form.isVisible(); });
    typeAndConfirm(op, form, QStringLiteral("5555"));
    EXPECT_EQ(form.ShowLogin(0, false), 1);
    EXPECT_TRUE(op.Done());
    EXPECT_TRUE(oldRefused);
    EXPECT_TRUE(form.Waiting());
}

TEST(LoginDialog, LinkUpBeforeTheLocalCheckWasChosen) {
    // The connect notice can come while the check is still the service (before the first ShowLogin).
    TLocalDialog dialog;
    TFormLogin& form = dialog.form;
    // A connect notice before ShowLogin reads no codes. The local choice made by ShowLogin(0,
    // false) still loads them, so "1111" is accepted.
    form.EnablePassword();
    EXPECT_TRUE(dialog.codes.LastSql.isEmpty());
    TOperator op;
    typeAndConfirm(op, form, QStringLiteral("1111"));
    EXPECT_EQ(form.ShowLogin(0, false), 1);
    EXPECT_TRUE(op.Done());
}

// Either a fault answer or an unreachable service shows its text in an untitled box. The dialog
// then stays open with an empty box, and Cancel returns 2.
TEST(LoginDialog, ServiceRefusalsShowTheirTextAndKeepTheDialogOpen) {
    AuthOptions fault;
    fault.mode = AuthOptions::Mode::Fault;
    fault.faultCode = 7;
    fault.faultText = QStringLiteral("Служба авторизации занята");
    struct Case {
        const char* name;
        bool running;
        QString text;
    };
    const Case cases[] = {
        {"the service answers with a fault", true, fault.faultText},
        {"no service", false, QStringLiteral("Нет соединения с авторизацией")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto service = StartAuthService(fault);
        TServiceDialog dialog(service->port());
        TFormLogin& form = dialog.form;
        if (!c.running) {
            // The service is stopped after the dialog has its port, leaving no listener there.
            service.reset();
        }
        bool openAfter = false;
        TOperator op;
        op.Then([&] { return form.isVisible(); }, [&] { form.EnablePassword(); });
        typeAndConfirm(op, form, QStringLiteral("секрет"));
        op.Box(QMessageBox::Ok);
        op.Then([&] { return usable(form); },
                [&] {
                    openAfter = form.isVisible() && form.sEditPassword->text().isEmpty();
                    QTest::mouseClick(form.sButtonCancel, Qt::LeftButton);
                });
        EXPECT_EQ(form.ShowLogin(0, true), 2);
        EXPECT_TRUE(op.Done());
        EXPECT_EQ(op.Texts, QStringList{c.text});
        EXPECT_EQ(op.Titles, QStringList{QString()});
        EXPECT_TRUE(openAfter);
    }
}

// During a check delayed by 300 ms, Cancel is disabled. A connect notice then must not re-enable
// OK or the box, and the service is asked only once.
TEST(LoginDialog, ConnectNoticeDuringACheckLeavesTheControlsToIt) {
    AuthOptions slow;
    slow.delayMs = 300;
    auto service = StartAuthService(slow);
    TServiceDialog dialog(service->port());
    TFormLogin& form = dialog.form;
    bool okDuringCheck = true;
    TOperator op;
    op.Then([&] { return form.isVisible(); }, [&] { form.EnablePassword(); });
    typeAndConfirm(op, form, QStringLiteral("1111"));
    op.Then([&] { return !form.sButtonCancel->isEnabled(); },
            [&] {
                form.EnablePassword();
                okDuringCheck = form.sButtonOK->isEnabled() || form.sEditPassword->isEnabled();
            });
    op.Box(QMessageBox::Ok);
    op.Then([&] { return usable(form); }, [&] { QTest::mouseClick(form.sButtonCancel, Qt::LeftButton); });
    EXPECT_EQ(form.ShowLogin(0, true), 2);
    EXPECT_TRUE(op.Done());
    EXPECT_FALSE(okDuringCheck);
    EXPECT_EQ(service->calls().size(), 1);
}

TEST(LoginDialog, NoLinkInTimeAsksThenEndsTheProgram) {
    for (const bool yes : {true, false}) {
        SCOPED_TRACE(yes ? "Yes" : "No");
        TFakeLink link;
        // The short timing makes the waiting phase end quickly; the link never comes up.
        TFormLogin form(nullptr, TLoginTiming{10, 5});
        form.SetLinkState(&link);
        int opened = 0;
        form.SetNetworkSettingsOpener([&] { ++opened; });
        QSignalSpy ended(&form, &TFormLogin::terminationRequested);
        TOperator op;
        op.ShotPrefix = QStringLiteral(NOMIK_BINARY_DIR "/login-no-link-");
        // Yes opens the network settings once and No does not. Either way termination is requested
        // once, ShowLogin returns 2 and the bar ends full.
        op.Box(yes ? QMessageBox::Yes : QMessageBox::No);
        EXPECT_EQ(form.ShowLogin(0, true), 2);
        EXPECT_TRUE(op.Done());
        EXPECT_TRUE(op.Missing.isEmpty());
        EXPECT_EQ(op.Texts, QStringList{NoLinkQuestion});
        EXPECT_EQ(op.Titles, QStringList{QString()});
        EXPECT_EQ(opened, yes ? 1 : 0);
        EXPECT_EQ(ended.count(), 1);
        EXPECT_TRUE(form.TerminationRequested());
        EXPECT_EQ(form.sProgressBar->value(), form.sProgressBar->maximum());
    }
}

TEST(LoginDialog, LinkWithinTheWaitingTimeAsksNothing) {
    TFakeLink link;
    TFormLogin form(nullptr, TLoginTiming{10, 5});
    form.SetLinkState(&link);
    TOperator op;
    // The link comes up once the bar reaches 2. The timer then stops, no question is asked, and
    // the bar ends at 5.
    op.Then([&] { return form.sProgressBar->value() >= 2; }, [&] { link.Up = true; });
    op.Then([&] { return !form.Timer->isActive(); }, [&] { QTest::mouseClick(form.sButtonCancel, Qt::LeftButton); });
    EXPECT_EQ(form.ShowLogin(0, true), 2);
    EXPECT_TRUE(op.Done());
    EXPECT_TRUE(op.Texts.isEmpty());
    EXPECT_FALSE(form.TerminationRequested());
    EXPECT_EQ(form.sProgressBar->value(), 5);
}

// A failed code query first asks, and Yes opens the network settings. An "Error" box then
// announces the close, and the waiting and its timer both stop.
TEST(LoginDialog, FailedCodeQueryAsksThenEndsTheProgram) {
    TFakeLink link;
    TRowsSource codes;
    codes.Fail = true;
    TFormLogin form;
    form.SetLinkState(&link);
    form.SetQuerySource(&codes);
    int opened = 0;
    form.SetNetworkSettingsOpener([&] { ++opened; });
    QSignalSpy ended(&form, &TFormLogin::terminationRequested);
    TOperator op;
    op.ShotPrefix = QStringLiteral(NOMIK_BINARY_DIR "/login-no-codes-");
    op.Then([&] { return form.isVisible(); },
            [&] {
                link.Up = true;
                form.EnablePassword();
            });
    op.Box(QMessageBox::Yes);
    op.Box(QMessageBox::Ok);
    EXPECT_EQ(form.ShowLogin(0, false), 2);
    EXPECT_TRUE(op.Done());
    EXPECT_TRUE(op.Missing.isEmpty());
    EXPECT_EQ(op.Texts,
              QStringList({QStringLiteral("Отсутсвует подключение к базе данных, вы желаете поменять адресс MDS?"),
                           QStringLiteral("Отсутсвует подключение к базе данных, приложение будет закрыто")}));
    EXPECT_EQ(op.Titles, QStringList({QString(), QStringLiteral("Error")}));
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(ended.count(), 1);
    EXPECT_FALSE(form.Waiting());
    EXPECT_FALSE(form.Timer->isActive());
}

TEST(LoginDialog, FreedInTheMiddleOfACheck) {
    AuthOptions silent;
    silent.mode = AuthOptions::Mode::Silent;
    struct Case {
        const char* name;
        AuthOptions service;
        std::function<bool(const TFormLogin&)> freeWhen;
    };
    // The form is deleted while the silent service is being asked (Cancel disabled), or while a
    // refusal box is open.
    const Case cases[] = {
        {"while the service is asked", silent, [](const TFormLogin& f) { return !f.sButtonCancel->isEnabled(); }},
        {"while a refusal is shown", AuthOptions(),
         [](const TFormLogin&) { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto service = StartAuthService(c.service);
        TFakeLink link;
        link.Up = true;
        auto* form = new TFormLogin;
        QPointer<TFormLogin> guard(form);
        form->SetLinkState(&link);
        form->AuthClient().SetPort(service->port());
        TOperator op;
        op.Then([&] { return guard->isVisible(); },
                [&] {
                    guard->EnablePassword();
                    TypeText(guard->sEditPassword, QStringLiteral("1111"));
                    guard->sButtonOK->click();
                });
        op.Then([&] { return c.freeWhen(*guard); }, [&] { delete guard.data(); });
        // ShowLogin is entered through the raw pointer, and it must still return 2 after the form
        // was freed under it.
        EXPECT_EQ(form->ShowLogin(0, true), 2);
        EXPECT_TRUE(op.Done());
        EXPECT_TRUE(guard.isNull());
    }
}

TEST(LoginDialog, StartupAndExitLayouts) {
    TFormLogin form;
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Nomik"));
    EXPECT_EQ(form.sLabel1->text(), QStringLiteral("Введите пароль"));
    EXPECT_TRUE(form.sLabel1->font().bold());
    EXPECT_EQ(form.sEditPassword->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(form.sButtonOK->isDefault());
    EXPECT_EQ(form.sButtonCancel->text(), QStringLiteral("Отмена"));
    struct Seen {
        int height = 0;
        bool bar = false;
        bool usable = false;
    } seen[2];
    QString shown;
    // Mode 0 (start-up) is 150 high, shows the status bar and has the controls locked without a
    // link. Mode 1 (exit) is 120 high, has no bar and is usable at once. Escape closes with 2.
    for (int mode : {0, 1}) {
        TOperator op;
        // The start-up picture is taken once the waiting bar shows progress.
        op.Then([&, mode] { return form.isVisible() && (mode == 1 || form.sProgressBar->value() > 0); },
                [&, mode] {
                    seen[mode] = {form.height(), form.sStatusBar->isVisible(),
                                  form.sEditPassword->isEnabled() && form.sButtonOK->isEnabled()};
                    if (mode == 1) {
                        TypeText(form.sEditPassword, QStringLiteral("abc"));
                        // The password echo masks each typed character, so "abc" displays as three
                        // asterisks.
                        shown = form.sEditPassword->displayText();
                    }
                    form.grab().save(QStringLiteral(NOMIK_BINARY_DIR "/login-dialog-%1.png").arg(mode));
                    QTest::keyClick(&form, Qt::Key_Escape);
                });
        EXPECT_EQ(form.ShowLogin(mode, true), 2);
        EXPECT_TRUE(op.Done());
    }
    EXPECT_EQ(seen[0].height, 150);
    EXPECT_TRUE(seen[0].bar);
    EXPECT_FALSE(seen[0].usable) << "no link yet";
    EXPECT_EQ(seen[1].height, 120);
    EXPECT_FALSE(seen[1].bar);
    EXPECT_TRUE(seen[1].usable) << "the exit needs no link";
    EXPECT_EQ(shown, QStringLiteral("***"));
}
