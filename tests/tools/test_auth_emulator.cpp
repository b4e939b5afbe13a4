// The emulated authorisation service as a program: its command line, its answers, and its output, which never
// holds a password.
#include <gtest/gtest.h>

#include <QProcess>

#include "AuthEmulator.h"
#include "login/uAutClassClient.h"

namespace {

// NOMIK_BINARY_DIR is a string-literal macro, and adjacent-literal concatenation joins it to the
// relative path at compile time.
const QString Program = QStringLiteral(NOMIK_BINARY_DIR "/tools/auth-emulator/auth-emulator");

// Starts the program on a free port; returns the port it prints, 0 when it did not start.
quint16 start(QProcess& process, const QStringList& args) {
    // --port 0 comes before the caller's arguments, so the system picks a free port and the
    // program reports it.
    process.start(Program, QStringList{QStringLiteral("--port"), QStringLiteral("0")} + args);
    if (!process.waitForStarted(30000) || !process.waitForReadyRead(30000)) {
        return 0;
    }
    // One readyRead may deliver only part of a line. This loops until a whole line is buffered, or
    // until 30 s pass with no new data.
    while (!process.canReadLine() && process.waitForReadyRead(30000)) {
    }
    const QString first = QString::fromUtf8(process.readLine()).trimmed();
    // 13 is the length of "listening on ", so "listening on 40123" gives 40123. Any other first
    // line gives 0, and so does a non-number, because toUShort returns 0 when it fails.
    return first.startsWith(QLatin1String("listening on ")) ? first.mid(13).toUShort() : 0;
}

} // namespace

TEST(AuthEmulatorProgram, AnswersAndNeverPrintsThePassword) {
    const QString password = QStringLiteral("Тайна-42");
    const QString wrong = QStringLiteral("Мимо-17");
    QProcess process;
    const quint16 port = start(process, {QStringLiteral("--password"), password});
    ASSERT_NE(port, 0);
    TAutClassClient client;
    client.SetPort(port);
    TDataResult res;
    // Event numbers 5000 and 5001 keep the two calls apart in the log, and the output checks below
    // look for the first of them.
    client.ConfirmPassword(password, 1, res, 5000);
    EXPECT_EQ(res.Code, 0);
    EXPECT_EQ(res.Message, QStringLiteral("OK"));
    client.ConfirmPassword(wrong, 1, res, 5001);
    EXPECT_EQ(res.Code, AuthService::RefusedCode);
    process.terminate();
    ASSERT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
    // Both streams are read after the process has finished, so the checks see everything it
    // printed.
    const QString output = QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError());
    EXPECT_TRUE(output.contains(QLatin1String("event 5000 prog 1"))) << output.toStdString();
    EXPECT_TRUE(output.contains(QLatin1String("accepted")));
    EXPECT_TRUE(output.contains(QLatin1String("refused")));
    // Neither the accepted password nor the refused one may appear anywhere in the output.
    EXPECT_FALSE(output.contains(password));
    EXPECT_FALSE(output.contains(wrong));
}

TEST(AuthEmulatorProgram, FaultModeAndBadCommandLines) {
    QProcess fault;
    const quint16 port = start(fault, {QStringLiteral("--fault"), QStringLiteral("9"), QStringLiteral("Занято")});
    ASSERT_NE(port, 0);
    TAutClassClient client;
    client.SetPort(port);
    TDataResult res;
    client.ConfirmPassword(QStringLiteral("x"), 1, res, 5000);
    EXPECT_EQ(res.Code, 9);
    EXPECT_EQ(res.Message, QStringLiteral("Занято"));
    fault.terminate();
    fault.waitForFinished(30000);

    // Each list breaks one rule: a port above 65535, an option without its value, a non-numeric
    // fault code, a negative delay, or an option given alone. The program must exit with code 2
    // for each.
    const QStringList bad[] = {
        {QStringLiteral("--port"), QStringLiteral("70000")},
        {QStringLiteral("--password")},
        {QStringLiteral("--fault"), QStringLiteral("x"), QStringLiteral("text")},
        {QStringLiteral("--delay"), QStringLiteral("-1")},
        {QStringLiteral("--verbose")},
    };
    for (const QStringList& args : bad) {
        QProcess process;
        process.start(Program, args);
        ASSERT_TRUE(process.waitForFinished(30000));
        EXPECT_EQ(process.exitCode(), 2) << args.join(' ').toStdString();
    }
}
