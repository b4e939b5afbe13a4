// An UpdateDB call from the central side reloads the station's cache: what changed in the central database before
// the call is in the cache file once the call is answered.

#include "StationFixture.h"
#include "support/EventLoopWait.h"

namespace e2e {

TEST_F(StationProcess, UpdateDbReloadsTheCacheFromTheCentralDatabase) {
    Child first(QStringLiteral("station"));
    startStation(first);
    ASSERT_TRUE(logIn(first)) << first.output().toStdString();
    const QString companySql = QStringLiteral("SELECT Name FROM company WHERE ID = 1");
    const QString personSql = QStringLiteral("SELECT Name FROM person WHERE ID = 7");
    const QString company = QStringLiteral("ООО \"Новое имя\"");
    const QString person = QStringLiteral("Обновлённый");
    ASSERT_TRUE(cacheValue(companySql).isValid());
    ASSERT_NE(cacheValue(companySql).toString(), company);
    ASSERT_NE(cacheValue(personSql).toString(), person);

    // A company renamed, and a person changed after every change the cache has seen.
    ASSERT_TRUE(changeCentral(QStringLiteral("UPDATE pCompany SET Name = 'ООО \"Новое имя\"' WHERE ID = 1")));
    ASSERT_TRUE(changeCentral(QStringLiteral("UPDATE pList SET Name = 'Обновлённый', ChangeTime = "
                                             "strftime('%Y-%m-%d %H:%M:%f', 'now', 'localtime') WHERE ID = 7")));
    // The station answers once its reload has ended.
    const QByteArray answer = callStation(QStringLiteral("UpdateDB"), QByteArray(), 120000);
    ASSERT_FALSE(answer.isEmpty());
    EXPECT_FALSE(answer.contains("<fault>")) << answer.toStdString();
    EXPECT_EQ(cacheValue(companySql).toString(), company);
    EXPECT_EQ(cacheValue(personSql).toString(), person);
    // The station keeps taking events after the reload.
    EXPECT_TRUE(sendEvent(EventAccessDenied, ReaderOne, 0, 7));
    EXPECT_EQ(storedEvents(), 1);
    EXPECT_EQ(first.p().state(), QProcess::Running);
}

} // namespace e2e
