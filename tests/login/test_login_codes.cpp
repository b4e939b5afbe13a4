// Decoding of stored access codes and the local password checks, against rows in memory and against the
// emulated central server's sample codes.
#include <gtest/gtest.h>

#include "LoginTestSupport.h"
#include "login/uLoginCodes.h"
#include "support/EventLoopWait.h"

namespace {

// Builds bytes from ints, so values above 0x7F can be written without escape literals. The cast
// keeps the low 8 bits.
QByteArray bytes(std::initializer_list<int> values) {
    QByteArray out;
    for (int v : values) {
        out.append(static_cast<char>(v));
    }
    return out;
}

// Stored bytes, the Config value passed to DecodeCode and the decoded bytes expected.
struct DecodeCase {
    const char* name;
    QByteArray stored;
    int config;
    QByteArray code;
};

} // namespace

TEST(DecodeCode, TurnsStoredCodesIntoTypedText) {
    // Shown by the cases: the first stored byte is always dropped, and 0xFE escapes turn
    // 0x01..0x05 into 0x00, 0xFE, space, backslash and newline. Bit 0x40 turns each byte into its
    // difference from the previous one, modulo 256. For example 0x20−0x10=0x10, 0x40−0x50 gives
    // 0xF0, and 0x10−0xF0 gives 0x20. Escapes are resolved first: 0xFE 0x03 0x41 becomes 0x20
    // 0x41, then 0x41−0x20=0x21.
    const DecodeCase cases[] = {
        {"plain form drops the first byte",
         QByteArray("\x07"
                    "1111"),
         0x00, QByteArray("1111")},
        {"plain form ignores other Config bits", QByteArray("Zab"), 0x200 | 0x01, QByteArray("ab")},
        {"running sum of four bytes gives three", bytes({0x10, 0x20, 0x35, 0x36}), 0x40, bytes({0x10, 0x15, 0x01})},
        {"a fall of 16 gives 0xF0", bytes({0x50, 0x40}), 0x40, bytes({0xF0})},
        {"running sum wraps past 0xFF", bytes({0xF0, 0x10}), 0x40, bytes({0x20})},
        {"0xFE 0x03 is a blank", bytes({'x', 'a', 0xFE, 0x03, 'b'}), 0x00, QByteArray("a b")},
        {"every escape", bytes({'x', 0xFE, 0x01, 0xFE, 0x02, 0xFE, 0x03, 0xFE, 0x04, 0xFE, 0x05}), 0x00,
         bytes({0x00, 0xFE, ' ', '\\', '\n'})},
        {"0xFE before another byte is dropped", bytes({'x', 0xFE, 'A', 0xFE, 0x06}), 0x00, bytes({'A', 0x06})},
        {"0xFE 0xFE 0x02: the first is dropped", bytes({'x', 0xFE, 0xFE, 0x02}), 0x00, bytes({0xFE})},
        {"a trailing 0xFE is dropped", bytes({'x', 'a', 0xFE}), 0x00, QByteArray("a")},
        {"escapes count as one byte in a running sum", bytes({0xFE, 0x03, 0x41}), 0x40, bytes({0x21})},
        {"one byte: empty, plain", QByteArray("x"), 0x00, QByteArray()},
        {"one byte: empty, running sum", QByteArray("x"), 0x40, QByteArray()},
        {"an escaped single byte is empty", bytes({0xFE, 0x01}), 0x40, QByteArray()},
        {"nothing stored", QByteArray(), 0x40, QByteArray()},
    };
    for (const DecodeCase& c : cases) {
        // Hex with spaces, so a mismatch is shown byte by byte.
        EXPECT_EQ(DecodeCode(c.stored, c.config).toHex(' '), c.code.toHex(' ')) << c.name;
    }
}

TEST(LoginCodes, LoadsTheCodeQueryRowsInOrder) {
    TRowsSource source;
    // CodeRow takes owner, stored code, Config and Status, as the fields checked below and the
    // non-numeric Config case further down show.
    source.Rows = {CodeRow(1,
                           QByteArray("\x01"
                                      "abc"),
                           0, 0x200),
                   CodeRow(2, QStringLiteral("xпароль"), 0, 0), CodeRow(3, QByteArray(300, 'a'), 0, 0x200)};
    TLoginCodes codes;
    ASSERT_TRUE(codes.Load(source));
    // The exact query: marks of type 1 whose owning list entry has status 1 to 4.
    EXPECT_EQ(source.LastSql, QStringLiteral("SELECT pMark.*\nFROM pList, pMark\nWHERE (pMark.Owner = pList.ID) AND "
                                             "( pList.Status in ( 1, 2, 3, 4 ) ) AND ( pMark.GType = 1 )"));
    ASSERT_EQ(codes.Codes().size(), 3);
    EXPECT_EQ(codes.Codes()[0].Owner, 1);
    EXPECT_EQ(codes.Codes()[0].Pswd, QStringLiteral("abc"));
    EXPECT_EQ(codes.Codes()[0].Status, 0x200);
    // Code text handed over as text in the server's code page decodes through its bytes.
    EXPECT_EQ(codes.Codes()[1].Pswd, QStringLiteral("пароль"));
    EXPECT_EQ(codes.Codes()[1].OwnerName, QStringLiteral("Оператор"));
    // 300 bytes are stored. Only the first 255 count, and dropping the first byte leaves 254.
    EXPECT_EQ(codes.Codes()[2].Pswd, QString(254, QLatin1Char('a'))) << "the first 255 stored bytes count";
}

TEST(LoginCodes, CodeTextSurvivesTheServersCodePageForEveryByte) {
    // A running-sum code can hold any byte; text columns reach the login converted, so each byte must come back.
    for (int b = 0; b < 256; ++b) {
        const QByteArray one(1, static_cast<char>(b));
        // Each byte is taken through the code page to text and back, then compared as hex. The
        // streamed b names the failing byte.
        EXPECT_EQ(win1251::fromUnicode(win1251::toUnicode(one)).toHex(), one.toHex()) << b;
    }
}

TEST(LoginCodes, StartupCheckFollowsTheFirstMatchingCode) {
    struct Case {
        const char* name;
        QVector<TVariantRow> rows;
        QString typed;
        bool accepted;
    };
    // These cases show the rules. Comparison is case-sensitive. Status must have bit 0x200, and
    // 0x1FF, every lower bit, is not enough. The first row whose code matches decides, even when a
    // later row would admit. An empty code never matches, even empty input. No rows refuses
    // everything.
    const Case cases[] = {
        {"allowed code", {CodeRow(1, QByteArray("_1111"), 0, 0x200)}, QStringLiteral("1111"), true},
        {"letter case counts", {CodeRow(1, QByteArray("_Abc"), 0, 0x200)}, QStringLiteral("abc"), false},
        {"code without bit 0x200", {CodeRow(4, QByteArray("_4444"), 0, 0x1FF)}, QStringLiteral("4444"), false},
        {"first of two equal codes refuses",
         {CodeRow(1, QByteArray("_same"), 0, 0x000), CodeRow(2, QByteArray("_same"), 0, 0x200)},
         QStringLiteral("same"),
         false},
        {"first of two equal codes admits",
         {CodeRow(1, QByteArray("_same"), 0, 0x200), CodeRow(2, QByteArray("_same"), 0, 0x000)},
         QStringLiteral("same"),
         true},
        {"an empty code never matches", {CodeRow(1, QByteArray("_"), 0, 0x200)}, QString(), false},
        {"no codes at all", {}, QStringLiteral("1111"), false},
    };
    for (const Case& c : cases) {
        TRowsSource source;
        source.Rows = c.rows;
        TLoginCodes codes;
        ASSERT_TRUE(codes.Load(source)) << c.name;
        EXPECT_EQ(codes.CheckStartup(c.typed), c.accepted) << c.name;
        // Only an acceptance records a last password; a refusal leaves none.
        EXPECT_EQ(codes.HasLastPassword(), c.accepted) << c.name;
    }
}

// CheckExit compares only with the password CheckStartup accepted, case-sensitively. Before any
// acceptance, or after Clear, it refuses everything, and Clear also empties the code list.
TEST(LoginCodes, ExitCheckComparesWithTheAcceptedPasswordOnly) {
    TRowsSource source;
    source.Rows = {CodeRow(1, QByteArray("_Right"), 0, 0x200), CodeRow(2, QByteArray("_Other"), 0, 0x200)};
    TLoginCodes codes;
    ASSERT_TRUE(codes.Load(source));
    EXPECT_FALSE(codes.CheckExit(QString())) << "nothing accepted yet";
    EXPECT_FALSE(codes.CheckExit(QStringLiteral("Right")));
    ASSERT_TRUE(codes.CheckStartup(QStringLiteral("Right")));
    EXPECT_TRUE(codes.CheckExit(QStringLiteral("Right")));
    EXPECT_FALSE(codes.CheckExit(QStringLiteral("right")));
    EXPECT_FALSE(codes.CheckExit(QStringLiteral("Other"))) << "another operator's code is not the exit password";
    codes.Clear();
    EXPECT_FALSE(codes.CheckExit(QStringLiteral("Right")));
    EXPECT_TRUE(codes.Codes().isEmpty());
}

// A load that fails keeps the earlier list, whether the source reports failure or a row's Config
// is not a number. The earlier "1111" is still accepted.
TEST(LoginCodes, FailedLoadKeepsTheCodesItHad) {
    TRowsSource source;
    source.Rows = {CodeRow(1, QByteArray("_1111"), 0, 0x200)};
    TLoginCodes codes;
    ASSERT_TRUE(codes.Load(source));
    source.Fail = true;
    EXPECT_FALSE(codes.Load(source));
    source.Fail = false;
    source.Rows = {CodeRow(2, QByteArray("_2222"), 0, 0x200), CodeRow(3, QByteArray("_3333"), QStringLiteral("x"), 0)};
    EXPECT_FALSE(codes.Load(source)) << "a row whose Config is no number";
    ASSERT_EQ(codes.Codes().size(), 1);
    EXPECT_TRUE(codes.CheckStartup(QStringLiteral("1111")));
}

TEST(LoginCodes, SampleCodesOfTheCentralServerDecodeToTheirPasswords) {
    TMdsLink link;
    link.Activate();
    // Activating the link to the emulated central server is asynchronous, so the test waits up to
    // 30 s for it to connect.
    ASSERT_TRUE(waitUntil([&] { return link.Connected(); }, 30000));
    TLoginCodes codes;
    ASSERT_TRUE(codes.Load(link));
    const auto operators = sampledata::operators(1);
    ASSERT_EQ(codes.Codes().size(), static_cast<int>(operators.size()));
    for (const sampledata::Operator& op : operators) {
        const QString password = QString::fromStdString(op.password);
        SCOPED_TRACE(op.owner);
        // A sample password must be accepted exactly when its mark status has bit 0x200.
        EXPECT_EQ(codes.CheckStartup(password), (op.markStatus & 0x200) != 0);
    }
    EXPECT_FALSE(codes.CheckStartup(QStringLiteral("3 /3")));
}

TEST(LoginWait, CountsToTheLastStepThenGivesUp) {
    // With 3 steps, three ticks without a link count, and the fourth gives up. A tick with a link
    // fills the bar to the full count.
    TLoginWait wait(3);
    EXPECT_EQ(wait.Tick(false), TLoginWait::TStep::Counting);
    EXPECT_EQ(wait.Tick(false), TLoginWait::TStep::Counting);
    EXPECT_EQ(wait.Tick(false), TLoginWait::TStep::Counting);
    EXPECT_EQ(wait.Position(), 3);
    EXPECT_EQ(wait.Tick(false), TLoginWait::TStep::GaveUp);

    TLoginWait early(3);
    EXPECT_EQ(early.Tick(false), TLoginWait::TStep::Counting);
    EXPECT_EQ(early.Tick(true), TLoginWait::TStep::Connected);
    EXPECT_EQ(early.Position(), 3) << "a connection fills the bar";

    TLoginWait late(1);
    EXPECT_EQ(late.Tick(false), TLoginWait::TStep::Counting);
    // With 1 step, a link that arrives on the tick after the last counting step is still reported
    // as connected, not as giving up.
    EXPECT_EQ(late.Tick(true), TLoginWait::TStep::Connected) << "a link that came with the last step counts";
}
