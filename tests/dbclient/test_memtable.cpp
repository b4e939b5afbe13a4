// The in-memory table: record store (clusters, bitmaps, shared value blocks), field binding, navigation and
// editing, filters, Locate and blob streams.

#include <gtest/gtest.h>

#include <cstring>

#include "test_memtable_support.h"

namespace {

// memcpy reads the pointer because value-block offsets follow the bitmap bytes and need not be
// pointer-aligned.
TValueBlock* blockAt(const uint8_t* rec, int offset) {
    TValueBlock* block;
    std::memcpy(&block, rec + offset, sizeof block);
    return block;
}

// ID, Name(20) and Age as persistent fields.
class MemTable : public ::testing::Test {
protected:
    void SetUp() override {
        // The table name "T" appears in error texts such as the bookmark message below.
        t.Name = "T";
        t.CreateField(ftInteger, "ID");
        t.CreateField(ftString, "Name", 20);
        t.CreateField(ftInteger, "Age");
        t.Open();
    }
    void add(int id, const TVariant& name, const TVariant& age) {
        AppendRow(t, {{"ID", TVariant(id)}, {"Name", name}, {"Age", age}});
    }
    std::vector<std::string> ids() { return ColumnTexts(t, "ID"); }
    TOMemTable t;
};

} // namespace

// A cluster holds 1024 records, so the 1025th opens a second one. Deleting that record empties the
// second cluster, which is released. IDs start at 0, so the new last record has ID 1023 and RecNo
// 1024.
TEST_F(MemTable, ClustersGrowByOneAt1025RecordsAndShrinkWhenADeleteEmptiesOne) {
    for (int i = 0; i < 1024; ++i)
        add(i, TVariant::Null(), TVariant::Null());
    EXPECT_EQ(t.ClusterCount(), 1);
    add(1024, TVariant::Null(), TVariant::Null());
    EXPECT_EQ(t.ClusterCount(), 2);
    EXPECT_EQ(t.RecordCount(), 1025);

    t.Last();
    t.Delete();
    EXPECT_EQ(t.ClusterCount(), 1);
    EXPECT_EQ(t.StoredRecordCount(), 1024);
    // The cursor moved to the new last record.
    EXPECT_EQ(t.FieldByName("ID")->AsInteger(), 1023);
    EXPECT_EQ(t.RecNo(), 1024);
}

// Nine columns need ceil(9/8) = 2 bitmap bytes, followed by nine 4-byte integers: 2 + 36 = 38
// bytes, with C9 at 2 + 32 = 34. Column n sets bit (n-1)%8 of byte (n-1)/8, so C9 is bit 0 of byte
// 1, and C1 with C8 give 0x81 in byte 0. A clear bit reads as null.
TEST(MemTableLayout, NineColumnsHaveATwoByteBitmapAndTheNinthBitIsBitZeroOfTheSecondByte) {
    TOMemTable t;
    for (int i = 1; i <= 9; ++i)
        t.CreateField(ftInteger, "C" + std::to_string(i));
    t.Open();
    EXPECT_EQ(t.DataSize(), 2 + 9 * 4);
    EXPECT_EQ(t.MemFieldDefs()[8].Offset, 2 + 8 * 4);
    AppendRow(t, {{"C9", TVariant(7)}});
    const uint8_t* rec = t.StoredRecord(0);
    EXPECT_EQ(rec[0], 0);
    EXPECT_EQ(rec[1], 1);
    AppendRow(t, {{"C1", TVariant(1)}, {"C8", TVariant(8)}});
    EXPECT_EQ(t.StoredRecord(1)[0], 0x81);
    EXPECT_EQ(t.StoredRecord(1)[1], 0);
    t.First();
    EXPECT_TRUE(t.FieldByName("C1")->IsNull());
    EXPECT_EQ(t.FieldByName("C9")->AsInteger(), 7);
}

// Both the empty string and null leave the block pointer null. Only the bitmap bit tells them
// apart, so IsNull differs while AsString returns "" for both. A null integer reads as 0.
TEST_F(MemTable, AnEmptyStringHasNoValueBlockButIsNotNull) {
    add(1, TVariant(""), TVariant::Null());
    add(2, TVariant::Null(), TVariant::Null());
    const int nameOffset = t.MemFieldDefs()[1].Offset;
    EXPECT_EQ(blockAt(t.StoredRecord(0), nameOffset), nullptr);
    EXPECT_EQ(blockAt(t.StoredRecord(1), nameOffset), nullptr);
    t.First();
    EXPECT_FALSE(t.FieldByName("Name")->IsNull());
    EXPECT_EQ(t.FieldByName("Name")->AsString(), "");
    t.Next();
    EXPECT_TRUE(t.FieldByName("Name")->IsNull());
    EXPECT_EQ(t.FieldByName("Name")->AsString(), "");
    EXPECT_EQ(t.FieldByName("Age")->AsInteger(), 0);
}

// The stored record and the active buffer share one block, so its count is 2. Editing gives the
// buffer a new block and drops the old count to 1. Post stores the new block, which the buffer
// then shares as well.
TEST_F(MemTable, ValueBlocksAreSharedBetweenStoreAndBufferAndFreedWithTheLastReference) {
    add(1, TVariant("Alpha"), TVariant(1));
    t.First();
    const TValueBlock* stored = blockAt(t.StoredRecord(0), t.MemFieldDefs()[1].Offset);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->RefCount, 2); // the store and the active buffer
    t.Edit();
    t.FieldByName("Name")->SetAsString("Beta");
    EXPECT_EQ(stored->RefCount, 1);
    t.Post();
    const TValueBlock* now = blockAt(t.StoredRecord(0), t.MemFieldDefs()[1].Offset);
    EXPECT_EQ(now->RefCount, 2);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(now->Bytes()), now->Length), "Beta");
}

// A 30-character value is cut to the field size of 20 on the way in.
TEST_F(MemTable, StringsAreCutToTheFieldSize) {
    add(1, TVariant(std::string(30, 'x')), TVariant::Null());
    t.First();
    EXPECT_EQ(t.FieldByName("Name")->AsString(), std::string(20, 'x'));
}

// Next on the last record sets Eof but keeps that record current. Prior on the first sets Bof.
// SetRecNo with an out-of-range number leaves the cursor where it is.
TEST_F(MemTable, NavigationAndRecNo) {
    for (int i = 1; i <= 3; ++i)
        add(i, TVariant("n"), TVariant(i * 10));
    t.First();
    EXPECT_TRUE(t.Bof());
    EXPECT_EQ(t.RecNo(), 1);
    t.Next();
    t.Next();
    EXPECT_EQ(t.FieldByName("ID")->AsInteger(), 3);
    EXPECT_FALSE(t.Eof());
    t.Next();
    EXPECT_TRUE(t.Eof());
    EXPECT_EQ(t.FieldByName("ID")->AsInteger(), 3); // the last record stays current
    t.Prior();
    EXPECT_EQ(t.FieldByName("ID")->AsInteger(), 2);
    t.SetRecNo(3);
    EXPECT_EQ(t.FieldByName("ID")->AsInteger(), 3);
    t.SetRecNo(9); // no such record: nothing moves
    EXPECT_EQ(t.FieldByName("ID")->AsInteger(), 3);
    t.Last();
    t.Prior();
    t.Prior();
    t.Prior();
    EXPECT_TRUE(t.Bof());
    EXPECT_EQ(t.FieldByName("ID")->AsInteger(), 1);
}

// The first Insert goes before record 1, giving 10, 1, 2. RecNo 3 is then ID 2, so 20 lands
// between 1 and 2.
TEST_F(MemTable, InsertPlacesTheRecordBeforeTheCurrentOneIncludingTheFirst) {
    add(1, TVariant("a"), TVariant::Null());
    add(2, TVariant("b"), TVariant::Null());
    t.First();
    t.Insert();
    t.FieldByName("ID")->SetAsInteger(10);
    t.Post();
    EXPECT_EQ(t.FieldByName("ID")->AsInteger(), 10);
    t.SetRecNo(3);
    t.Insert();
    t.FieldByName("ID")->SetAsInteger(20);
    t.Post();
    EXPECT_EQ(ids(), (std::vector<std::string>{"10", "1", "20", "2"}));
}

// Cancelling an Insert returns to the record it was placed before (ID 1). Cancelling an Append
// returns to the last record (ID 2). Deleting the only remaining record leaves Eof and Bof both
// set, and a further Delete throws.
TEST_F(MemTable, CancelAndDeleteKeepTheCursorOnARealRecord) {
    add(1, TVariant("a"), TVariant::Null());
    add(2, TVariant("b"), TVariant::Null());
    t.First();
    t.Insert();
    t.FieldByName("ID")->SetAsInteger(99);
    t.Cancel();
    EXPECT_EQ(t.FieldByName("ID")->AsInteger(), 1);
    t.Append();
    t.FieldByName("ID")->SetAsInteger(98);
    t.Cancel();
    EXPECT_EQ(t.FieldByName("ID")->AsInteger(), 2);
    t.Edit();
    t.FieldByName("Name")->SetAsString("changed");
    t.Cancel();
    EXPECT_EQ(t.FieldByName("Name")->AsString(), "b");
    t.First();
    t.Delete();
    EXPECT_EQ(t.FieldByName("ID")->AsInteger(), 2);
    t.Delete();
    EXPECT_TRUE(t.IsEmpty());
    EXPECT_TRUE(t.Eof() && t.Bof());
    EXPECT_THROW(t.Delete(), EDatabaseError);
}

// Bookmarks compare by record position, and an empty bookmark sorts before any other. The 4-byte
// bookmark with first byte 5 names record 5, which a three-record table lacks, as the expected
// message shows.
TEST_F(MemTable, BookmarksAreRecordIndexes) {
    for (int i = 1; i <= 3; ++i)
        add(i, TVariant("n"), TVariant::Null());
    t.SetRecNo(2);
    const TBookmark second = t.GetBookmark();
    t.Last();
    const TBookmark third = t.GetBookmark();
    EXPECT_LT(t.CompareBookmarks(second, third), 0);
    EXPECT_LT(t.CompareBookmarks(TBookmark(), second), 0);
    EXPECT_GT(t.CompareBookmarks(second, TBookmark()), 0);
    t.GotoBookmark(second);
    EXPECT_EQ(t.FieldByName("ID")->AsInteger(), 2);

    TBookmark missing(4, 0);
    missing[0] = 5;
    EXPECT_FALSE(t.BookmarkValid(missing));
    try {
        t.GotoBookmark(missing);
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "TOMemTable.InternalGotoBookmark(T): BookMark 5 not found");
    }
}

TEST_F(MemTable, AFilterThatRejectsEveryRecordGivesCountZeroAndEof) {
    for (int i = 1; i <= 5; ++i)
        add(i, TVariant("n"), TVariant(i));
    t.SetFilter("Age > 100");
    t.SetFiltered(true);
    EXPECT_EQ(t.RecordCount(), 0);
    t.First();
    EXPECT_TRUE(t.Eof());
    EXPECT_TRUE(t.IsEmpty());
}

// The second RecordCount makes no event calls, so the accepted count is cached. Appending a record
// invalidates it: the odd ages are 1, 3, 5 and 7, giving 4. With the text "Age < 4" added, only 1
// and 3 pass both checks.
TEST_F(MemTable, FilteredCountIsCachedUntilTheDataChanges) {
    for (int i = 1; i <= 5; ++i)
        add(i, TVariant("n"), TVariant(i));
    int calls = 0;
    t.OnFilterRecord = [&](TDataSet& ds, bool& accept) {
        ++calls;
        accept = ds.FieldByName("Age")->AsInteger() % 2 == 1;
    };
    t.SetFiltered(true);
    EXPECT_EQ(t.RecordCount(), 3);
    const int afterFirstCount = calls;
    EXPECT_EQ(t.RecordCount(), 3);
    EXPECT_EQ(calls, afterFirstCount);
    add(7, TVariant("n"), TVariant(7));
    EXPECT_EQ(t.RecordCount(), 4);
    EXPECT_EQ(ids(), (std::vector<std::string>{"1", "3", "5", "7"}));
    // RecNo with a filter counts the accepted records.
    t.SetRecNo(2);
    EXPECT_EQ(t.FieldByName("ID")->AsInteger(), 3);
    t.SetFilter("Age < 4");
    EXPECT_EQ(t.RecordCount(), 2); // both the text and the event decide
}

// Each case first moves to the last record, yet finds row 1, so Locate searches from the start.
// Cyrillic letters, including Ё, fold with loCaseInsensitive while Latin ones do not: "IVANOV"
// misses "ivanov". A partial key must be a prefix, so an empty one matches row 1 and "ИВАНОВА",
// longer than the value, matches nothing.
TEST_F(MemTable, LocateFoldsCyrillicCaseButNotLatin) {
    add(1, TVariant(W1251("ИВАНОВ")), TVariant::Null());
    add(2, TVariant("ivanov"), TVariant::Null());
    add(3, TVariant(W1251("Ёлкин")), TVariant::Null());
    struct Case {
        const char* key;
        TLocateOptions options;
        int found; // 0: not found
    };
    const Case cases[] = {
        {"иванов", loCaseInsensitive, 1},
        {"Иванов", loCaseInsensitive, 1},
        {"иванов", 0, 0},
        {"ИВАНОВ", 0, 1},
        {"IVANOV", loCaseInsensitive, 0},
        {"ivanov", loCaseInsensitive, 2},
        {"ёлкин", loCaseInsensitive, 3},
        {"ив", loCaseInsensitive | loPartialKey, 1},
        {"ив", loCaseInsensitive, 0},
        {"", loPartialKey, 1},
        {"ИВАНОВА", loPartialKey, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        t.Last();
        const bool found = t.Locate("Name", TVariant(W1251(c.key)), c.options);
        EXPECT_EQ(found, c.found != 0);
        if (c.found) {
            EXPECT_EQ(t.FieldByName("ID")->AsInteger(), c.found);
        }
    }
}

// Several keys are separated by ";" with optional spaces, and field names match in any case. A
// null key finds row 2's null Age, while 0 does not. Text "4" is converted to the ID column's
// type. Under the filter ID > 1, row 1 is hidden and row 2's Age is null, so ("a", 30) finds row
// 4. An unknown field throws.
TEST_F(MemTable, LocateBySeveralKeysNullsAndTheFilter) {
    add(1, TVariant("a"), TVariant(30));
    add(2, TVariant("a"), TVariant::Null());
    add(3, TVariant("b"), TVariant(30));
    add(4, TVariant("a"), TVariant(30));
    EXPECT_TRUE(t.Locate("Name; Age", TVariant(std::vector<TVariant>{TVariant("b"), TVariant(30)}), 0));
    EXPECT_EQ(t.FieldByName("ID")->AsInteger(), 3);
    EXPECT_TRUE(t.Locate("age", TVariant::Null(), 0));
    EXPECT_EQ(t.FieldByName("ID")->AsInteger(), 2);
    EXPECT_TRUE(t.Locate("ID", TVariant("4"), 0)); // the text is converted to the column's type
    EXPECT_EQ(t.RecNo(), 4);
    EXPECT_FALSE(t.Locate("Age", TVariant(0), 0)); // a null field is not 0

    t.SetFilter("ID > 1");
    t.SetFiltered(true);
    EXPECT_TRUE(t.Locate("Name;Age", TVariant(std::vector<TVariant>{TVariant("a"), TVariant(30)}), 0));
    EXPECT_EQ(t.FieldByName("ID")->AsInteger(), 4);
    EXPECT_THROW(t.Locate("Nope", TVariant(1), 0), EDatabaseError);
}

// The pending Insert is posted before searching: the record count becomes 3.
TEST_F(MemTable, LocatePostsAPendingEditFirst) {
    add(1, TVariant("a"), TVariant(1));
    add(2, TVariant("b"), TVariant(2));
    t.First();
    t.Insert();
    t.FieldByName("ID")->SetAsInteger(0);
    t.FieldByName("Name")->SetAsString("b");
    EXPECT_TRUE(t.Locate("ID", TVariant(2), 0));
    EXPECT_EQ(t.FieldByName("Name")->AsString(), "b");
    EXPECT_EQ(t.RecordCount(), 3);
}

// A read stream keeps the value that was current when it was created, so a later Post does not
// change what it reads. It refuses writes, and bmReadWrite is refused outright.
TEST(MemTableBlob, AReadStreamKeepsTheOldValueAfterTheFieldIsOverwritten) {
    TOMemTable t;
    t.CreateField(ftMemo, "Note");
    t.Open();
    AppendRow(t, {{"Note", TVariant("old text")}});
    t.First();
    auto reader = t.CreateBlobStream(t.FieldByName("Note"), bmRead);
    t.Edit();
    t.FieldByName("Note")->SetAsString("new");
    t.Post();
    EXPECT_EQ(reader->ReadAll(), "old text");
    EXPECT_EQ(t.FieldByName("Note")->AsString(), "new");
    try {
        reader->Write("x", 1);
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "TOMemoryStream.Write: Operation not supported");
    }
    try {
        t.CreateBlobStream(t.FieldByName("Note"), bmReadWrite);
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "TOMemoryStream.Create: Mode bmReadWrite not supported");
    }
}

// "hello" becomes "hEYlo" after overwriting offsets 1 and 2, then "hEYlo!" after seeking to the
// end: 6 bytes. The bytes reach the field when the stream is destroyed at the closing brace,
// before Post. A write stream destroyed with nothing written makes the field null.
TEST(MemTableBlob, AWriteStreamStoresItsBytesAndItsNullnessWhenDestroyed) {
    TOMemTable t;
    t.CreateField(ftBlob, "Data");
    t.Open();
    t.Append();
    {
        auto writer = t.CreateBlobStream(t.FieldByName("Data"), bmWrite);
        writer->Write("hello", 5);
        writer->SetPosition(1);
        writer->Write("EY", 2);
        writer->Seek(0, TStream::soEnd);
        writer->Write("!", 1);
    }
    t.Post();
    EXPECT_EQ(t.FieldByName("Data")->AsString(), "hEYlo!");
    EXPECT_EQ(static_cast<TBlobField*>(t.FieldByName("Data"))->BlobSize(), 6);
    t.Edit();
    { auto writer = t.CreateBlobStream(t.FieldByName("Data"), bmWrite); }
    t.Post();
    EXPECT_TRUE(t.FieldByName("Data")->IsNull());
}

TEST(MemTableTypes, EveryStoredTypeRoundTrips) {
    TOMemTable t;
    t.CreateField(ftSmallint, "S");
    t.CreateField(ftWord, "W");
    t.CreateField(ftBoolean, "B");
    t.CreateField(ftFloat, "F");
    t.CreateField(ftCurrency, "C");
    t.CreateField(ftDate, "D");
    t.CreateField(ftTime, "Tm");
    t.CreateField(ftDateTime, "DT");
    t.CreateField(ftLargeint, "L");
    t.CreateField(ftGuid, "G");
    t.CreateField(ftVarBytes, "VB", 4);
    t.CreateField(ftAutoInc, "AI");
    t.Open();
    TDateTime date = 0, time = 0;
    ASSERT_TRUE(TryEncodeDate(2003, 2, 1, &date));
    ASSERT_TRUE(TryEncodeTime(12, 30, 15, 250, &time));
    const std::string guid = "{6F9619FF-8B86-D011-B42D-00C04FC964FF}";
    AppendRow(t, {{"S", TVariant(-5)},
                  {"W", TVariant(65535)},
                  {"B", TVariant(true)},
                  {"F", TVariant(1.25)},
                  {"C", TVariant(3.5)},
                  {"D", TVariant::FromDate(date + time)},
                  {"Tm", TVariant::FromDate(time)},
                  {"DT", TVariant::FromDate(date + time)},
                  {"L", TVariant(int64_t{1} << 40)},
                  {"G", TVariant(guid)},
                  {"VB", TVariant(std::string("\x01\x00\x02zz", 5))},
                  {"AI", TVariant(42)}});
    t.First();
    EXPECT_EQ(t.FieldByName("S")->AsInteger(), -5);
    EXPECT_EQ(t.FieldByName("W")->AsInteger(), 65535);
    EXPECT_TRUE(t.FieldByName("B")->AsBoolean());
    // The float is shown with the "," decimal separator.
    EXPECT_EQ(t.FieldByName("F")->AsString(), "1,25");
    EXPECT_DOUBLE_EQ(t.FieldByName("C")->AsFloat(), 3.5);
    // D was given date + time but returns only the date, so a date field drops the time part.
    EXPECT_DOUBLE_EQ(t.FieldByName("D")->AsDateTime(), date);
    EXPECT_NEAR(t.FieldByName("Tm")->AsDateTime(), time, 1e-9);
    EXPECT_NEAR(t.FieldByName("DT")->AsDateTime(), date + time, 1e-9);
    EXPECT_EQ(t.FieldByName("L")->Value().AsInt64(), int64_t{1} << 40);
    EXPECT_EQ(t.FieldByName("G")->AsString(), guid);
    // VB has size 4, so the fifth byte is cut off while the embedded zero byte is kept.
    EXPECT_EQ(t.FieldByName("VB")->AsString(), std::string("\x01\x00\x02z", 4));
    EXPECT_EQ(t.FieldByName("AI")->AsInteger(), 42);
    // The native date encodings: day number 1 is 0001-01-01, milliseconds since midnight.
    const uint8_t* rec = t.StoredRecord(0);
    int32_t day;
    std::memcpy(&day, rec + t.MemFieldDefs()[5].Offset, 4);
    // The date field is stored as the day number counted as the comment above describes.
    EXPECT_EQ(day, 731247);
    int32_t ms;
    std::memcpy(&ms, rec + t.MemFieldDefs()[6].Offset, 4);
    // 12:30:15.250 is (12*3600 + 30*60 + 15) * 1000 + 250 = 45015250 milliseconds.
    EXPECT_EQ(ms, 45015250);

    t.Edit();
    // 40000 exceeds the Smallint range and the text is not a GUID, so both throw. An empty string
    // is accepted and stored as a non-null empty value.
    EXPECT_THROW(t.FieldByName("S")->SetAsInteger(40000), EDatabaseError);
    EXPECT_THROW(t.FieldByName("G")->SetAsString("not a guid"), EDatabaseError);
    t.FieldByName("G")->SetAsString("");
    t.Post();
    EXPECT_EQ(t.FieldByName("G")->AsString(), "");
    EXPECT_FALSE(t.FieldByName("G")->IsNull());
}

// Q's persistent field binds by name, in any case, to the column defs ID (ftAutoInc) and NAME
// (ftString, size 10). Open succeeds even when the binding is wrong; the mismatch surfaces as the
// exact error on first access. Size, type and required flag must all agree, except that ftInteger
// accepts the ftAutoInc column.
TEST(MemTableBinding, ColumnsFromAnAnswerBindPersistentFieldsByNameWithTheExactErrors) {
    struct Case {
        const char* name;
        TFieldType type;
        int size;
        bool required;
        const char* error; // nullptr: binds
    };
    const Case cases[] = {
        {"name", ftString, 10, false, nullptr},
        {"ID", ftInteger, 0, false, nullptr}, // ftInteger takes an ftAutoInc column
        {"NAME", ftString, 20, false,
         "TMemTable.GetFieldOffset(Q): Несовпадение размера у заданного и табличного полей NAME"},
        {"Name", ftInteger, 0, false,
         "TMemTable.GetFieldOffset(Q): Несовпадение типа у заданного и табличного полей NAME"},
        {"Name", ftString, 0, true,
         "TMemTable.GetFieldOffset(Q): Несовпадение признака обязательности у заданного и табличного полей NAME"},
        {"Missing", ftInteger, 0, false, "TMemTable.GetFieldOffset(Q): поле Missing не найдено!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TTestTable q;
        q.Name = "Q";
        q.CreateField(c.type, c.name, c.size, fkData, c.required);
        q.AddMemFieldDef("ID", ftAutoInc, 0, false, 0);
        q.AddMemFieldDef("NAME", ftString, 10, false, 0);
        q.CalcFieldOffset();
        uint8_t* rec = q.AllocStoredRecord();
        // Bits 0 and 1 of the bitmap mark both columns as non-null.
        rec[0] = 0x03;
        const int32_t id = 5;
        std::memcpy(rec + q.MemFieldDefs()[0].Offset, &id, 4);
        // The hand-built record points at a value block holding "Bob", the value a bound Name
        // field must read.
        TValueBlock* block = NewValueBlock("Bob", 3);
        std::memcpy(rec + q.MemFieldDefs()[1].Offset, &block, sizeof block);
        q.AppendStoredRecord(rec);
        q.Open();
        EXPECT_EQ(q.RecordCount(), 1);
        if (c.error) {
            try {
                q.Fields(0)->AsString();
                FAIL();
            } catch (const EDatabaseError& e) {
                EXPECT_EQ(e.what(), W1251(c.error));
            }
        } else {
            EXPECT_EQ(q.Fields(0)->AsString(), c.type == ftString ? "Bob" : "5");
        }
    }
}

// An unsupported type such as ftBCD makes Open throw, and the table stays inactive.
TEST(MemTableBinding, UnsupportedTypesAndKindsRefuseToOpen) {
    TOMemTable a;
    a.Name = "A";
    a.FieldDefs.push_back({"Money", ftBCD, 0, false});
    try {
        a.Open();
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.what(),
                  "TOMemTable.CalcFieldOffset.GetTypeSize(A): " + W1251("Неподдерживаемый тип поля ") + "ftBCD");
    }
    EXPECT_FALSE(a.Active());

    TTestTable b;
    b.Name = "B";
    // With 2 as the last argument, the def makes Open fail with the unknown-kind message below,
    // again leaving the table inactive.
    b.AddMemFieldDef("X", ftInteger, 0, false, 2);
    try {
        b.Open();
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.what(), "TMemTable.GetFieldOffset(B): " + W1251("Неизвесный тип поля ") + "X");
    }
    EXPECT_FALSE(b.Active());
}

// Reading a record past the end of the store through the checked path raises "Invalid record",
// with the table name in the text.
TEST(MemTableStore, ACheckedReadOutsideTheStoreRaisesInvalidRecord) {
    TTestTable t;
    t.Name = "T";
    t.CreateField(ftInteger, "ID");
    t.Open();
    AppendRow(t, {{"ID", TVariant(1)}});
    try {
        t.CheckedCurrentAfterLast();
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "TOMemTable.GetRecord(T): Invalid record");
    }
}

// With no columns, records still count and can be walked. Close empties the store.
TEST(MemTableStore, AResultWithoutColumnsStillCountsItsRows) {
    TTestTable t;
    t.CalcFieldOffset();
    for (int i = 0; i < 3; ++i)
        t.AppendStoredRecord(t.AllocStoredRecord());
    t.Open();
    EXPECT_EQ(t.FieldCount(), 0);
    EXPECT_EQ(t.RecordCount(), 3);
    int rows = 0;
    for (t.First(); !t.Eof(); t.Next())
        ++rows;
    EXPECT_EQ(rows, 3);
    t.Close();
    EXPECT_EQ(t.StoredRecordCount(), 0);
}

// Without persistent fields, Open creates default fields from FieldDefs, and AppendRow finds them
// by name in any case. Close removes those fields and frees the rows, so reopening starts empty.
TEST(MemTableStore, DefaultFieldsComeFromFieldDefsAndGoWithTheClose) {
    TOMemTable t;
    t.FieldDefs.push_back({"ID", ftInteger, 0, false});
    t.FieldDefs.push_back({"Name", ftString, 8, false});
    t.Open();
    ASSERT_EQ(t.FieldCount(), 2);
    AppendRow(t, {{"id", TVariant(3)}, {"NAME", TVariant("x")}});
    EXPECT_EQ(t.RecordCount(), 1);
    t.Close();
    EXPECT_EQ(t.FieldCount(), 0);
    t.Open();
    EXPECT_EQ(t.RecordCount(), 0); // closing freed the store
}
