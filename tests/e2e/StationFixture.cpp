/*
 * Sets up and drives an end-to-end run of the station. SetUp checks for an X server, xdotool and
 * free ports, then generates a sample central database and points its computers at 127.0.0.2. It
 * writes the station's ini and window settings built from the database's readers, and starts the
 * central server and workplace emulators, waiting for each to print that it listens. Tests then
 * start the station with startStation, log in, and act on its windows through xdotool keys and
 * ImageMagick screenshots. They send XML-RPC events over a raw socket and query the station's
 * SQLite cache, while Child objects collect each process's output and stop it on destruction.
 */
#include "StationFixture.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTcpSocket>
#include <QVariant>
#include <set>

#include "support/EventLoopWait.h"

namespace e2e {

// Build directory compiled into the test; every program path below lies under it.
const QString Bin = QStringLiteral(NOMIK_BINARY_DIR);
const QString OperatorPassword = QStringLiteral("1111");

// Reports whether a listener answers within 300 ms; SetUp uses it to skip when a port is taken,
// and logIn uses it to see the station's port open.
bool portOpen(const QString& host, quint16 port) {
    QTcpSocket s;
    s.connectToHost(host, port);
    const bool open = s.waitForConnected(300);
    s.abort();
    return open;
}

// Runs xdotool synchronously for up to ten seconds and returns its trimmed standard output, which
// is empty when it printed nothing.
QString xdotool(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

void Child::start(const QString& program, const QStringList& args, const QString& dir) {
    // Merged channels put stderr into readAll as well, so waitForLine can match lines the program
    // writes there.
    m_p.setProcessChannelMode(QProcess::MergedChannels);
    if (!dir.isEmpty()) {
        m_p.setWorkingDirectory(dir);
    }
    m_p.start(program, args);
}

// Each poll appends what has arrived and rescans the whole buffer, so a line seen in an earlier
// poll still matches; a partial last line that already starts with prefix counts too.
bool Child::waitForLine(const QString& prefix, int ms) {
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

QString Child::output() {
    m_out += QString::fromUtf8(m_p.readAll());
    return m_out;
}

// Asks the process to end and allows twenty seconds, then kills it and waits up to five more; a
// process that is not running is left as is.
void Child::stop() {
    if (m_p.state() == QProcess::NotRunning) {
        return;
    }
    m_p.terminate();
    if (!m_p.waitForFinished(20000)) {
        m_p.kill();
        m_p.waitForFinished(5000);
    }
}

// Counts a band each time a qualifying scanline follows one that did not qualify. With minPixels
// 100 and rows holding 120, 130, 10 and 150 matching pixels, rows 0–1 form one band and row 3
// another, giving 2.
int colourBands(const QImage& image, QRgb colour, int minPixels) {
    const QImage img = image.convertToFormat(QImage::Format_RGB32);
    int bands = 0;
    bool inBand = false;
    for (int y = 0; y < img.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        int n = 0;
        for (int x = 0; x < img.width(); ++x) {
            // Alpha is forced to opaque before comparing, so colour must carry 0xFF in its alpha
            // byte, as Yellow and Red do.
            n += (line[x] | 0xFF000000u) == colour ? 1 : 0;
        }
        const bool full = n >= minPixels;
        bands += full && !inBand ? 1 : 0;
        inBand = full;
    }
    return bands;
}

namespace {

// The event switches and colours every window and node of the settings carries.
const QByteArray Params = " IdentificationHO=\"True\" AccessGranted=\"True\" Pass=\"True\" "
                          "ArmPartition=\"True\" DisarmPartition=\"True\" QueryArmPartition=\"True\" "
                          "QueryDisarmPartition=\"True\" AccessDenied=\"True\" AccessDeniedAll=\"True\" "
                          "AccessOpen=\"True\" AccessRestore=\"True\" ColorStop=\"255\" "
                          "ColorWarning=\"65535\" ColorDefault=\"-16777211\" Derive=\"True\"";

// One reader's computer, device and reader index, as the central database's values converted to
// bytes.
struct Reader {
    QByteArray computer, device, reader;
};

// The whole equipment tree of one window with the given readers selected (all of them when the set is empty).
QByteArray windowTree(const QByteArray& element, const std::vector<Reader>& readers, const std::set<int>& selected) {
    // Nests readers under computer and device nodes, opening new nodes only when either changes,
    // so readers must come grouped by computer and then device, as SetUp's query orders them.
    // Readers A/1/r1, A/1/r2 and A/2/r3 give computer A with device 1 holding r1 and r2, and
    // device 2 holding r3. A selected reader gets State 2, any other State 1, and no readers gives
    // an empty element.
    QByteArray tree = "<" + element + " State=\"1\"" + Params + ">";
    QByteArray comp, dev;
    for (const Reader& r : readers) {
        if (r.computer != comp || r.device != dev) {
            if (!dev.isEmpty()) {
                // The open device is closed before a new device or computer starts, since device
                // nodes sit inside computer nodes.
                tree += "</device" + dev + ">";
            }
            if (r.computer != comp) {
                if (!comp.isEmpty()) {
                    tree += "</computer" + comp + ">";
                }
                tree += "<computer" + r.computer + " State=\"1\"" + Params + ">";
            }
            tree += "<device" + r.device + " State=\"1\"" + Params + ">";
            comp = r.computer;
            dev = r.device;
        }
        const bool on = selected.empty() || selected.count(r.reader.toInt()) > 0;
        tree += "<reader" + r.reader + (on ? " State=\"2\"" : " State=\"1\"") + Params + "/>\n";
    }
    // Closes the last device and computer; this is skipped when there were no readers.
    if (!comp.isEmpty()) {
        tree += "</device" + dev + "></computer" + comp + ">";
    }
    return tree + "</" + element + ">";
}

} // namespace

void StationProcess::SetUp() {
    // Skips rather than fails when the display or xdotool is missing.
    if (qEnvironmentVariableIsEmpty("DISPLAY") || QProcess::execute(QStringLiteral("xdotool"), {"version"}) != 0) {
        GTEST_SKIP() << "needs an X server and xdotool";
    }
    // Each fixed port the run needs must be free; otherwise the test is skipped.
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
    // A fixed seed gives the same sample on every run, so reader indices and persons stay stable.
    ASSERT_EQ(QProcess::execute(Bin + "/tools/mds-emulator/mds-emulator",
                                {"generate", "--db", central, "--persons", QString::number(samplePersons), "--seed", "11"}),
              0);
    // The local password check.
    ASSERT_TRUE(dir.write("station/zentar.ini", "[Authorisation]\non=0\n[MDS]\nPassword=e2e\n"));
    // Every sample computer is the one workplace of this test.
    ASSERT_TRUE(changeCentral(QStringLiteral("UPDATE Comps SET TCP_IP = '127.0.0.2'")));
    std::vector<Reader> readers;
    {
        // The connection lives in an inner scope so the QSqlDatabase and query are destroyed
        // before removeDatabase, which Qt expects of a connection being removed.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("e2e-central"));
        db.setDatabaseName(central);
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec(
            QStringLiteral("SELECT c.GIndex, d.Gindex, r.Gindex FROM DevItems r JOIN RSLines d ON d.id = r.DeviceID "
                           "JOIN Comps c ON c.ID = r.ComputerID WHERE r.ItemType = 8 ORDER BY c.ID, d.id, r.id")));
        while (q.next()) {
            readers.push_back({q.value(0).toByteArray(), q.value(1).toByteArray(), q.value(2).toByteArray()});
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("e2e-central"));
    ASSERT_FALSE(readers.empty());
    // Card window 1 takes reader one, card window 2 reader two, the protocol window every reader.
    const QByteArray windowsXml = windowTree("window0", readers, {ReaderOne}) +
                                  windowTree("window1", readers, {ReaderTwo}) + windowTree("protocol", readers, {});
    ASSERT_TRUE(dir.write("station/NomikCache/param.xml",
                          "<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\n<Setting>\n"
                          "<NetSetting IPAdress=\"127.0.0.1\" iHostPort=\"8082\" ChangeIPAdress=\"False\"/>\n"
                          "<Windows>" +
                              windowsXml + "</Windows>\n</Setting>\n"));

    QStringList mdsArgs{"--port", "2001", "--db", central, "--password", "e2e"};
    if (logQueries) {
        mdsArgs << QStringLiteral("--log-queries");
    }
    mds.start(Bin + "/tools/mds-emulator/mds-emulator", mdsArgs);
    // Waits up to 30 s for the emulator to report that it listens; on failure its output is
    // printed.
    ASSERT_TRUE(mds.waitForLine(QStringLiteral("listening on"), 30000)) << mds.output().toStdString();
    workplace.start(Bin + "/tools/workplace-emulator/workplace-emulator", {"--bind", "127.0.0.2", "--listen", "8082"});
    ASSERT_TRUE(workplace.waitForLine(QStringLiteral("listening on"), 30000)) << workplace.output().toStdString();
}

// The station gets the system environment with TMPDIR set to the test folder and the xcb platform,
// so its windows are real X windows that xdotool can find.
void StationProcess::startStation(Child& child) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TMPDIR"), dir.path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    child.p().setProcessEnvironment(env);
    child.start(Bin + "/src/nomik", {}, station);
    ASSERT_TRUE(child.p().waitForStarted(30000));
}

// Tries up to twelve rounds. In each, the topmost window titled Nomik, if any, is cleared with
// ctrl+a and BackSpace and given the password and Return, then port 8882 is polled for ten
// seconds. A station that has exited ends the loop with false.
bool StationProcess::logIn(Child& child) {
    for (int attempt = 0; attempt < 12; ++attempt) {
        if (child.p().state() == QProcess::NotRunning) {
            return false;
        }
        const QStringList found = windows(child, QStringLiteral("Nomik"));
        if (!found.isEmpty()) {
            xdotool({"windowfocus", found.last()});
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

QStringList StationProcess::windows(Child& child, const QString& title) {
    // Names are compared here: xdotool's own name pattern misses non-ASCII captions outside a UTF-8 locale.
    const QString all = xdotool({"search", "--onlyvisible", "--pid", child.pid(), "--name", ""});
    QStringList found;
    for (const QString& id : all.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (xdotool({"getwindowname", id}) == title) {
            found << id;
        }
    }
    return found;
}

QString StationProcess::controlWindow(Child& child) {
    // The smallest "Nomik" window: a floating window shown a moment ago may carry the program's name until it gets
    // its caption, the dialogs are larger.
    QString id;
    // Keeps the window with the least width × height, so a 200×40 window wins over a 400×300
    // dialog. Windows with an invalid geometry are skipped, and after 30 s with none found the id
    // stays empty.
    waitUntil(
        [&] {
            int area = 0;
            for (const QString& w : windows(child, QStringLiteral("Nomik"))) {
                const QRect g = geometry(w);
                if (g.isValid() && (id.isEmpty() || g.width() * g.height() < area)) {
                    id = w;
                    area = g.width() * g.height();
                }
            }
            return !id.isEmpty();
        },
        30000);
    return id;
}

bool StationProcess::chooseFromMenu(Child& child, int upKeys) {
    const QString control = controlWindow(child);
    if (control.isEmpty()) {
        return false;
    }
    // The menu opens as a popup window of its own; keys go to it once it is there.
    const QStringList before = windows(child, QStringLiteral("Nomik"));
    xdotool({"windowfocus", control});
    xdotool({"key", "space"});
    const bool popup = waitUntil(
        [&] {
            for (const QString& w : windows(child, QStringLiteral("Nomik"))) {
                if (!before.contains(w)) {
                    return true;
                }
            }
            return false;
        },
        10000);
    if (!popup) {
        return false;
    }
    QStringList keys{"key", "--delay", "40"};
    // upKeys 3 sends Up three times and -2 sends Down twice before Return; 0 only presses Return.
    for (int i = 0; i < std::abs(upKeys); ++i) {
        keys << (upKeys > 0 ? QStringLiteral("Up") : QStringLiteral("Down"));
    }
    keys << QStringLiteral("Return");
    xdotool(keys);
    return true;
}

bool StationProcess::exitWithPassword(Child& child) {
    // Taken before the menu opens, so the password dialog can be told apart from the control
    // window afterwards.
    const QString control = controlWindow(child);
    if (!chooseFromMenu(child, 1)) {
        return false;
    }
    // The password dialog is the other visible "Nomik" window beside the control window.
    for (int attempt = 0; attempt < 6; ++attempt) {
        QString dialog;
        waitUntil(
            [&] {
                for (const QString& w : windows(child, QStringLiteral("Nomik"))) {
                    if (w != control) {
                        dialog = w;
                    }
                }
                return !dialog.isEmpty() || child.p().state() == QProcess::NotRunning;
            },
            10000);
        if (!dialog.isEmpty()) {
            xdotool({"windowfocus", dialog});
            xdotool({"key", "ctrl+a", "BackSpace"});
            xdotool({"type", "--delay", "50", OperatorPassword});
            xdotool({"key", "Return"});
        }
        if (child.p().waitForFinished(10000)) {
            return true;
        }
    }
    return false;
}

QImage StationProcess::screenshot(const QString& windowId) {
    // Raised first: without a window manager the X server hands out what is on the screen where the window lies.
    xdotool({"windowraise", windowId});
    const QString file = dir.file(QStringLiteral("shot.png"));
    // Removing the previous shot keeps a failed capture from loading an older picture.
    QFile::remove(file);
    if (QProcess::execute(QStringLiteral("import"), {"-window", windowId, file}) != 0) {
        return QImage();
    }
    return QImage(file);
}

// Parses the KEY=value lines of the --shell output. moveLeft and moveTop keep the size, so the
// keys may come in any order, and output without WIDTH and HEIGHT leaves a rectangle that isValid
// rejects.
QRect StationProcess::geometry(const QString& windowId) {
    QRect rect;
    for (const QString& line : xdotool({"getwindowgeometry", "--shell", windowId}).split(QLatin1Char('\n'))) {
        const QString key = line.section(QLatin1Char('='), 0, 0);
        const int value = line.section(QLatin1Char('='), 1).toInt();
        if (key == QLatin1String("X")) {
            rect.moveLeft(value);
        } else if (key == QLatin1String("Y")) {
            rect.moveTop(value);
        } else if (key == QLatin1String("WIDTH")) {
            rect.setWidth(value);
        } else if (key == QLatin1String("HEIGHT")) {
            rect.setHeight(value);
        }
    }
    return rect;
}

QByteArray methodCall(const QByteArray& method, const QByteArray& params) {
    return "<?xml version=\"1.0\"?><methodCall><methodName>" + method + "</methodName><params>" + params +
           "</params></methodCall>";
}

QByteArray httpPost(const QByteArray& body) {
    // Content-Length is the byte size of the body, and Connection: close lets the server end the
    // connection after its answer.
    return "POST /xml-rpc HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml\r\nConnection: close\r\n"
           "Content-Length: " +
           QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// Builds one struct parameter in which Access is always 1 and Time is the local time now in the
// yyyyMMddTHH:mm:ss form of dateTime.iso8601. The name is inserted as given, without escaping.
QByteArray eventParams(int eventCode, int reader, int stopList, int person, const QByteArray& name) {
    const auto member = [](const char* field, const QByteArray& value) {
        return "<member><name>" + QByteArray(field) + "</name><value>" + value + "</value></member>";
    };
    const auto integer = [](int v) { return "<int>" + QByteArray::number(v) + "</int>"; };
    const QByteArray time = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd'T'HH:mm:ss")).toLatin1();
    return "<param><value><struct>" + member("Event", integer(eventCode)) + member("Access", integer(1)) +
           member("Time", "<dateTime.iso8601>" + time + "</dateTime.iso8601>") + member("HozOrgan", integer(person)) +
           member("EvName", "<string>" + name + "</string>") + member("ReaderIndex", integer(reader)) +
           member("StopList", integer(stopList)) + "</struct></value></param>";
}

// Connects within five seconds, then reads in 50 ms slices until the answer holds the closing
// methodResponse tag or the station disconnects, all within ms. Only a complete answer is
// returned, as the bytes after the blank line that ends the HTTP headers; anything else gives an
// empty array.
QByteArray StationProcess::callStation(const QString& method, const QByteArray& paramsXml, int ms) {
    QTcpSocket s;
    s.connectToHost(QStringLiteral("127.0.0.1"), 8882);
    if (!s.waitForConnected(5000)) {
        return QByteArray();
    }
    s.write(httpPost(methodCall(method.toUtf8(), paramsXml)));
    QByteArray answer;
    waitUntil(
        [&] {
            s.waitForReadyRead(50);
            answer += s.readAll();
            return answer.contains("</methodResponse>") || s.state() == QAbstractSocket::UnconnectedState;
        },
        ms);
    const int start = answer.indexOf("\r\n\r\n");
    return answer.contains("</methodResponse>") && start >= 0 ? answer.mid(start + 4) : QByteArray();
}

bool StationProcess::sendEvent(int eventCode, int reader, int stopList, int person) {
    const QByteArray answer = callStation(QStringLiteral("NewNomikEvent"),
                                          eventParams(eventCode, reader, stopList, person, "e2e"), 30000);
    // An empty answer means none arrived in time; one holding a fault element means the station
    // rejected the call.
    return !answer.isEmpty() && !answer.contains("<fault>");
}

int StationProcess::storedEvents() {
    const QVariant v = cacheValue(QStringLiteral("SELECT count(*) FROM protocol"));
    // -1 distinguishes an unreadable cache or a failed query from an empty table.
    return v.isValid() ? v.toInt() : -1;
}

QVariant StationProcess::cacheValue(const QString& sql) {
    QVariant value;
    // Opens the cache read-only, so the query never writes to the station's cache while the
    // station runs.
    runSql(station + QStringLiteral("/NomikCache/Cache.db"), sql, true, &value);
    return value;
}

bool StationProcess::changeCentral(const QString& sql) {
    return runSql(central, sql, false, nullptr);
}

// ok reflects only whether the statement ran: a query with no rows still returns true and leaves
// first untouched. The connection's scope ends before removeDatabase, as in SetUp.
bool StationProcess::runSql(const QString& file, const QString& sql, bool readOnly, QVariant* first) {
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("e2e-sql"));
        db.setDatabaseName(file);
        if (readOnly) {
            db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        }
        if (db.open()) {
            QSqlQuery q(db);
            ok = q.exec(sql);
            if (ok && first && q.next()) {
                *first = q.value(0);
            }
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("e2e-sql"));
    return ok;
}

} // namespace e2e
