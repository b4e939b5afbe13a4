// TOTable against the emulated central server over loopback: every column type code, nulls and empty values, the
// row stream cut at every awkward byte and delivered out of order, the server's error answers, a statement without
// a result set, a link killed in the middle of an answer, parameters, and the check of persistent fields.
#include "test_memtable_support.h"
#include "test_table_support.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

namespace {

// Three rows that the checks below rely on: ord 1 fills every column, ord 2 gives only ord so
// every other column is null, and ord 3 gives empty values for the four variable-length columns
// and leaves the rest null.
const char* const kAllTypes = R"sql(
CREATE TABLE T (ord INTEGER, cSmall SMALLINT, cInt INTEGER, cWord WORD, cBool BOOLEAN, cFloat FLOAT,
  cCur CURRENCY, cDate DATE, cTime TIME, cStamp DATETIME, cVar VARBYTES(10), cAuto AUTOINC, cBlob BLOB, cMemo MEMO,
  cGraph GRAPHIC, cBig BIGINT, cGuid GUID, cText TEXT(20));
INSERT INTO T VALUES (1, -5, 100000, 65000, 1, 2.5, 12.25, '2000-01-01', '12:34:56.789', '2000-01-01 06:00:00.000',
  x'0102', 7, x'00FF00', 'memo текст', x'474946', 9000000000, '{01234567-89AB-CDEF-0123-456789ABCDEF}', 'Привет');
INSERT INTO T (ord) VALUES (2);
INSERT INTO T (ord, cVar, cBlob, cMemo, cText) VALUES (3, x'', x'', '', '');
)sql";

// One result column as the table must present it: its name and the TFieldType its server type code
// must map to.
struct Expected {
    const char* name;
    TFieldType type;
};
// Listed in the column order of CREATE TABLE, because expectAllTypes compares Fields(i) by index.
// The schema and this list must change together.
const Expected kColumns[] = {
    {"ord", ftInteger},   {"cSmall", ftSmallint}, {"cInt", ftInteger}, {"cWord", ftWord}, {"cBool", ftBoolean},
    {"cFloat", ftFloat},  {"cCur", ftCurrency},   {"cDate", ftDate},   {"cTime", ftTime}, {"cStamp", ftDateTime},
    {"cVar", ftVarBytes}, {"cAuto", ftAutoInc},   {"cBlob", ftBlob},   {"cMemo", ftMemo}, {"cGraph", ftGraphic},
    {"cBig", ftLargeint}, {"cGuid", ftGuid},      {"cText", ftString},
};

// Each test finds table T already written into the database file before it starts a server with
// Serve.
class TableQuery : public QueryFixture {
protected:
    void SetUp() override { ExecSql(dbPath, kAllTypes); }

    // Checks the column metadata and then the three rows in ord order, so callers must query with
    // "order by ord".
    void expectAllTypes(TOTable& t) {
        ASSERT_TRUE(t.Active());
        // ASSERT rather than EXPECT, so that a wrong count stops here before the loop indexes
        // kColumns past its end.
        ASSERT_EQ(t.FieldCount(), static_cast<int>(std::size(kColumns)));
        for (int i = 0; i < t.FieldCount(); ++i) {
            EXPECT_EQ(t.Fields(i)->FieldName, kColumns[i].name);
            EXPECT_EQ(t.Fields(i)->DataType(), kColumns[i].type) << kColumns[i].name;
        }
        // The size comes from the declared TEXT(20), not from the longest value stored.
        EXPECT_EQ(t.FieldByName("cText")->Size(), 20);
        EXPECT_EQ(t.RecordCount(), 3);

        t.First();
        EXPECT_EQ(t.FieldByName("ord")->AsInteger(), 1);
        EXPECT_EQ(t.FieldByName("cSmall")->AsInteger(), -5);
        EXPECT_EQ(t.FieldByName("cInt")->AsInteger(), 100000);
        EXPECT_EQ(t.FieldByName("cWord")->AsInteger(), 65000);
        EXPECT_TRUE(t.FieldByName("cBool")->AsBoolean());
        EXPECT_DOUBLE_EQ(t.FieldByName("cFloat")->AsFloat(), 2.5);
        EXPECT_DOUBLE_EQ(t.FieldByName("cCur")->AsFloat(), 12.25);
        EXPECT_DOUBLE_EQ(t.FieldByName("cDate")->AsDateTime(), 36526.0); // 2000-01-01
        // 45296.789 seconds over 86400 gives about 0.5242684 of a day. NEAR allows for the
        // milliseconds not being exact in a double.
        EXPECT_NEAR(t.FieldByName("cTime")->AsDateTime(), (12 * 3600 + 34 * 60 + 56.789) / 86400.0, 1e-9);
        // A quarter of a day after the date value 36526.0, which is the 06:00 that was inserted.
        EXPECT_DOUBLE_EQ(t.FieldByName("cStamp")->AsDateTime(), 36526.25);
        // Built with an explicit length so that the byte values are compared exactly.
        EXPECT_EQ(t.FieldByName("cVar")->Value().AsString(), std::string("\x01\x02", 2));
        EXPECT_EQ(t.FieldByName("cAuto")->AsInteger(), 7);
        // Length 3 is needed because the embedded zero bytes would end a C string early.
        EXPECT_EQ(t.FieldByName("cBlob")->Value().AsString(), std::string("\0\xFF\0", 3));
        EXPECT_EQ(t.FieldByName("cMemo")->Value().AsString(), W1251("memo текст"));
        EXPECT_EQ(t.FieldByName("cGraph")->Value().AsString(), "GIF");
        // Read through Value().AsInt64 because 9000000000 does not fit in 32 bits.
        EXPECT_EQ(t.FieldByName("cBig")->Value().AsInt64(), 9000000000LL);
        EXPECT_EQ(t.FieldByName("cGuid")->AsString(), "{01234567-89AB-CDEF-0123-456789ABCDEF}");
        EXPECT_EQ(t.FieldByName("cText")->AsString(), W1251("Привет"));

        t.Next();
        EXPECT_EQ(t.FieldByName("ord")->AsInteger(), 2);
        // The loop starts at 1 to skip ord, the only column row 2 was given.
        for (int i = 1; i < t.FieldCount(); ++i)
            EXPECT_TRUE(t.Fields(i)->IsNull()) << t.Fields(i)->FieldName;
        // A null string field still reads as an empty string.
        EXPECT_EQ(t.FieldByName("cText")->AsString(), "");

        t.Next();
        EXPECT_EQ(t.FieldByName("ord")->AsInteger(), 3);
        // Row 3 tells empty from null: these columns were given zero-length values, so they are
        // not null and read as "".
        for (const char* name : {"cVar", "cBlob", "cMemo", "cText"}) {
            EXPECT_FALSE(t.FieldByName(name)->IsNull()) << name; // present but empty
            EXPECT_EQ(t.FieldByName(name)->Value().AsString(), "") << name;
        }
        // cInt was not named in row 3's INSERT, so it stays null even though the other columns
        // were given empty values.
        EXPECT_TRUE(t.FieldByName("cInt")->IsNull());
    }
};

TEST_F(TableQuery, EveryTypeCodeNullsAndEmptyValuesWhateverTheCutsAndOrderOfRowPackets) {
    // Chunk sizes that cut rows inside the bitmap, inside 4-byte lengths and inside values; both packet orders.
    for (const size_t chunk : {size_t{1}, size_t{2}, size_t{3}, size_t{5}, size_t{7}, size_t{13}, size_t{65536}}) {
        for (const bool reverse : {false, true}) {
            // SCOPED_TRACE puts the chunk size and order into any failure message from this
            // combination.
            SCOPED_TRACE("chunk " + std::to_string(chunk) + (reverse ? " reversed" : ""));
            MdsQueryOptions options;
            options.rowChunkBytes = chunk;
            options.reverseRowPackets = reverse;
            // Serve is called again for each combination with that combination's options.
            Serve(options);
            auto t = Table("select * from [T] order by ord");
            t->Open();
            expectAllTypes(*t);
            // Stops after the first failing combination, so one fault does not repeat across all
            // 14 runs (7 chunk sizes times 2 orders).
            if (HasFailure())
                return;
        }
    }
}

TEST_F(TableQuery, DecodedRowsCanBeEditedDeletedAddedAndAReadStreamOutlivesTheTable) {
    Serve();
    auto t = Table("select * from [T] order by ord");
    t->Open();
    ASSERT_TRUE(t->Active());
    t->First();
    // Both streams are opened on row ord 1 before that row is deleted. The end of the test checks
    // that they still give its values after the table is gone.
    auto blob = t->CreateBlobStream(t->FieldByName("cBlob"), bmRead);
    auto memo = t->CreateBlobStream(t->FieldByName("cMemo"), bmRead);

    t->Delete(); // the first row goes; its record is taken back
    t->Append();
    t->FieldByName("ord")->SetAsInteger(4);
    t->Post(); // the new row may take the freed record: it must start empty
    // The appended row sorts last in the local store, so Last lands on ord 4.
    t->Last();
    EXPECT_EQ(t->FieldByName("ord")->AsInteger(), 4);
    // These fields were all filled in the deleted ord 1 row, so any data left in a reused record
    // would show here.
    for (const char* name : {"cInt", "cText", "cBlob", "cMemo", "cGuid"})
        EXPECT_TRUE(t->FieldByName(name)->IsNull()) << name;

    t->First(); // ord 2; then ord 3 with its empty values
    t->Next();
    t->Edit();
    t->FieldByName("cText")->SetAsString(W1251("новый"));
    t->Post();
    // Reads ord from every row in order: ord 1 is gone and ord 4 follows the rows from the server.
    EXPECT_EQ(ColumnTexts(*t, "ord"), (std::vector<std::string>{"2", "3", "4"}));
    t->First();
    t->Next();
    EXPECT_EQ(t->FieldByName("cText")->AsString(), W1251("новый"));

    // Close and reset destroy the table and its store before the streams are read.
    t->Close();
    t.reset();
    // The streams read their own copies: the table and its store are gone.
    EXPECT_EQ(blob->ReadAll(), std::string("\0\xFF\0", 3));
    EXPECT_EQ(memo->ReadAll(), W1251("memo текст"));
}

TEST_F(TableQuery, ServerErrorsRaiseAndLeaveTheTableClosed) {
    Serve();
    auto t = Table("select * from [Nowhere]");
    try {
        t->Open();
        // Reached only if Open returns normally; FAIL ends the test here.
        FAIL() << "no exception";
    } catch (const EDatabaseError& e) {
        // The server's own message is passed through without any prefix.
        EXPECT_EQ(std::string(e.what()), "no such table: Nowhere");
    }
    EXPECT_FALSE(t->Active());

    // -3: the server cannot open its database.
    Serve({}, dir.file("missing/none.db"));
    auto u = Table("select * from [T]");
    try {
        u->Open();
        FAIL() << "no exception";
    } catch (const EDatabaseError& e) {
        // For this error the client reports a fixed message of its own rather than the server's
        // text.
        EXPECT_EQ(std::string(e.what()), W1251("Ошибка при получении соединения с базой данных"));
    }
    EXPECT_FALSE(u->Active());

    // The command is free again: the next query runs.
    Serve();
    auto v = Table("select ord from [T]");
    v->Open();
    EXPECT_TRUE(v->Active());
    // All three rows arrive, so the failures above left nothing behind that blocks the command.
    EXPECT_EQ(v->RecordCount(), 3);
}

TEST_F(TableQuery, StatementWithoutResultSetLeavesTheTableClosedQuietly) {
    Serve();
    auto t = Table("update [T] set cInt = 5 where ord = 2");
    t->Open();
    // The statement ran but has no rows. Active is false, and LinkLost is false, which tells this
    // case apart from a lost link.
    EXPECT_FALSE(t->Active());
    EXPECT_FALSE(t->LinkLost());
    // A second query on the same command checks that the update really ran.
    auto check = Table("select cInt from [T] where ord = 2");
    check->Open();
    EXPECT_EQ(check->FieldByName("cInt")->AsInteger(), 5);
}

TEST_F(TableQuery, LinkKilledMidAnswerEndsTheQueryQuietlyAndTheWaitHookRuns) {
    MdsQueryOptions options;
    options.rowChunkBytes = 4;
    options.truncateAnswerAfter = 3; // the column list and two row packets, then nothing
    Serve(options);
    auto t = Table("select * from [T]");
    int hookCalls = 0;
    bool killed = false;
    // WaitHook runs while Open waits for the answer. Here it counts the CmdNext requests the
    // server has logged so far.
    t->WaitHook = [&] {
        ++hookCalls;
        // Kill the link once the client has asked for the packets after the first (it holds part of a row).
        auto received = server.Received();
        const auto nexts = std::count_if(received.begin(), received.end(),
                                         [](const MdsReceived& r) { return r.command == packet::CmdNext; });
        // The killed flag makes the links close only once, even if the hook runs again afterwards.
        if (!killed && nexts >= 3) {
            // The receive-only link is always reading, so the client notices at once and drops every link.
            killed = server.CloseLinks(TLinkKind::lkExchange) + server.CloseLinks(TLinkKind::lkReceiveOnly) > 0;
        }
    };
    t->Open();
    EXPECT_TRUE(killed);
    EXPECT_GT(hookCalls, 0);
    // A lost link ends Open without an exception. The table stays closed, LinkLost is set, and
    // none of the rows already decoded are kept.
    EXPECT_FALSE(t->Active());
    EXPECT_TRUE(t->LinkLost());
    EXPECT_EQ(t->StoredRecordCount(), 0);
}

TEST_F(TableQuery, ParametersTravelWithTheirTypesAndNulls) {
    Serve();
    // Seven markers: i, s, d, b, f, big and n. The quoted ':x' is text, not a parameter, which is
    // why the count is 7.
    auto t = Table("select ord from [T] where cInt = :i and cText = :s and cStamp = :d and cBool = :b\n"
                   "  and cFloat = :f and cBig = :big and ifnull(cSmall, :n) = cSmall and ':x' = ':x'");
    ASSERT_EQ(t->Params().Count(), 7);
    t->ParamByName("i").SetAsInteger(100000);
    t->ParamByName("s").SetAsString(W1251("Привет"));
    // 36526.25 is row 1's cStamp, as checked in expectAllTypes.
    t->ParamByName("d").SetAsDateTime(36526.25);
    t->ParamByName("b").SetAsBoolean(true);
    t->ParamByName("f").SetAsFloat(2.5);
    t->ParamByName("big").SetAsLargeint(9000000000LL);
    // A typed null must still be sent. ifnull(cSmall, null) = cSmall holds for row 1 because its
    // cSmall is -5, while rows 2 and 3 already fail on their null cInt.
    t->ParamByName("n").SetValue(ftInteger, TVariant::Null());
    t->Open();
    ASSERT_TRUE(t->Active());
    ASSERT_EQ(t->RecordCount(), 1);
    EXPECT_EQ(t->FieldByName("ord")->AsInteger(), 1);
}

TEST_F(TableQuery, PersistentFieldsAreCheckedAgainstTheColumns) {
    Serve();
    {
        // Case-insensitive names; an ftInteger field takes an ftAutoInc column; RepairFSL fixes an exact-case size.
        auto t = Table("select cAuto, cText, ord from [T] order by ord");
        // The upper-case name still matches cAuto, and an ftInteger field is accepted for the
        // ftAutoInc column.
        t->CreateField(ftInteger, "CAUTO");
        // Declared with size 5, but after Open the field has the column's size of 20.
        t->CreateField(ftString, "cText", 5);
        t->CreateField(ftInteger, "Ord");
        t->Open();
        ASSERT_TRUE(t->Active());
        EXPECT_EQ(t->FieldByName("cText")->Size(), 20);
        EXPECT_EQ(t->FieldByName("cauto")->AsInteger(), 7);
    }
    // One failing setup: the fields to create, the size given to string fields, the required flag,
    // the RepairFSL setting, and the message expected after the prefix.
    struct Case {
        std::vector<std::pair<TFieldType, std::string>> fields;
        int size;
        bool required;
        bool repair;
        std::string error;
    };
    const std::string prefix = "TOTable.CheckValidFields (T): ";
    // In order: a field with no column, a type mismatch, a size mismatch where the name's case
    // differs, a size mismatch with RepairFSL off, and a required-flag mismatch. The extra-field
    // message shows the component Name (TMissing), while the others show the field name.
    const std::vector<Case> cases = {
        {{{ftInteger, "cAuto"}, {ftInteger, "Missing"}}, 0, false, true, W1251("Задано лишнее поле: TMissing")},
        {{{ftString, "cInt"}}, 0, false, true, W1251("Несовпадение типа у заданного и табличного полей ") + "cInt"},
        {{{ftString, "CTEXT"}},
         5,
         false,
         true,
         W1251("Несовпадение размера у заданного и табличного полей ") + "cText"},
        {{{ftString, "cText"}},
         5,
         false,
         false,
         W1251("Несовпадение размера у заданного и табличного полей ") + "cText"},
        {{{ftInteger, "cInt"}},
         0,
         true,
         true,
         W1251("Несовпадение признака обязательности у заданного и табличного полей ") + "cInt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        // Each case gets a fresh table, so the fields of one case do not carry into the next.
        auto t = Table("select cAuto, cInt, cText from [T]");
        t->RepairFSL = c.repair;
        for (const auto& [type, name] : c.fields) {
            // The size is passed only for string fields; other types get 0.
            TField* f = t->CreateField(type, name, type == ftString ? c.size : 0, fkData, c.required);
            // The "T" prefix here is what appears in the extra-field message as TMissing.
            f->Name = "T" + name;
        }
        try {
            t->Open();
            // ADD_FAILURE rather than FAIL, so the remaining cases still run.
            ADD_FAILURE() << "no exception";
        } catch (const EDatabaseError& e) {
            EXPECT_EQ(std::string(e.what()), prefix + c.error);
        }
        EXPECT_FALSE(t->Active());
    }
}

TEST_F(TableQuery, CalculatedPersistentFieldsGetTheirOwnColumns) {
    Serve();
    auto t = Table("select ord, cInt from [T] order by ord");
    t->CreateField(ftInteger, "ord");
    t->CreateField(ftInteger, "cInt");
    // A calculated field has no result column, and the field check does not ask for one.
    t->CreateField(ftInteger, "Twice", 0, fkCalculated);
    t->OnCalcFields = [](TDataSet& ds) {
        ds.FieldByName("Twice")->SetAsInteger(ds.FieldByName("ord")->AsInteger() * 2);
    };
    t->Open();
    ASSERT_TRUE(t->Active());
    t->Last();
    // The last row is ord 3, and OnCalcFields doubles it to 6.
    EXPECT_EQ(t->FieldByName("Twice")->AsInteger(), 6);
}

TEST_F(TableQuery, InactiveClientOrNoCommandIsAQuietNoOp) {
    auto t = Table("select * from [T]");
    // No Serve has run, so the command has no client. Open returns without raising and the table
    // stays closed.
    t->Open(); // no client on the command
    EXPECT_FALSE(t->Active());
    // With no command at all, Open is also a quiet no-op.
    t->SetODBCommand(nullptr);
    t->Open();
    EXPECT_FALSE(t->Active());
}

TEST_F(TableQuery, ExecSqlRunsTheBeforeEventAndOpensOrExecutes) {
    Serve();
    int before = 0;
    auto t = Table("select ord from [T]");
    t->OnBeforeExecSQL = [&](TDataSet&) { ++before; };
    // The first ExecSQL on a select opens the table.
    t->ExecSQL();
    EXPECT_TRUE(t->Active());
    t->ExecSQL(); // already active: only the event
    EXPECT_EQ(before, 2);

    auto u = Table("select ord from [T]");
    // With RepairSQL set, ExecSQL sends a different query command than a plain Open. The log
    // checked below tells the two apart.
    u->RepairSQL = true;
    u->ExecSQL(); // command 30 with a result set opens the table with it
    EXPECT_TRUE(u->Active());
    EXPECT_EQ(u->RecordCount(), 3);
    u->Close();
    u->Open(); // command 29
    EXPECT_EQ(u->RecordCount(), 3);
    // The server log, filtered to query commands, must show exactly one entry per opening: t's
    // ExecSQL, u's ExecSQL, then u's Open. The second t->ExecSQL sends nothing.
    std::vector<uint32_t> queries;
    for (const auto& r : server.Received())
        if (MdsQuery::IsQueryCommand(r.command))
            queries.push_back(r.command);
    EXPECT_EQ(queries, (std::vector<uint32_t>{5, 30, 29}));
}

TEST_F(TableQuery, DetailFollowsItsMasterThroughUnboundParameters) {
    Serve();
    auto master = Table("select ord from [T] order by ord");
    auto detail = Table("select cInt from [T] where ord = :ord");
    TODataSource source;
    // The detail's unbound :ord parameter is filled from the master's current ord whenever the
    // master moves.
    source.SetDataSet(master.get());
    source.Attach();
    detail->SetDataSource(&source);
    master->Open();
    detail->Open();
    ASSERT_TRUE(detail->Active());
    // The master is on ord 1, whose cInt is 100000.
    EXPECT_EQ(detail->FieldByName("cInt")->AsInteger(), 100000); // ord 1
    // Moving the master reruns the detail query with ord 2.
    master->Next();                                              // ord 2
    ASSERT_TRUE(detail->Active());
    ASSERT_EQ(detail->RecordCount(), 1);
    // Row 2's cInt is null, but the detail still returns its one row.
    EXPECT_TRUE(detail->FieldByName("cInt")->IsNull());
    // A value copied from the master does not mark the parameter as bound.
    EXPECT_FALSE(detail->ParamByName("ord").Bound);
    detail->ParamByName("ord").SetAsInteger(1); // bound by the user: the master leaves it alone
    // The master is now on ord 3, but the detail keeps the user's ord = 1 and still shows 100000.
    master->Next();
    EXPECT_EQ(detail->FieldByName("cInt")->AsInteger(), 100000);
}

TEST(TableCommand, ATableForgetsACommandThatGoesAway) {
    TOTable t;
    {
        TODBCommand c;
        t.SetODBCommand(&c);
        EXPECT_EQ(t.ODBCommand(), &c);
    }
    // Destroying the command cleared the table's pointer to it.
    EXPECT_EQ(t.ODBCommand(), nullptr);
    // d is declared before u, so u is destroyed first while d is still alive.
    TODBCommand d;
    {
        TOTable u;
        u.SetODBCommand(&d);
    } // a table that goes first leaves the command's list
}

TEST(TableRequest, BodyLayoutOfSqlLinesAndParameters) {
    TOTable t;
    t.SetSQL({"select 1", "from x"});
    std::string body = t.BuildRequestBody();
    // 0x12 = 18 = 10 bytes for "select 1\r\n" plus 8 for "from x\r\n". The 4-byte prefix gives the
    // text's length, and each line ends with CR LF.
    EXPECT_EQ(body, std::string("\x12\0\0\0", 4) + "select 1\r\nfrom x\r\n");

    t.SetSQLText("select * from x where a = :a and b = :b and c = :c and d = :d");
    t.Params().Items(0).SetValue(ftInteger, TVariant::Null());
    t.Params().Items(1).SetAsBoolean(true);
    t.Params().Items(2).SetValue(ftDateTime, TVariant::FromDate(36526.0)); // 2000-01-01 00:00
    t.Params().Items(3).SetValue(ftGuid, TVariant(""));
    body = t.BuildRequestBody();
    const std::string sql = t.SQLText();
    // The parameter section starts after the 4-byte prefix and the text.
    std::string params = body.substr(4 + sql.size());
    const double msecs = 63082368000000.0;
    std::string expected = "\x83";
    expected += std::string("\x05\x01\x00", 3);
    expected += '\x0B';
    // The double is appended as its 8 raw bytes in host byte order. The GUID piece that follows is
    // one byte and then 16 zero bytes.
    expected.append(reinterpret_cast<const char*>(&msecs), 8);
    expected += '\x23' + std::string(16, '\0');
    EXPECT_EQ(params, expected);
}

TEST(TableRequest, ParameterErrors) {
    struct Case {
        TFieldType type;
        TVariant value;
        std::string error;
    };
    // Unsupported types raise an error that names the type. ftBytes needs an array variant: a
    // scalar is refused, and so is an array nested inside an array.
    const std::vector<Case> cases = {
        {ftBCD, TVariant(1), "TOTable.InnerSQLProcess: " + W1251("Неподдерживаемый тип параметра ") + "ftBCD"},
        {ftUnknown, TVariant(1), "TOTable.InnerSQLProcess: " + W1251("Неподдерживаемый тип параметра ") + "ftUnknown"},
        {ftBytes, TVariant(1), "TOTable.InnerSQLProcess: Bad Variant type of SQL parametr"},
        {ftBytes, TVariant(std::vector<TVariant>{TVariant(std::vector<TVariant>{TVariant(1)})}),
         "TOTable.InnerSQLProcess: Bad dimension VarArray type of SQL parametr"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        TOTable t;
        t.SetSQLText("select :p");
        t.Params().Items(0).SetValue(c.type, c.value);
        try {
            t.BuildRequestBody();
            ADD_FAILURE() << "no exception";
        } catch (const EDatabaseError& e) {
            EXPECT_EQ(std::string(e.what()), c.error);
        }
    }
    // A flat array of values is accepted. Its element values 1 and 255 end the encoding as the
    // bytes 0x01 and 0xFF.
    TOTable t;
    t.SetSQLText("select :p");
    t.Params().Items(0).SetValue(ftBytes, TVariant(std::vector<TVariant>{TVariant(1), TVariant(255)}));
    EXPECT_EQ(t.BuildRequestBody().substr(4 + t.SQLText().size()), std::string("\x0C\x02\0\0\0\x01\xFF", 7));
}

TEST(TableRequest, ParamsFollowTheMarkersOfTheText) {
    // Markers inside single or double quotes, or after a double colon, are not parameters. A name
    // may contain digits and underscores.
    EXPECT_EQ(ScanSqlParams("a = :x and b = ':y' and c = \":z\" and d = ::w and e = :x2_"),
              (std::vector<std::string>{"x", "x2_"}));
    TOTable t;
    t.SetSQLText("select :a, :b");
    t.ParamByName("a").SetAsInteger(1);
    t.SetSQLText("select :a, :b"); // same text: parameters kept
    EXPECT_TRUE(t.ParamByName("a").Bound);
    // New text rebuilds the list from its markers, so only c remains.
    t.SetSQLText("select :c");
    EXPECT_EQ(t.Params().Count(), 1);
    EXPECT_EQ(t.Params().Items(0).Name, "c");
}

TEST(TableDataSource, ALoopOfLinksIsRefused) {
    TOTable a, b;
    TODataSource sa, sb;
    sa.SetDataSet(&a);
    sb.SetDataSet(&b);
    // b follows a through sa.
    b.SetDataSource(&sa);
    try {
        // Making a follow b through sb would close the loop a to b to a.
        a.SetDataSource(&sb);
        FAIL() << "no exception";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(std::string(e.what()), "Circular datalinks are not allowed");
    }
    // Following its own source is refused too, and a's DataSource stays null after both failures.
    EXPECT_THROW(a.SetDataSource(&sa), EDatabaseError);
    EXPECT_EQ(a.DataSource(), nullptr);
}

// The hook also runs while the table decodes packets that have already arrived, not only while it waits, and what
// it does there (delete the table, run another query on the same link) is as safe as during a wait.
TEST_F(TableQuery, TheWaitHookRunsWhileArrivedRowsAreDecoded) {
    // 3000 rows with v = 1..3000, made by a recursive query.
    ExecSql(dbPath, "CREATE TABLE L (v INTEGER);"
                    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
                    "INSERT INTO L SELECT i FROM n;");
    MdsQueryOptions options;
    options.rowChunkBytes = 64; // hundreds of row packets
    Serve(options);
    enum MidDecode { DeleteTheTable, RunAnotherQuery };
    for (const MidDecode action : {DeleteTheTable, RunAnotherQuery}) {
        SCOPED_TRACE(action == DeleteTheTable ? "delete the table" : "run another query");
        // Held as a raw pointer so that the hook can delete the table in the middle of its own
        // Open.
        TOTable* victim = Table("select v from [L]").release();
        int calls = 0;
        int storedAtAction = -1;
        int nestedRows = -1;
        // Phases: the first call speeds the answer up and sleeps; later calls wait until rows are
        // stored; then the hook acts once. The storedAtAction guard makes every call after the
        // action return at once, so a deleted table is never touched again.
        victim->WaitHook = [&] {
            if (storedAtAction >= 0)
                return;
            if (++calls == 1) {
                // The rest of the answer at once, and long enough for all of it to arrive: from here on the table
                // only decodes.
                server.SetSendPace(0, 0);
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                return;
            }
            if (victim->StoredRecordCount() == 0) {
                // Longer than the hook's interval, so the next call follows the next packet.
                std::this_thread::sleep_for(std::chrono::milliseconds(2 * TOCommand::WaitHookIntervalMs));
                return;
            }
            // A count above 0 and below 3000 shows the action came while rows were still being
            // decoded.
            storedAtAction = victim->StoredRecordCount();
            if (action == DeleteTheTable) {
                TOTable* dying = victim;
                // victim is cleared before the delete, so the checks below and the final delete
                // see null.
                victim = nullptr;
                delete dying;
            } else {
                // Runs a second query on the same link in the middle of decoding. v > 2990 matches
                // 2991..3000, which is 10 rows.
                nestedRows = NestedInteger("select count(*) from [L] where v > 2990");
            }
        };
        // The answer starts slowly, so that the opening waits (and calls the hook) before it has any packet.
        server.SetSendPace(1, 4 * TOCommand::WaitHookIntervalMs);
        // Open is called through a copy, because victim may become null during the call.
        TOTable* opener = victim;
        opener->Open();
        server.SetSendPace(0, 0);
        EXPECT_GT(calls, 1);
        EXPECT_GT(storedAtAction, 0) << "the hook did not run while rows were being decoded";
        EXPECT_LT(storedAtAction, 3000);
        if (action == DeleteTheTable) {
            EXPECT_EQ(victim, nullptr);
            // The command no longer refers to the deleted table.
            EXPECT_EQ(command.Table(), nullptr);
        } else {
            EXPECT_EQ(nestedRows, 10);
            ASSERT_TRUE(victim->Active());
            // The nested query did not disturb the outer answer: all 3000 rows are present, in
            // order up to 3000.
            EXPECT_EQ(victim->RecordCount(), 3000);
            victim->Last();
            EXPECT_EQ(victim->Fields(0)->AsInteger(), 3000);
        }
        // In the delete case victim is null here, and deleting a null pointer does nothing.
        delete victim;
    }
}

} // namespace

namespace {

// A table of n integers 1..n, answered in row packets of a few rows each.
class StreamedRows : public QueryFixture {
protected:
    void SetUp() override {
        ExecSql(dbPath, "CREATE TABLE L (v INTEGER);"
                        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
                        "INSERT INTO L SELECT i FROM n;");
    }
    // Copies the first slot of a stored record as a raw int32. memcpy reads it whatever the slot's
    // alignment.
    static int32_t storedValue(const TOTable& t, int index) {
        int32_t v = 0;
        std::memcpy(&v, t.StoredSlot(t.StoredRecord(index), 0), sizeof v);
        return v;
    }
};

TEST_F(StreamedRows, RowsAreHandedOverAsTheyArriveAndOnceMoreWhenTheLastIsIn) {
    MdsQueryOptions options;
    options.rowChunkBytes = 64; // a dozen rows per packet, rows cut between packets
    Serve(options);
    auto t = Table("select v from [L] order by v");
    std::vector<int> counts;
    int finals = 0;
    int wrong = 0;
    bool openDuring = false;
    // Called as rows are stored, with final true exactly once after the last row.
    t->OnRowsStored = [&](TOTable& table, bool final) {
        // The table must not yet be Active during any of these calls.
        openDuring |= table.Active();
        // from is the count given to the previous call, so only the newly stored rows are checked.
        const int from = counts.empty() ? 0 : counts.back();
        counts.push_back(table.StoredRecordCount());
        finals += final ? 1 : 0;
        // The rows that came since the last call are complete and readable in place.
        for (int i = from; i < table.StoredRecordCount(); ++i) {
            // With "order by v", stored row i must be non-null and hold i + 1.
            wrong += table.StoredNotNull(table.StoredRecord(i), 0) && storedValue(table, i) == i + 1 ? 0 : 1;
        }
    };
    t->Open();
    ASSERT_TRUE(t->Active());
    EXPECT_FALSE(openDuring);
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(finals, 1);
    // More than ten calls shows that the rows were handed over in steps.
    ASSERT_GT(counts.size(), 10u) << "the rows came in one go";
    EXPECT_EQ(counts.back(), 3000);
    // Each call sees at least as many rows as the one before.
    EXPECT_TRUE(std::is_sorted(counts.begin(), counts.end()));
    EXPECT_EQ(t->RecordCount(), 3000);
}

TEST_F(StreamedRows, TheStoreIsAnnouncedBeforeALostOrFailedAnswerFreesIt) {
    enum Ending { LinkLost, HookThrows };
    for (const Ending ending : {HookThrows, LinkLost}) { // the lost link last: it takes the client down
        SCOPED_TRACE(ending == LinkLost ? "link lost" : "hook throws");
        MdsQueryOptions options;
        options.rowChunkBytes = 64;
        options.truncateAnswerAfter = ending == LinkLost ? 6 : 0; // some rows, then the answer stops
        Serve(options);
        auto t = Table("select v from [L] order by v");
        int releasedWith = -1;
        int lastValue = 0;
        // Records the count and the last stored value at the first announcement only.
        t->OnStoreReleasing = [&] {
            if (releasedWith < 0) {
                releasedWith = t->StoredRecordCount();
                // With "order by v", intact rows end with a value equal to their count, which is
                // what the check below uses.
                lastValue = releasedWith > 0 ? storedValue(*t, releasedWith - 1) : 0;
            }
        };
        int calls = 0;
        t->OnRowsStored = [&](TOTable&, bool) {
            // The third call throws; Open must pass the exception on and still release the store.
            if (ending == HookThrows && ++calls == 3) {
                throw EDatabaseError("the rows cannot be taken");
            }
        };
        bool killed = false;
        t->WaitHook = [&] {
            // The links are closed once, after at least one row has been stored.
            if (ending == LinkLost && !killed && t->StoredRecordCount() > 0) {
                killed = server.CloseLinks(TLinkKind::lkExchange) + server.CloseLinks(TLinkKind::lkReceiveOnly) > 0;
            }
        };
        if (ending == HookThrows) {
            EXPECT_THROW(t->Open(), EDatabaseError);
        } else {
            t->Open();
            EXPECT_TRUE(killed);
            EXPECT_TRUE(t->LinkLost());
        }
        EXPECT_FALSE(t->Active());
        EXPECT_GT(releasedWith, 0) << "the store went without the announcement";
        EXPECT_EQ(lastValue, releasedWith) << "the rows were no longer intact when announced";
        EXPECT_EQ(t->StoredRecordCount(), 0);
        // The failed table is no longer the command's table.
        EXPECT_EQ(command.Table(), nullptr);
        t->OnStoreReleasing = nullptr;
    }
}

} // namespace
