// The station executable as an operator runs it: the emulated central server and a workplace on loopback, the
// password typed into the login dialog, events sent by the workplace stored in the station's protocol table, and a
// second start refused while the first runs. Needs an X server (xdotool types the password) and the station's
// fixed ports: the central server's default 2001, the station's 8882 and the workplace port 8082 on 127.0.0.2.

#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTcpSocket>
#include <QThread>
#include <memory>

#include "support/EventLoopWait.h"
#include "support/TempDir.h"

namespace {

const QString Bin = QStringLiteral(NOMIK_BINARY_DIR);
const QString OperatorPassword = QStringLiteral("1111"); // person 1 of the generated sample

bool portOpen(const QString& host, quint16 port) {
    QTcpSocket s;
    s.connectToHost(host, port);
    const bool open = s.waitForConnected(300);
    s.abort();
    return open;
}

// A child process stopped (SIGTERM, then SIGKILL) when the test ends.
class Child {
public:
    explicit Child(const QString& name) { m_p.setObjectName(name); }
    ~Child() { stop(); }
    QProcess& p() { return m_p; }
    void start(const QString& program, const QStringList& args, const QString& dir = QString()) {
        m_p.setProcessChannelMode(QProcess::MergedChannels);
        if (!dir.isEmpty()) {
            m_p.setWorkingDirectory(dir);
        }
        m_p.start(program, args);
    }
    // Waits for a line of output that starts with prefix; all output read so far stays in output().
    bool waitForLine(const QString& prefix, int ms) {
        return waitUntil(
            [&] {
                m_out += QString::fromUtf8(m_p.readAll());
                for (const QString& line : m_out.split(QLatin1Char('\n'))) {
                    if (line.startsWith(prefix)) {
                        return true;
                    }
                }
                return false;
            },
            ms);
    }
    QString output() {
        m_out += QString::fromUtf8(m_p.readAll());
        return m_out;
    }
    void stop() {
        if (m_p.state() == QProcess::NotRunning) {
            return;
        }
        m_p.terminate();
        if (!m_p.waitForFinished(20000)) {
            m_p.kill();
            m_p.waitForFinished(5000);
        }
    }

private:
    QProcess m_p;
    QString m_out;
};

QString xdotool(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

class StationProcess : public ::testing::Test {
protected:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("DISPLAY") || QProcess::execute(QStringLiteral("xdotool"), {"version"}) != 0) {
            GTEST_SKIP() << "needs an X server and xdotool";
        }
        for (const auto& [host, port] :
             {std::pair<QString, quint16>{"127.0.0.1", 2001}, {"127.0.0.1", 8882}, {"127.0.0.2", 8082}}) {
            if (portOpen(host, port)) {
                GTEST_SKIP() << "port " << host.toStdString() << ":" << port << " is in use by another program";
            }
        }
        ASSERT_TRUE(dir.isValid());
        station = dir.file(QStringLiteral("station"));
        ASSERT_TRUE(QDir().mkpath(station + QStringLiteral("/NomikCache")));
        central = dir.file(QStringLiteral("central.db"));
        ASSERT_EQ(QProcess::execute(Bin + "/tools/mds-emulator/mds-emulator",
                                    {"generate", "--db", central, "--persons", "40", "--seed", "11"}),
                  0);
        // The local password check.
        ASSERT_TRUE(dir.write("station/zentar.ini", "[Authorisation]\non=0\n[MDS]\nPassword=e2e\n"));
        QByteArray tree;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("e2e-central"));
            db.setDatabaseName(central);
            ASSERT_TRUE(db.open());
            // Every sample computer is the one workplace of this test.
            ASSERT_TRUE(QSqlQuery(db).exec(QStringLiteral("UPDATE Comps SET TCP_IP = '127.0.0.2'")));
            // The whole equipment tree, with reader 10001 alone selected.
            const QByteArray set = " IdentificationHO=\"True\" AccessGranted=\"True\" Pass=\"True\" "
                                   "ArmPartition=\"True\" DisarmPartition=\"True\" QueryArmPartition=\"True\" "
                                   "QueryDisarmPartition=\"True\" AccessDenied=\"True\" AccessDeniedAll=\"True\" "
                                   "AccessOpen=\"True\" AccessRestore=\"True\" ColorStop=\"255\" "
                                   "ColorWarning=\"65535\" ColorDefault=\"-16777211\" Derive=\"True\"";
            QSqlQuery q(db);
            ASSERT_TRUE(q.exec(QStringLiteral(
                "SELECT c.GIndex, d.Gindex, r.Gindex FROM DevItems r JOIN RSLines d ON d.id = r.DeviceID "
                "JOIN Comps c ON c.ID = r.ComputerID WHERE r.ItemType = 8 ORDER BY c.ID, d.id, r.id")));
            QByteArray comp, dev;
            while (q.next()) {
                const QByteArray c = q.value(0).toByteArray(), d = q.value(1).toByteArray(),
                                 r = q.value(2).toByteArray();
                if (c != comp || d != dev) {
                    if (!dev.isEmpty()) {
                        tree += "</device" + dev + ">";
                    }
                    if (c != comp) {
                        if (!comp.isEmpty()) {
                            tree += "</computer" + comp + ">";
                        }
                        tree += "<computer" + c + " State=\"1\"" + set + ">";
                    }
                    tree += "<device" + d + " State=\"1\"" + set + ">";
                    comp = c;
                    dev = d;
                }
                tree += "<reader" + r + (r == "10001" ? " State=\"2\"" : " State=\"1\"") + set + "/>\n";
            }
            ASSERT_FALSE(comp.isEmpty());
            tree += "</device" + dev + "></computer" + comp + ">";
            // Card window 1 and the protocol window take the reader; the workplaces registered are those of the
            // card windows.
            tree = "<window0 State=\"1\"" + set + ">" + tree + "</window0><protocol State=\"1\"" + set + ">" + tree +
                   "</protocol>";
        }
        QSqlDatabase::removeDatabase(QStringLiteral("e2e-central"));
        ASSERT_TRUE(dir.write("station/NomikCache/param.xml",
                              "<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\n<Setting>\n"
                              "<NetSetting IPAdress=\"127.0.0.1\" iHostPort=\"8082\" ChangeIPAdress=\"False\"/>\n"
                              "<Windows>" +
                                  tree + "</Windows>\n</Setting>\n"));

        mds.start(Bin + "/tools/mds-emulator/mds-emulator", {"--port", "2001", "--db", central, "--password", "e2e"});
        ASSERT_TRUE(mds.waitForLine(QStringLiteral("listening on"), 30000)) << mds.output().toStdString();
        workplace.start(Bin + "/tools/workplace-emulator/workplace-emulator",
                        {"--bind", "127.0.0.2", "--listen", "8082"});
        ASSERT_TRUE(workplace.waitForLine(QStringLiteral("listening on"), 30000)) << workplace.output().toStdString();
    }

    // Starts the station in its folder; its lock file lives in the test's folder, so stations of other runs on
    // this machine do not count.
    void startStation(Child& child) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TMPDIR"), dir.path());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        child.p().setProcessEnvironment(env);
        child.start(Bin + "/src/nomik", {}, station);
        ASSERT_TRUE(child.p().waitForStarted(30000));
    }

    // Types the password into the login dialog of the process until the station has logged in: its XML-RPC port
    // opens with the first registration pass. Keys typed while the dialog still waits for the central link go
    // nowhere (the box and OK are disabled), so the typing is repeated.
    bool logIn(Child& child) {
        const QString pid = QString::number(child.p().processId());
        for (int attempt = 0; attempt < 12; ++attempt) {
            if (child.p().state() == QProcess::NotRunning) {
                return false;
            }
            const QStringList windows =
                xdotool({"search", "--onlyvisible", "--pid", pid, "--name", "^Nomik$"}).split(QLatin1Char('\n'));
            if (!windows.last().isEmpty()) {
                xdotool({"windowfocus", windows.last()});
                xdotool({"key", "ctrl+a", "BackSpace"});
                xdotool({"type", "--delay", "50", OperatorPassword});
                xdotool({"key", "Return"});
            }
            if (waitUntil([] { return portOpen(QStringLiteral("127.0.0.1"), 8882); }, 10000)) {
                return true;
            }
        }
        return false;
    }

    int storedEvents() {
        int count = -1;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("e2e-cache"));
            db.setDatabaseName(station + QStringLiteral("/NomikCache/Cache.db"));
            db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
            if (db.open()) {
                QSqlQuery q(db);
                if (q.exec(QStringLiteral("SELECT count(*) FROM protocol")) && q.next()) {
                    count = q.value(0).toInt();
                }
            }
        }
        QSqlDatabase::removeDatabase(QStringLiteral("e2e-cache"));
        return count;
    }

    TempDir dir;
    QString station;
    QString central;
    Child mds{QStringLiteral("mds")};
    Child workplace{QStringLiteral("workplace")};
};

TEST_F(StationProcess, StoresWorkplaceEventsAndRefusesASecondStart) {
    Child first(QStringLiteral("station"));
    startStation(first);
    ASSERT_TRUE(logIn(first)) << first.output().toStdString();
    // The workplace registered the station with its first pass.
    EXPECT_TRUE(waitUntil([&] { return first.output().contains(QStringLiteral("registered with workplace")); }, 30000))
        << first.output().toStdString();

    Child sender(QStringLiteral("sender"));
    sender.start(Bin + "/tools/workplace-emulator/workplace-emulator",
                 {"--listen", "0", "--station", "127.0.0.1:8882", "--db", central, "--count", "25", "--seed", "4"});
    ASSERT_TRUE(sender.p().waitForStarted(30000));
    ASSERT_TRUE(waitUntil([&] { return sender.p().state() == QProcess::NotRunning; }, 120000));
    EXPECT_TRUE(sender.output().contains(QStringLiteral("sent 25 calls, 25 answered normally")))
        << sender.output().toStdString();
    // An answered event is a stored one.
    EXPECT_EQ(storedEvents(), 25);

    Child second(QStringLiteral("second"));
    startStation(second);
    EXPECT_TRUE(waitUntil(
        [&] { return second.output().contains(QStringLiteral("another station is already running")); }, 60000))
        << second.output().toStdString();
    // The refusal is a message box that waits for the operator; the second process ends once it is closed.
    EXPECT_EQ(second.p().state(), QProcess::Running);
    waitUntil(
        [&] {
            const QString w = xdotool(
                {"search", "--onlyvisible", "--pid", QString::number(second.p().processId()), "--name", "^Nomik$"});
            if (!w.isEmpty()) {
                xdotool({"windowfocus", w.split(QLatin1Char('\n')).last()});
                xdotool({"key", "Return"});
            }
            return second.p().waitForFinished(500);
        },
        60000);
    EXPECT_EQ(second.p().state(), QProcess::NotRunning);
    EXPECT_EQ(first.p().state(), QProcess::Running);

    // An orderly end on SIGTERM: the station stops and its log says so.
    first.p().terminate();
    ASSERT_TRUE(first.p().waitForFinished(60000));
    EXPECT_EQ(first.p().exitStatus(), QProcess::NormalExit);
    EXPECT_TRUE(first.output().contains(QStringLiteral("station stopped"))) << first.output().toStdString();
    EXPECT_EQ(storedEvents(), 25);
}

} // namespace
