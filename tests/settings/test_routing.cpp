/*
 * Tests TRoutingState, which builds a protocol tree and one equipment tree per card window from a
 * query source, then decides which windows accept each message. A message is looked up by
 * ReaderIndex. The reader's node must be checked or covered, and then the parameter sets up its
 * ancestor chain, or the global set, decide acceptance and the colour. ReaderName is filled on
 * lookup, while ComputerName and Color are left untouched on refusal. GetWorkplaceAddresses
 * collects the addresses of computers that have a selected or covered reader. As built, the
 * protocol tree covers every reader and no card window selects any.
 */
#include <gtest/gtest.h>

#include "SettingsTestSupport.h"
#include "settings/uCompDeviceReaderEventParams.h"

namespace {

class RoutingTest : public ::testing::Test {
protected:
    void SetUp() override {
        TFakeQuerySource source = standardEquipment();
        // Every routing question depends on the trees, so ASSERT ends the test if the build fails.
        ASSERT_TRUE(state.BuildEquipmentTree(source));
    }
    static TMessageKolvex message(int reader, int event, int stopList = 0) {
        TMessageKolvex m;
        m.ReaderIndex = reader;
        m.Event = event;
        m.StopList = stopList;
        return m;
    }
    TTreeNode* node(int window, int reader) const {
        // Readers() is keyed by the reader index as text, and WindowNodes holds that reader's node
        // in each card-window tree.
        return state.Readers()->Find(QString::number(reader))->WindowNodes[window];
    }
    static TCompDeviceReaderEventParams& params(TTreeNode* n) {
        // Only the applied set Params is returned; routing reads Params, not EditParams, as the
        // device test below shows.
        return static_cast<TCompDeviceReaderEventParams&>(*n->Data()->Params);
    }
    // m is taken by reference because each call may write names and the colour into it.
    QList<int> acceptingWindows(TMessageKolvex& m) {
        QList<int> out;
        for (int i = 0; i < WindowCount; ++i) {
            if (state.WindowAcceptsEvent(i, m)) {
                out << i;
            }
        }
        return out;
    }

    SettingsFixture fx;
    TRoutingState state;
};

TEST(RoutingWithoutTrees, EveryDecisionIsFalse) {
    SettingsFixture fx;
    TRoutingState state;
    TMessageKolvex m;
    m.ReaderIndex = 300;
    m.Event = 28;
    m.Color = 42;
    EXPECT_FALSE(state.ProtocolAcceptsEvent(m));
    EXPECT_FALSE(state.WindowAcceptsEvent(0, m));
    EXPECT_EQ(m.Color, 42u);
    EXPECT_TRUE(m.ReaderName.isEmpty());
    QStringList list{"x"};
    state.GetWorkplaceAddresses(list);
    EXPECT_EQ(list, QStringList{"x"});
    // GlobalAcceptsEvent uses only the global set, so event 28 is accepted even with no trees
    // built.
    EXPECT_TRUE(state.GlobalAcceptsEvent(m)); // the global set needs no trees
}

TEST_F(RoutingTest, AReaderSelectedInOneWindowIsShownThereOnly) {
    state.WindowTree(2)->ToggleCheck(node(2, 301));
    TMessageKolvex m = message(301, 32);
    // Reader 301 is selected only in window 2, so only window 2 accepts event 32.
    EXPECT_EQ(acceptingWindows(m), QList<int>{2});
    EXPECT_EQ(m.ReaderName, "Reader2");
    EXPECT_EQ(m.ComputerName, "Comp1");
    EXPECT_EQ(m.Color, clWindow);
    // As built the protocol window shows every reader.
    TMessageKolvex p = message(304, 29);
    // Event 29 with no stop-list bit gets the warning colour, clYellow here.
    EXPECT_TRUE(state.ProtocolAcceptsEvent(p));
    EXPECT_EQ(p.ComputerName, "Comp2");
    EXPECT_EQ(p.Color, clYellow);
}

TEST_F(RoutingTest, TheReaderNameIsWrittenEvenWhenRefused) {
    TMessageKolvex m = message(303, 28);
    m.ComputerName = "before";
    EXPECT_FALSE(state.WindowAcceptsEvent(5, m));
    EXPECT_EQ(m.ReaderName, "Reader4");
    // Window 5 has nothing selected, so it refuses; the lookup still wrote ReaderName, but
    // ComputerName keeps the value set before.
    EXPECT_EQ(m.ComputerName, "before");
}

TEST_F(RoutingTest, CoveredStatesCountAsSelected) {
    state.WindowTree(0)->ToggleCheck(state.WindowTree(0)->RootNode()->Child(1)); // Comp2: Reader5 becomes 3
    // Window 1's reader is set straight to 4; with window 0's covered reader, this shows that
    // states 3 and 4 both count as selected.
    state.WindowTree(1)->SetState(node(1, 304), csCheckedCovered);
    TMessageKolvex m = message(304, 28);
    EXPECT_EQ(node(0, 304)->StateIndex(), csCovered);
    EXPECT_EQ(acceptingWindows(m), (QList<int>{0, 1}));
}

TEST_F(RoutingTest, UnknownReadersAreShownNowhere) {
    // 0 and 999 are absent from Readers(), so no tree accepts and nothing in the message is
    // written.
    for (int reader : {0, 999}) {
        TMessageKolvex m = message(reader, 28);
        m.Color = 7;
        EXPECT_FALSE(state.ProtocolAcceptsEvent(m));
        EXPECT_TRUE(acceptingWindows(m).isEmpty());
        EXPECT_EQ(m.Color, 7u);
        EXPECT_TRUE(m.ReaderName.isEmpty());
    }
}

// The first set on the way up whose Derive is off decides; each level gets its own default colour to show which.
TEST_F(RoutingTest, TheFirstSetThatDoesNotDeriveDecides) {
    TTreeNode* reader = node(4, 300);
    TTreeNode* device = reader->Parent();
    TTreeNode* computer = device->Parent();
    TTreeNode* root = computer->Parent();
    // Only window 4 selects reader 300. Distinct ColorDefault values, 100 to 103 along the chain
    // and 99 for the global set, reveal which set decided.
    state.WindowTree(4)->ToggleCheck(reader);
    TTreeNode* const chain[] = {reader, device, computer, root};
    for (int i = 0; i < 4; ++i) {
        params(chain[i]).ColorDefault = static_cast<TColor>(100 + i);
    }
    state.GlobalParams().ColorDefault = 99;

    struct Case {
        const char* name;
        std::vector<int> notDeriving; // positions in chain
        TColor expected;
    };
    // In the device case the reader derives and the device does not, so 101 wins even though the
    // root, further up, does not derive either.
    const Case cases[] = {
        {"all derive: global", {}, 99},
        {"window", {3}, 103},
        {"computer", {2, 3}, 102},
        {"device", {1, 3}, 101},
        {"reader over all", {0, 1, 2, 3}, 100},
    };
    for (const Case& c : cases) {
        for (TTreeNode* n : chain) {
            // Every level is reset to deriving before each case, or Derive values from the
            // previous case would carry over.
            params(n).Derive = true;
        }
        for (int i : c.notDeriving) {
            params(chain[i]).Derive = false;
        }
        TMessageKolvex m = message(300, 28);
        EXPECT_TRUE(state.WindowAcceptsEvent(4, m)) << c.name;
        EXPECT_EQ(m.Color, c.expected) << c.name;
    }
}

TEST_F(RoutingTest, ADeviceThatDoesNotDeriveRefusesWhatItsReaderWouldAdmit) {
    TTreeNode* reader = node(0, 300);
    state.WindowTree(0)->ToggleCheck(reader);
    // The device stops deriving and refuses Pass (32), so it decides and refuses even though the
    // reader's own set would admit 32.
    params(reader->Parent()).Derive = false;
    params(reader->Parent()).Pass = false;
    TMessageKolvex m = message(300, 32);
    m.Color = 5;
    EXPECT_FALSE(state.WindowAcceptsEvent(0, m));
    EXPECT_EQ(m.Color, 5u); // a refusal writes no colour
    // The edit copy is never read by routing.
    reader->Parent()->Data()->EditParams->Pass = true;
    EXPECT_FALSE(state.WindowAcceptsEvent(0, m));
}

TEST_F(RoutingTest, GlobalColoursAndRefusals) {
    struct Case {
        int event;
        int stopList;
        bool accepted;
        TColor color;
    };
    const Case cases[] = {
        {28, 0x10000, true, clRed}, {28, 0xFFFF, true, clWindow}, {29, 0, true, clYellow},
        {33, 0, false, 77},         {26, 0x10000, false, 77},
    };
    for (const Case& c : cases) {
        TMessageKolvex m = message(302, c.event, c.stopList);
        m.Color = 77;
        EXPECT_EQ(state.ProtocolAcceptsEvent(m), c.accepted) << c.event;
        EXPECT_EQ(m.Color, c.color) << c.event;
    }
}

TEST_F(RoutingTest, ARefusalKeepsTheColourAnEarlierWindowWrote) {
    state.WindowTree(0)->ToggleCheck(node(0, 300));
    state.WindowTree(1)->ToggleCheck(node(1, 300));
    // Window 1's root stops deriving and refuses 28. Window 0 accepts first and writes clRed for
    // the stop-list bit, then window 1 refuses without touching that colour.
    params(state.WindowTree(1)->RootNode()).Derive = false;
    params(state.WindowTree(1)->RootNode()).AccessGranted = false;
    TMessageKolvex m = message(300, 28, 0x10000);
    EXPECT_TRUE(state.WindowAcceptsEvent(0, m));
    EXPECT_EQ(m.Color, clRed);
    EXPECT_FALSE(state.WindowAcceptsEvent(1, m));
    EXPECT_EQ(m.Color, clRed);
}

TEST_F(RoutingTest, WorkplaceAddressesFollowTheCheckStatesOnly) {
    // Protocol window: every reader covered, so both computers are in use.
    QStringList list{"10.0.0.2"};
    state.GetWorkplaceAddresses(list);
    EXPECT_EQ(list, (QStringList{"10.0.0.2", "10.0.0.1"}));

    // Nothing selected anywhere: no address.
    state.ProtocolTree()->ToggleCheck(state.ProtocolTree()->RootNode());
    for (TTreeNode* c : {state.ProtocolTree()->RootNode()->Child(0), state.ProtocolTree()->RootNode()->Child(1)}) {
        state.ProtocolTree()->SetCheck(c, csUnchecked);
        state.ProtocolTree()->SetDescendantsState(c, csUnchecked);
    }
    list.clear();
    state.GetWorkplaceAddresses(list);
    EXPECT_TRUE(list.isEmpty());

    // A reader selected in card window 7 whose parameters refuse everything still counts.
    state.WindowTree(6)->ToggleCheck(node(6, 304));
    params(node(6, 304)).Derive = false;
    for (const auto& s : TEventParams::Switches) {
        params(node(6, 304)).*s.field = false;
    }
    state.GetWorkplaceAddresses(list);
    EXPECT_EQ(list, QStringList{"10.0.0.2"});
}

TEST_F(RoutingTest, ComputersSharingAnAddressGiveOneEntry) {
    TRoutingState s;
    TFakeQuerySource source = standardEquipment();
    source.results[TRoutingState::ComputersSql][1].set("TCP_IP", "10.0.0.1");
    ASSERT_TRUE(s.BuildEquipmentTree(source));
    QStringList list;
    s.GetWorkplaceAddresses(list);
    EXPECT_EQ(list, QStringList{"10.0.0.1"});
}

} // namespace
