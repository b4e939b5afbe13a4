#pragma once

#include <QList>
#include <QObject>
#include <QStringList>
#include <QTextStream>

#include "platform/XmlRpcServer.h"

class QTcpServer;
class QTcpSocket;

// The emulated authorisation service: answers "ConfirmPassword" on 127.0.0.1 from the passwords it was given.

// auth-emulator [--port N] [--password P ...] [--fault CODE TEXT | --silent] [--delay MS]
struct AuthOptions {
    quint16 port = 2011;
    QStringList passwords;
    enum class Mode { Answer, Fault, Silent } mode = Mode::Answer;
    int faultCode = 0;
    QString faultText;
    int delayMs = 0; // each answer waits this long (the service keeps serving others meanwhile)
};

// False with a usage message when the arguments (without the program name) are not understood.
bool parseAuthOptions(const QStringList& args, AuthOptions* out, QString* error);

// One call as the service saw it. The password itself is never kept.
struct AuthCall {
    int event = 0;
    int prog = 0;
    QString ipComp;
    bool accepted = false;
};

// The answers: accepted [0, "OK", 0, 0, 0, "", 0]; refused [1, "Неверный пароль", 0, 0, 0, "", 0]; a call
// without the struct or its "Pass" gets a fault. In fault mode every call gets the configured fault; in silent
// mode connections are taken and read, and nothing is ever written back.
class AuthService : public QObject {
    Q_OBJECT
public:
    static constexpr int RefusedCode = 1;

    explicit AuthService(AuthOptions options, QObject* parent = nullptr);
    ~AuthService() override;
    // Listens on 127.0.0.1 (port 0 picks a free port); false with a message when the port cannot be opened.
    bool start(QString* error);
    quint16 port() const;

    const QList<AuthCall>& calls() const { return m_calls; }

signals:
    void called(const AuthCall& call);

private:
    XmlRpcValue confirmPassword(const XmlRpcCall& call);

    AuthOptions m_options;
    XmlRpcServer m_server;
    QTcpServer* m_silent = nullptr;
    QList<AuthCall> m_calls;
};

// The whole program: parses args, listens, prints "listening on PORT" first, then one line per call (never the
// password), and runs until SIGINT or SIGTERM. Exit 0, 1 when the port cannot be opened, 2 for a bad command line.
int runAuthEmulator(const QStringList& args, QTextStream& out, QTextStream& err);
