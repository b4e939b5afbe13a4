/*
 * Tests the stationlog module. Redact masks password values in text. Install(folder[, bound])
 * sends Qt messages to the file named stationlog::FileName in that folder, as "level category:
 * message" lines with passwords masked. Uninstall ends the capture, and each test calls it before
 * reading the file. LogFixture uninstalls and clears the filter rules on destruction, so each test
 * starts from the default categories even after an early return.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLoggingCategory>

#include "platform/Logging.h"
#include "support/TempDir.h"

namespace {

// A file that cannot be opened reads as empty, so a missing log fails the content checks instead
// of stopping the test.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

struct LogFixture {
    TempDir dir;
    QString path() const { return dir.file(QLatin1String(stationlog::FileName)); }
    // Runs on every exit from a test, including an ASSERT's early return, so no capture or filter
    // rule leaks into the next test.
    ~LogFixture() {
        stationlog::Uninstall();
        QLoggingCategory::setFilterRules(QString());
    }
};

} // namespace

// The keyword may be followed by '=', by ':' plus a blank, or by just a blank (as in the Russian
// word). A quoted value is masked whole, quotes included, and pwd's value ends at ';'.
// "ConfirmPassword" before a blank is left as it is, and text with no keyword is unchanged.
TEST(StationLog, RedactsPasswordValues) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"logon password=12345 accepted", "logon password=*** accepted"},
        {"Password: \"two words\" end", "Password: *** end"},
        {"ConfirmPassword pwd=abc;next", "ConfirmPassword pwd=***;next"},
        {"пароль qwerty неверен", "пароль *** неверен"},
        {"MDS Password='x y'", "MDS Password=***"},
        {"link up to 127.0.0.1:2001", "link up to 127.0.0.1:2001"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(stationlog::Redact(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
    }
}

TEST(StationLog, WritesCategorisedLinesToTheFileWithoutPasswords) {
    LogFixture f;
    ASSERT_TRUE(stationlog::Install(f.dir.path()));
    // The two streamed parts are joined with one space in the file line.
    qCInfo(lcLink) << "link down:"
                   << "connection refused";
    qCWarning(lcLogin).noquote() << "login refused, password=secret1";
    // Debug output of this category is off by default, so the line must not appear.
    qCDebug(lcSync) << "not shown by default";
    // Uninstalled before reading, so everything written is in the file when it is opened.
    stationlog::Uninstall();
    const QString log = QString::fromUtf8(readAll(f.path()));
    EXPECT_TRUE(log.contains(QStringLiteral("info nomik.link: link down: connection refused"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("warning nomik.login: login refused, password=***")));
    EXPECT_FALSE(log.contains(QStringLiteral("secret1")));
    EXPECT_FALSE(log.contains(QStringLiteral("not shown")));
}

TEST(StationLog, LoggingRulesTuneTheCategories) {
    LogFixture f;
    ASSERT_TRUE(stationlog::Install(f.dir.path()));
    // The rules turn on sync debug and turn off intake info, while intake warnings still pass.
    QLoggingCategory::setFilterRules(QStringLiteral("nomik.sync.debug=true\nnomik.intake.info=false"));
    qCDebug(lcSync) << "reload details";
    qCInfo(lcIntake) << "event received";
    qCWarning(lcIntake) << "event not stored";
    stationlog::Uninstall();
    const QByteArray log = readAll(f.path());
    EXPECT_TRUE(log.contains("debug nomik.sync: reload details"));
    EXPECT_FALSE(log.contains("event received"));
    EXPECT_TRUE(log.contains("warning nomik.intake: event not stored"));
}

// 200 lines overflow a 2000-byte bound. The file is rotated once to FileName.1, and exactly two
// files remain. The previous file is over half the bound, so rotation happens near the bound and
// not early. The current file holds the last line but not the first.
TEST(StationLog, TheFileStaysBoundedWithOneRotation) {
    LogFixture f;
    const qint64 bound = 2000;
    ASSERT_TRUE(stationlog::Install(f.dir.path(), bound));
    for (int i = 0; i < 200; ++i) {
        qCInfo(lcRegistration, "workplace %d registered", i);
    }
    stationlog::Uninstall();
    const QByteArray current = readAll(f.path());
    const QByteArray previous = readAll(f.path() + QStringLiteral(".1"));
    EXPECT_LE(current.size(), bound);
    EXPECT_LE(previous.size(), bound);
    EXPECT_GT(previous.size(), bound / 2);
    EXPECT_TRUE(current.contains("workplace 199 registered"));
    EXPECT_FALSE(current.contains("workplace 0 registered"));
    EXPECT_EQ(QDir(f.dir.path()).entryList(QDir::Files).size(), 2);
}

// A plain file named "blocker" makes "blocker/sub" impossible to create, so Install returns false.
// The message after it must still be logged without a file.
TEST(StationLog, AFolderThatCannotHoldTheFileLeavesStandardErrorOnly) {
    LogFixture f;
    ASSERT_TRUE(f.dir.write(QStringLiteral("blocker"), "a file, not a folder"));
    EXPECT_FALSE(stationlog::Install(f.dir.file(QStringLiteral("blocker/sub"))));
    qCInfo(lcSettings) << "still logged to standard error";
}
