// What a full reload leaves behind once it has returned: the replaced tables and the photos nobody brought again.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <unistd.h>

#include "CacheSyncSupport.h"

namespace {

class CacheCleanup : public CacheSyncFixture {};

QString photoFile(const QString& name) {
    return PhotoDir() + name;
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

    ASSERT_TRUE(db.RefreshCache(true));
    EXPECT_EQ(cacheScalar(QStringLiteral("select count(*) from sqlite_master where name like '%retired%' or name "
                                         "like '%staging%'"))
                  .toInt(),
              0);
    EXPECT_EQ(cacheScalar(QStringLiteral("select count(*) from person")).toInt(), persons());
    EXPECT_EQ(PersonList.Count(), persons());
    EXPECT_EQ(cacheScalar(QStringLiteral("select count(*) from person where Name = 'Старый'")).toInt(), 0);

    // The next reload finds nothing left over and replaces the table again.
    ASSERT_TRUE(db.RefreshCache(true));
    EXPECT_EQ(cacheScalar(QStringLiteral("select count(*) from person")).toInt(), persons());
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
