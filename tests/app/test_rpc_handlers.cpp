// The station's XML-RPC intake over loopback: a real server, client, cache file and routing state.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <cmath>

#include "app/uRpcHandlers.h"
#include "data/uDateBase.h"
#include "data/uReferenceLists.h"
#include "platform/XmlRpcClient.h"
#include "settings/SettingsTestSupport.h"
#include "support/EventLoopWait.h"

namespace {

// One OnMessage call as recorded: a copy of the message after every decision wrote into it,
// whether the protocol window accepted it, and which card windows did.
struct Routed {
    TMessageKolvex msg;
    bool protocol = false;
    QList<int> windows;
};

// An XML-RPC struct of the given members, the form NewNomikEvent takes as its one parameter.
XmlRpcValue event(std::initializer_list<XmlRpcValue::Member> members) {
    return XmlRpcValue::structure(XmlRpcValue::Struct(members));
}

// One change item as UpdateEmployeeInfo and RefreshTablesData read it: an action number, a table
// name and a one-element DataList with the record's fields. The tests below use 0 to add, 1 to
// update and 2 to delete.
XmlRpcValue item(int action, const QString& table, std::initializer_list<XmlRpcValue::Member> data) {
    XmlRpcValue i = XmlRpcValue::structure();
    i.insert(QStringLiteral("Action"), action);
    i.insert(QStringLiteral("TableName"), table);
    i.insert(QStringLiteral("DataList"), XmlRpcValue::array({XmlRpcValue::structure(XmlRpcValue::Struct(data))}));
    return i;
}

// Both change methods expect their items under "Changes"; a struct without that member is a fault,
// as the RefreshTablesData test shows.
XmlRpcValue changes(const XmlRpcValue::Array& items) {
    XmlRpcValue envelope = XmlRpcValue::structure();
    envelope.insert(QStringLiteral("Changes"), XmlRpcValue::array(items));
    return envelope;
}

// A real server on a free loopback port, handlers bound to a fresh cache file and to a routing
// state built from the standard equipment, and persons 11 and 12 and company 5 present in both the
// reference lists and the cache.
class RpcHandlersTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Empties the global reference lists so that no record from an earlier test can be found;
        // TearDown does the same.
        ClearReferenceLists(true);
        QDir().mkpath(PhotoDir()); // made at start-up in the station
        db.CreateLocalDB();
        for (const auto& p : {std::make_pair(11, "Иванов"), std::make_pair(12, "Петров")}) {
            auto* person = new TPerson;
            person->ID = p.first;
            person->Name = QString::fromUtf8(p.second);
            // Each record goes into the list and the cache alike, so asserts can compare the two
            // after a change.
            PersonList.Add(person->IDText(), person);
            db.AddPerson(*person);
        }
        auto* company = new TCompany;
        company->ID = 5;
        company->Name = QStringLiteral("Ромашка");
        CompanyList.Add(company->IDText(), company);
        db.AddCompany(*company);

        TFakeQuerySource source = standardEquipment();
        // The handlers use this state to route, and the tests rely on readers such as 301 being in
        // its trees.
        ASSERT_TRUE(routing.BuildEquipmentTree(source));
        handlers.SetRoutingState(&routing);
        // Stands in for the main window: asks the protocol decision, then each card window in
        // index order, and copies the message only after all of them, since each decision writes
        // its reader text into msg.
        handlers.OnMessage = [this](TMessageKolvex& msg) {
            Routed r;
            r.protocol = routing.ProtocolAcceptsEvent(msg);
            for (int i = 0; i < WindowCount; ++i) {
                if (routing.WindowAcceptsEvent(i, msg)) {
                    r.windows << i;
                }
            }
            r.msg.Assign(msg);
            routed.append(r);
        };
        handlers.Install(server);
        // Port 0 lets the system pick a free port; call() reads it back through serverPort().
        server.setListenAddress(QHostAddress::LocalHost, 0);
        ASSERT_TRUE(server.activate());
    }
    void TearDown() override {
        ClearReferenceLists(true);
        // ServerConnected is a global some tests set; resetting it keeps one test's value out of
        // the next.
        ServerConnected = false;
    }

    // Waits for the answer; answered() tells whether one came.
    XmlRpcClientResult call(const QString& method, const XmlRpcValue::Array& params) {
        return client.callAndWait(QStringLiteral("127.0.0.1"), server.serverPort(), QStringLiteral("/RPC2"), method,
                                  params);
    }
    // A normal answer: no fault, no value.
    void expectNormal(const XmlRpcClientResult& r) {
        ASSERT_TRUE(r.answered()) << r.error.toStdString();
        EXPECT_FALSE(r.response.isFault) << r.response.faultString.toStdString();
        EXPECT_FALSE(r.response.hasValue);
    }
    // The rows of a query on the cache file, through a connection of its own, columns joined by '|'.
    QStringList rows(const QString& sql) {
        QStringList out;
        {
            // A connection of its own name, so reading never shares the handlers' connection; the
            // inner block ends q and c before removeDatabase, which must not find the connection
            // still in use.
            QSqlDatabase c = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("rpc-test-reader"));
            c.setDatabaseName(TDataBase::CacheFileName());
            EXPECT_TRUE(c.open());
            QSqlQuery q(c);
            EXPECT_TRUE(q.exec(sql)) << sql.toStdString();
            while (q.next()) {
                QStringList cols;
                for (int i = 0; i < q.record().count(); ++i) {
                    cols << q.value(i).toString();
                }
                out << cols.join(QLatin1Char('|'));
            }
        }
        QSqlDatabase::removeDatabase(QStringLiteral("rpc-test-reader"));
        return out;
    }
    static QByteArray fileBytes(const QString& path) {
        QFile f(path);
        // A missing file gives empty bytes, so a comparison with expected content fails rather
        // than throws.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QString personName(int id) const {
        const TPerson* p = PersonList.Find(QString::number(id));
        return p ? p->Name : QStringLiteral("<none>");
    }

    // Declared first, so it is built before the cache and handlers and destroyed after them;
    // fx.errors collects the messages meant for the operator.
    SettingsFixture fx;
    TDataBase db;
    TRoutingState routing;
    // The handlers take the cache by reference, so db must be declared above them.
    TRpcHandlers handlers{db};
    XmlRpcServer server;
    XmlRpcClient client;
    QList<Routed> routed;
};

} // namespace

TEST_F(RpcHandlersTest, AnEventIsStoredThenRoutedWithTheListedPerson) {
    // Checks reader 301 in card window 5's tree only, so window 5 must be the only card window
    // that accepts the event.
    routing.WindowTree(5)->ToggleCheck(routing.Readers()->Find("301")->WindowNodes[5]);
    const QDateTime when(QDate(2026, 12, 13), QTime(10, 15, 30), Qt::LocalTime);
    // Method names match without regard to letter case.
    expectNormal(call(QStringLiteral("newnomikevent"), // any letter case
                      {event({{"Event", 32},
                              {"Access", 1},
                              {"Time", when},
                              {"HozOrgan", 12},
                              {"EvName", QStringLiteral("Проход")},
                              {"ReaderIndex", 301},
                              {"StopList", 0x10000}})}));
    ASSERT_EQ(routed.size(), 1);
    const TMessageKolvex& m = routed[0].msg;
    EXPECT_EQ(m.Event, 32);
    EXPECT_EQ(m.Access, 1);
    EXPECT_DOUBLE_EQ(m.Time, datetime::fromQDateTime(when));
    EXPECT_EQ(m.Person.ID, 12);
    EXPECT_EQ(m.Person.Name, QStringLiteral("Петров"));
    EXPECT_EQ(m.EventName, QStringLiteral("Проход"));
    // StopList comes through unchanged.
    EXPECT_EQ(m.StopList, 0x10000);
    EXPECT_EQ(routed[0].windows, QList<int>{5}); // card window 5 only
    EXPECT_TRUE(routed[0].protocol);
    // stored once, before routing: without the reader text routing writes
    EXPECT_EQ(rows("SELECT Person, Event, ReaderIndex, ReaderName, EventName FROM protocol"),
              QStringList{"12|32|301||Проход"});
}

// An unknown person, a string where a number is expected, a time that is not a date, a parameter
// that is not a struct and a call with no parameter: each gets a normal empty answer and is
// neither stored nor routed.
TEST_F(RpcHandlersTest, EventsThatCannotBeShownAreDroppedYetAnsweredNormally) {
    const XmlRpcValue dropped[] = {
        event({{"Event", 28}, {"HozOrgan", 99}}),                   // unknown person
        event({{"Event", QStringLiteral("28")}, {"HozOrgan", 11}}), // "Event" as a string
        event({{"Event", 28}, {"HozOrgan", QStringLiteral("11")}}),
        event({{"Event", 28}, {"Time", QStringLiteral("today")}}),
        XmlRpcValue(28), // not a struct
    };
    for (const XmlRpcValue& e : dropped) {
        expectNormal(call(QStringLiteral("NewNomikEvent"), {e}));
    }
    expectNormal(call(QStringLiteral("NewNomikEvent"), {}));
    EXPECT_TRUE(routed.isEmpty());
    EXPECT_TRUE(rows("SELECT * FROM protocol").isEmpty());

    // without "HozOrgan" the event goes on with an empty person
    expectNormal(call(QStringLiteral("NewNomikEvent"), {event({{"Event", 29}, {"ReaderIndex", 304}})}));
    ASSERT_EQ(routed.size(), 1);
    EXPECT_EQ(routed[0].msg.Person.ID, 0);
    EXPECT_EQ(rows("SELECT Person, Event FROM protocol"), QStringList{"0|29"});
}

// Calls in flight at once over several connections: their events may share a commit, yet each call is answered
// only when its row is in the file, every event is stored and routed once, and a batch the cache refuses is
// told event by event.
TEST_F(RpcHandlersTest, EventsArrivingTogetherAreEachStoredBeforeTheirAnswer) {
    // Runs twice: with a working cache, and with the protocol table dropped, where every event
    // must still be routed and answered, yet logged as not stored.
    for (const bool tableThere : {true, false}) {
        SCOPED_TRACE(tableThere ? "cache writable" : "protocol table gone");
        // Static because the message handler is a plain function pointer and its lambda cannot
        // capture.
        static QStringList logged;
        logged.clear();
        // Restored after the wait so later logging is not swallowed.
        const QtMessageHandler previous =
            qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) { logged << m; });
        routed.clear();
        if (!tableThere) {
            db.DropTable(QStringLiteral("protocol"));
        }
        // Twenty-four calls sent without waiting, so several are in flight at once and their
        // events can share one commit.
        const int calls = 24;
        int answered = 0;
        int answeredBeforeStored = 0;
        for (int i = 0; i < calls; ++i) {
            client.call(QStringLiteral("127.0.0.1"), server.serverPort(), QStringLiteral("/RPC2"),
                        QStringLiteral("NewNomikEvent"), {event({{"Event", i}, {"HozOrgan", 11 + i % 2}})},
                        [&, i](const XmlRpcClientResult& r) {
                            EXPECT_TRUE(r.answered() && !r.response.isFault) << r.error.toStdString();
                            ++answered;
                            // When the answer arrives, the event's row must already be readable
                            // through a separate connection.
                            if (tableThere &&
                                rows(QStringLiteral("SELECT Event FROM protocol WHERE Event = %1").arg(i)).isEmpty()) {
                                ++answeredBeforeStored;
                            }
                        });
        }
        EXPECT_TRUE(waitUntil([&] { return answered == calls; }, 30000));
        qInstallMessageHandler(previous);
        EXPECT_EQ(answeredBeforeStored, 0);
        EXPECT_EQ(routed.size(), calls);
        if (tableThere) {
            // Twenty-four rows with twenty-four distinct events: each stored once.
            EXPECT_EQ(rows(QStringLiteral("SELECT COUNT(*), COUNT(DISTINCT Event) FROM protocol")),
                      QStringList{QStringLiteral("%1|%1").arg(calls)});
        } else {
            // One "not stored" log line per lost event.
            EXPECT_EQ(logged.filter(QStringLiteral("not stored")).size(), calls);
        }
    }
}

TEST_F(RpcHandlersTest, PersonChangesFollowTheirItemsAndStopAtTheFirstBadOne) {
    // "plist" in lower case is not the person table
    expectNormal(call(QStringLiteral("UpdateEmployeeInfo"),
                      {changes({item(0, "plist", {{"ID", 20}, {"Name", QStringLiteral("Нет")}})})}));
    // A name that does not match adds nothing and still gets a normal answer.
    EXPECT_EQ(personName(20), "<none>");

    // add, add of an existing ID (no overwrite), update, update of an unknown ID, delete, an unknown action
    expectNormal(call(QStringLiteral("UpdateEmployeeInfo"),
                      {changes({item(0, "pList", {{"ID", 20}, {"Name", QStringLiteral("Новиков")}}),
                                item(0, "pList", {{"ID", 11}, {"Name", QStringLiteral("Другой")}}),
                                item(1, "pList", {{"ID", 12}, {"Name", QStringLiteral("Петрова")}}),
                                item(1, "pList", {{"ID", 77}, {"Name", QStringLiteral("Никто")}}),
                                item(2, "pList", {{"ID", 11}}), item(7, "pList", {{"ID", 12}})})}));
    // Trace: 20 was added; the second add of 11 did not overwrite it and the delete then removed
    // 11; 12 was updated; the update of 77 did not create it; action 7 on 12 changed nothing.
    EXPECT_EQ(personName(20), QStringLiteral("Новиков"));
    EXPECT_EQ(personName(12), QStringLiteral("Петрова"));
    EXPECT_EQ(personName(11), "<none>");
    EXPECT_EQ(personName(77), "<none>");
    // The cache holds the same records as the list.
    EXPECT_EQ(rows("SELECT ID, Name FROM person ORDER BY ID"), QStringList({"12|Петрова", "20|Новиков"}));

    // the second item has no "DataList": a fault with the error, the first item kept, the third never applied
    XmlRpcValue second = XmlRpcValue::structure();
    second.insert(QStringLiteral("Action"), 0);
    second.insert(QStringLiteral("TableName"), QStringLiteral("pList"));
    const XmlRpcClientResult r =
        call(QStringLiteral("UpdateEmployeeInfo"),
             {changes({item(1, "pList", {{"ID", 20}, {"Name", QStringLiteral("Новикова")}}), second,
                       item(0, "pList", {{"ID", 30}, {"Name", QStringLiteral("Третий")}})})});
    ASSERT_TRUE(r.answered());
    EXPECT_TRUE(r.response.isFault);
    // The fault text names the missing member; the first item, an update of 20, stays applied.
    EXPECT_TRUE(r.response.faultString.contains("DataList")) << r.response.faultString.toStdString();
    EXPECT_EQ(personName(20), QStringLiteral("Новикова"));
    EXPECT_EQ(personName(30), "<none>");

    // an update whose reader fails half-way changes neither the list nor the cache
    const XmlRpcClientResult bad =
        call(QStringLiteral("UpdateEmployeeInfo"),
             {changes({item(1, "pList",
                            {{"ID", 12}, {"Name", QStringLiteral("Сломано")}, {"Company", QStringLiteral("x")}})})});
    // Unlike a missing DataList, this failure is answered without a fault.
    EXPECT_FALSE(bad.response.isFault);
    EXPECT_EQ(personName(12), QStringLiteral("Петрова"));
    EXPECT_EQ(rows("SELECT Name FROM person WHERE ID = 12"), QStringList{"Петрова"});
}

TEST_F(RpcHandlersTest, APictureReplacesThePhotoFile) {
    // Lengths are passed explicitly so every byte of the literal is copied; the two contents
    // differ so the test can tell which one is on disk.
    const QByteArray first("\xFF\xD8 first photo", 14);
    const QByteArray second("\xFF\xD8 second photo", 15);
    expectNormal(
        call(QStringLiteral("UpdateEmployeeInfo"),
             {changes({item(0, "pList", {{"ID", 40}, {"Spack", 1}, {"Picture", XmlRpcValue::base64(first)}})})}));
    const TPerson* p = PersonList.Find("40");
    ASSERT_NE(p, nullptr);
    // The picture is written to the path the person reports through PhotoPath().
    EXPECT_EQ(fileBytes(p->PhotoPath()), first);
    expectNormal(call(QStringLiteral("UpdateEmployeeInfo"),
                      {changes({item(1, "pList", {{"ID", 40}, {"Picture", XmlRpcValue::base64(second)}})})}));
    // An update carrying only a Picture replaces the file's content.
    EXPECT_EQ(fileBytes(PersonList.Find("40")->PhotoPath()), second);
    // later events carry the new photo
    expectNormal(call(QStringLiteral("NewNomikEvent"), {event({{"HozOrgan", 40}})}));
    ASSERT_EQ(routed.size(), 1);
    // A later event carries the listed person's photo path.
    EXPECT_EQ(routed[0].msg.Person.Photo, PersonList.Find("40")->PhotoPath());
}

TEST_F(RpcHandlersTest, TableChangesMatchTheirTableWithoutRegardToCase) {
    expectNormal(
        call(QStringLiteral("RefreshTablesData"),
             {changes({item(0, "PCompany", {{"ID", 6}, {"Name", QStringLiteral("Лютик")}}),
                       item(0, "pCompany", {{"ID", 5}, {"Name", QStringLiteral("Не та")}}),
                       item(1, "PCOMPANY", {{"ID", 5}, {"Name", QStringLiteral("Ромашка-2")}}),
                       item(0, "pDivision", {{"ID", 7}, {"Name", QStringLiteral("Охрана")}, {"GroupID", 3}}),
                       item(0, "ppost", {{"ID", 8}, {"Name", QStringLiteral("Инженер")}}),
                       item(0, "Groups", {{"ID", 9}, {"Name", QStringLiteral("Сутки")}}),
                       item(2, "groups", {{"ID", 9}}), item(0, "pList", {{"ID", 50}}), // not a table of this method
                       item(0, "pMark", {{"ID", 1}})})}));
    // Trace: the add of 5 under "pCompany" did not overwrite it, the update under "PCOMPANY" did;
    // the add and delete of group 9 cancel out; the pList and pMark items are ignored by this
    // method.
    EXPECT_EQ(CompanyList.Find("6")->Name, QStringLiteral("Лютик"));
    EXPECT_EQ(CompanyList.Find("5")->Name, QStringLiteral("Ромашка-2"));
    EXPECT_EQ(DivisionList.Find("7")->GroupID, 3);
    EXPECT_EQ(PostList.Find("8")->Name, QStringLiteral("Инженер"));
    EXPECT_EQ(GroupList.Find("9"), nullptr);
    EXPECT_EQ(PersonList.Find("50"), nullptr);
    EXPECT_EQ(rows("SELECT ID, Name FROM company ORDER BY ID"), QStringList({"5|Ромашка-2", "6|Лютик"}));
    EXPECT_EQ(rows("SELECT ID, Name, GroupID FROM division"), QStringList{"7|Охрана|3"});
    EXPECT_EQ(rows("SELECT ID, Name FROM post"), QStringList{"8|Инженер"});
    EXPECT_TRUE(rows("SELECT ID FROM groups").isEmpty());

    // an item without "ID": a fault, the items before it applied
    const XmlRpcClientResult r =
        call(QStringLiteral("RefreshTablesData"),
             {changes({item(2, "pCompany", {{"ID", 6}}), item(0, "pPost", {{"Name", QStringLiteral("Без номера")}})})});
    ASSERT_TRUE(r.answered());
    EXPECT_TRUE(r.response.isFault);
    // The delete of 6, placed before the item without ID, is applied in both the list and the
    // cache.
    EXPECT_EQ(CompanyList.Find("6"), nullptr);
    EXPECT_EQ(rows("SELECT ID FROM company"), QStringList{"5"});

    // not a struct, or a struct without the list: a fault
    EXPECT_TRUE(call(QStringLiteral("RefreshTablesData"), {5}).response.isFault);
    EXPECT_TRUE(call(QStringLiteral("RefreshTablesData"), {XmlRpcValue::structure()}).response.isFault);
}

// A change the cache did not take is a fault, and the list stays as the cache is: nothing answered normally is
// lost at the next start, and no deleted record comes back.
TEST_F(RpcHandlersTest, AChangeTheCacheRefusesIsAFaultAndLeavesTheListAsTheCache) {
    db.DropTable(QStringLiteral("person")); // every person write now fails
    const struct {
        int action;
        int id;
        const char* nameAfter; // in the list after the call
    } cases[] = {
        {0, 20, "<none>"}, // add
        {1, 12, "Петров"}, // update
        {2, 11, "Иванов"}, // delete
    };
    // Each refused write leaves the list as the cache still holds it: 20 stays absent, 12 keeps
    // its old name, 11 is not deleted.
    for (const auto& c : cases) {
        const XmlRpcClientResult r =
            call(QStringLiteral("UpdateEmployeeInfo"),
                 {changes({item(c.action, "pList", {{"ID", c.id}, {"Name", QStringLiteral("Изменено")}})})});
        ASSERT_TRUE(r.answered());
        EXPECT_TRUE(r.response.isFault) << "action " << c.action;
        EXPECT_EQ(personName(c.id), QString::fromUtf8(c.nameAfter)) << "action " << c.action;
    }

    // the items before the failing one stay applied and stored, the ones after it are not processed
    db.DropTable(QStringLiteral("company"));
    const XmlRpcClientResult r =
        call(QStringLiteral("RefreshTablesData"),
             {changes({item(0, "pPost", {{"ID", 8}, {"Name", QStringLiteral("Инженер")}}),
                       item(1, "pCompany", {{"ID", 5}, {"Name", QStringLiteral("Ромашка-2")}}),
                       item(0, "pDivision", {{"ID", 7}, {"Name", QStringLiteral("Охрана")}})})});
    ASSERT_TRUE(r.answered());
    EXPECT_TRUE(r.response.isFault);
    // The post item before the failure is applied and stored; the company update is refused, so
    // the list keeps the old name; the division item after it is never processed.
    EXPECT_EQ(PostList.Find("8")->Name, QStringLiteral("Инженер"));
    EXPECT_EQ(rows("SELECT ID, Name FROM post"), QStringList{"8|Инженер"});
    EXPECT_EQ(CompanyList.Find("5")->Name, QStringLiteral("Ромашка"));
    EXPECT_EQ(DivisionList.Find("7"), nullptr);
}

// An event the cache cannot store is still shown and answered normally (a workplace relies on that), but the
// operator is told once per run of failures, and each lost event is logged.
TEST_F(RpcHandlersTest, AnEventThatCannotBeStoredIsShownReportedOnceAndLogged) {
    // Static because the message handler is a plain function pointer and its lambda cannot
    // capture.
    static QStringList logged;
    logged.clear();
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) { logged << m; });
    db.DropTable(QStringLiteral("protocol"));
    const QDateTime when(QDate(2026, 12, 13), QTime(10, 15, 30), Qt::LocalTime);
    // Three failing events in one run, persons 11, 12 and 11, must raise a single operator
    // message.
    for (int person : {11, 12, 11}) {
        expectNormal(call(QStringLiteral("NewNomikEvent"),
                          {event({{"Event", 32}, {"Time", when}, {"HozOrgan", person}, {"ReaderIndex", 301}})}));
    }
    EXPECT_EQ(routed.size(), 3);
    // Waits for the first report, then 200 ms more in which no second one may appear.
    waitUntil([&] { return !fx.errors.messages.isEmpty(); }, 5000);
    waitUntil([] { return false; }, 200); // nothing more follows
    ASSERT_EQ(fx.errors.messages.size(), 1) << fx.errors.messages.join('\n').toStdString();
    // The operator's message shows the event time as day.month.year; the log lines show
    // year-month-day.
    EXPECT_TRUE(fx.errors.messages[0].contains(QStringLiteral("13.12.2026 10:15:30")))
        << fx.errors.messages[0].toStdString();
    const QStringList lost = logged.filter(QStringLiteral("not stored"));
    ASSERT_EQ(lost.size(), 3) << logged.join('\n').toStdString();
    // The second log line describes the second event: its time, reader 301 and person 12.
    EXPECT_TRUE(lost[1].contains(QStringLiteral("2026-12-13 10:15:30")) && lost[1].contains(QStringLiteral("301")) &&
                lost[1].contains(QStringLiteral("12")))
        << lost[1].toStdString();

    // once events are stored again, the next failure is a new run and is reported again
    db.CreateLocalDB();
    // A stored event ends the run of failures.
    expectNormal(call(QStringLiteral("NewNomikEvent"), {event({{"Event", 32}, {"HozOrgan", 11}})}));
    db.DropTable(QStringLiteral("protocol"));
    expectNormal(call(QStringLiteral("NewNomikEvent"), {event({{"Event", 32}, {"HozOrgan", 12}})}));
    // The next failure starts a new run and gets its own message.
    EXPECT_TRUE(waitUntil([&] { return fx.errors.messages.size() == 2; }, 5000));
    qInstallMessageHandler(previous);
}

TEST_F(RpcHandlersTest, OnlyKnownPeersMayCall) {
    // IPAdress is the global that PeerAllowed treats as the central server.
    IPAdress = QStringLiteral("192.168.5.5");
    EXPECT_TRUE(handlers.PeerAllowed(QHostAddress::LocalHost));
    EXPECT_TRUE(handlers.PeerAllowed(QHostAddress::LocalHostIPv6));
    EXPECT_TRUE(handlers.PeerAllowed(QHostAddress("192.168.5.5")));     // the central server
    EXPECT_TRUE(handlers.PeerAllowed(QHostAddress("10.0.0.2")));        // a workplace computer
    EXPECT_TRUE(handlers.PeerAllowed(QHostAddress("::ffff:10.0.0.1"))); // the same, as IPv4-mapped
    EXPECT_FALSE(handlers.PeerAllowed(QHostAddress("10.0.0.3")));

    // a refused caller gets a fault and changes nothing
    const QByteArray body =
        XmlRpcCodec::writeRequest(QStringLiteral("RefreshTablesData"), {changes({item(2, "pCompany", {{"ID", 5}})})});
    XmlRpcResponse response;
    QString error;
    // dispatch handles the request body directly with a given peer address and port, so refused
    // callers can be tried without a real connection from them.
    ASSERT_TRUE(
        XmlRpcCodec::parseResponse(server.dispatch(body, QHostAddress("203.0.113.9"), 40000), &response, &error));
    EXPECT_TRUE(response.isFault);
    // The refused call deleted nothing; the same request from an allowed peer deletes company 5.
    EXPECT_NE(CompanyList.Find("5"), nullptr);
    ASSERT_TRUE(XmlRpcCodec::parseResponse(server.dispatch(body, QHostAddress("10.0.0.1"), 40000), &response, &error));
    EXPECT_FALSE(response.isFault);
    EXPECT_EQ(CompanyList.Find("5"), nullptr);
}

TEST_F(RpcHandlersTest, UpdateDBRunsTheReloadBeforeAnswering) {
    // A reload runs only while ServerConnected is set; the next test covers the other case.
    ServerConnected = true;
    int reloads = 0;
    handlers.OnUpdateDB = [&] { ++reloads; };
    expectNormal(call(QStringLiteral("updatedb"), {1, 2}));
    EXPECT_EQ(reloads, 1);
    const XmlRpcClientResult list = call(QStringLiteral("system.listMethods"), {});
    QStringList names;
    for (const XmlRpcValue& v : list.response.value.toArray()) {
        names << v.toString();
    }
    // listMethods gives the canonical names, whatever case the calls used.
    EXPECT_EQ(names, QStringList({"NewNomikEvent", "RefreshTablesData", "system.listMethods", "UpdateDB",
                                  "UpdateEmployeeInfo"}));
}

TEST_F(RpcHandlersTest, UpdateDBWhileTheCentralServerIsDisconnectedIsAnsweredAndIgnored) {
    ServerConnected = false;
    int reloads = 0;
    handlers.OnUpdateDB = [&] { ++reloads; };
    expectNormal(call(QStringLiteral("UpdateDB"), {}));
    EXPECT_EQ(reloads, 0);
}

// A second UpdateDB that arrives while the first one's reload processes events runs inside it: it must start no
// reload of its own, and its answer waits for the running reload to end.
TEST_F(RpcHandlersTest, ASecondUpdateDBNestedInTheFirstJoinsItAndIsAnsweredWhenItEnds) {
    ServerConnected = true;
    int reloads = 0;
    bool reloadEnded = false;
    bool secondAnswered = false;
    bool answeredAfterEnd = false;
    XmlRpcClientResult second;
    // The first reload sends a second UpdateDB and then waits with events processed, so the second
    // call is handled inside this handler.
    handlers.OnUpdateDB = [&] {
        ++reloads;
        if (reloads == 1) {
            client.call(QStringLiteral("127.0.0.1"), server.serverPort(), QStringLiteral("/RPC2"),
                        QStringLiteral("UpdateDB"), {}, [&](const XmlRpcClientResult& r) {
                            second = r;
                            secondAnswered = true;
                            answeredAfterEnd = reloadEnded;
                        });
            // The reload's own event processing, long enough for the second call to arrive and be handled.
            waitUntil([&] { return secondAnswered || reloads > 1; }, 1500);
            reloadEnded = true;
        }
    };
    expectNormal(call(QStringLiteral("UpdateDB"), {}));
    ASSERT_TRUE(waitUntil([&] { return secondAnswered; }));
    // One reload only, and the second answer came after the first reload's end.
    EXPECT_EQ(reloads, 1);
    EXPECT_TRUE(answeredAfterEnd);
    expectNormal(second);
}

// The same for a reload that another caller started: the call is answered when that reload ends.
TEST_F(RpcHandlersTest, UpdateDBDuringTheStartUpLoadIsAnsweredWhenTheLoadEnds) {
    ServerConnected = true;
    int reloads = 0;
    handlers.OnUpdateDB = [&] { ++reloads; };
    bool sent = false;
    bool answered = false;
    bool answeredWhileLoading = false;
    // Called on each load step: the first step sends UpdateDB and waits up to 1500 ms for its
    // answer; every step then processes pending events.
    db.OnProgressLoad = [&](TDataBase*, const TProgressLoad&) {
        if (!sent) {
            sent = true;
            client.call(QStringLiteral("127.0.0.1"), server.serverPort(), QStringLiteral("/RPC2"),
                        QStringLiteral("UpdateDB"), {}, [&](const XmlRpcClientResult& r) {
                            answered = r.answered() && !r.response.isFault;
                            answeredWhileLoading = db.Reloading();
                        });
            waitUntil([&] { return answered; }, 1500);
        }
        QCoreApplication::processEvents();
    };
    EXPECT_TRUE(db.LoadCache()); // no central link: the start-up keeps the cache
    ASSERT_TRUE(waitUntil([&] { return answered; }));
    // The call waited until Reloading() turned false, and OnUpdateDB never ran because the running
    // load served it.
    EXPECT_FALSE(answeredWhileLoading);
    EXPECT_EQ(reloads, 0);
}

namespace {
// Keeps the last position and text shown; the test sets whether it is visible.
class FakeProgressView : public IProgressView {
public:
    bool visible = false;
    int position = -1;
    QString text;
    bool IsProgressVisible() const override { return visible; }
    void ShowProgress(int p, const QString& t) override {
        position = p;
        text = t;
    }
};
} // namespace

TEST(LoadProgress, RoundsToTheNearestPercentOnTheVisibleSplashOrElseTheLoadWindow) {
    const struct {
        double percent;
        int position;
    } cases[] = {{33.5, 34}, {33.49, 33}, {0, 0}, {99.5, 100}, {100, 100}, {-3, 0}, {250, 100}, {NAN, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(ProgressPosition(c.percent), c.position) << c.percent;
    }
    FakeProgressView splash, load;
    splash.visible = true;
    // A visible splash takes the progress; the load window stays untouched at -1.
    ShowLoadProgress(&splash, &load, TProgressLoad{QStringLiteral("Загрузка персонала"), 33.5});
    EXPECT_EQ(splash.position, 34);
    EXPECT_EQ(splash.text, QStringLiteral("Загрузка персонала"));
    EXPECT_EQ(load.position, -1);
    splash.visible = false;
    // With the splash hidden the load window shows it instead: 12.4 rounds to 12.
    ShowLoadProgress(&splash, &load, TProgressLoad{QStringLiteral("Компании"), 12.4});
    EXPECT_EQ(load.position, 12);
    // Null views are allowed and show nothing.
    ShowLoadProgress(nullptr, nullptr, TProgressLoad{}); // nothing to show: no harm
}
