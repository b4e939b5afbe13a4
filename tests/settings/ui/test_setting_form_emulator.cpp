// The dialog's trees built from the emulated central server over the real client link: the three equipment
// queries travel as packets and come back as result tables, read through a small cursor over TOTable.
#include <gtest/gtest.h>

#include <functional>

#include "SampleData.h"
#include "SettingFormTestSupport.h"
#include "dbclient/test_table_support.h"
#include "platform/Win1251.h"

namespace {

// One result table as the settings core reads it; a table that does not open is a failed query.
class TTableCursor : public IRowCursor, private IDataRow {
public:
    // The cursor owns the table and moves to its first row at once, so Eof and Row are valid right
    // after construction.
    explicit TTableCursor(std::unique_ptr<TOTable> table) : m_table(std::move(table)) { m_table->First(); }
    bool Eof() const override { return m_table->Eof(); }
    const IDataRow& Row() const override { return *this; }
    void Next() override { m_table->Next(); }

private:
    // A column missing from the table throws EDataError; integer field types come back as integers
    // and anything else as text decoded from Windows-1251.
    QVariant value(const QString& column) const override {
        TField* field = m_table->FindField(column.toStdString());
        if (!field) {
            throw EDataError(QStringLiteral("no column ") + column);
        }
        switch (field->DataType()) {
        case ftSmallint:
        case ftInteger:
        case ftWord:
        case ftAutoInc:
            return field->AsInteger();
        default:
            return win1251::toUnicode(field->AsString());
        }
    }
    std::unique_ptr<TOTable> m_table;
};

// Central queries as tables on the fixture's client command.
class EmulatorSource : public IQuerySource {
public:
    using TableMaker = std::function<std::unique_ptr<TOTable>(const std::string& sql)>;
    explicit EmulatorSource(TableMaker makeTable) : m_makeTable(std::move(makeTable)) {}
    // The SQL is encoded to Windows-1251 before the table is made; a table that does not become
    // active is reported once and gives a null cursor instead of an empty one.
    std::unique_ptr<IRowCursor> OpenQuery(const QString& sql) override {
        std::unique_ptr<TOTable> t = m_makeTable(win1251::fromUnicodeStd(sql));
        t->Open();
        if (!t->Active()) {
            ReportError(QStringLiteral("EE: T query failed"));
            return nullptr;
        }
        return std::make_unique<TTableCursor>(std::move(t));
    }

private:
    TableMaker m_makeTable;
};

class SettingFormOverEmulator : public QueryFixture, public SettingFormFixture {
protected:
    // The sample database is generated with 3 persons and seed 5 before the emulated server is
    // started, so the equipment it holds is the same on every run.
    void SetUp() override {
        sampledata::Options options;
        options.persons = 3;
        options.seed = 5;
        std::string error;
        ASSERT_TRUE(sampledata::generate(dbPath, options, &error)) << error;
        Serve();
    }
};

// The sample site gives 3 computers × 2 devices × 2 readers = 12 readers; every page, the protocol
// window at 0 through WindowCount, must show that shape under its root.
TEST_F(SettingFormOverEmulator, TheSampleSiteFillsEveryPageAndItsReadersRouteAfterASelection) {
    form = std::make_unique<TSettingForm>();
    EmulatorSource source([this](const std::string& sql) { return Table(sql); });
    ASSERT_TRUE(form->LoadParameters(source)) << qPrintable(fx.errors.messages.join('\n'));
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));

    // The sample site: 3 computers with 2 devices of 2 readers each.
    ASSERT_EQ(form->Routing()->Computers().size(), 3u);
    ASSERT_EQ(form->Routing()->Readers()->Count(), 12);
    for (int nameIndex = 0; nameIndex <= WindowCount; ++nameIndex) {
        TEquipmentTreeModel* model = form->Page(nameIndex)->TreeView->Model();
        const QModelIndex root = model->index(0, 0);
        ASSERT_EQ(model->rowCount(root), 3) << nameIndex;
        EXPECT_EQ(model->rowCount(model->index(0, 0, root)), 2) << nameIndex;
        EXPECT_EQ(model->rowCount(model->index(0, 0, model->index(0, 0, root))), 2) << nameIndex;
    }

    // Page 5 is card window 5, routing index 4, so selecting its first computer lets that
    // computer's reader into window 4 but not window 3, and the accepted message takes the
    // reader's caption as its name.
    TFrameWindow* page = showPage(5);
    TTreeNode* computer = page->TreeView->RootNode()->Child(0);
    EXPECT_TRUE(computer->Text().endsWith(QStringLiteral("[127.0.0.1]"))) << qPrintable(computer->Text());
    clickNode(page, computer, true);
    TTreeNode* reader = computer->Child(0)->Child(0);
    TMessageKolvex msg;
    msg.Event = 28;
    msg.ReaderIndex = reader->Data()->GIndex;
    EXPECT_TRUE(form->WindowAcceptsEvent(4, msg));
    EXPECT_EQ(msg.ReaderName, reader->Text());
    EXPECT_FALSE(form->WindowAcceptsEvent(3, msg));
    QStringList addresses;
    form->GetWorkplaceAddresses(addresses);
    EXPECT_EQ(addresses, QStringList{QStringLiteral("127.0.0.1")});
}

} // namespace
