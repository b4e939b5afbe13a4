// The photo thread of a full person load: which photos it leaves alone and which it writes into the staging folder,
// what it reports, and that the photos it is handed (byte arrays or blocks taken out of a table's store) are let go
// however it ends: finished, stopped with photos still queued, or failing to write.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "data/uDateBase.h"
#include "data/uPhotoStager.h"
#include "support/TempDir.h"

namespace {

TOwnedValue blockOf(const QByteArray& bytes) {
    return TOwnedValue(NewValueBlock(bytes.constData(), bytes.size()));
}

class PhotoStager : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(QDir().mkpath(photos()));
        ASSERT_TRUE(QDir().mkpath(staging()));
    }
    QString photos() const { return m_dir.file(QStringLiteral("img")); }
    QString staging() const { return m_dir.file(QStringLiteral("img-staging")); }
    QStringList staged() const { return QDir(staging()).entryList(QDir::Files, QDir::Name); }

    TempDir m_dir;
    int m_ticks = 0;
};

// A photo is left alone only when its file holds exactly its bytes: a file one byte longer or shorter, or of the
// same size with other bytes, is written again; so is one that is missing or empty.
TEST_F(PhotoStager, LeavesOnlyTheSameBytesAloneAndWritesEveryOtherPhoto) {
    const QByteArray photo("\x42\x4d\x00\x11\x22\x33\x44", 7);
    const struct {
        const char* name;
        QByteArray file; // in the photo folder before the load
        bool present;
        bool unchanged;
    } cases[] = {
        {"same.bmp", photo, true, true},
        {"longer.bmp", photo + 'x', true, false},
        {"shorter.bmp", photo.left(6), true, false},
        {"other.bmp", QByteArray("\x42\x4d\x00\x11\x22\x33\x45", 7), true, false},
        {"empty.bmp", QByteArray(), true, false},
        {"missing.bmp", QByteArray(), false, false},
    };
    for (const auto& c : cases) {
        if (c.present) {
            ASSERT_TRUE(m_dir.write(QStringLiteral("img/") + QString::fromLatin1(c.name), c.file));
        }
    }
    // Files no photo brings are reported as the file system spells them; a folder is no file.
    std::vector<std::string> expectedNotBrought;
    for (const char* name : {"stale.bmp", ".hidden.bmp", "старое фото.jpg", "sub/inner.bmp"}) {
        ASSERT_TRUE(m_dir.write(QStringLiteral("img/") + QString::fromUtf8(name), photo));
        if (!std::strchr(name, '/')) {
            expectedNotBrought.emplace_back(name);
        }
    }
    QSet<QString> unchanged;
    std::vector<std::string> notBrought;
    {
        TPhotoStager stager(photos(), staging(), true, [this] { ++m_ticks; });
        bool asBlock = false;
        for (const auto& c : cases) {
            // Both kinds of hand-over, in turn.
            if (asBlock) {
                stager.Add(QString::fromLatin1(c.name), blockOf(photo));
            } else {
                stager.Add(QString::fromLatin1(c.name), photo);
            }
            asBlock = !asBlock;
        }
        unchanged = stager.Finish();
        notBrought = stager.TakeNotBrought();
    }
    std::sort(notBrought.begin(), notBrought.end());
    std::sort(expectedNotBrought.begin(), expectedNotBrought.end());
    EXPECT_EQ(notBrought, expectedNotBrought);
    QSet<QString> expectedUnchanged;
    QStringList expectedStaged;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QString::fromLatin1(c.name);
        if (c.unchanged) {
            expectedUnchanged << name;
        } else {
            expectedStaged << name;
            EXPECT_EQ(m_dir.read(QStringLiteral("img-staging/") + name), photo);
        }
        // The photo folder itself is never written.
        EXPECT_EQ(m_dir.read(QStringLiteral("img/") + name), c.file);
    }
    EXPECT_EQ(unchanged, expectedUnchanged);
    expectedStaged.sort();
    EXPECT_EQ(staged(), expectedStaged);
}

// Without keeping unchanged photos every photo is written, and none is reported unchanged.
TEST_F(PhotoStager, WritesEveryPhotoWhenUnchangedOnesAreNotKept) {
    const QByteArray photo("GIF89a", 6);
    ASSERT_TRUE(m_dir.write(QStringLiteral("img/1.gif"), photo));
    TPhotoStager stager(photos(), staging(), false, nullptr);
    stager.Add(QStringLiteral("1.gif"), blockOf(photo));
    stager.Add(QStringLiteral("2.gif"), blockOf(photo));
    EXPECT_TRUE(stager.Finish().isEmpty());
    EXPECT_EQ(staged(), (QStringList{QStringLiteral("1.gif"), QStringLiteral("2.gif")}));
    EXPECT_EQ(m_dir.read(QStringLiteral("img-staging/2.gif")), photo);
}

// More photos than the queue holds: the rows wait for room and every photo still arrives, the unchanged ones noted.
TEST_F(PhotoStager, MorePhotosThanTheQueueHoldsAllArrive) {
    const int count = 80;
    const QByteArray photo(1024 * 1024, 'q'); // 80 MB in all, more than the queue's bound
    QSet<QString> expectedUnchanged;
    for (int i = 0; i < count; i += 7) {
        ASSERT_TRUE(m_dir.write(QStringLiteral("img/%1.jpg").arg(i), photo));
        expectedUnchanged << QStringLiteral("%1.jpg").arg(i);
    }
    TPhotoStager stager(photos(), staging(), true, [this] { ++m_ticks; });
    for (int i = 0; i < count; ++i) {
        stager.Add(QStringLiteral("%1.jpg").arg(i), blockOf(photo));
    }
    EXPECT_EQ(stager.Finish(), expectedUnchanged);
    const QStringList files = staged();
    EXPECT_EQ(files.size(), count - expectedUnchanged.size());
    for (const QString& name : files) {
        EXPECT_FALSE(expectedUnchanged.contains(name)) << name.toStdString();
        EXPECT_EQ(QFileInfo(staging() + QLatin1Char('/') + name).size(), photo.size()) << name.toStdString();
    }
}

// A stager that goes before Finish drops the photos still queued (the leak checker sees any it kept), and one
// that cannot write a photo raises the first failure at Finish.
TEST_F(PhotoStager, LetsGoOfItsPhotosWhenStoppedEarlyOrFailing) {
    const QByteArray photo(5000, 'p');
    {
        TPhotoStager stager(photos(), staging(), true, nullptr);
        for (int i = 0; i < 10; ++i) {
            stager.Add(QStringLiteral("%1.jpg").arg(i), blockOf(photo));
        }
    }
    // The first stager may have written some photos before it went: start the second from an empty folder, with
    // a folder where the second photo's file should go.
    ASSERT_TRUE(QDir(staging()).removeRecursively());
    ASSERT_TRUE(QDir().mkpath(staging() + QStringLiteral("/1.jpg")));
    TPhotoStager stager(photos(), staging(), true, [this] { ++m_ticks; });
    for (int i = 0; i < 200; ++i) {
        stager.Add(QStringLiteral("%1.jpg").arg(i), blockOf(photo));
    }
    try {
        stager.Finish();
        ADD_FAILURE() << "the failed write was not reported";
    } catch (const EDataBaseError& e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QStringLiteral("Cannot write photo file"))) << e.what();
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains(staging() + QStringLiteral("/1.jpg"))) << e.what();
    }
}

// The staging folder gone: the first photo fails the load (no crash, nothing written elsewhere).
TEST_F(PhotoStager, AMissingStagingFolderFailsTheLoad) {
    ASSERT_TRUE(QDir(staging()).removeRecursively());
    TPhotoStager stager(photos(), staging(), true, nullptr);
    stager.Add(QStringLiteral("1.jpg"), blockOf(QByteArray("abc")));
    EXPECT_THROW(stager.Finish(), EDataBaseError);
    EXPECT_FALSE(QDir(staging()).exists());
}

} // namespace
