/*
 * Tests the workplace emulator from both sides. WorkplaceServer receives registration (Nomik) and
 * liveness (OnSearchingWorkPlaces) calls, counts them, and answers according to a
 * WorkplaceAnswering policy. EventSender reads persons and readers from a CentralSample file, then
 * sends NewNomikEvent calls followed by change notifications to a station. makeSample() writes
 * that file into a TempDir through the sqlite3 API. RecordingStation is an XmlRpcServer that keeps
 * every event and change it receives. One test points the sender at the application's own
 * TRpcHandlers and checks the cache's protocol table afterwards. Option parsing and the built
 * programs, run through QProcess, are tested too.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <functional>
#include <sqlite3.h>

#include "WorkplaceEmulator.h"
#include "app/uRpcHandlers.h"
#include "data/uDateBase.h"
#include "data/uReferenceLists.h"
#include "settings/uGlobal.h"
#include "support/EventLoopWait.h"
#include "support/TempDir.h"

namespace {

// A tiny central sample: three persons (one with a photo), two readers among other devices, one company.
QString makeSample(const TempDir& dir) {
    const QString path = dir.file(QStringLiteral("central.db"));
    sqlite3* db = nullptr;
    // EXPECT rather than ASSERT because this function returns a value. A failure is recorded and
    // the path is still returned.
    EXPECT_EQ(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
    // Person 11 has every field, including a four-byte picture and ChangeTime stored as a REAL.
    // Person 12 has a one-byte picture and no dates. Person 13 has company 0, which pCompany does
    // not list. The DevItems rows with Gindex 301 and 302 have ItemType 8 and are the readers the
    // test later expects, while 900 has type 3.
    const char* sql =
        "CREATE TABLE pList(ID INTEGER, TabNumber TEXT, Company INTEGER, Name TEXT, FirstName TEXT, BirthDate TEXT,"
        " ChangeTime REAL, picture BLOB);"
        "INSERT INTO pList VALUES(11, '0011', 5, 'Иванов', 'Иван', '1980-05-17 00:00:00.000', 46000.5, x'FFD8FFE0');"
        "INSERT INTO pList VALUES(12, '0012', 5, 'Петров', 'Пётр', NULL, NULL, x'00');"
        "INSERT INTO pList VALUES(13, '0013', 0, 'Сидоров', NULL, NULL, NULL, NULL);"
        "CREATE TABLE DevItems(name TEXT, id INTEGER, Gindex INTEGER, DeviceID INTEGER, ComputerID INTEGER,"
        " ItemType INTEGER);"
        "INSERT INTO DevItems VALUES('Вход', 1, 301, 1, 1, 8), ('Выход', 2, 302, 1, 1, 8), ('Зона', 3, 900, 1, 1, 3);"
        "CREATE TABLE pCompany(ID INTEGER, Name TEXT);"
        "INSERT INTO pCompany VALUES(5, 'ООО Ромашка');";
    char* message = nullptr;
    // message is set only when execution fails. sqlite3_free accepts a null pointer, so it is
    // called either way.
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &message), SQLITE_OK) << (message ? message : "");
    sqlite3_free(message);
    sqlite3_close(db);
    return path;
}

// A station stand-in that records what arrives.
struct RecordingStation {
    RecordingStation() {
        server.setListenAddress(QHostAddress::LocalHost, 0);
        // Events and person updates are recorded and answered with an empty value.
        server.addMethod(QStringLiteral("NewNomikEvent"), [this](const XmlRpcCall& c) {
            events.append(c.params.value(0));
            return XmlRpcValue();
        });
        server.addMethod(QStringLiteral("UpdateEmployeeInfo"), [this](const XmlRpcCall& c) {
            changes.append(c.params.value(0));
            return XmlRpcValue();
        });
        // RefreshTablesData is recorded and then refused with a fault, so the sender gets one
        // answer that is not normal.
        server.addMethod(QStringLiteral("RefreshTablesData"), [this](const XmlRpcCall& c) -> XmlRpcValue {
            changes.append(c.params.value(0));
            throw XmlRpcFault(1, QStringLiteral("refused"));
        });
        // The server listens from construction on, on a port the system chose, which serverPort()
        // reports.
        server.activate();
    }
    XmlRpcServer server;
    QList<XmlRpcValue> events;
    QList<XmlRpcValue> changes;
};

} // namespace

TEST(WorkplaceEmulator, AnswersRegistrationAndLivenessCalls) {
    WorkplaceServer workplace;
    QString error;
    ASSERT_TRUE(workplace.start(QHostAddress::LocalHost, 0, &error)) << error.toStdString();
    XmlRpcClient client;
    const QString host = QStringLiteral("127.0.0.1");
    // The modes 0 and 1 must be recorded in call order, as registrationModes() shows below.
    EXPECT_TRUE(client.callAndWait(host, workplace.port(), "/xml-rpc", "Nomik", {0}).answered());
    EXPECT_TRUE(client.callAndWait(host, workplace.port(), "/xml-rpc", "Nomik", {1}).answered());
    XmlRpcValue ping = XmlRpcValue::structure();
    ping.insert(QStringLiteral("ping"), QStringLiteral("how are you?"));
    ping.insert(QStringLiteral("IP"), QStringLiteral("10.0.0.7"));
    const XmlRpcClientResult r =
        client.callAndWait(host, workplace.port(), "/xml-rpc", "OnSearchingWorkPlaces", {ping});
    ASSERT_TRUE(r.answered());
    EXPECT_FALSE(r.response.isFault);
    EXPECT_EQ(workplace.registrationModes(), QVector<int>({0, 1}));
    EXPECT_EQ(workplace.pings(), 1);
    EXPECT_EQ(workplace.lastPingAddress(), QStringLiteral("10.0.0.7"));
}

TEST(WorkplaceEmulator, SendsEventsOfTheSamplesPersonsAndReadersThenChanges) {
    TempDir dir;
    CentralSample sample;
    QString error;
    ASSERT_TRUE(sample.load(makeSample(dir), &error)) << error.toStdString();
    EXPECT_EQ(sample.personIds(), QVector<int>({11, 12, 13}));
    EXPECT_EQ(sample.readerIndexes(), QVector<int>({301, 302}));

    RecordingStation station;
    EventSender sender(sample, QStringLiteral("127.0.0.1"), station.server.serverPort());
    // Up to 4 calls may be outstanding at once.
    sender.setMaxInFlight(4);
    // 40 events at rate 0 with seed 7. The fixed seed makes the random choices repeat from run to
    // run.
    sender.start(40, 0, 7, 1);
    ASSERT_TRUE(waitUntil([&] { return sender.isDone(); }));
    ASSERT_EQ(station.events.size(), 40);
    EXPECT_EQ(sender.sent(), 42);             // 40 events, one person update, one company update
    EXPECT_EQ(sender.answeredNormally(), 41); // the company update was answered with a fault
    QSet<int> persons, readers, codes;
    for (const XmlRpcValue& e : station.events) {
        persons << e.required("HozOrgan").toInt();
        readers << e.required("ReaderIndex").toInt();
        codes << e.required("Event").toInt();
        EXPECT_FALSE(e.required("EvName").toString().isEmpty());
        EXPECT_TRUE(e.required("Time").toDateTime().isValid());
        // StopList may hold only bit 0x10000, and every other bit must be clear.
        EXPECT_EQ(e.required("StopList").toInt() & ~0x10000, 0);
    }
    EXPECT_EQ(persons, QSet<int>({11, 12, 13}));
    EXPECT_EQ(readers, QSet<int>({301, 302}));
    for (int code : codes) {
        EXPECT_TRUE(EventSender::eventCodes().contains(code)) << code;
    }

    ASSERT_EQ(station.changes.size(), 2);
    // Each change holds a struct whose first member is an array of items. Each item has an Action,
    // a TableName and a DataList of rows.
    const XmlRpcValue& item = station.changes[0].toStruct().first().second.toArray().first();
    EXPECT_EQ(item.required("Action").toInt(), 1);
    EXPECT_EQ(item.required("TableName").toString(), QStringLiteral("pList"));
    const XmlRpcValue& person = item.required("DataList").toArray().first();
    EXPECT_EQ(person.required("ID").toInt(), 11);
    EXPECT_EQ(person.required("Name").toString(), QStringLiteral("Иванов"));
    // The BirthDate text "1980-05-17 00:00:00.000" must arrive as a date-time with that date.
    // ChangeTime, 46000.5 in a REAL column, must also become a valid date-time.
    EXPECT_EQ(person.required("BirthDate").toDateTime().date(), QDate(1980, 5, 17));
    EXPECT_TRUE(person.required("ChangeTime").toDateTime().isValid());
    // The picture BLOB travels as base64 and must decode to the same four bytes.
    EXPECT_EQ(person.required("Picture").toBase64(), QByteArray("\xFF\xD8\xFF\xE0"));
    // The second change is the company row, the one the station refused with a fault.
    const XmlRpcValue& company = station.changes[1].toStruct().first().second.toArray().first();
    EXPECT_EQ(company.required("TableName").toString(), QStringLiteral("pCompany"));
    EXPECT_EQ(company.required("DataList").toArray().first().required("Name").toString(),
              QStringLiteral("ООО Ромашка"));
}

TEST(WorkplaceEmulator, PacesEventsByRate) {
    TempDir dir;
    CentralSample sample;
    QString error;
    ASSERT_TRUE(sample.load(makeSample(dir), &error));
    RecordingStation station;
    EventSender sender(sample, QStringLiteral("127.0.0.1"), station.server.serverPort());
    QElapsedTimer clock;
    clock.start();
    sender.start(6, 20.0, 1); // the sixth event is due 250 ms after the first
    ASSERT_TRUE(waitUntil([&] { return sender.isDone(); }));
    // At 20 per second events are 50 ms apart, so five gaps make 250 ms. Checking 240 lets a timer
    // fire up to 10 ms early.
    EXPECT_GE(clock.elapsed(), 240);
    EXPECT_EQ(sender.answeredNormally(), 6);
}

TEST(WorkplaceEmulator, CommandLine) {
    WorkplaceOptions o;
    QString error;
    ASSERT_TRUE(parseWorkplaceOptions({"--listen", "0", "--station", "127.0.0.1:8882", "--db", "c.db", "--rate", "50",
                                       "--count", "100", "--seed", "9", "--in-flight", "1"},
                                      &o, &error))
        << error.toStdString();
    EXPECT_EQ(o.listenPort, 0);
    EXPECT_EQ(o.stationHost, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(o.stationPort, 8882);
    EXPECT_EQ(o.rate, 50.0);
    EXPECT_EQ(o.count, 100);
    EXPECT_EQ(o.seed, 9u);
    EXPECT_EQ(o.inFlight, 1);
    // Each list misses or breaks one thing: nothing at all, --listen without a value, a port above
    // 65535, a station without a port, station port 0, a negative rate, zero in flight, or an
    // unknown option.
    const QStringList bad[] = {
        {},
        {"--listen"},
        {"--listen", "70000"},
        {"--listen", "1", "--station", "host"},
        {"--listen", "1", "--station", "host:0", "--db", "x"},
        {"--listen", "1", "--station", "host:1"}, // events need the sample
        {"--listen", "1", "--rate", "-1"},
        {"--listen", "1", "--in-flight", "0"},
        {"--listen", "1", "--frobnicate", "1"},
    };
    for (const QStringList& args : bad) {
        EXPECT_FALSE(parseWorkplaceOptions(args, &o, &error)) << args.join(' ').toStdString();
        // Every refusal must put the usage text into error.
        EXPECT_TRUE(error.contains("usage:"));
    }
    CentralSample sample;
    EXPECT_FALSE(sample.load(QStringLiteral("/nonexistent/central.db"), &error));
    TempDir dir;
    // 4096 bytes of 'j' make a file that exists but is not an SQLite database, so load() must fail
    // on the content, not only on a missing path.
    dir.write(QStringLiteral("junk.db"), QByteArray(4096, 'j'));
    EXPECT_FALSE(sample.load(dir.file(QStringLiteral("junk.db")), &error));
}

TEST(WorkplaceEmulator, ProgramPrintsItsPortThenWhatItSent) {
    TempDir dir;
    const QString db = makeSample(dir);
    RecordingStation station;
    QString output, errors;
    QTextStream out(&output), err(&errors);
    // The emulator runs in-process and writes to the two strings. --listen 0 lets it choose its
    // port, and it returns once the five events are sent.
    const int rc = runWorkplaceEmulator({"--listen", "0", "--station",
                                         QStringLiteral("127.0.0.1:%1").arg(station.server.serverPort()), "--db", db,
                                         "--count", "5", "--seed", "3"},
                                        out, err);
    EXPECT_EQ(rc, 0) << errors.toStdString();
    // Expected output: the port line, the count line, and the time in seconds with three decimals.
    const QStringList lines = output.split('\n', Qt::SkipEmptyParts);
    ASSERT_GE(lines.size(), 3) << output.toStdString();
    EXPECT_TRUE(lines[0].startsWith("listening on ")) << output.toStdString();
    EXPECT_GT(lines[0].mid(13).toInt(), 0);
    EXPECT_EQ(lines[1], QStringLiteral("sent 5 calls, 5 answered normally"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^sending took \\d+\\.\\d{3} s$")).match(lines[2]).hasMatch())
        << lines[2].toStdString();
    EXPECT_EQ(station.events.size(), 5);

    output.clear();
    // A bad command line returns 2 and writes the usage text to err.
    EXPECT_EQ(runWorkplaceEmulator({"--listen"}, out, err), 2);
    EXPECT_TRUE(errors.contains("usage:"));
}

TEST(WorkplaceEmulator, FeedsTheStationsIntakeAndEveryAnsweredEventIsStored) {
    TempDir dir;
    CentralSample sample;
    QString error;
    ASSERT_TRUE(sample.load(makeSample(dir), &error));
    // CacheDir and the reference lists are process-wide. The test puts the cache in its temp
    // folder and clears the lists both before and after, so other tests see none of its data.
    CacheDir = dir.path() + QStringLiteral("/NomikCache/");
    QDir().mkpath(PhotoDir());
    ClearReferenceLists(true);
    // Every sample person is listed before sending, so the events and the person update find their
    // person.
    for (int id : sample.personIds()) {
        auto* p = new TPerson;
        p->ID = id;
        PersonList.Add(p->IDText(), p);
    }
    {
        // The database, handlers and server end with this block, before the cache file is opened
        // again below.
        TDataBase db;
        db.CreateLocalDB();
        TRpcHandlers handlers(db);
        int routed = 0;
        // OnMessage counts each event the handlers route.
        handlers.OnMessage = [&](TMessageKolvex&) { ++routed; };
        XmlRpcServer station;
        handlers.Install(station);
        station.setListenAddress(QHostAddress::LocalHost, 0);
        ASSERT_TRUE(station.activate());

        EventSender sender(sample, QStringLiteral("127.0.0.1"), station.serverPort());
        sender.start(30, 0, 11, 1);
        ASSERT_TRUE(waitUntil([&] { return sender.isDone(); }));
        // 30 events plus the person update and the company update.
        EXPECT_EQ(sender.sent(), 32);
        EXPECT_EQ(sender.answeredNormally(), 32); // the company of the update is not listed: skipped, no fault
        EXPECT_EQ(routed, 30);
        // the person update carried the central row, photo included
        EXPECT_EQ(PersonList.Find("11")->Name, QStringLiteral("Иванов"));
        // The photo file written for person 11 must hold the picture bytes from the sample.
        QFile photo(PersonList.Find("11")->PhotoPath());
        ASSERT_TRUE(photo.open(QIODevice::ReadOnly));
        EXPECT_EQ(photo.readAll(), QByteArray("\xFF\xD8\xFF\xE0"));
    }
    {
        // A separately named connection reads the cache file. It is removed only after the block
        // has ended, once no QSqlDatabase object for it remains.
        QSqlDatabase c = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("emulator-test"));
        c.setDatabaseName(TDataBase::CacheFileName());
        ASSERT_TRUE(c.open());
        QSqlQuery q(c);
        ASSERT_TRUE(q.exec(QStringLiteral("SELECT COUNT(*) FROM protocol")) && q.next());
        // Each of the 30 events must have been stored as a protocol row.
        EXPECT_EQ(q.value(0).toInt(), 30);
    }
    QSqlDatabase::removeDatabase(QStringLiteral("emulator-test"));
    ClearReferenceLists(true);
}

namespace {

XmlRpcValue pingStruct() {
    XmlRpcValue ping = XmlRpcValue::structure();
    ping.insert(QStringLiteral("ping"), QStringLiteral("how are you?"));
    ping.insert(QStringLiteral("IP"), QStringLiteral("10.0.0.7"));
    return ping;
}

} // namespace

TEST(WorkplaceEmulator, AnswersAsItsPolicySays) {
    using Answer = WorkplaceAnswering::Answer;
    using Outcome = XmlRpcClientResult::Outcome;
    // waitMs is the client's timeout for each of the two calls, and registration and ping are the
    // outcomes expected for them.
    struct Case {
        const char* what;
        Answer answer;
        int delayMs;
        int waitMs; // how long the caller waits for each answer
        Outcome registration, ping;
    };
    // With a 300 ms delay both calls are answered late but still in time. With 4000 ms against a
    // 1000 ms wait both time out, although the policy answers everything.
    const Case cases[] = {
        {"all", Answer::All, 0, 10000, Outcome::Answered, Outcome::Answered},
        {"registration only", Answer::RegistrationOnly, 0, 1500, Outcome::Answered, Outcome::TimedOut},
        {"nothing", Answer::Nothing, 0, 1500, Outcome::TimedOut, Outcome::TimedOut},
        {"late, waited for", Answer::All, 300, 10000, Outcome::Answered, Outcome::Answered},
        {"late, given up", Answer::All, 4000, 1000, Outcome::TimedOut, Outcome::TimedOut},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WorkplaceServer workplace;
        WorkplaceAnswering answering;
        answering.answer = c.answer;
        answering.delayMs = c.delayMs;
        workplace.setAnswering(answering);
        QString error;
        ASSERT_TRUE(workplace.start(QHostAddress(QStringLiteral("127.0.0.2")), 0, &error)) << error.toStdString();
        XmlRpcClient client;
        const QString host = QStringLiteral("127.0.0.2");
        EXPECT_EQ(client.callAndWait(host, workplace.port(), "/xml-rpc", "Nomik", {0}, c.waitMs).outcome,
                  c.registration);
        EXPECT_EQ(
            client.callAndWait(host, workplace.port(), "/xml-rpc", "OnSearchingWorkPlaces", {pingStruct()}, c.waitMs)
                .outcome,
            c.ping);
        // Every call is received and counted, answered or not.
        EXPECT_EQ(workplace.registrations(), 1);
        EXPECT_EQ(workplace.pings(), 1);
        // The answered counters rise only when a reply actually went out, so they follow the
        // expected outcomes.
        EXPECT_EQ(workplace.answeredRegistrations(), c.registration == Outcome::Answered ? 1 : 0);
        EXPECT_EQ(workplace.answeredPings(), c.ping == Outcome::Answered ? 1 : 0);
        // A caller that gives up closes its connection: nothing stays held.
        EXPECT_TRUE(waitUntil([&] { return workplace.heldCalls() == 0; }));
    }
}

TEST(WorkplaceEmulator, HoldsAnUnansweredCallWhileItsCallerWaits) {
    WorkplaceServer workplace;
    WorkplaceAnswering answering;
    answering.answer = WorkplaceAnswering::Answer::Nothing;
    workplace.setAnswering(answering);
    QString error;
    ASSERT_TRUE(workplace.start(QHostAddress::LocalHost, 0, &error));
    XmlRpcClient client;
    bool finished = false;
    client.call(
        QStringLiteral("127.0.0.1"), workplace.port(), "/xml-rpc", "Nomik", {0},
        [&](const XmlRpcClientResult&) { finished = true; }, 60000);
    // heldCalls() is 1 once the server has received the call and is not answering it.
    ASSERT_TRUE(waitUntil([&] { return workplace.heldCalls() == 1; }));
    EXPECT_FALSE(finished);
    client.abortAll();
    // abortAll() must invoke the callback before it returns.
    EXPECT_TRUE(finished);
    EXPECT_TRUE(waitUntil([&] { return workplace.heldCalls() == 0; }));
}

TEST(WorkplaceEmulator, CommandLineAnsweringOptions) {
    WorkplaceOptions o;
    QString error;
    // Without --answer or --delay, the policy answers every call at once.
    ASSERT_TRUE(parseWorkplaceOptions({"--listen", "0"}, &o, &error));
    EXPECT_EQ(o.answering.answer, WorkplaceAnswering::Answer::All);
    EXPECT_EQ(o.answering.delayMs, 0);
    const struct {
        const char* value;
        WorkplaceAnswering::Answer answer;
    } answers[] = {{"all", WorkplaceAnswering::Answer::All},
                   {"registration", WorkplaceAnswering::Answer::RegistrationOnly},
                   {"none", WorkplaceAnswering::Answer::Nothing}};
    for (const auto& a : answers) {
        ASSERT_TRUE(parseWorkplaceOptions({"--listen", "0", "--answer", a.value, "--delay", "7000"}, &o, &error));
        EXPECT_EQ(o.answering.answer, a.answer) << a.value;
        EXPECT_EQ(o.answering.delayMs, 7000);
    }
    // An unknown answer word, a negative delay and a non-numeric delay must each be refused.
    for (const QStringList& args :
         {QStringList{"--listen", "0", "--answer", "sometimes"}, QStringList{"--listen", "0", "--delay", "-1"},
          QStringList{"--listen", "0", "--delay", "soon"}}) {
        EXPECT_FALSE(parseWorkplaceOptions(args, &o, &error)) << args.join(' ').toStdString();
    }
}

TEST(WorkplaceEmulator, ProgramAnsweringOnlyRegistrationOnItsOwnLoopbackAddress) {
    QProcess program;
    program.start(QStringLiteral(NOMIK_BINARY_DIR "/tools/workplace-emulator/workplace-emulator"),
                  {"--listen", "0", "--bind", "127.0.0.3", "--answer", "registration"});
    ASSERT_TRUE(program.waitForStarted(30000));
    // Up to 60 s is allowed for the program to start and print its port line.
    ASSERT_TRUE(waitUntil([&] { return program.canReadLine(); }, 60000));
    const QString first = QString::fromUtf8(program.readLine()).trimmed();
    ASSERT_TRUE(first.startsWith("listening on ")) << first.toStdString();
    // 13 skips the "listening on " prefix.
    const quint16 port = static_cast<quint16>(first.mid(13).toUInt());
    XmlRpcClient client;
    const QString host = QStringLiteral("127.0.0.3");
    EXPECT_TRUE(client.callAndWait(host, port, "/xml-rpc", "Nomik", {0}).answered());
    EXPECT_EQ(client.callAndWait(host, port, "/xml-rpc", "OnSearchingWorkPlaces", {pingStruct()}, 1500).outcome,
              XmlRpcClientResult::Outcome::TimedOut);
    // Not on the other loopback addresses.
    EXPECT_FALSE(client.callAndWait(QStringLiteral("127.0.0.1"), port, "/xml-rpc", "Nomik", {0}).answered());
    program.terminate();
    ASSERT_TRUE(program.waitForFinished(30000));
    EXPECT_EQ(program.exitCode(), 0);
    // After terminate() the program must still exit with code 0 and print its totals: one
    // registration answered and no pings.
    EXPECT_TRUE(program.readAll().contains("answered 1 registrations and 0 pings"));
}
