#include "AuthEmulator.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <csignal>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

const char* const Usage =
    "usage: auth-emulator [--port N] [--password P ...] [--fault CODE TEXT | --silent] [--delay MS]";

// Seven elements, of which only the code and text vary. The code is 0 with "OK" for an accepted
// password and RefusedCode for a refused one.
XmlRpcValue answer(int code, const QString& message) {
    XmlRpcValue out = XmlRpcValue::array();
    out.append(code);
    out.append(message);
    out.append(0);
    out.append(0);
    out.append(0);
    out.append(QString());
    out.append(0);
    return out;
}

} // namespace

// Options are read left to right, so a later --fault or --silent replaces an earlier mode, while
// --password accumulates. The result is built in o and copied to *out only on success, so a failed
// parse leaves *out untouched. An option missing its value falls to the last branch: a trailing
// "--port" gives "unknown or incomplete argument: --port".
bool parseAuthOptions(const QStringList& args, AuthOptions* out, QString* error) {
    AuthOptions o;
    auto fail = [&](const QString& why) {
        *error = why + QLatin1Char('\n') + QLatin1String(Usage);
        return false;
    };
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args.at(i);
        const bool hasValue = i + 1 < args.size();
        bool ok = false;
        if (a == QLatin1String("--port") && hasValue) {
            const uint port = args.at(++i).toUInt(&ok);
            // Port 0 passes this check; the listening server then picks a free port.
            if (!ok || port > 65535) {
                return fail(QStringLiteral("bad port"));
            }
            o.port = static_cast<quint16>(port);
        } else if (a == QLatin1String("--password") && hasValue) {
            o.passwords.append(args.at(++i));
        } else if (a == QLatin1String("--fault") && i + 2 < args.size()) {
            o.faultCode = args.at(++i).toInt(&ok);
            if (!ok) {
                return fail(QStringLiteral("bad fault code"));
            }
            o.faultText = args.at(++i);
            o.mode = AuthOptions::Mode::Fault;
        } else if (a == QLatin1String("--silent")) {
            o.mode = AuthOptions::Mode::Silent;
        } else if (a == QLatin1String("--delay") && hasValue) {
            o.delayMs = args.at(++i).toInt(&ok);
            if (!ok || o.delayMs < 0 || o.delayMs > 600000) {
                return fail(QStringLiteral("bad delay"));
            }
        } else {
            return fail(QStringLiteral("unknown or incomplete argument: ") + a);
        }
    }
    *out = o;
    return true;
}

// Only configures the server; nothing listens until start. The peer filter admits only loopback
// clients.
AuthService::AuthService(AuthOptions options, QObject* parent) : QObject(parent), m_options(std::move(options)) {
    m_server.setListenAddress(QHostAddress::LocalHost, m_options.port);
    m_server.setPeerFilter([](const QHostAddress& peer) { return peer.isLoopback(); });
    m_server.addMethod(QStringLiteral("ConfirmPassword"),
                       [this](const XmlRpcCall& call) { return confirmPassword(call); });
}

AuthService::~AuthService() = default;

// In silent mode m_server is never activated, so port() reads the port from m_silent instead.
bool AuthService::start(QString* error) {
    if (m_options.mode != AuthOptions::Mode::Silent) {
        return m_server.activate(error);
    }
    m_silent = new QTcpServer(this);
    connect(m_silent, &QTcpServer::newConnection, this, [this] {
        // Drains every pending connection. Parenting each socket to the service frees it with the
        // service, and deleteLater frees it earlier on disconnect.
        while (QTcpSocket* socket = m_silent->nextPendingConnection()) {
            socket->setParent(this);
            // Read and forget: the caller waits for an answer that never comes.
            connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->readAll(); });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
    if (!m_silent->listen(QHostAddress::LocalHost, m_options.port)) {
        if (error) {
            *error = m_silent->errorString();
        }
        return false;
    }
    return true;
}

quint16 AuthService::port() const {
    return m_silent ? m_silent->serverPort() : m_server.serverPort();
}

// The delay runs a nested event loop, so other connections keep being served meanwhile. If the
// service is destroyed during the wait, the QPointer goes null and a fault is thrown instead of
// touching members. Event and Prog default to 0 when missing or not Int. The password is compared
// but never stored.
XmlRpcValue AuthService::confirmPassword(const XmlRpcCall& call) {
    if (m_options.delayMs > 0) {
        QPointer<AuthService> self(this);
        QEventLoop wait;
        QTimer::singleShot(m_options.delayMs, &wait, &QEventLoop::quit);
        wait.exec();
        if (!self) {
            throw XmlRpcFault(XmlRpcCodec::ApplicationError, QStringLiteral("service stopped"));
        }
    }
    const XmlRpcValue request = call.params.value(0);
    const XmlRpcValue* pass = request.member(QStringLiteral("Pass"));
    if (!pass || pass->type() != XmlRpcValue::Type::String) {
        throw XmlRpcFault(XmlRpcCodec::InvalidRequest, QStringLiteral("ConfirmPassword expects a struct with Pass"));
    }
    AuthCall seen;
    auto intMember = [&](const char* name) {
        const XmlRpcValue* v = request.member(QLatin1String(name));
        return v && v->type() == XmlRpcValue::Type::Int ? v->toInt() : 0;
    };
    seen.event = intMember("Event");
    seen.prog = intMember("Prog");
    if (const XmlRpcValue* ip = request.member(QStringLiteral("Ip_Comp"));
        ip && ip->type() == XmlRpcValue::Type::String) {
        seen.ipComp = ip->toString();
    }
    // Only Answer mode can accept: with passwords {"a"} and Pass "a", Fault mode still records the
    // call as refused, then throws the configured fault.
    seen.accepted = m_options.mode == AuthOptions::Mode::Answer && m_options.passwords.contains(pass->toString());
    m_calls.append(seen);
    emit called(seen);
    if (m_options.mode == AuthOptions::Mode::Fault) {
        throw XmlRpcFault(m_options.faultCode, m_options.faultText);
    }
    return seen.accepted ? answer(0, QStringLiteral("OK")) : answer(RefusedCode, QStringLiteral("Неверный пароль"));
}

// Returns 2 for a bad command line, 1 when listening or the signal descriptor fails, and 0 after a
// stop signal.
int runAuthEmulator(const QStringList& args, QTextStream& out, QTextStream& err) {
    AuthOptions options;
    QString error;
    if (!parseAuthOptions(args, &options, &error)) {
        err << error << Qt::endl;
        return 2;
    }
    AuthService service(options);
    if (!service.start(&error)) {
        err << "cannot listen: " << error << Qt::endl;
        return 1;
    }
    out << "listening on " << service.port() << Qt::endl;
    QObject::connect(&service, &AuthService::called, [&out](const AuthCall& call) {
        out << "ConfirmPassword event " << call.event << " prog " << call.prog << " from \"" << call.ipComp
            << "\": " << (call.accepted ? "accepted" : "refused") << Qt::endl;
    });

    // SIGINT and SIGTERM arrive as a readable descriptor, so the loop ends between two calls, never inside one.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // The signals must be blocked before signalfd; otherwise their default action would end the
    // process instead of making the descriptor readable.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    const int stopFd = signalfd(-1, &stopSignals, SFD_CLOEXEC);
    if (stopFd < 0) {
        err << "cannot watch signals" << Qt::endl;
        return 1;
    }
    QSocketNotifier stopNotifier(stopFd, QSocketNotifier::Read);
    QObject::connect(&stopNotifier, &QSocketNotifier::activated, [] { QCoreApplication::quit(); });
    QCoreApplication::exec();
    ::close(stopFd);
    return 0;
}
