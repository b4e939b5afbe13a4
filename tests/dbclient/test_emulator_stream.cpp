// The emulated server streams a long answer: its packets go out while it still reads rows, in the same order and
// with the same sequence numbers and final flag as the answer built whole, and a link that goes away or a server
// that stops ends the production of an answer that nobody takes any more.
#include "test_table_support.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Waits up to `limit` for `done` (polled), generous for a loaded machine.
template <class F> bool eventually(F done, std::chrono::milliseconds limit = 60s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

std::unique_ptr<TOPacket> queryRequest(const std::string& sql) {
    std::string body;
    AppendLe(body, sql.size(), 4);
    body += sql;
    return BuildPacket(query::CmdOpen, body.data(), static_cast<int>(body.size()), "TEST", 0);
}

struct Shape {
    uint32_t command;
    int32_t sequence;
    uint8_t last;
    int size;
    bool operator==(const Shape& o) const {
        return command == o.command && sequence == o.sequence && last == o.last && size == o.size;
    }
};

std::vector<Shape> shapes(const std::vector<std::unique_ptr<TOPacket>>& packets) {
    std::vector<Shape> out;
    for (const auto& p : packets)
        out.push_back({p->Command(), p->Sequence(), p->LastFlag(), p->BodySize()});
    return out;
}

class EmulatorStream : public QueryFixture {
protected:
    static constexpr int kRows = 3000;
    void SetUp() override {
        ExecSql(dbPath, "CREATE TABLE L (v INTEGER, t TEXT);"
                        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
                        "INSERT INTO L SELECT i, printf('row %d', i) FROM n;");
    }
    void expectAllRows(TOTable& t) {
        ASSERT_TRUE(t.Active());
        ASSERT_EQ(t.RecordCount(), kRows);
        int expected = 1;
        for (t.First(); !t.Eof(); t.Next())
            ASSERT_EQ(t.FieldByName("v")->AsInteger(), expected++);
    }
};

TEST_F(EmulatorStream, StreamedPacketsMatchTheWholeAnswerWhereverTheStreamEnds) {
    const auto request = queryRequest("select v, t from L order by v");
    // The row bytes in one packet tell where a stream ends exactly at a packet's end (five bytes a row).
    MdsQueryOptions whole;
    whole.rowChunkBytes = size_t{1} << 30;
    const auto one = MdsQuery(dbPath, whole).Answer(*queryRequest("select v from L order by v"));
    ASSERT_EQ(one.size(), 2u);
    const auto rowBytes = static_cast<size_t>(one[1]->BodySize());
    ASSERT_EQ(rowBytes % 2, 0u);

    struct Case {
        const char* sql;
        size_t chunk;
    };
    const Case cases[] = {
        {"select v, t from L order by v", 7},         // ends inside a packet
        {"select v from L order by v", rowBytes / 2}, // ends exactly at the end of the second packet
        {"select v from L order by v", rowBytes},     // one packet, full
        {"select v, t from L where v < 0", 64},       // no rows: one empty row packet
        {"select * from NoSuchTable", 64},            // an error answer only
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.sql) + ", chunk " + std::to_string(c.chunk));
        MdsQueryOptions options;
        options.rowChunkBytes = c.chunk;
        const MdsQuery query(dbPath, options);
        const auto asked = queryRequest(c.sql);
        std::vector<std::unique_ptr<TOPacket>> streamed;
        query.Stream(*asked, [&](std::unique_ptr<TOPacket> p) {
            streamed.push_back(std::move(p));
            return true;
        });
        const auto built = query.Answer(*asked);
        EXPECT_TRUE(shapes(streamed) == shapes(built));
        ASSERT_FALSE(streamed.empty());
        for (size_t i = 1; i + 1 < streamed.size(); ++i) // row packets before the last
            EXPECT_EQ(streamed[i]->LastFlag(), 0) << i;
        if (streamed.back()->Command() == query::CmdRows) {
            EXPECT_EQ(streamed.back()->LastFlag(), packet::LastFlagFinal);
        }
    }

    // A sink that refuses ends the reading: nothing more is handed to it.
    MdsQueryOptions small;
    small.rowChunkBytes = 16;
    int handed = 0;
    MdsQuery(dbPath, small).Stream(*request, [&](std::unique_ptr<TOPacket>) { return ++handed < 3; });
    EXPECT_EQ(handed, 3);
}

TEST_F(EmulatorStream, RowsReachTheClientWhileTheServerStillReadsThem) {
    MdsQueryOptions options;
    options.rowChunkBytes = 64; // hundreds of row packets
    Serve(options);
    if (HasFatalFailure())
        return;
    MdsQuery query(dbPath, options);
    std::atomic<bool> clientHasRows{false};
    std::atomic<bool> heldUntilClientHadRows{false};
    // The production pauses after a few packets until the client has decoded rows of them.
    server.SetRequestHandler(MdsServer::StreamHandler([&](const TOPacket& request, const MdsServer::AnswerSink& sink) {
        int handed = 0;
        query.Stream(request, [&](std::unique_ptr<TOPacket> p) {
            if (++handed == 10)
                heldUntilClientHadRows = eventually([&] { return clientHasRows.load(); });
            return sink(std::move(p));
        });
    }));
    auto t = Table("select v, t from L order by v");
    t->WaitHook = [&] {
        if (t->StoredRecordCount() > 0)
            clientHasRows = true;
    };
    t->Open();
    EXPECT_TRUE(heldUntilClientHadRows);
    expectAllRows(*t);
}

// An answer without end: the production must stop once nobody takes it.
class EndlessAnswer : public EmulatorStream {
protected:
    void SetUp() override {
        EmulatorStream::SetUp();
        Serve();
        if (HasFatalFailure())
            return;
        server.SetRequestHandler(MdsServer::StreamHandler([this](const TOPacket&, const MdsServer::AnswerSink& sink) {
            std::string columns;
            AppendLe(columns, 1, 4);
            columns += std::string("\x03\0\0\0\0\x01v", 7);
            producing = true;
            if (sink(MdsServer::Answer(query::CmdColumns, columns))) {
                for (int32_t sequence = 1;; ++sequence) {
                    std::string rows;
                    for (int i = 0; i < 64; ++i) {
                        rows.push_back('\x01');
                        AppendLe(rows, static_cast<uint32_t>(i), 4);
                    }
                    auto p = MdsServer::Answer(query::CmdRows, rows);
                    p->SetSequence(sequence);
                    p->SetLastFlag(0);
                    if (!sink(std::move(p)))
                        break;
                }
            }
            producing = false;
        }));
    }
    std::atomic<bool> producing{false};
};

TEST_F(EndlessAnswer, ALinkLostMidAnswerStopsTheProduction) {
    auto t = Table("select v from L");
    bool closed = false;
    t->WaitHook = [&] {
        if (!closed && t->StoredRecordCount() > 1000)
            closed = server.CloseLinks(TLinkKind::lkExchange) + server.CloseLinks(TLinkKind::lkReceiveOnly) > 0;
    };
    t->Open();
    EXPECT_TRUE(closed);
    EXPECT_FALSE(t->Active());
    EXPECT_TRUE(t->LinkLost());
    EXPECT_TRUE(eventually([&] { return !producing.load(); }));
}

TEST_F(EndlessAnswer, StoppingTheServerMidAnswerStopsTheProduction) {
    auto t = Table("select v from L");
    bool stopped = false;
    t->WaitHook = [&] {
        if (!stopped && t->StoredRecordCount() > 1000) {
            server.Stop(); // joins every link's thread and the producer of the answer
            stopped = true;
            EXPECT_FALSE(producing.load());
        }
    };
    t->Open();
    EXPECT_TRUE(stopped);
    EXPECT_FALSE(t->Active());
}

} // namespace

namespace {

TEST_F(EmulatorStream, ARequestThatComesWhileALongAnswerIsStillProducedIsAnswered) {
    MdsQueryOptions options;
    options.rowChunkBytes = 16; // far more row packets than the server builds ahead of the client
    Serve(options);
    if (HasFatalFailure())
        return;
    auto outer = Table("select v, t from L order by v");
    int nestedRows = -1;
    outer->WaitHook = [&] {
        if (nestedRows >= 0 || outer->StoredRecordCount() == 0)
            return;
        // The long answer has begun and the server is ahead of the client: another command asks meanwhile.
        nestedRows = NestedInteger("select count(*) from L where v > 2990");
    };
    outer->Open();
    EXPECT_EQ(nestedRows, 10);
    EXPECT_FALSE(outer->LinkLost());
    expectAllRows(*outer);
}

} // namespace
