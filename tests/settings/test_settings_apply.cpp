/*
 * Tests the settings-dialog helpers: dotted IPv4 parsing and joining, and choosing what the
 * address field shows. It also covers applying network input to the IPAdress, iHostPort and
 * ChangeIPAdress globals, hide-time unit conversion, and template replacement. Last come
 * LoadParameters and the card- and protocol-tree commit and cancel helpers. ApplyNetworkSettings
 * changes no global when the port or the address is bad. ChangeIPAdress is raised for an address
 * whose four numbers differ from the stored ones, and it is never lowered.
 */
#include <gtest/gtest.h>

#include "SettingsTestSupport.h"
#include "settings/uSettings.h"
#include "settings/uSettingsApply.h"

namespace {

struct AddressCase {
    const char* text;
    bool valid;
    // Expected output of JoinIpAddress; it is ignored for the invalid cases.
    const char* joined; // when valid
};

class AddressTest : public ::testing::TestWithParam<AddressCase> {};

TEST_P(AddressTest, FourNumbersFrom0To255OrNothing) {
    const AddressCase& c = GetParam();
    std::array<int, 4> parts{};
    // ParseIpAddress returns whether four numbers were read and writes them through the pointer.
    ASSERT_EQ(ParseIpAddress(QString::fromLatin1(c.text), &parts), c.valid) << c.text;
    if (c.valid) {
        EXPECT_EQ(JoinIpAddress(parts), QString::fromLatin1(c.joined));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, AddressTest,
                         ::testing::Values(AddressCase{"127.0.0.1", true, "127.0.0.1"},
                                           AddressCase{"0.0.0.0", true, "0.0.0.0"},
                                           AddressCase{"255.255.255.255", true, "255.255.255.255"},
                                           AddressCase{"010.001.0.9", true, "10.1.0.9"},
                                           AddressCase{" 10 .2.3. 4", true, "10.2.3.4"},
                                           AddressCase{"256.0.0.1", false, ""}, AddressCase{"1.2.3", false, ""},
                                           AddressCase{"1.2.3.4.5", false, ""}, AddressCase{"1..3.4", false, ""},
                                           AddressCase{"-1.2.3.4", false, ""}, AddressCase{"+1.2.3.4", false, ""},
                                           AddressCase{"a.b.c.d", false, ""}, AddressCase{"1.2.3.4444", false, ""},
                                           AddressCase{"", false, ""}, AddressCase{"mds-server", false, ""}));

TEST(AddressForField, AStoredTextThatIsNotFourNumbersShowsTheDefault) {
    // A stored address that parses is shown normalised; anything else, the empty string included,
    // falls back to 127.0.0.1.
    EXPECT_EQ(AddressForField(QStringLiteral("192.168.001.020")), QStringLiteral("192.168.1.20"));
    EXPECT_EQ(AddressForField(QStringLiteral("mds-server")), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(AddressForField(QStringLiteral("10.0.0.300")), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(AddressForField(QString()), QStringLiteral("127.0.0.1"));
}

class NetworkApplyTest : public ::testing::Test {
protected:
    SettingsFixture fx;
};

struct NetworkCase {
    // stored is IPAdress before the call, port and field are the dialog texts, and the After
    // fields are the globals expected afterwards.
    const char* stored;
    const char* port;
    const char* field;
    bool applied;
    bool changeAfter;
    const char* addressAfter;
    int portAfter;
};

class NetworkCaseTest : public NetworkApplyTest, public ::testing::WithParamInterface<NetworkCase> {};

TEST_P(NetworkCaseTest, SetsTheAddressChangeOnlyForAnotherAddressAndChangesNothingOnBadInput) {
    const NetworkCase& c = GetParam();
    // Each case starts from port 8082 and ChangeIPAdress false, so only the call under test can
    // change them.
    IPAdress = QString::fromLatin1(c.stored);
    iHostPort = 8082;
    ChangeIPAdress = false;
    QString error;
    EXPECT_EQ(ApplyNetworkSettings(QString::fromLatin1(c.port), QString::fromLatin1(c.field), &error), c.applied);
    // error is filled exactly when the call fails.
    EXPECT_EQ(error.isEmpty(), c.applied) << qPrintable(error);
    EXPECT_EQ(ChangeIPAdress, c.changeAfter);
    EXPECT_EQ(IPAdress, QString::fromLatin1(c.addressAfter));
    EXPECT_EQ(iHostPort, c.portAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NetworkCaseTest,
    ::testing::Values(NetworkCase{"10.0.0.1", "8082", "10.0.0.1", true, false, "10.0.0.1", 8082},    // no change
                      NetworkCase{"10.0.0.1", "9000", "10.0.0.1", true, false, "10.0.0.1", 9000},    // port only
                      NetworkCase{"10.0.0.1", "8082", "10.0.1.1", true, true, "10.0.1.1", 8082},     // third number
                      NetworkCase{"10.0.00.1", "8082", "10.0.0.1", true, false, "10.0.0.1", 8082},   // same numbers
                      NetworkCase{"mds-server", "8082", "127.0.0.1", true, true, "127.0.0.1", 8082}, // unreadable
                      NetworkCase{"", "8082", "10.0.0.1", true, false, "10.0.0.1", 8082},            // nothing stored
                      NetworkCase{"10.0.0.1", "9000", "10.0.0.300", false, false, "10.0.0.1", 8082}, // part > 255
                      NetworkCase{"10.0.0.1", "9000", "10.0.0", false, false, "10.0.0.1", 8082},     // three parts
                      NetworkCase{"10.0.0.1", "", "10.0.1.1", false, false, "10.0.0.1", 8082},       // no port
                      NetworkCase{"10.0.0.1", "45001", "10.0.1.1", false, false, "10.0.0.1", 8082},  // port too big
                      NetworkCase{"10.0.0.1", "80a", "10.0.1.1", false, false, "10.0.0.1", 8082}));

TEST_F(NetworkApplyTest, ApplyNeverClearsAnAddressChange) {
    IPAdress = QStringLiteral("10.0.0.1");
    ChangeIPAdress = true;
    // The address is unchanged, so a fresh call would leave the flag false, but an earlier true
    // survives.
    ASSERT_TRUE(ApplyNetworkSettings(QStringLiteral("8082"), QStringLiteral("10.0.0.1"), nullptr));
    EXPECT_TRUE(ChangeIPAdress);
}

struct HideTimeCase {
    int seconds;
    bool minutes;
    int shown;
    int savedBack; // after applying the shown value unchanged
};

class HideTimeTest : public ::testing::TestWithParam<HideTimeCase> {};

TEST_P(HideTimeTest, ShownInTheChosenUnitAndStoredInSeconds) {
    const HideTimeCase& c = GetParam();
    EXPECT_EQ(HideTimeShown(c.seconds, c.minutes), c.shown);
    EXPECT_EQ(HideTimeSeconds(c.shown, c.minutes), c.savedBack);
}

// Shown minutes are whole minutes, truncated: 90 s shows 1 and saves back as 60, and 59 s shows 0
// and saves 0. Seconds pass through unchanged, and MaxHideTimeView minutes round-trip exactly.
INSTANTIATE_TEST_SUITE_P(Cases, HideTimeTest,
                         ::testing::Values(HideTimeCase{300, true, 5, 300}, HideTimeCase{90, true, 1, 60},
                                           HideTimeCase{59, true, 0, 0}, HideTimeCase{90, false, 90, 90},
                                           HideTimeCase{MaxHideTimeView * 60, true, MaxHideTimeView,
                                                        MaxHideTimeView * 60}));

TEST(TemplateReplace, OnlyAChangedTemplateReplacesTheGlobalObject) {
    SettingsFixture fx;
    TTemplateSettings* before = TemplateSettings;
    // A template equal to the current one is refused: the call returns false and the global
    // pointer stays the same.
    EXPECT_FALSE(ReplaceTemplateSettings(std::make_unique<TTemplateSettings>()));
    EXPECT_EQ(TemplateSettings, before);
    auto changed = std::make_unique<TTemplateSettings>();
    changed->TabNum = false;
    TTemplateSettings* raw = changed.get();
    // A template that differs in TabNum replaces the global, and TemplateSettings then points at
    // the very object that was passed in.
    EXPECT_TRUE(ReplaceTemplateSettings(std::move(changed)));
    EXPECT_EQ(TemplateSettings, raw);
    EXPECT_FALSE(TemplateSettings->TabNum);
}

TEST(LoadParametersCore, AFailedBuildReadsNothingFromTheFile) {
    SettingsFixture fx;
    TRoutingState state;
    {
        // A file naming card window 1 differently.
        TRoutingState writer;
        // RootParams gives the window set on a tree's root, and card-window tree 0's name is read
        // back at WindowNames index 1.
        TRoutingState::RootParams(writer.WindowTree(0)).WindowName = QStringLiteral("Вход");
        ASSERT_TRUE(SaveSettings());
        ASSERT_TRUE(SaveWindowParameters(writer));
    }
    TFakeQuerySource failing; // no results: every query fails
    // With every equipment query failing, LoadParameters returns false and the saved window name
    // is not taken, so index 1 keeps its default.
    EXPECT_FALSE(LoadParameters(state, failing));
    EXPECT_EQ(state.WindowNames.at(1), QStringLiteral("Окно #1"));

    TFakeQuerySource source = standardEquipment();
    // The same file loaded with working queries replaces the default with the saved name.
    EXPECT_TRUE(LoadParameters(state, source));
    EXPECT_EQ(state.WindowNames.at(1), QStringLiteral("Вход"));
}

TEST(LoadParametersCore, CardWindowsStartWithTheirAppliedSetsAndTheProtocolKeepsPendingEdits) {
    SettingsFixture fx;
    TRoutingState state;
    TFakeQuerySource source = standardEquipment();
    ASSERT_TRUE(LoadParameters(state, source));
    TTreeNode* cardReader = state.Readers()->Find(QStringLiteral("300"))->WindowNodes[0];
    TTreeNode* protocolReader = state.Readers()->Find(QStringLiteral("300"))->ProtocolNode;
    cardReader->Data()->EditParams->Pass = false;
    protocolReader->Data()->EditParams->Pass = false;
    // CancelCardWindowTrees resets only the card windows' edit copies from their applied sets. The
    // protocol reader's pending edit survives, and CommitWindowTrees then applies it.
    CancelCardWindowTrees(state);
    EXPECT_TRUE(cardReader->Data()->EditParams->Pass);
    EXPECT_FALSE(protocolReader->Data()->EditParams->Pass);
    CommitWindowTrees(state);
    EXPECT_FALSE(protocolReader->Data()->Params->Pass);
}

} // namespace
