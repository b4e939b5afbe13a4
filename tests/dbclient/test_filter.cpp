// Filter expressions: the shape of the parsed tree, the parse errors, and evaluation over a table.

#include <gtest/gtest.h>

#include "test_memtable_support.h"

namespace {

// Parses without a dataset; the dump shows the grouping.
std::string shape(const std::string& text) {
    // The parser gets no dataset, so names stay unresolved and only the grouping is checked.
    // TestLocale supplies the separators that constants such as "1,5" or dates are read with.
    TOFilterParser parser(nullptr);
    parser.Settings = TestLocale();
    TFilterNode* root = parser.Parser(text, 0);
    const std::string dump = TOFilterParser::Dump(root);
    // The dump is copied into a string before the tree is freed, so each case leaves nothing
    // allocated.
    TOFilterParser::FreeTree(root);
    return dump;
}

// Returns the text of the EDatabaseError that Parser raises, or "no error". A tree that does parse
// is freed at once. No Settings are assigned here, unlike shape.
std::string parseError(const std::string& text) {
    TOFilterParser parser(nullptr);
    try {
        TOFilterParser::FreeTree(parser.Parser(text, 0));
    } catch (const EDatabaseError& e) {
        return e.what();
    }
    return "no error";
}

} // namespace

// In the dumps, "#" marks a numeric or boolean constant, strings appear in single quotes whatever
// quote they had, "[...]" is a parenthesised group and "nil" means no tree. Keywords are matched
// in any case ("not not A"), while "yes" stays a plain name. In "A = 1 OR B = 2 AND C = 3", AND
// binds first, so OR gets (A = #1) on the left and the AND subtree on the right.
TEST(FilterParser, PrecedenceNotAndLeftGrouping) {
    struct Case {
        const char* text;
        const char* tree;
    };
    const Case cases[] = {
        {"A = 1 OR B = 2 AND C = 3", "((A = #1) OR ((B = #2) AND (C = #3)))"},
        {"A = 1 AND B = 2 OR C = 3", "(((A = #1) AND (B = #2)) OR (C = #3))"},
        {"A OR B OR C", "((A OR B) OR C)"},
        {"A AND B AND C OR D", "(((A AND B) AND C) OR D)"},
        {"NOT A = 1", "NOT ((A = #1))"},
        {"X AND NOT A = 1", "(X AND NOT ((A = #1)))"},
        {"NOT A = 1 AND B = 2", "(NOT ((A = #1)) AND (B = #2))"},
        {"not not A", "NOT (NOT (A))"},
        {"Age>30", "(Age > #30)"},
        {"A<=1 and B<>2 or C>=3", "(((A <= #1) AND (B <> #2)) OR (C >= #3))"},
        {"(A = 1 OR B = 2) AND C < 3", "([((A = #1) OR (B = #2))] AND (C < #3))"},
        {"Name = 'Alpha' AND Age > 30", "((Name = 'Alpha') AND (Age > #30))"},
        {"Name = \"a(b\"", "(Name = 'a(b')"},
        {"Name = 'it\"s'", "(Name = 'it\"s')"},
        {"Flag = True OR Flag = FALSE", "((Flag = #True) OR (Flag = #False))"},
        {"yes = 1", "(yes = #1)"},
        {"A =", "nil"},           // an operator left without its operand
        {"A = 1 ()", "(A = #1)"}, // an empty group stops the parse; what was built stands
        {"A = 1 AND ()", "nil"},
    };
    // SCOPED_TRACE adds the filter text to any failure, so a failing case can be told apart from
    // the rest of the table.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(shape(c.text), c.tree);
    }
}

// MakeNode turns a single word into a constant node. The cases show the type ladder: Word for
// 0..65535, Integer for 65536 and for negatives, Double past the int32 range (3000000000 >
// 2147483647) or with the "," decimal separator. Dotted or colon forms become Date, and TRUE
// becomes Boolean.
TEST(FilterParser, ConstantsTakeTheNarrowestVariantType) {
    struct Case {
        const char* word;
        TVarType type;
    };
    const Case cases[] = {
        {"0", TVarType::Word},        {"65535", TVarType::Word}, {"65536", TVarType::Integer},
        {"-1", TVarType::Integer},    {"1,5", TVarType::Double}, {"3000000000", TVarType::Double},
        {"01.02.03", TVarType::Date}, {"12:30", TVarType::Date}, {"TRUE", TVarType::Boolean},
        {"1.5", TVarType::Date}, // with "," as decimal separator, 1.5 is the 1st of May
    };
    TOFilterParser parser(nullptr);
    parser.Settings = TestLocale();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        TFilterNode* node = parser.MakeNode(c.word);
        EXPECT_EQ(node->Kind, TFilterNodeKind::Constant);
        EXPECT_EQ(node->Value.Type(), c.type);
        // Each node is freed inside the loop, since only the parser's FreeTree releases nodes.
        TOFilterParser::FreeTree(node);
    }
}

// Each message names the routine that raised it and a 1-based position. For quotes and brackets
// the position is the opening character: "(A = 1" gives 1, and in "B = 2 AND (A = \")\"" it gives
// 11, because the ")" inside quotes does not close the group. For a bad operator it is the last
// character of the offending token: "NOT AND" gives 7, the D of AND, and "A = = 1" gives 5, the
// second "=". A single quote does not close a double-quoted string.
TEST(FilterParser, ErrorTextsAndPositions) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"A >", "TFilterParser.Parser: Нет второго операнда (позиция 3 )"},
        {"(A <)", "TFilterParser.Parser: Нет второго операнда (позиция 4 )"},
        {"A = 'abc", "TFilterParser.Parser: Не найдена закрывающая кавычка (позиция 5 )"},
        {"A = \"abc'", "TFilterParser.Parser: Не найдена закрывающая кавычка (позиция 5 )"},
        {"(A = 1", "TFilterParser.Parser: Не найдена закрывающая скобка (позиция 1 )"},
        {"B = 2 AND (A = \")\"", "TFilterParser.Parser: Не найдена закрывающая скобка (позиция 11 )"},
        {"A = = 1", "TFilterParser.Parser.BuildThree: Две бинарные операции подряд (позиция 5 )"},
        {"NOT AND", "TFilterParser.Parser.BuildThree: Две бинарные операции подряд (позиция 7 )"},
        {"A B", "TFilterParser.Parser.BuildThree: Здесь допустима только бинарная операция (позиция 3 )"},
        {"A = 1 NOT", "TFilterParser.Parser.BuildThree: Здесь допустима только бинарная операция (позиция 9 )"},
        {"= 1", "TFilterParser.Parser.BuildThree: Здесь допустима только унарная операция (позиция 1 )"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseError(c.text), W1251(c.error));
    }
}

// SetFilter refuses to work without a dataset. With one, it swallows a parse error instead of
// throwing, and leaves an empty Text and a null Root.
TEST(FilterParser, SetFilterSwallowsErrorsAndNeedsADataSet) {
    TOFilterParser orphan(nullptr);
    try {
        orphan.SetFilter("A = 1");
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "TFilterParser.SetFilter: DataSet is not assigned");
    }
    TOMemTable table;
    // This parser belongs to the table and is reached by reference, so the state checked below is
    // the table's own filter.
    TOFilterParser& parser = table.FilterParser();
    parser.SetFilter("A = 1");
    EXPECT_EQ(parser.Text(), "A = 1");
    EXPECT_NE(parser.Root(), nullptr);
    parser.SetFilter("(A = 1");
    EXPECT_EQ(parser.Text(), "");
    EXPECT_EQ(parser.Root(), nullptr);
    // Blank text is kept as Text but builds no tree, which the FilterTable cases treat as
    // accepting every record.
    parser.SetFilter("   ");
    EXPECT_EQ(parser.Text(), "   ");
    EXPECT_EQ(parser.Root(), nullptr);
    // Deep nesting is refused instead of exhausting the stack.
    parser.SetFilter(std::string(200, '(') + "A = 1" + std::string(200, ')'));
    EXPECT_EQ(parser.Root(), nullptr);
}

// Kind 99 is outside the enum, so both the evaluator and FreeTree must reject it. After FreeTree
// throws, the node is relabelled as a Name so that a second FreeTree can release it.
TEST(FilterParser, UnknownNodeKindsAreRefused) {
    TOFilterParser parser(nullptr);
    auto* node = new TFilterNode;
    node->Kind = static_cast<TFilterNodeKind>(99);
    try {
        parser.EvaluteKnot(node);
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.what(), W1251("TFilterParser.Evalute.EvaluteKnot такого не может быть!"));
    }
    try {
        TOFilterParser::FreeTree(node);
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.what(), W1251("TFilterParser.FreeTree неверный тип узла"));
    }
    node->Kind = TFilterNodeKind::Name;
    TOFilterParser::FreeTree(node);
}

namespace {

// SetUp installs TestLocale and a handler that collects application exception messages, and
// TearDown resets both so later tests see the defaults. Filtering is switched on in SetUp, so
// selected() only needs to change the text.
class FilterTable : public ::testing::Test {
protected:
    void SetUp() override {
        SetCurrentLocaleSettings(TestLocale());
        SetApplicationExceptionHandler([this](const std::string& message) { errors.push_back(message); });
        t.CreateField(ftInteger, "ID");
        t.CreateField(ftString, "Name", 20);
        t.CreateField(ftInteger, "Age");
        t.CreateField(ftInteger, "A");
        t.CreateField(ftInteger, "B");
        t.CreateField(ftInteger, "C");
        t.CreateField(ftBoolean, "Flag");
        t.CreateField(ftDate, "Born");
        // Twice is calculated by OnCalcFields as Age * 2: 62, 60, 80, 100 and 40 for the five
        // rows. "Twice > 70" therefore selects rows 3 and 4.
        t.CreateField(ftInteger, "Twice", 0, fkCalculated);
        t.OnCalcFields = [](TDataSet& ds) {
            ds.FieldByName("Twice")->SetAsInteger(ds.FieldByName("Age")->AsInteger() * 2);
        };
        t.Open();
        // feb1 is the date the constant 01.02.03 reads as, and feb1This the one that the yearless
        // 01.02 reads as. Each Born case therefore selects exactly one row.
        TDateTime feb1 = 0, feb1This = 0;
        TryEncodeDate(2003, 2, 1, &feb1);
        TryEncodeDate(2026, 2, 1, &feb1This);
        const TVariant null = TVariant::Null();
        row(1, TVariant("Alpha"), 31, 1, 0, 0, true, TVariant::FromDate(feb1));
        row(2, TVariant("Alpha"), 30, 0, 2, 3, false, TVariant::FromDate(feb1This));
        row(3, TVariant("Beta"), 40, 1, 2, 0, true, null);
        // Row 4 has a null Name and row 5 an empty one. The filter treats the two alike: both
        // "Name = NULL" and "Name = ''" give "45".
        row(4, null, 50, 0, 2, 0, false, null);
        row(5, TVariant(""), 20, 1, 0, 3, false, null);
        t.SetFiltered(true);
    }
    void TearDown() override {
        SetApplicationExceptionHandler(nullptr);
        SetCurrentLocaleSettings(TOLocaleSettings());
    }
    void row(int id, const TVariant& name, int age, int a, int b, int c, bool flag, const TVariant& born) {
        AppendRow(t, {{"ID", TVariant(id)},
                      {"Name", name},
                      {"Age", TVariant(age)},
                      {"A", TVariant(a)},
                      {"B", TVariant(b)},
                      {"C", TVariant(c)},
                      {"Flag", TVariant(flag)},
                      {"Born", born}});
    }
    // IDs are single digits, so concatenating the visible records' IDs gives an unambiguous string
    // such as "1235".
    std::string selected(const std::string& filter) {
        t.SetFilter(filter);
        std::string ids;
        for (const std::string& id : ColumnTexts(t, "ID"))
            ids += id;
        return ids;
    }
    TOMemTable t;
    std::vector<std::string> errors;
};

} // namespace

TEST_F(FilterTable, SelectsTheRecordsTheExpressionAccepts) {
    struct Case {
        const char* filter;
        const char* ids;
    };
    // For "A = 1 OR B = 2 AND C = 3", rows 1, 3 and 5 have A = 1, and only row 2 has both B = 2
    // and C = 3, so the result is "1235".
    const Case cases[] = {
        {"Name = 'Alpha' AND Age > 30", "1"},
        {"Name='Alpha' AND Age>30", "1"},
        {"A = 1 OR B = 2 AND C = 3", "1235"},
        {"NOT A = 1", "24"},
        {"Name = NULL", "45"},
        {"Name = ''", "45"},
        {"Name <> NULL", ""}, // a comparison with null is false
        {"Name >= 'B'", "3"},
        {"Flag = True", "13"},
        {"Flag", "13"},
        {"Twice > 70", "34"}, // calculated fields are computed for the filter
        {"Born = 01.02.03", "1"},
        {"Born = 01.02", "2"},
        {"Age > '35'", "34"}, // a string operand is converted to a number
        {"A >", ""},          // a text that does not parse rejects every record
        {"(A = 1", ""},
        {"", "12345"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        EXPECT_EQ(selected(c.filter), c.ids);
    }
    // Even the unparseable texts reach no handler: SetFilter swallows parse errors.
    EXPECT_TRUE(errors.empty());
}

// Errors raised while evaluating, such as an unknown field or text that cannot be converted to a
// number, go to the application handler, and every record is rejected.
TEST_F(FilterTable, EvaluationErrorsGoToTheApplicationHandlerAndRejectTheRecord) {
    EXPECT_EQ(selected("yes = 1"), "");
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.front(), "Field 'yes' not found");
    errors.clear();
    EXPECT_EQ(selected("Age = 'abc'"), "");
    ASSERT_FALSE(errors.empty());
    EXPECT_NE(errors.front().find("Could not convert"), std::string::npos);
}

// Flag = True accepts rows 1 and 3, and the event then rejects row 3. A record must pass both, and
// turning filtering off brings back all five.
TEST_F(FilterTable, TheEventDecidesAfterTheExpression) {
    t.OnFilterRecord = [](TDataSet& ds, bool& accept) { accept = ds.FieldByName("ID")->AsInteger() != 3; };
    EXPECT_EQ(selected("Flag = True"), "1");
    EXPECT_EQ(t.RecordCount(), 1);
    t.SetFiltered(false);
    EXPECT_EQ(t.RecordCount(), 5);
}
