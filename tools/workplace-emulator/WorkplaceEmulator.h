#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QStringList>
#include <QTcpServer>
#include <QTextStream>
#include <QVector>
#include <functional>
#include <random>

#include "CentralSample.h"
#include "RpcConnection.h"
#include "platform/XmlRpcClient.h"
#include "platform/XmlRpcServer.h"

// The emulated workplace program: it answers the station's registration and liveness calls on its own XML-RPC
// port, and feeds a station with events and reference changes built from a central sample database.

// Which of the station's calls the workplace answers, and how soon. A call left unanswered keeps its connection
// open with nothing sent back, as a hung workplace program would; an answer of any kind (even a fault) counts.
struct WorkplaceAnswering {
    enum class Answer { All, RegistrationOnly, Nothing };
    Answer answer = Answer::All;
    int delayMs = 0; // answers leave this long after their call arrived
};

// workplace-emulator --listen PORT [--bind ADDR] [--answer all|registration|none] [--delay MS]
//                    [--station HOST:PORT --db CENTRAL.db --rate EPS --count N --seed S --updates K]
struct WorkplaceOptions {
    quint16 listenPort = 0;
    QHostAddress bind = QHostAddress(QHostAddress::LocalHost);
    QString stationHost;
    quint16 stationPort = 0;
    QString dbPath;
    double rate = 0; // events per second; 0: as fast as the station answers
    int count = 0;
    quint32 seed = 1;
    int updates = 0;   // change commands of each kind sent after the events
    int inFlight = 16; // calls waiting for their answer at most
    WorkplaceAnswering answering;
};

// False with a usage message when the arguments (without the program name) are not understood.
bool parseWorkplaceOptions(const QStringList& args, WorkplaceOptions* out, QString* error);

// Answers "Nomik" (one int: 0 register, 1 exit) and "OnSearchingWorkPlaces" (one struct with "ping" and "IP"),
// on any path ("/xml-rpc" is the one the station uses), as its answering policy says, and counts them. Plain
// HTTP/1.1 with keep-alive; one call at a time per connection.
class WorkplaceServer {
public:
    WorkplaceServer();
    ~WorkplaceServer();
    WorkplaceServer(const WorkplaceServer&) = delete;
    WorkplaceServer& operator=(const WorkplaceServer&) = delete;

    void setAnswering(const WorkplaceAnswering& answering) { m_answering = answering; }
    bool start(const QHostAddress& address, quint16 port, QString* error);
    quint16 port() const { return m_listener.serverPort(); }

    // Calls received (answered or not).
    int registrations() const { return m_modes.size(); }
    const QVector<int>& registrationModes() const { return m_modes; }
    int pings() const { return m_pings; }
    const QString& lastPingAddress() const { return m_lastPingAddress; }
    const QString& lastPingText() const { return m_lastPingText; }
    // The HTTP target of the last call ("/xml-rpc" from the station).
    const QByteArray& lastPath() const { return m_lastPath; }
    // Answers written back, per method.
    int answeredRegistrations() const { return m_answeredRegistrations; }
    int answeredPings() const { return m_answeredPings; }
    // Calls held without an answer whose caller still keeps the connection open.
    int heldCalls() const { return m_held; }
    // Runs as each call arrives, before any answer: the method name as spelt by the caller.
    std::function<void(const QString& method)> OnCall;

    // The method table (the answers' contents come from it).
    XmlRpcServer& server() { return m_server; }

private:
    struct Connection {
        QByteArray buffer;
        bool waiting = false; // an answer is due (or withheld): read nothing more meanwhile
        bool held = false;
    };
    void onNewConnection();
    void serve(QTcpSocket* socket);
    void answer(QTcpSocket* socket, const QByteArray& bytes, bool keepAlive, int* answeredCounter);
    void drop(QTcpSocket* socket);

    XmlRpcServer m_server; // never listens: dispatch() only
    QTcpServer m_listener;
    HttpRequestParser m_parser;
    QHash<QTcpSocket*, Connection> m_connections;
    WorkplaceAnswering m_answering;
    QVector<int> m_modes;
    int m_pings = 0;
    QString m_lastPingAddress;
    QString m_lastPingText;
    QByteArray m_lastPath;
    int m_answeredRegistrations = 0;
    int m_answeredPings = 0;
    int m_held = 0;
};

// The envelope of UpdateEmployeeInfo and RefreshTablesData: a struct whose first member is the array of items,
// each item {"Action", "TableName", "DataList": [data]}.
XmlRpcValue changeItem(int action, const QString& tableName, const XmlRpcValue& data);
XmlRpcValue changeEnvelope(const XmlRpcValue::Array& items);

// Sends NewNomikEvent calls to a station at a given rate and count, then the change commands; counts the calls
// sent and those answered normally (an answer that is no fault). Each call in flight has a keep-alive connection
// of its own (as many connections as calls in flight at most), reused by the calls that follow.
class EventSender : public QObject {
    Q_OBJECT
public:
    // The event codes the station tells apart.
    static const QVector<int>& eventCodes();

    EventSender(const CentralSample& sample, const QString& host, quint16 port, QObject* parent = nullptr);
    void setMaxInFlight(int calls) { m_maxInFlight = calls; }
    void start(int count, double rate, quint32 seed, int updates = 0);

    // One random event of the sample's persons and readers.
    XmlRpcValue makeEvent();

    int sent() const { return m_sent; }
    int answeredNormally() const { return m_answeredNormally; }
    // Connections opened to the station, reopened ones included.
    int connects() const;
    bool isDone() const { return m_done; }
    // From the start to the last answer, in milliseconds (0 until done).
    qint64 sendingMs() const { return m_sendingMs; }

signals:
    void finished();

private:
    void pump();
    void send(const QString& method, const XmlRpcValue::Array& params);
    RpcConnection* idleConnection();
    void queueChanges(int updates);

    const CentralSample& m_sample;
    QString m_host;
    quint16 m_port;
    QVector<RpcConnection*> m_connections; // children of this object
    QTimer* m_ticker = nullptr;
    std::mt19937 m_random;
    QElapsedTimer m_clock;
    int m_count = 0;
    double m_rate = 0;
    int m_eventsSent = 0;
    QVector<QPair<QString, XmlRpcValue>> m_changes;
    int m_sent = 0;
    int m_answeredNormally = 0;
    int m_inFlight = 0;
    int m_maxInFlight = 16;
    qint64 m_sendingMs = 0;
    bool m_done = false;
    bool m_started = false;
};

// The whole program: returns its exit code. Prints "listening on PORT" once listening and, at the end, how many
// calls it sent and how many were answered normally.
int runWorkplaceEmulator(const QStringList& args, QTextStream& out, QTextStream& err);
