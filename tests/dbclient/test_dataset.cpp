// The dataset base around a concrete store: states, events, error events, required and calculated fields.

#include <gtest/gtest.h>

#include "test_memtable_support.h"

namespace {

class DataSet : public ::testing::Test {
protected:
    void SetUp() override {
        t.Name = "People";
        // The trailing true makes ID required, so posting a record without an ID fails with "Field
        // 'ID' must have a value".
        t.CreateField(ftInteger, "ID", 0, fkData, true);
        t.CreateField(ftString, "Name", 10);
        t.CreateField(ftString, "Upper", 10, fkCalculated);
        // Each call counts itself in calcs and writes Name in upper case into Upper. UpperCase1251
        // also raises Windows-1251 Cyrillic letters, so "иван" becomes "ИВАН".
        t.OnCalcFields = [this](TDataSet& ds) {
            ++calcs;
            ds.FieldByName("Upper")->SetAsString(UpperCase1251(ds.FieldByName("Name")->AsString()));
        };
    }
    void logEvents() {
        // log(name) returns a handler that appends the name and a space to events, so a test can
        // compare a whole sequence of calls as one string, such as "BeforeOpen AfterOpen ".
        auto log = [this](const char* name) { return [this, name](TDataSet&) { events += std::string(name) + " "; }; };
        t.BeforeOpen = log("BeforeOpen");
        t.AfterOpen = log("AfterOpen");
        t.BeforeInsert = log("BeforeInsert");
        t.AfterInsert = log("AfterInsert");
        t.OnNewRecord = log("OnNewRecord");
        t.BeforeEdit = log("BeforeEdit");
        t.AfterEdit = log("AfterEdit");
        t.BeforePost = log("BeforePost");
        t.AfterPost = log("AfterPost");
        t.BeforeCancel = log("BeforeCancel");
        t.AfterCancel = log("AfterCancel");
        t.BeforeDelete = log("BeforeDelete");
        t.AfterDelete = log("AfterDelete");
        t.BeforeScroll = log("BeforeScroll");
        t.AfterScroll = log("AfterScroll");
        t.BeforeClose = log("BeforeClose");
        t.AfterClose = log("AfterClose");
    }
    TOMemTable t;
    int calcs = 0;
    std::string events;
};

} // namespace

TEST_F(DataSet, EventsFireInTheirOrder) {
    logEvents();
    t.Open();
    EXPECT_EQ(events, "BeforeOpen AfterOpen ");
    events.clear();
    t.Append();
    EXPECT_EQ(t.State(), dsInsert);
    t.FieldByName("ID")->SetAsInteger(1);
    t.Post();
    // Append wraps a scroll around the new record: BeforeScroll comes before OnNewRecord, and
    // AfterScroll comes after AfterInsert. Post then adds only its own pair.
    EXPECT_EQ(events, "BeforeInsert BeforeScroll OnNewRecord AfterInsert AfterScroll BeforePost AfterPost ");
    events.clear();
    t.Edit();
    t.FieldByName("Name")->SetAsString("x");
    t.Cancel();
    // Cancelling an edit fires only the edit and cancel pairs. No scroll happens because the
    // cursor stays on the same record.
    EXPECT_EQ(events, "BeforeEdit AfterEdit BeforeCancel AfterCancel ");
    events.clear();
    t.Delete();
    // Delete moves the cursor, so its pair is interleaved with a scroll pair in the same way as
    // Append.
    EXPECT_EQ(events, "BeforeDelete BeforeScroll AfterDelete AfterScroll ");
    events.clear();
    t.Close();
    EXPECT_EQ(events, "BeforeClose AfterClose ");
    EXPECT_EQ(t.State(), dsInactive);
}

TEST_F(DataSet, StatesGuardFieldWritesAndOperations) {
    // Moving the cursor on a closed dataset throws. Once opened, a field write outside edit or
    // insert mode throws too, and so does a lookup of an unknown field name.
    EXPECT_THROW(t.First(), EDatabaseError);
    t.Open();
    try {
        t.FieldByName("Name")->SetAsString("x");
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "People: Dataset not in edit or insert mode");
    }
    try {
        t.FieldByName("Nope");
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "People: Field 'Nope' not found");
    }
    // FindField ignores case and returns the same field object that FieldByName gives.
    EXPECT_EQ(t.FindField("nAmE"), t.FieldByName("Name"));
    // Fields can be created only while the dataset is closed.
    EXPECT_THROW(t.CreateField(ftInteger, "Late"), EDatabaseError);
    t.Edit(); // on an empty dataset Edit inserts
    EXPECT_EQ(t.State(), dsInsert);
    t.Cancel();
    EXPECT_TRUE(t.IsEmpty());
}

TEST_F(DataSet, RequiredFieldsAndThePostErrorEvent) {
    t.Open();
    t.Append();
    t.FieldByName("Name")->SetAsString("a");
    try {
        t.Post();
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "People: Field 'ID' must have a value");
    }
    // A failed Post keeps the record in insert mode, so its values can still be corrected.
    EXPECT_EQ(t.State(), dsInsert);

    int attempts = 0;
    // The handler sets the missing ID and asks for daRetry. Post runs again and succeeds, so the
    // handler runs exactly once.
    t.OnPostError = [&](TDataSet& ds, const EDatabaseError&, TDataAction& action) {
        ++attempts;
        ds.FieldByName("ID")->SetAsInteger(7);
        action = daRetry;
    };
    t.Post();
    EXPECT_EQ(attempts, 1);
    EXPECT_EQ(t.FieldByName("ID")->AsInteger(), 7);

    // With daAbort, Post throws EAbort instead of the field error. Cancel then drops the unposted
    // second record, leaving only ID 7.
    t.OnPostError = [](TDataSet&, const EDatabaseError&, TDataAction& action) { action = daAbort; };
    t.Append();
    EXPECT_THROW(t.Post(), EAbort);
    t.Cancel();
    EXPECT_EQ(t.RecordCount(), 1);
}

TEST_F(DataSet, CalculatedFieldsFollowTheDataWhileEditing) {
    t.Open();
    AppendRow(t, {{"ID", TVariant(1)}, {"Name", TVariant(W1251("иван"))}});
    EXPECT_EQ(t.FieldByName("Upper")->AsString(), W1251("ИВАН"));
    t.Edit();
    t.FieldByName("Name")->SetAsString("petr");
    EXPECT_EQ(t.FieldByName("Upper")->AsString(), "PETR");
    // With AutoCalcFields off, a field write no longer runs OnCalcFields, so Upper keeps "PETR"
    // until the record is read back after Post.
    t.AutoCalcFields = false;
    t.FieldByName("Name")->SetAsString("olga");
    EXPECT_EQ(t.FieldByName("Upper")->AsString(), "PETR");
    t.Post();
    EXPECT_EQ(t.FieldByName("Upper")->AsString(), "OLGA"); // recomputed when the record is read back
    EXPECT_GT(calcs, 0);
}

TEST_F(DataSet, MovingPostsAModifiedRecordAndCancelsAnUntouchedOne) {
    t.Open();
    AppendRow(t, {{"ID", TVariant(1)}});
    AppendRow(t, {{"ID", TVariant(2)}});
    t.First();
    t.Edit();
    t.FieldByName("Name")->SetAsString("kept");
    // Leaving a modified record posts it, and the dataset returns to browse mode.
    t.Next();
    EXPECT_EQ(t.State(), dsBrowse);
    t.First();
    EXPECT_EQ(t.FieldByName("Name")->AsString(), "kept");
    // The new record gets no values before the cursor moves, so it is dropped and the count stays
    // at 2.
    t.Append();
    t.Last();
    EXPECT_EQ(t.RecordCount(), 2);
}

TEST_F(DataSet, LocateComputesCalculatedKeysAndRespectsTheFilter) {
    t.Open();
    AppendRow(t, {{"ID", TVariant(1)}, {"Name", TVariant("anna")}});
    AppendRow(t, {{"ID", TVariant(2)}, {"Name", TVariant("boris")}});
    AppendRow(t, {{"ID", TVariant(3)}, {"Name", TVariant("anna")}});
    // Locate on the calculated Upper field matches only because the calc handler runs for each
    // record it tests.
    EXPECT_TRUE(t.Locate("Upper", TVariant("BORIS"), 0));
    EXPECT_EQ(t.FieldByName("ID")->AsInteger(), 2);
    // With ID 1 filtered out, the first "ANNA" that Locate can reach is ID 3.
    t.SetFilter("ID <> 1");
    t.SetFiltered(true);
    EXPECT_TRUE(t.Locate("Upper", TVariant("ANNA"), 0));
    EXPECT_EQ(t.FieldByName("ID")->AsInteger(), 3);
    // A bookmark of a record the filter rejects leaves the cursor where it was.
    TBookmark first(4, 0);
    t.GotoBookmark(first);
    EXPECT_EQ(t.FieldByName("ID")->AsInteger(), 3);
}
