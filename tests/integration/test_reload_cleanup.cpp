// What a full reload leaves behind once it has returned: the replaced tables and the photos nobody brought again.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <unistd.h>

#include "CacheSyncSupport.h"

namespace {

class CacheCleanup : public CacheSyncFixture {};

QString photoFile(const QString& name) {
    return PhotoDir() + name;
}

// Thousands of old companies in the cache: the table a reload replaces takes many slices to clear away, and
// without a person load nothing of it is cleared before the reload returns.
void growCompanies() {
    TSqlFile cache(TDataBase::CacheFileName());
    ASSERT_TRUE(cache.exec(QStringLiteral("WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < "
                                          "5000) INSERT INTO company (ID, Name) SELECT k + 900000, 'Старая' FROM n")));
}

int leftOver(CacheSyncFixture& f) {
    return f.cacheScalar(QStringLiteral("select count(*) from sqlite_master where name like '%retired%' or name like "
                                        "'%staging%'"))
        .toInt();
}

bool housekeepingDone(TDataBase& db) {
    return waitUntil([&] { return !db.HousekeepingPending(); }, 60000);
}

} // namespace

// The replaced person table holds thousands of rows whose rowids leave wide gaps (persons added and removed over
// time): it is emptied and dropped all the same, and the new table holds what the list holds.
TEST_F(CacheCleanup, AReplacedTableWithGapsInItsRowidsIsEmptiedAndDropped) {
    TDataBase& db = station();
    ASSERT_TRUE(db.LoadCache());
    {
        TSqlFile cache(TDataBase::CacheFileName());
        ASSERT_TRUE(cache.exec(QStringLiteral("WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE "
                                              "k < 2500) INSERT INTO person (rowid, ID, Name) SELECT k * 997 + 50000, "
                                              "k + 900000, 'Старый' FROM n")));
        ASSERT_TRUE(cache.exec(QStringLiteral("DELETE FROM person WHERE rowid % 3 = 0 AND rowid > 50000")));
        ASSERT_GT(cache.scalar(QStringLiteral("select count(*) from person")).toInt(), 1500);
    }

    // When the reload returns, the cache and the list are the new ones; the old table is cleared away after it.
    ASSERT_TRUE(db.RefreshCache(true));
    EXPECT_EQ(cacheScalar(QStringLiteral("select count(*) from person")).toInt(), persons());
    EXPECT_EQ(PersonList.Count(), persons());
    EXPECT_EQ(cacheScalar(QStringLiteral("select count(*) from person where Name = 'Старый'")).toInt(), 0);
    ASSERT_TRUE(housekeepingDone(db));
    EXPECT_EQ(leftOver(*this), 0);

    // The next reload finds nothing left over and replaces the table again.
    ASSERT_TRUE(db.RefreshCache(true));
    EXPECT_EQ(cacheScalar(QStringLiteral("select count(*) from person")).toInt(), persons());
    ASSERT_TRUE(housekeepingDone(db));
    EXPECT_EQ(leftOver(*this), 0);
}

// A reload started from an event handler while the last one's housekeeping is still pending clears that away first
// and is applied as usual; events are stored meanwhile.
TEST_F(CacheCleanup, AReloadStartedWhileTheLastOnesHousekeepingIsPendingWorks) {
    TDataBase& db = station();
    ASSERT_TRUE(db.LoadCache());
    growCompanies();
    ASSERT_TRUE(db.RefreshCache(false));
    EXPECT_EQ(cacheScalar(QStringLiteral("select count(*) from company")).toInt(), CompanyList.Count());
    ASSERT_TRUE(db.HousekeepingPending());
    EXPECT_EQ(cacheScalar(QStringLiteral("select count(*) from company_retired where Name = 'Старая'")).toInt(), 5000);
    const int events = cacheScalar(QStringLiteral("select count(*) from protocol")).toInt();
    TMessageKolvex event;
    event.Time = 46000.5;
    EXPECT_TRUE(db.AddProtocolEntry(event));
    EXPECT_EQ(cacheScalar(QStringLiteral("select count(*) from protocol")).toInt(), events + 1);

    int second = -1;
    QTimer::singleShot(0, &db, [&] { second = db.RefreshCache(true) ? 1 : 0; });
    ASSERT_TRUE(waitUntil([&] { return second >= 0; }, 60000));
    EXPECT_EQ(second, 1);
    EXPECT_EQ(PersonList.Count(), persons());
    ASSERT_TRUE(housekeepingDone(db));
    EXPECT_EQ(leftOver(*this), 0);
    EXPECT_EQ(cacheScalar(QStringLiteral("select count(*) from company where Name = 'Старая'")).toInt(), 0);
    EXPECT_EQ(cacheScalar(QStringLiteral("select count(*) from person")).toInt(), persons());
}

// A module closed with its housekeeping pending leaves the old table in the file; the next start clears it away,
// with or without the link (neither start replaces that table itself).
TEST_F(CacheCleanup, AReplacedTableLeftByAClosedModuleIsClearedByTheNextStart) {
    for (const bool linked : {true, false}) {
        SCOPED_TRACE(linked ? "linked" : "without the link");
        {
            TDataBase& db = station();
            ASSERT_TRUE(db.LoadCache());
            growCompanies();
            ASSERT_TRUE(db.RefreshCache(false));
            ASSERT_TRUE(db.HousekeepingPending());
        }
        restart();
        ASSERT_EQ(cacheScalar(QStringLiteral("select count(*) from company_retired where Name = 'Старая'")).toInt(),
                  5000);

        TDataBase& db = station(linked);
        ASSERT_TRUE(db.LoadCache());
        ASSERT_TRUE(housekeepingDone(db));
        EXPECT_EQ(leftOver(*this), 0);
        EXPECT_EQ(cacheScalar(QStringLiteral("select count(*) from company")).toInt(), CompanyList.Count());
        EXPECT_EQ(PersonList.Count(), persons());
        restart();
    }
}

// Housekeeping never joins a transaction that is open on the connection: while a bulk scope is open (its writer
// letting events through), no slice runs; once it has ended, the housekeeping goes on.
TEST_F(CacheCleanup, NoHousekeepingSliceRunsInsideAnOpenBulkScope) {
    TDataBase& db = station();
    ASSERT_TRUE(db.LoadCache());
    growCompanies();
    ASSERT_TRUE(db.RefreshCache(false));
    ASSERT_TRUE(db.HousekeepingPending());
    {
        TDataBase::TBulkScope scope(db);
        TCompany c;
        c.ID = 777777;
        c.Name = QStringLiteral("Новая");
        ASSERT_TRUE(db.AddCompany(c));
        // A slice run now would join the scope's transaction: this connection would see the table emptied.
        EXPECT_FALSE(waitUntil([&] { return !db.HousekeepingPending(); }, 300));
        EXPECT_TRUE(db.TableNames().contains(QStringLiteral("company_retired")));
        scope.commit();
    }
    ASSERT_TRUE(housekeepingDone(db));
    EXPECT_EQ(leftOver(*this), 0);
    EXPECT_EQ(cacheScalar(QStringLiteral("select count(*) from company where ID = 777777")).toInt(), 1);
}

// Only the files a reload did not bring go from the photo folder: folders, links to folders and the placeholder in
// any letter case stay; stale files of any name (hidden, not ASCII, dangling links) go.
TEST_F(CacheCleanup, AFullReloadRemovesOnlyTheFilesNobodyBroughtFromThePhotoFolder) {
    TDataBase& db = station();
    ASSERT_TRUE(db.LoadCache());
    const QStringList brought = photos();
    ASSERT_GT(brought.size(), 2);
    struct TCase {
        const char* name;
        bool stays;
    };
    const TCase files[] = {
        {"NoPhoto.BMP", true}, {"старое фото.jpg", false}, {".hidden.bmp", false},
        {"999999.jpg", false}, {"sub/inner.jpg", true},
    };
    for (const TCase& c : files) {
        ASSERT_TRUE(m_dir.write(QStringLiteral("NomikCache/img/") + QString::fromUtf8(c.name), QByteArray("BMold")));
    }
    ASSERT_EQ(::symlink(QFile::encodeName(photoFile(QStringLiteral("sub"))).constData(),
                        QFile::encodeName(photoFile(QStringLiteral("link-to-folder"))).constData()),
              0);
    ASSERT_EQ(::symlink("nowhere.jpg", QFile::encodeName(photoFile(QStringLiteral("dangling.jpg"))).constData()), 0);

    ASSERT_TRUE(db.RefreshCache(true));
    for (const TCase& c : files) {
        EXPECT_EQ(QFileInfo::exists(photoFile(QString::fromUtf8(c.name))), c.stays) << c.name;
    }
    EXPECT_TRUE(QFileInfo(photoFile(QStringLiteral("link-to-folder"))).isDir());
    EXPECT_FALSE(QFileInfo(photoFile(QStringLiteral("dangling.jpg"))).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(photoFile(QStringLiteral("nophoto.bmp"))));
    for (const QString& name : brought) {
        EXPECT_TRUE(QFileInfo::exists(photoFile(name))) << name.toStdString();
    }
    for (int i = 0; i < PersonList.Count(); ++i) {
        EXPECT_TRUE(QFileInfo::exists(PersonList.Object(i)->Photo)) << PersonList.Object(i)->ID;
    }
}
