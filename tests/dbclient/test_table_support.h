#pragma once

// Shared fixture of the query tests: a scratch SQLite database, the emulated server answering from it over
// loopback, and a logged-on client with a query command.
#include "MdsQuery.h"
#include "MdsServer.h"
#include "dbclient/UOTable.h"
#include "dbclient/UZentarTCPConnection.h"
#include "test_link_support.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <ftw.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

// A scratch folder removed with the object.
class ScratchDir {
public:
    ScratchDir() {
        char pattern[] = "/tmp/nomik-query-XXXXXX";
        if (const char* made = mkdtemp(pattern))
            m_path = made;
    }
    ~ScratchDir() {
        if (!m_path.empty())
            nftw(
                m_path.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }, 8,
                FTW_DEPTH | FTW_PHYS);
    }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// Runs SQL on a database file (created when missing); fails the test on error.
inline void ExecSql(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* message = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
    const std::string text = message ? message : "";
    sqlite3_free(message);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << text;
}

class QueryFixture : public ::testing::Test {
protected:
    void TearDown() override {
        command.SetOClient(nullptr);
        client.SetActive(false);
        server.Stop();
    }

    // Answers from `db` (the scratch database by default) with the given options; the first call also starts the
    // server and logs the client on.
    void Serve(MdsQueryOptions options = {}, const std::string& db = std::string()) {
        queries.push_back(std::make_unique<MdsQuery>(db.empty() ? dbPath : db, options));
        server.SetRequestHandler(queries.back()->Handler());
        if (server.Port() != 0)
            return;
        StartServerForClient(server, factory, client, notices);
        if (::testing::Test::HasFatalFailure())
            return;
        client.SetAsyncConnect(false);
        client.SetSyncWait(TSyncWait::swAccept);
        client.SetActive(true);
        ASSERT_TRUE(client.Accepted());
        command.SetOClient(&client);
    }

    // A table on the fixture's command with the given SQL text.
    std::unique_ptr<TOTable> Table(const std::string& sql) {
        auto table = std::make_unique<TOTable>();
        table->Name = "T";
        table->SetODBCommand(&command);
        table->SetSQLText(sql);
        return table;
    }

    // The first value of a query run on a command of its own (while another query of the client may be under
    // way); -1 when it does not open.
    int NestedInteger(const std::string& sql) {
        TODBCommand other;
        other.SetOClient(&client);
        TOTable nested;
        nested.SetODBCommand(&other);
        nested.SetSQLText(sql);
        nested.Open();
        return nested.Active() ? nested.Fields(0)->AsInteger() : -1;
    }

    ScratchDir dir;
    std::string dbPath = dir.file("central.db");
    MdsServer server;
    std::vector<std::unique_ptr<MdsQuery>> queries;
    TZentarTCPClientConnectionFactory factory;
    TNoticeQueue notices;
    TOClient client;
    TODBCommand command;
};
