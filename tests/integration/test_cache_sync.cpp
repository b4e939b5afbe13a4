// The cache following the emulated central server: start-up load, refreshes, failures part-way, events meanwhile.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <sys/stat.h>

#include "CacheSyncSupport.h"
#include "data/uCentralQuery.h"
#include "data/uDataBaseQuerySource.h"
#include "dbclient/UOClient.h"

namespace {

// The exact query texts the station sends, as the server's log records them after trimming. Tests
// compare log entries to these strings, so any change of spacing, brackets or column order in the
// station's queries breaks the comparisons.
const QString kVersion = QStringLiteral("select * from [VersionDB]");
// A whole load asks for the persons ordered by ChangeTime. kAllPersons, with no order and no
// filter, is the text an incremental refresh must never send.
const QString kAllPersonsOrdered = QStringLiteral("select * from [pList] order by ChangeTime");
const QString kAllPersons = QStringLiteral("select * from [pList]");
const QString kCompanies = QStringLiteral("select ID,Name from [pCompany]");
const QString kDivisions = QStringLiteral("select ID,Name, GroupID from [pDivision]");
const QString kPosts = QStringLiteral("select ID,Name from [pPost]");
const QString kGroups = QStringLiteral("select ID,Name from [Groups]");

// Counts the rows of a table in the central file through a fresh test connection. The table name
// goes into the SQL as given. A failing query gives an invalid QVariant, which toInt turns into 0.
int centralCount(CacheSyncFixture& f, const char* table) {
    return f.centralScalar(QStringLiteral("select count(*) from %1").arg(QLatin1String(table))).toInt();
}

// Closes the emulator's links once a cut answer went out, so the waiting query loses its link mid-answer.
class TLinkCutter {
public:
    // Polls every 50 ms, but a QTimer only fires while the event loop runs, as it does inside a
    // wait. cutHappened stays true until cutQueriesWith resets it, so every tick after a cut
    // closes all three kinds of link again. The lambda captures f and server by reference, so the
    // cutter must not outlive either.
    explicit TLinkCutter(CacheSyncFixture& f, MdsServer& server) {
        QObject::connect(&m_timer, &QTimer::timeout, [&f, &server] {
            if (f.cutHappened()) {
                // All three link kinds are closed, so no link of the station is left to carry the
                // rest of the cut answer.
                server.CloseLinks(TLinkKind::lkExchange);
                server.CloseLinks(TLinkKind::lkReceiveOnly);
                server.CloseLinks(TLinkKind::lkSendOnly);
            }
        });
        m_timer.start(50);
    }

private:
    // Held by value. When the cutter goes out of scope, the timer is destroyed with it and no
    // further tick closes links.
    QTimer m_timer;
};

// What the station holds: list contents, cache rows, photos.
struct TSnapshot {
    // Each list is held as key=name texts in list order, so a comparison checks order as well as
    // contents. The cache counts come from the cache file, and the photos are the file names the
    // caller passes in.
    QStringList persons, companies, divisions, posts, groups;
    int cachedPersons = 0, cachedCompanies = 0;
    QStringList photos;
    // All eight fields must match. Comparing whole snapshots before and after is how the failure
    // tests show that a reload applied nothing.
    bool operator==(const TSnapshot& o) const {
        return persons == o.persons && companies == o.companies && divisions == o.divisions && posts == o.posts &&
               groups == o.groups && cachedPersons == o.cachedPersons && cachedCompanies == o.cachedCompanies &&
               photos == o.photos;
    }
};

// Flattens a keyed list by index into entries such as "3=X" for key 3 whose object's Name is X. It
// needs only Count, Key and Object from the list and a Name on each object.
template <class T> QStringList describe(const TKeyedList<T>& list) {
    QStringList out;
    for (int i = 0; i < list.Count(); ++i) {
        out << list.Key(i) + QLatin1Char('=') + list.Object(i)->Name;
    }
    return out;
}

// Reads the global lists directly and the cache through a separate test connection to the cache
// file. The photo names are passed in, so the caller decides when the folder is listed.
TSnapshot snapshot(CacheSyncFixture& f, const QStringList& photos) {
    TSnapshot s;
    s.persons = describe(PersonList);
    s.companies = describe(CompanyList);
    s.divisions = describe(DivisionList);
    s.posts = describe(PostList);
    s.groups = describe(GroupList);
    s.cachedPersons = f.cacheScalar(QStringLiteral("select count(*) from person")).toInt();
    s.cachedCompanies = f.cacheScalar(QStringLiteral("select count(*) from company")).toInt();
    s.photos = photos;
    return s;
}

} // namespace

// Expected names: the fixed prefix and a backslash, then the host's part before the first dot, cut
// to at most 15 characters. "a-very-long-computer-name" keeps its first 15, "a-very-long-com". An
// empty host leaves only the prefix and backslash.
TEST(StationClientName, IsNomikAndTheComputerNameOfAtMostFifteenCharacters) {
    const struct {
        const char* host;
        const char* expected;
    } cases[] = {
        {"PC-01", "Nomik\\PC-01"},
        {"station.site.local", "Nomik\\station"},
        {"a-very-long-computer-name", "Nomik\\a-very-long-com"},
        {"", "Nomik\\"},
    };
    // The host text is streamed into the failure message, so a mismatch names its case.
    for (const auto& c : cases) {
        EXPECT_EQ(StationClientName(QString::fromUtf8(c.host)), QString::fromUtf8(c.expected)) << c.host;
    }
}

using CacheSync = CacheSyncFixture;

// The spy is made before the server stops, so the disconnection signal cannot be missed.
// ServerConnected is checked only after the signal has arrived.
TEST_F(CacheSync, LinkStateReachesTheMainThreadAsSignalsAndFollowsTheServer) {
    TDataBase& db = station();
    EXPECT_TRUE(ServerConnected);
    QSignalSpy down(&db, &TDataBase::MdsDisconnected);
    m_server.Stop();
    ASSERT_TRUE(waitUntil([&] { return !down.isEmpty(); }, 30000));
    EXPECT_FALSE(ServerConnected);
}

// The exact log proves one query per table, in this order, with the version check first. Any extra
// query would make the list longer.
TEST_F(CacheSync, FirstStartLoadsEverythingOnceAndStoresGuidAndNewestChangeTime) {
    TDataBase& db = station();
    ASSERT_TRUE(db.LoadCache());
    EXPECT_EQ(log(), (QStringList{kVersion, kAllPersonsOrdered, kCompanies, kDivisions, kPosts, kGroups}));
    EXPECT_EQ(PersonList.Count(), centralCount(*this, "pList"));
    EXPECT_EQ(CompanyList.Count(), centralCount(*this, "pCompany"));
    EXPECT_EQ(DivisionList.Count(), centralCount(*this, "pDivision"));
    EXPECT_EQ(PostList.Count(), centralCount(*this, "pPost"));
    EXPECT_EQ(GroupList.Count(), centralCount(*this, "Groups"));
    // The cache file holds as many persons as the list, so the load both filled the lists and
    // wrote the cache.
    EXPECT_EQ(cacheScalar(QStringLiteral("select count(*) from person")).toInt(), PersonList.Count());
    // The central database's GUID is stored in the cache's dbinfo row named GUIDDataBase. The next
    // start compares against it to choose between keeping the cache and reloading, as the tests
    // below show.
    EXPECT_EQ(cacheScalar(QStringLiteral("select GUID from dbinfo where \"Table\" = 'GUIDDataBase'")).toString(),
              centralScalar(QStringLiteral("select GUID_DB from VersionDB")).toString());
    // LastChangeTime becomes the newest ChangeTime among the persons, compared as ISO text with
    // milliseconds, for example "2099-01-01 00:00:01.000".
    EXPECT_EQ(datetime::toIsoText(LastChangeTime),
              centralScalar(QStringLiteral("select max(ChangeTime) from pList")).toString());
    // Every person with a picture has its file; the others show the placeholder.
    const int withPicture =
        centralScalar(QStringLiteral("select count(*) from pList where length(picture) > 2")).toInt();
    // One file per person with a picture, plus the placeholder that SetUp writes into the photo
    // folder.
    EXPECT_EQ(photos().size(), withPicture + 1);
    for (int i = 0; i < PersonList.Count(); ++i) {
        EXPECT_TRUE(QFileInfo::exists(PersonList.Object(i)->Photo)) << PersonList.Object(i)->Photo.toStdString();
    }
    // m_shown collects every ShowError of the test, so an empty list means the operator was shown
    // nothing.
    EXPECT_TRUE(m_shown.texts.isEmpty()) << m_shown.texts.join(QLatin1Char('\n')).toStdString();
}

// restart drops the lists, the GUID and the change time held in memory but keeps the cache file,
// so the second station must find them in the cache.
TEST_F(CacheSync, UnchangedGuidAsksOnlyForTheChangedPersonsAndTakesThemOver) {
    ASSERT_TRUE(station().LoadCache());
    restart();
    // A ChangeTime later than any generated one, so person 3 becomes the only changed row and sets
    // the new newest time.
    const QString later = QStringLiteral("2099-01-02 03:04:05.006");
    ASSERT_TRUE(
        centralExec(QStringLiteral("update pList set Name = 'Новикова', ChangeTime = '%1' where ID = 3").arg(later)));
    TDataBase& db = station();
    ASSERT_TRUE(db.LoadCache());
    // Exactly two queries: the version check and the changed-persons query. Companies and the
    // other lists are not asked for; they come from the cache, as the company count below shows.
    ASSERT_EQ(log().size(), 2) << log().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(log().at(0), kVersion);
    // The incremental query filters on ChangeTime greater than the stored time. Only its prefix is
    // checked, since the time text depends on the generated data.
    EXPECT_TRUE(log().at(1).startsWith(QStringLiteral("select * from [pList] where ChangeTime > '")))
        << log().at(1).toStdString();
    ASSERT_NE(PersonList.Find(QStringLiteral("3")), nullptr);
    EXPECT_EQ(PersonList.Find(QStringLiteral("3"))->Name, QStringLiteral("Новикова"));
    EXPECT_EQ(datetime::toIsoText(LastChangeTime), later);
    EXPECT_EQ(CompanyList.Count(), centralCount(*this, "pCompany"));
}

// A new GUID on the server forces a full reload. Old photo files go and the lists are rebuilt, but
// the protocol event stored in the cache survives and is replayed.
TEST_F(CacheSync, DifferentGuidRemovesOldPhotosReloadsAndKeepsTheProtocol) {
    TDataBase& first = station();
    ASSERT_TRUE(first.LoadCache());
    TMessageKolvex event;
    // A fixed event time. The test checks only which person comes back in the replay.
    event.Time = 45000.5;
    event.Person.Assign(*PersonList.Object(0));
    ASSERT_TRUE(first.AddProtocolEntry(event));
    // A photo file no person owns, to show that a reload under a new GUID removes old photo files
    // while the placeholder stays.
    ASSERT_TRUE(m_dir.write(QStringLiteral("NomikCache/img/99999.bmp"), QByteArray("stale photo")));
    restart();
    ASSERT_TRUE(centralExec(QStringLiteral("update VersionDB set GUID_DB = '{11111111-2222-3333-4444-555555555555}'")));
    // Deleting the company with the lowest ID shows that the reload takes the server's list over
    // rather than merging it with the cached one.
    ASSERT_TRUE(centralExec(QStringLiteral("delete from pCompany where ID = (select min(ID) from pCompany)")));

    ASSERT_TRUE(station().LoadCache());
    EXPECT_TRUE(log().contains(kAllPersonsOrdered));
    EXPECT_FALSE(photos().contains(QStringLiteral("99999.bmp")));
    EXPECT_TRUE(photos().contains(QStringLiteral("nophoto.bmp")));
    EXPECT_EQ(CompanyList.Count(), centralCount(*this, "pCompany"));
    EXPECT_EQ(cacheScalar(QStringLiteral("select count(*) from company")).toInt(), centralCount(*this, "pCompany"));
    // Replayed events arrive through OnMessage, which station() wires to collect person IDs. One
    // event was stored, so exactly one ID comes back.
    EXPECT_EQ(m_replayed, QVector<int>{event.Person.ID});
    EXPECT_EQ(cacheScalar(QStringLiteral("select GUID from dbinfo where \"Table\" = 'GUIDDataBase'")).toString(),
              QStringLiteral("{11111111-2222-3333-4444-555555555555}"));
}

// With no VersionDB row, the test requires the stored GUID text to be empty and the next start to
// load the whole persons table again.
TEST_F(CacheSync, EmptyVersionTableStoresAnEmptyGuidAndNeverKeepsTheCache) {
    ASSERT_TRUE(centralExec(QStringLiteral("delete from VersionDB")));
    ASSERT_TRUE(station().LoadCache());
    EXPECT_EQ(cacheScalar(QStringLiteral("select GUID from dbinfo where \"Table\" = 'GUIDDataBase'")).toString(),
              QString());
    restart();
    ASSERT_TRUE(station().LoadCache());
    EXPECT_TRUE(log().contains(kAllPersonsOrdered)) << log().join(QLatin1Char('\n')).toStdString();
}

TEST_F(CacheSync, FailingPersonQueryAtStartShowsTheMessageOnceAndReplaysNothing) {
    TDataBase& first = station();
    ASSERT_TRUE(first.LoadCache());
    TMessageKolvex event;
    event.Person.Assign(*PersonList.Object(0));
    ASSERT_TRUE(first.AddProtocolEntry(event));
    restart();
    // The server ends any query containing "[pList]" with no result set. This is the quiet failure
    // the station reports as "query failed".
    failQueriesWith(QStringLiteral("[pList]"));
    EXPECT_FALSE(station().LoadCache());
    // Exactly one message: the failed load shows it once, not once per step. m_replayed then shows
    // that no stored event was replayed.
    EXPECT_EQ(m_shown.texts, QStringList{QStringLiteral("EE:  query failed")});
    EXPECT_TRUE(m_replayed.isEmpty());
}

TEST_F(CacheSync, AStartWhoseCentralQueryFailsGoesOnWithTheCachedLists) {
    ASSERT_TRUE(station().LoadCache());
    const int persons = PersonList.Count();
    const int companies = CompanyList.Count();
    ASSERT_GT(persons, 0);
    ASSERT_GT(companies, 0);
    // The identity query, and the changed-persons query of a cache that is kept.
    for (const QString& failing : {QStringLiteral("[VersionDB]"), QStringLiteral("where ChangeTime >")}) {
        // restart and clearing m_shown before each case make the message check and the replay
        // check belong to that case alone. Both the version query and the changed-persons query
        // must leave the cached lists in place.
        restart();
        m_shown.texts.clear();
        failQueriesWith(failing);
        EXPECT_FALSE(station().LoadCache()) << failing.toStdString();
        EXPECT_EQ(m_shown.texts, QStringList{QStringLiteral("EE:  query failed")}) << failing.toStdString();
        EXPECT_EQ(PersonList.Count(), persons) << failing.toStdString();
        EXPECT_EQ(CompanyList.Count(), companies) << failing.toStdString();
        EXPECT_TRUE(m_replayed.isEmpty()) << failing.toStdString();
    }
}

// The server stops before an unlinked station is made, so the load comes wholly from the cache,
// nothing reaches the server's log, and the stored event is still replayed.
TEST_F(CacheSync, StartWithoutTheServerKeepsTheCacheShowsItsListsAndReplays) {
    TDataBase& first = station();
    ASSERT_TRUE(first.LoadCache());
    const TSnapshot before = snapshot(*this, photos());
    TMessageKolvex event;
    event.Person.Assign(*PersonList.Object(1));
    ASSERT_TRUE(first.AddProtocolEntry(event));
    restart();
    m_server.Stop();

    TDataBase& db = station(false);
    EXPECT_TRUE(db.LoadCache());
    // Lists, cache rows and photos are identical to what the last linked load left.
    EXPECT_EQ(snapshot(*this, photos()), before);
    EXPECT_EQ(m_replayed, QVector<int>{event.Person.ID});
    EXPECT_TRUE(log().isEmpty());
}

// An unlinked station refreshes neither incrementally nor fully. Each RefreshCache returns false,
// and the snapshot is unchanged after both.
TEST_F(CacheSync, RefreshWithoutTheServerChangesNothing) {
    ASSERT_TRUE(station().LoadCache());
    const TSnapshot before = snapshot(*this, photos());
    restart();
    TDataBase& db = station(false);
    ASSERT_TRUE(db.LoadCache());
    for (bool full : {false, true}) {
        EXPECT_FALSE(db.RefreshCache(full));
        EXPECT_EQ(snapshot(*this, photos()), before) << full;
    }
}

// One listed person is changed and one is added on the server. The incremental refresh must keep
// the same TPerson object for the changed one, as the pointer comparison below checks.
TEST_F(CacheSync, IncrementalRefreshAddsANewPersonAndUpdatesAListedOneInPlace) {
    TDataBase& db = station();
    ASSERT_TRUE(db.LoadCache());
    TPerson* listed = PersonList.Find(QStringLiteral("2"));
    ASSERT_NE(listed, nullptr);
    ASSERT_TRUE(
        centralExec(QStringLiteral("update pList set Name = 'Обновлённый', ChangeTime = '2099-01-01 00:00:00.000' "
                                   "where ID = 2")));
    // Its ChangeTime, one second after the update's, is the newest, so it becomes LastChangeTime
    // below.
    ASSERT_TRUE(centralExec(QStringLiteral("insert into pList (ID, Name, ChangeTime, Spack) values (777, 'Новый', "
                                           "'2099-01-01 00:00:01.000', 0)")));
    // The log is cleared, so the checks below see only the refresh's queries.
    clearLog();
    ASSERT_TRUE(db.RefreshCache(false));
    // The refresh must not reread the whole persons table without an order or a filter.
    EXPECT_FALSE(log().contains(kAllPersons));
    EXPECT_EQ(PersonList.Find(QStringLiteral("2")), listed) << "updated in place";
    EXPECT_EQ(listed->Name, QStringLiteral("Обновлённый"));
    ASSERT_NE(PersonList.Find(QStringLiteral("777")), nullptr);
    EXPECT_EQ(PersonList.Find(QStringLiteral("777"))->Name, QStringLiteral("Новый"));
    EXPECT_EQ(cacheScalar(QStringLiteral("select Name from person where ID = 777")).toString(),
              QStringLiteral("Новый"));
    EXPECT_EQ(datetime::toIsoText(LastChangeTime), QStringLiteral("2099-01-01 00:00:01.000"));
}

// A reload that fails part-way, whichever step fails, leaves lists, cache and photos as they were.
TEST_F(CacheSync, AReloadThatFailsPartWayLeavesEverythingAsItWas) {
    TDataBase& db = station();
    ASSERT_TRUE(db.LoadCache());
    const TSnapshot before = snapshot(*this, photos());
    // Every company and person name is changed on the server, so any partly applied reload would
    // show in the snapshot.
    ASSERT_TRUE(centralExec(QStringLiteral("update pCompany set Name = 'Другая'")));
    ASSERT_TRUE(
        centralExec(QStringLiteral("update pList set Name = 'Другой', ChangeTime = '2099-01-01 00:00:00.000'")));
    // fail: the query ends without a result; cut: its link is lost mid-answer; raise: the server answers an error.
    const struct {
        const char* fail;
        const char* cut;
        const char* raise;
        bool full;
    } cases[] = {
        {"[pCompany]", "", "", false}, {"[Groups]", "", "", false},   {"[Groups]", "", "", true},
        {"[pPost]", "", "", true},     {"", "", "[pDivision]", true}, {"", "", "[pList]", false},
        {"", "[pList]", "", true},     {"", "[Groups]", "", false},
    };
    // Each case must leave lists, cache, photos, LastChangeTime and all staging as before. The
    // link must come back before the next case starts.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.fail) + c.cut + c.raise + (c.full ? " full" : ""));
        failQueriesWith(QString::fromUtf8(c.fail));
        cutQueriesWith(QString::fromUtf8(c.cut));
        raiseQueriesWith(QString::fromUtf8(c.raise));
        m_shown.texts.clear();
        // Kept to show that a failed refresh does not advance the stored newest change time.
        const TDateTime changeTime = LastChangeTime;
        {
            // Only while the reload runs: cutting on after it would keep the link from coming back below.
            TLinkCutter cutter(*this, m_server);
            // *c.raise is true for a non-empty text. A server error throws out of RefreshCache and
            // shows nothing, while a quiet failure or a cut returns false and shows one message.
            if (*c.raise) {
                // The server's error passes to the caller (the main loop shows it), after the staging is dropped.
                EXPECT_THROW(db.RefreshCache(c.full), std::exception);
                EXPECT_TRUE(m_shown.texts.isEmpty());
            } else {
                EXPECT_FALSE(db.RefreshCache(c.full));
                EXPECT_EQ(m_shown.texts, QStringList{QStringLiteral("EE:  query failed")});
            }
        }
        // Reloading must be false again after every failure, whichever way it failed.
        EXPECT_FALSE(db.Reloading());
        EXPECT_EQ(snapshot(*this, photos()), before);
        EXPECT_EQ(LastChangeTime, changeTime);
        // Staged tables carry "staging" in their names, and staged photos go to img-staging.
        // Neither may remain after a failure.
        EXPECT_EQ(cacheScalar(QStringLiteral("select count(*) from sqlite_master where name like '%staging%'")).toInt(),
                  0);
        EXPECT_FALSE(QFileInfo::exists(CacheDir + QStringLiteral("img-staging")));
        // A cut link comes back; the next case starts once a query goes through again.
        failQueriesWith(QString());
        cutQueriesWith(QString());
        raiseQueriesWith(QString());
        // The probe retries the version query until it succeeds, which proves both a live link and
        // a working query path.
        ASSERT_TRUE(waitUntil(
            [&] {
                std::unique_ptr<TCentralQuery> probe;
                return db.Connected() && db.OpenQuery(probe, kVersion);
            },
            30000));
    }
    // With failures off, a full refresh must now apply the names changed at the start. This shows
    // the failed attempts left nothing behind that blocks a later reload.
    failQueriesWith(QString());
    cutQueriesWith(QString());
    ASSERT_TRUE(db.RefreshCache(true));
    EXPECT_EQ(CompanyList.Object(0)->Name, QStringLiteral("Другая"));
    EXPECT_EQ(PersonList.Object(0)->Name, QStringLiteral("Другой"));
}

// A photo file that cannot be written fails the reload as a whole, like a failing query.
TEST_F(CacheSync, AFullReloadWhosePhotoCannotBeWrittenAppliesNothing) {
    TDataBase& db = station();
    ASSERT_TRUE(db.LoadCache());
    const TSnapshot before = snapshot(*this, photos());
    // The last listed person's photo file name comes from its current Photo path, so the folder
    // made below has the very name the reload writes.
    const QString last = QString::number(PersonList.Object(PersonList.Count() - 1)->ID);
    const QString name = QFileInfo(PersonList.Find(last)->Photo).fileName();
    ASSERT_TRUE(
        centralExec(QStringLiteral("update pList set Name = 'Другой', picture = X'424D00112233' where ID = ") + last));
    bool blocked = false;
    // On the first persons-loading step, a directory is made at the path of that person's staged
    // photo, so writing the file there fails.
    db.OnProgressLoad = [&](TDataBase*, const TProgressLoad& p) {
        // Once the rows are coming: the last person's photo finds a folder where its file should go.
        if (!blocked && p.Text == QStringLiteral("Загрузка таблицы Сотрудников(MDS)")) {
            blocked = QDir().mkpath(CacheDir + QStringLiteral("img-staging/") + name);
        }
    };
    // The write failure comes out of RefreshCache as an EDataBaseError. The snapshot and the
    // missing img-staging folder then show that nothing was applied and the staging was removed.
    EXPECT_THROW(db.RefreshCache(true), EDataBaseError);
    // blocked proves the folder was in place, so the throw is tied to the photo.
    EXPECT_TRUE(blocked);
    EXPECT_FALSE(db.Reloading());
    EXPECT_EQ(snapshot(*this, photos()), before);
    EXPECT_FALSE(QFileInfo::exists(CacheDir + QStringLiteral("img-staging")));
}

// Events keep being stored while a reload runs, and a reload that then fails still applies nothing.
TEST_F(CacheSync, AnEventStoredDuringAReloadSurvivesItAndTheReloadStaysWhole) {
    TDataBase& db = station();
    ASSERT_TRUE(db.LoadCache());
    const TSnapshot before = snapshot(*this, photos());
    TMessageKolvex event;
    event.Person.Assign(*PersonList.Object(0));
    int stored = 0;
    // The persons' save step lets events be stored while the reload runs, up to three.
    // AddProtocolEntry must succeed each time, or stored would stay below 3.
    db.OnProgressLoad = [&](TDataBase*, const TProgressLoad& p) {
        if (p.Text.startsWith(QStringLiteral("Сохрание таблицы Сотрудников")) && stored < 3) {
            stored += db.AddProtocolEntry(event) ? 1 : 0;
        }
    };
    // Groups come last in the load order, so this failure hits after the persons were staged.
    failQueriesWith(QStringLiteral("[Groups]"));
    EXPECT_FALSE(db.RefreshCache(true));
    EXPECT_EQ(stored, 3);
    EXPECT_EQ(snapshot(*this, photos()), before);
    // All three events are in the protocol table even though the reload applied nothing. The
    // protocol is not part of what a failed reload undoes.
    EXPECT_EQ(cacheScalar(QStringLiteral("select count(*) from protocol")).toInt(), 3);
}

TEST_F(CacheSync, ASecondReloadAskedForWhileOneRunsStartsNothing) {
    TDataBase& db = station();
    ASSERT_TRUE(db.LoadCache());
    clearLog();
    int nested = 0;
    bool nestedResult = true;
    // On its first call, the progress callback asks for a second refresh while the outer one runs.
    // That request must return false and start nothing.
    db.OnProgressLoad = [&](TDataBase*, const TProgressLoad&) {
        if (nested++ == 0) {
            nestedResult = db.RefreshCache(false);
        }
    };
    QSignalSpy finished(&db, &TDataBase::ReloadFinished);
    ASSERT_TRUE(db.RefreshCache(false));
    EXPECT_FALSE(nestedResult);
    // One ReloadFinished and a single companies query show that only the outer refresh ran.
    EXPECT_EQ(finished.count(), 1);
    EXPECT_EQ(log().filter(QStringLiteral("[pCompany]")).size(), 1);
}

TEST_F(CacheSync, OpenQueryGivesTheFirstRowAndNamesAFailure) {
    TDataBase& db = station();
    std::unique_ptr<TCentralQuery> query;
    // OpenQuery leaves the query on its first row, so FieldByName reads the lowest ID of the
    // ordered result.
    ASSERT_TRUE(db.OpenQuery(query, QStringLiteral("select ID, Name from [pCompany] order by ID")));
    EXPECT_EQ(query->Table().FieldByName("ID")->AsInteger(),
              centralScalar(QStringLiteral("select min(ID) from pCompany")).toInt());
    failQueriesWith(QStringLiteral("[VersionDB]"));
    // A quiet failure returns false and shows the message. A server error, below, throws instead.
    EXPECT_FALSE(db.OpenQuery(query, kVersion));
    EXPECT_EQ(m_shown.texts, QStringList{QStringLiteral("EE:  query failed")});
    // An error of the server is no quiet failure: it passes to the caller.
    EXPECT_THROW(db.OpenQuery(query, QStringLiteral("select * from [NoSuchTable]")), std::exception);
}

TEST_F(CacheSync, TheSettingsQuerySourceReadsRowsByColumnNameAndReportsFailures) {
    TDataBase& db = station();
    TDataBaseQuerySource source(db);
    // The columns are read back below by lower-case names, which must still find ID and TCP_IP.
    std::unique_ptr<IRowCursor> rows =
        source.OpenQuery(QStringLiteral("select ID, GIndex, Name, TCP_IP  from [Comps]"));
    ASSERT_NE(rows, nullptr);
    int count = 0;
    for (; !rows->Eof(); rows->Next()) {
        EXPECT_GT(datarow::integer(rows->Row(), QStringLiteral("id")), 0);
        // In the generated data, every computer's TCP_IP is the loopback address.
        EXPECT_EQ(datarow::text(rows->Row(), QStringLiteral("tcp_ip")), QStringLiteral("127.0.0.1"));
        ++count;
    }
    EXPECT_EQ(count, centralCount(*this, "Comps"));
    EXPECT_TRUE(m_shown.texts.isEmpty());

    // A failing query gives a null cursor and shows exactly one message, which names the missing
    // table.
    EXPECT_EQ(source.OpenQuery(QStringLiteral("select * from [NoSuchTable]")), nullptr);
    ASSERT_EQ(m_shown.texts.size(), 1);
    EXPECT_NE(m_shown.texts.first().indexOf(QStringLiteral("NoSuchTable")), -1) << m_shown.texts.first().toStdString();
}

// The steps the load window shows, in order; the start-up and the refresh spell some save steps differently.
TEST_F(CacheSync, ProgressCaptionsOfTheStartUpLoadAndOfARefresh) {
    TDataBase& db = station();
    QStringList captions;
    // A step reports its progress many times, so a caption is added only when it differs from the
    // last one. Positions must stay between 0 and 100, with a small tolerance for rounding.
    db.OnProgressLoad = [&](TDataBase*, const TProgressLoad& p) {
        if (captions.isEmpty() || captions.last() != p.Text) {
            captions << p.Text;
        }
        EXPECT_GE(p.Position, 0);
        EXPECT_LE(p.Position, 100.0001);
    };
    ASSERT_TRUE(db.LoadCache());
    EXPECT_EQ(captions, (QStringList{
                            "Создание локальной БД",
                            "Загрузка таблицы Сотрудников(MDS)",
                            "Сохрание таблицы Сотрудников ",
                            "Загрузка таблицы Компаний(MDS)",
                            "Сохрание таблицы Компаний",
                            "Загрузка таблицы Отделов(MDS)",
                            "Сохрание таблицы Отделы",
                            "Загрузка таблицы Должностей(MDS)",
                            "Сохрание таблицы Должности",
                            "Загрузка таблицы Графиков работы(MDS)",
                            "Сохрание таблицы Графиков Работы",
                            "Очистка списка фотографий",
                        }));
    // The incremental refresh's list has no persons-loading step and no photo-list clearing step.
    captions.clear();
    ASSERT_TRUE(db.RefreshCache(false));
    EXPECT_EQ(captions, (QStringList{
                            "Создание локальной БД",
                            "Загрузка таблицы Компаний(MDS)",
                            "Сохрание таблицы Компаний ",
                            "Загрузка таблицы Отделов(MDS)",
                            "Сохрание таблицы Отделы",
                            "Загрузка таблицы Должностей(MDS)",
                            "Сохрание таблицы Должности",
                            "Загрузка таблицы Графиков работы(MDS)",
                            "Сохрание таблицы Графиков работы",
                        }));
}

// A reloaded table comes with its index on ID (a locate by ID must not read the whole table), once: reloads do not
// pile indexes up.
TEST_F(CacheSync, EveryReloadedTableKeepsExactlyOneIndexOnItsId) {
    TDataBase& db = station();
    // Counts the index definitions on the table whose SQL names the quoted ID column. A second
    // index left by a reload would make the count 2.
    auto indexesOnId = [&](const char* table) {
        return cacheScalar(QStringLiteral("select count(*) from sqlite_master where type = 'index' and tbl_name = '%1' "
                                          "and sql like '%(\"ID\")%'")
                               .arg(QLatin1String(table)))
            .toInt();
    };
    ASSERT_TRUE(db.LoadCache());
    // Pass 0 checks after the start-up load, pass 1 after a full refresh. A reload must therefore
    // not add a second index beside the one already there.
    for (int reload = 0; reload < 2; ++reload) {
        if (reload > 0) {
            ASSERT_TRUE(db.RefreshCache(true));
        }
        for (const char* table : {"person", "company", "division", "post", "groups"}) {
            EXPECT_EQ(indexesOnId(table), 1) << table << " after reload " << reload;
        }
    }
}

TEST_F(CacheSync, AFullReloadReplacesChangedPhotosLeavesUnchangedOnesAndRemovesDroppedOnes) {
    TDataBase& db = station();
    ASSERT_TRUE(db.LoadCache());
    const QString changed = PersonList.Find(QStringLiteral("1"))->Photo;
    const QString dropped = PersonList.Find(QStringLiteral("2"))->Photo;
    const QString kept = PersonList.Find(QStringLiteral("3"))->Photo;
    ASSERT_TRUE(QFileInfo::exists(changed) && QFileInfo::exists(dropped) && QFileInfo::exists(kept));
    // The kept photo's inode and modification nanoseconds are recorded before the refresh. Equal
    // values afterwards show the file was neither rewritten nor replaced.
    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(kept).constData(), &before), 0);
    // Person 1 gets a new picture, person 2 loses its picture, and person 3 is left alone.
    ASSERT_TRUE(centralExec(QStringLiteral("update pList set picture = X'424D0011223344556677' where ID = 1")));
    ASSERT_TRUE(centralExec(QStringLiteral("update pList set picture = NULL where ID = 2")));

    ASSERT_TRUE(db.RefreshCache(true));
    EXPECT_EQ(m_dir.read(QStringLiteral("NomikCache/img/") + QFileInfo(changed).fileName()),
              QByteArray::fromHex("424D0011223344556677"));
    EXPECT_FALSE(QFileInfo::exists(dropped));
    // A person without a picture points at the placeholder path, not at a file of its own.
    EXPECT_EQ(PersonList.Find(QStringLiteral("2"))->Photo, TPerson::PlaceholderPhotoPath());
    struct stat after {};
    ASSERT_EQ(::stat(QFile::encodeName(kept).constData(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "an unchanged photo is left as it is";
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    // The replaced tables are gone once the housekeeping after the reload is done; the new ones hold what the
    // lists hold.
    ASSERT_TRUE(waitUntil([&] { return !db.HousekeepingPending(); }));
    EXPECT_EQ(cacheScalar(QStringLiteral("select count(*) from sqlite_master where name like '%retired%' or name "
                                         "like '%staging%'"))
                  .toInt(),
              0);
    EXPECT_EQ(cacheScalar(QStringLiteral("select count(*) from person")).toInt(), PersonList.Count());
}

namespace {

// Enough persons that a full reload's answer streams in over many packets.
class CacheSyncStreaming : public CacheSyncFixture {
public:
    // 1500 persons make the persons' answer long enough to be cut while rows are being staged.
    int persons() const override { return 1500; }
};

} // namespace

// The link goes while the persons' answer streams in, after a thousand of them have become records, photo files and
// staging rows: nothing of it is applied, the staged rows and photos go, and the next reload applies everything.
TEST_F(CacheSyncStreaming, ALinkLostAfterRowsWereStagedLeavesEverythingAsItWas) {
    TDataBase& db = station();
    ASSERT_TRUE(db.LoadCache());
    const TSnapshot before = snapshot(*this, photos());
    // New names for all, new photos for some: the photo thread has files to write into the staging folder.
    ASSERT_TRUE(centralExec(QStringLiteral("update pList set Name = 'Другой'")));
    ASSERT_TRUE(centralExec(QStringLiteral("update pList set picture = X'424D0011223344' where ID % 3 = 0")));
    m_server.SetSendPace(64 * 1024, 10); // the answer takes about a second
    m_shown.texts.clear();
    int stagedAtCut = 0;
    bool loading = false;
    // loading turns true at the persons-loading step. processEvents in every step lets the cutter
    // timer fire while RefreshCache runs on this thread.
    db.OnProgressLoad = [&](TDataBase*, const TProgressLoad& p) {
        loading |= p.Text == QStringLiteral("Загрузка таблицы Сотрудников(MDS)");
        QCoreApplication::processEvents();
    };
    QTimer cutter;
    // The first tick that finds staged persons during loading closes every link. The nonzero
    // stagedAtCut then stops any further cut.
    QObject::connect(&cutter, &QTimer::timeout, [&] {
        if (stagedAtCut > 0 || !loading) {
            return;
        }
        const int staged = cacheScalar(QStringLiteral("select count(*) from person_staging")).toInt();
        if (staged > 0) {
            stagedAtCut = staged;
            m_server.CloseLinks(TLinkKind::lkExchange);
            m_server.CloseLinks(TLinkKind::lkReceiveOnly);
            m_server.CloseLinks(TLinkKind::lkSendOnly);
        }
    });
    cutter.start(20);
    EXPECT_FALSE(db.RefreshCache(true));
    cutter.stop();
    // Staged rows at the cut, but fewer than all persons, show the answer was still streaming when
    // the link went.
    ASSERT_GT(stagedAtCut, 0) << "the answer was in before any row was staged";
    EXPECT_LT(stagedAtCut, persons());
    EXPECT_EQ(m_shown.texts, QStringList{QStringLiteral("EE:  query failed")});
    EXPECT_FALSE(db.Reloading());
    EXPECT_EQ(snapshot(*this, photos()), before);
    EXPECT_EQ(cacheScalar(QStringLiteral("select count(*) from sqlite_master where name like '%staging%'")).toInt(), 0);
    EXPECT_FALSE(QFileInfo::exists(CacheDir + QStringLiteral("img-staging")));

    // The send pace goes back to normal, and the station must reconnect before the full reload
    // that should now apply everything.
    m_server.SetSendPace(0, 0);
    ASSERT_TRUE(waitUntil(
        [&] {
            std::unique_ptr<TCentralQuery> probe;
            return db.Connected() && db.OpenQuery(probe, kVersion);
        },
        30000));
    ASSERT_TRUE(db.RefreshCache(true));
    ASSERT_EQ(PersonList.Count(), persons());
    EXPECT_EQ(PersonList.Object(persons() - 1)->Name, QStringLiteral("Другой"));
    // Every cached person has the new name. Person 3, whose ID is divisible by 3, has the new
    // photo bytes.
    EXPECT_EQ(cacheScalar(QStringLiteral("select count(*) from person where Name = 'Другой'")).toInt(), persons());
    const TPerson* third = PersonList.Find(QStringLiteral("3"));
    ASSERT_NE(third, nullptr);
    QFile photo(third->Photo);
    ASSERT_TRUE(photo.open(QIODevice::ReadOnly));
    EXPECT_EQ(photo.readAll(), QByteArray::fromHex("424D0011223344"));
}

// What a reload staged is what the cache gives back on the next start without the server: every field of every
// person, texts, numbers, date-times and photo paths alike.
TEST_F(CacheSync, StagedPersonsComeBackFromTheCacheFieldForField) {
    // Empty and missing texts as well as full ones.
    ASSERT_TRUE(centralExec(QStringLiteral("update pList set Avto = '', HomePhone = NULL where ID % 2 = 0")));
    // Half the persons now have an empty Avto and a NULL HomePhone when the load writes them to
    // the cache.
    ASSERT_TRUE(station().LoadCache());
    // Both kinds of empty text are stored as an empty text, never NULL.
    EXPECT_EQ(cacheScalar(QStringLiteral("select group_concat(pair) from (select distinct quote(Avto) || "
                                         "quote(HomePhone) as pair from person where ID % 2 = 0)"))
                  .toString(),
              QStringLiteral("''''"));
    // Copies of the loaded persons, taken before restart clears the lists.
    std::vector<TPerson> loaded;
    for (int i = 0; i < PersonList.Count(); ++i) {
        loaded.push_back(*PersonList.Object(i));
    }
    ASSERT_EQ(static_cast<int>(loaded.size()), persons());
    restart();
    m_server.Stop();
    // The server is stopped and the station is unlinked, so the lists now come only from the
    // cache.
    ASSERT_TRUE(station(false).LoadCache());
    ASSERT_EQ(PersonList.Count(), persons());
    for (const TPerson& p : loaded) {
        SCOPED_TRACE(p.ID);
        const TPerson* c = PersonList.Find(p.IDText());
        ASSERT_NE(c, nullptr);
        // Numbers are compared as tuples and texts as lists, so a mismatch prints every field.
        // Date-times are compared as floating values within 1e-8.
        EXPECT_EQ(std::tie(c->ID, c->Company, c->Section, c->Post, c->Schedule, c->Spack, c->Status, c->Config),
                  std::tie(p.ID, p.Company, p.Section, p.Post, p.Schedule, p.Spack, p.Status, p.Config));
        EXPECT_EQ(QStringList({c->TabNumber, c->Name, c->FirstName, c->MidName, c->Avto, c->WorkPhone, c->HomePhone,
                               c->Address, c->Photo}),
                  QStringList({p.TabNumber, p.Name, p.FirstName, p.MidName, p.Avto, p.WorkPhone, p.HomePhone, p.Address,
                               p.Photo}));
        EXPECT_NEAR(c->BirthDate, p.BirthDate, 1e-8);
        EXPECT_NEAR(c->ChangeTime, p.ChangeTime, 1e-8);
    }
}
