// A whole run of the login, by the service and by the central server's codes, with every log category on: no
// password typed or decoded reaches the log.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QLoggingCategory>
#include <QPushButton>
#include <QTest>

#include "AuthEmulator.h"
#include "LoginUiSupport.h"
#include "login/LoginTestSupport.h"
#include "login/uAutClassClient.h"
#include "login/ui/uLogin.h"
#include "support/EventLoopWait.h"

namespace {

QStringList* g_log = nullptr;

void capture(QtMsgType, const QMessageLogContext& context, const QString& message) {
    g_log->append(QString::fromLatin1(context.category ? context.category : "") + QLatin1String(": ") + message);
}

void confirm(TOperator& op, TFormLogin& form, const QString& password) {
    op.Then([&form] { return form.isVisible() && form.sEditPassword->isEnabled() && form.sButtonOK->isEnabled(); },
            [&form, password] {
                TypeText(form.sEditPassword, password);
                QTest::keyClick(form.sEditPassword, Qt::Key_Return); // the default button
            });
}

} // namespace

TEST(LoginLog, NoPasswordReachesTheLog) {
    const QString servicePassword = QStringLiteral("Служба-7781");
    const QString wrongPassword = QStringLiteral("Ложный-5512");
    const QString codePassword = QStringLiteral("2222"); // a sample operator code of the central server
    QStringList log;
    g_log = &log;
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=true"));
    const QtMessageHandler previous = qInstallMessageHandler(capture);
    qDebug("capture works");

    int results = 0;
    {
        AuthOptions options;
        options.port = 0;
        options.passwords = QStringList{servicePassword};
        AuthService service(options);
        ASSERT_TRUE(service.start(nullptr));
        TFakeLink link;
        link.Up = true;
        TFormLogin form;
        form.SetLinkState(&link);
        form.AuthClient().SetPort(service.port());
        TOperator start;
        start.Then([&] { return form.isVisible(); }, [&] { form.EnablePassword(); });
        confirm(start, form, wrongPassword);
        start.Box(QMessageBox::Ok);
        confirm(start, form, servicePassword);
        results += form.ShowLogin(0, true);
        TOperator exit;
        confirm(exit, form, servicePassword);
        results += form.ShowLogin(1, true);
        EXPECT_EQ(service.calls().size(), 3);
    }
    {
        TMdsLink link;
        TFormLogin form;
        form.SetLinkState(&link);
        form.SetQuerySource(&link);
        link.OnConnect = [&] { form.EnablePassword(); };
        TOperator start;
        start.Then([&] { return form.isVisible(); }, [&] { link.Activate(); });
        confirm(start, form, wrongPassword);
        confirm(start, form, codePassword);
        results += form.ShowLogin(0, false);
        TOperator exit;
        confirm(exit, form, codePassword);
        results += form.ShowLogin(1, true);
    }

    qInstallMessageHandler(previous);
    QLoggingCategory::setFilterRules(QString());
    g_log = nullptr;
    EXPECT_EQ(results, 4) << "every run ended accepted";
    const QString all = log.join(QLatin1Char('\n'));
    ASSERT_TRUE(all.contains(QLatin1String("capture works")));
    for (const QString& password : {servicePassword, wrongPassword, codePassword}) {
        EXPECT_FALSE(all.contains(password)) << password.toStdString();
    }
}
