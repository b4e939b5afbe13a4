#pragma once

#include <QDir>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStringList>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>

#include "MdsQuery.h"
#include "MdsServer.h"
#include "SampleData.h"
#include "data/uDateBase.h"
#include "data/uReferenceLists.h"
#include "dbclient/UOTable.h"
#include "platform/ErrorReporter.h"
#include "settings/uGlobal.h"
#include "support/EventLoopWait.h"
#include "support/TempDir.h"

// Records what would be shown to the operator.
class TShownErrors : public IErrorReporter {
public:
    void ShowError(const QString& text) override { texts << text; }
    QStringList texts;
};

// A SQL connection of the test's own to a SQLite file (the central database or the cache).
class TSqlFile {
public:
    explicit TSqlFile(const QString& path) : m_name(QStringLiteral("test_%1").arg(reinterpret_cast<quintptr>(this))) {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(path);
        db.open();
    }
    ~TSqlFile() {
        QSqlDatabase::database(m_name).close();
        QSqlDatabase::removeDatabase(m_name);
    }
    bool exec(const QString& sql) {
        QSqlQuery q(QSqlDatabase::database(m_name));
        return q.exec(sql);
    }
    QVariant scalar(const QString& sql) {
        QSqlQuery q(QSqlDatabase::database(m_name));
        return q.exec(sql) && q.next() ? q.value(0) : QVariant();
    }

private:
    QString m_name;
};

// The emulated central server on loopback with a generated database, the station's folders in a temporary
// folder, and the log of the queries the server ran. failQuery: a query whose text contains it is answered with an
// error; cutQuery: a query whose text contains it sends only its first answer packet and its link is then closed.
class CacheSyncFixture : public ::testing::Test {
public:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        AppDir = m_dir.path();
        CacheDir = m_dir.path() + QStringLiteral("/NomikCache/");
        ASSERT_TRUE(m_dir.write(QStringLiteral("NomikCache/img/nophoto.bmp"), QByteArray("BMplaceholder")));
        IPAdress = QStringLiteral("127.0.0.1");
        ServerConnected = false;
        ClearReferenceLists(true);
        DBGuid.clear();
        LastChangeTime = 0;
        m_central = m_dir.file(QStringLiteral("central.db"));
        sampledata::Options options;
        options.persons = persons();
        options.seed = 5;
        std::string error;
        ASSERT_TRUE(sampledata::generate(m_central.toStdString(), options, &error)) << error;

        MdsQueryOptions queryOptions;
        queryOptions.onQuery = [this](const std::string& sql) {
            std::lock_guard<std::mutex> guard(m_logLock);
            m_log << QString::fromStdString(sql).trimmed();
        };
        m_query = std::make_unique<MdsQuery>(m_central.toStdString(), queryOptions);
        m_server.SetPassword("1"); // the station's default logon password
        // The answers stream as the server reads them (the rows of a reload are on their way while it goes on).
        m_server.SetRequestHandler(
            MdsServer::StreamHandler([this](const TOPacket& request, const MdsServer::AnswerSink& sink) {
                size_t handed = 0;
                m_query->Stream(request, [&](std::unique_ptr<TOPacket> answer) {
                    const QString sql = lastQuery(); // known before the first packet is built
                    std::unique_ptr<TOPacket> instead;
                    {
                        std::lock_guard<std::mutex> guard(m_logLock);
                        if (!m_fail.isEmpty() && sql.contains(m_fail)) {
                            // No result set: the query ends quietly, as it does when the server has nothing to give.
                            instead = MdsServer::Answer(query::CmdDone, std::string());
                        } else if (!m_raise.isEmpty() && sql.contains(m_raise)) {
                            instead = MdsServer::ErrorAnswer("no such table");
                        } else if (!m_cut.isEmpty() && sql.contains(m_cut) && handed > 0) {
                            m_cutHappened = true; // only the first packet went out
                            return false;
                        }
                    }
                    if (instead) {
                        if (handed++ == 0) {
                            sink(std::move(instead));
                        }
                        return false;
                    }
                    ++handed;
                    return sink(std::move(answer));
                });
            }));
        ASSERT_TRUE(m_server.Start(0, &error)) << error;
        m_reporter = std::make_unique<TScopedErrorReporter>(&m_shown);
    }

    void TearDown() override {
        for (auto& db : m_dbs) {
            db->DataModuleDestroy();
        }
        m_dbs.clear();
        m_server.Stop();
        ClearReferenceLists(true);
        ServerConnected = false;
    }

    virtual int persons() const { return 12; }

    // A data module on the station's folders; linked: its client connected to the emulator.
    TDataBase& station(bool linked = true) {
        m_dbs.push_back(std::make_unique<TDataBase>());
        TDataBase& db = *m_dbs.back();
        db.OnMessage = [this](TDataBase*, TMessageKolvex& msg) { m_replayed << msg.Person.ID; };
        if (linked) {
            db.SetCentralPort(m_server.Port());
            db.DataModuleCreate();
            EXPECT_TRUE(waitUntil([&] { return db.Connected() && ServerConnected; }, 20000));
        }
        return db;
    }
    // A new run of the station: the lists of the last one are gone.
    void restart() {
        for (auto& db : m_dbs) {
            db->DataModuleDestroy();
        }
        m_dbs.clear();
        ClearReferenceLists(true);
        DBGuid.clear();
        LastChangeTime = 0;
        ServerConnected = false;
        m_replayed.clear();
        clearLog();
    }

    QStringList log() {
        std::lock_guard<std::mutex> guard(m_logLock);
        return m_log;
    }
    QString lastQuery() {
        std::lock_guard<std::mutex> guard(m_logLock);
        return m_log.isEmpty() ? QString() : m_log.last();
    }
    void clearLog() {
        std::lock_guard<std::mutex> guard(m_logLock);
        m_log.clear();
    }
    void failQueriesWith(const QString& text) {
        std::lock_guard<std::mutex> guard(m_logLock);
        m_fail = text;
    }
    void raiseQueriesWith(const QString& text) {
        std::lock_guard<std::mutex> guard(m_logLock);
        m_raise = text;
    }
    void cutQueriesWith(const QString& text) {
        std::lock_guard<std::mutex> guard(m_logLock);
        m_cut = text;
        m_cutHappened = false; // a cut of an earlier query must not cut the links of the next
    }
    bool cutHappened() {
        std::lock_guard<std::mutex> guard(m_logLock);
        return m_cutHappened;
    }
    bool centralExec(const QString& sql) {
        TSqlFile central(m_central);
        return central.exec(sql);
    }
    QVariant centralScalar(const QString& sql) {
        TSqlFile central(m_central);
        return central.scalar(sql);
    }
    QVariant cacheScalar(const QString& sql) {
        TSqlFile cache(TDataBase::CacheFileName());
        return cache.scalar(sql);
    }
    QStringList photos() const {
        QStringList names = QDir(PhotoDir()).entryList(QDir::Files, QDir::Name);
        return names;
    }

    TempDir m_dir;
    QString m_central;
    MdsServer m_server;
    std::unique_ptr<MdsQuery> m_query;
    std::mutex m_logLock;
    QStringList m_log;
    QString m_fail;
    QString m_cut;
    QString m_raise;
    bool m_cutHappened = false;
    TShownErrors m_shown;
    std::unique_ptr<TScopedErrorReporter> m_reporter;
    std::vector<std::unique_ptr<TDataBase>> m_dbs;
    QVector<int> m_replayed;
};
