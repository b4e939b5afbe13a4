/*
 * Tests how TRoutingState builds its equipment trees from three queries (computers, then devices,
 * then readers) served by a fake query source that returns canned rows keyed by SQL text. Each
 * test gets a fresh SettingsFixture, which provides a temporary cache folder, default settings, a
 * connected server flag and a recording error reporter, plus a new TRoutingState. The cases cover
 * the initial roots, identical tree shapes across all windows and the protocol tree, rows whose
 * parent is missing, duplicate reader GIndex values, the disconnected case, failed queries and
 * unreadable rows.
 */
#include <gtest/gtest.h>

#include "SettingsTestSupport.h"
#include "settings/uCompDeviceReaderEventParams.h"

namespace {

// fx is declared before state, so the language constructs it first and state is created only after
// the cache folder, default settings and connected flag are in place.
class BuildTest : public ::testing::Test {
protected:
    SettingsFixture fx;
    TRoutingState state;
};

TEST_F(BuildTest, NewStateHoldsOnlyTheRoots) {
    EXPECT_EQ(state.Readers(), nullptr);
    // WindowNames has one more entry than WindowCount because index 0 holds the protocol name and
    // window i's name sits at index i + 1, so index 12 is "Окно #12".
    EXPECT_EQ(state.WindowNames.size(), WindowCount + 1);
    EXPECT_EQ(state.WindowNames.at(0), QStringLiteral("Протокол"));
    EXPECT_EQ(state.WindowNames.at(12), QStringLiteral("Окно #12"));
    EXPECT_EQ(state.ProtocolTree()->RootNode()->StateIndex(), csChecked);
    EXPECT_EQ(TRoutingState::RootParams(state.ProtocolTree()).WindowName, QStringLiteral("Протокол"));
    for (int i = 0; i < WindowCount; ++i) {
        const TTreeNode* root = state.WindowTree(i)->RootNode();
        EXPECT_EQ(root->Text(), QStringLiteral("Настройки окна"));
        EXPECT_EQ(root->StateIndex(), csUnchecked);
        EXPECT_EQ(root->ChildCount(), 0);
        EXPECT_EQ(root->Data()->Frame, TParamFrame::Window);
        EXPECT_EQ(root->Data()->GIndex, 0);
        EXPECT_EQ(TRoutingState::RootParams(state.WindowTree(i)).WindowName, QStringLiteral("Окно #%1").arg(i + 1));
        const auto* edit = dynamic_cast<const TWindowEventParams*>(root->Data()->EditParams.get());
        ASSERT_NE(edit, nullptr);
        EXPECT_EQ(edit->WindowName, QStringLiteral("Окно #%1").arg(i + 1));
    }
}

TEST_F(BuildTest, EveryTreeGetsTheSameShapeAndCaptions) {
    TFakeQuerySource source = standardEquipment();
    ASSERT_TRUE(state.BuildEquipmentTree(source));
    EXPECT_EQ(source.queries,
              (QStringList{TRoutingState::ComputersSql, TRoutingState::DevicesSql, TRoutingState::ReadersSql}));
    EXPECT_EQ(QString::fromLatin1(TRoutingState::ComputersSql), "select ID, GIndex, Name, TCP_IP  from [Comps]");

    // Every node in a window tree is expected to carry state index 1, and every node in the
    // protocol tree state index 4, as the replace below derives.
    const QString cardShape = "Comp1[10.0.0.1]:1 Dev1:1 Reader1:1 Reader2:1 Reader3:1 Dev2:1 Reader4:1 "
                              "Comp2[10.0.0.2]:1 Dev3:1 Reader5:1";
    for (int i = 0; i < WindowCount; ++i) {
        EXPECT_EQ(statesBelowRoot(state.WindowTree(i)->RootNode()), cardShape) << i;
    }
    QString protocolShape = cardShape;
    protocolShape.replace(":1", ":4");
    EXPECT_EQ(statesBelowRoot(state.ProtocolTree()->RootNode()), protocolShape);

    // Traced path: window tree 3's child 0 is Comp1 (GIndex 100), its child 1 is Dev2 (201), and
    // Dev2's child 0 is Reader4 (303).
    const TTreeNode* comp = state.WindowTree(3)->RootNode()->Child(0);
    const TTreeNode* dev = comp->Child(1);
    const TTreeNode* reader = dev->Child(0);
    EXPECT_EQ(comp->Data()->GIndex, 100);
    EXPECT_EQ(dev->Data()->GIndex, 201);
    EXPECT_EQ(reader->Data()->GIndex, 303);
    EXPECT_EQ(comp->Data()->Frame, TParamFrame::Computer);
    EXPECT_EQ(dev->Data()->Frame, TParamFrame::Device);
    EXPECT_EQ(reader->Data()->Frame, TParamFrame::Reader);
    EXPECT_EQ(comp->ImageIndex(), niComputer);
    EXPECT_EQ(dev->ImageIndex(), niDevice);
    EXPECT_EQ(reader->ImageIndex(), niReader);
    EXPECT_EQ(reader->Data()->Params->ClassType(), &TCompDeviceReaderEventParams::Create);
    EXPECT_EQ(reader->Data()->EditParams->ClassType(), &TCompDeviceReaderEventParams::Create);

    ASSERT_EQ(state.Computers().size(), 2u);
    EXPECT_EQ(state.Computers()[1].Name, "Comp2");
    EXPECT_EQ(state.Computers()[1].Address, "10.0.0.2");

    ASSERT_NE(state.Readers(), nullptr);
    EXPECT_EQ(state.Readers()->Count(), 5);
    // Readers are found by GIndex as text, so "303" is Reader4, and its CompIndex is 0 because
    // Comp1 is the first entry in Computers(). Reader5, under Comp2, gives 1.
    const TItem* item = state.Readers()->Find("303");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->CompIndex, 0);
    EXPECT_EQ(item->WindowNodes[3], reader);
    EXPECT_EQ(item->ProtocolNode, state.ProtocolTree()->RootNode()->Child(0)->Child(1)->Child(0));
    EXPECT_EQ(state.Readers()->Find("304")->CompIndex, 1);
}

// Orphan points at computer 99 and NoDevice at device 77, and neither was returned, so both are
// dropped. UnderOrphan also disappears with its parent, which leaves the reader count at 5.
TEST_F(BuildTest, RowsWhoseParentDidNotComeBackAreLeftOut) {
    TFakeQuerySource source = standardEquipment();
    source.results[TRoutingState::DevicesSql] << deviceRow(23, 203, "Orphan", 99);
    source.results[TRoutingState::ReadersSql] << readerRow(35, 305, "UnderOrphan", 23)
                                              << readerRow(36, 306, "NoDevice", 77);
    ASSERT_TRUE(state.BuildEquipmentTree(source));
    EXPECT_FALSE(statesBelowRoot(state.WindowTree(0)->RootNode()).contains("Orphan"));
    EXPECT_FALSE(statesBelowRoot(state.ProtocolTree()->RootNode()).contains("NoDevice"));
    EXPECT_EQ(state.Readers()->Find("305"), nullptr);
    EXPECT_EQ(state.Readers()->Count(), 5);
}

// Twin reuses Reader1's GIndex 300 but hangs under Dev3, so both are counted (6). Find returns
// Reader1, and Comp2's Dev3 now has two readers.
TEST_F(BuildTest, ReadersWithTheSameGIndexAreBothFiledAndTheFirstIsFound) {
    TFakeQuerySource source = standardEquipment();
    source.results[TRoutingState::ReadersSql] << readerRow(37, 300, "Twin", 22);
    ASSERT_TRUE(state.BuildEquipmentTree(source));
    EXPECT_EQ(state.Readers()->Count(), 6);
    EXPECT_EQ(state.Readers()->Find("300")->WindowNodes[0]->Text(), "Reader1");
    EXPECT_EQ(state.WindowTree(0)->RootNode()->Child(1)->Child(0)->ChildCount(), 2);
}

// When disconnected, the build fails before any query is issued.
TEST_F(BuildTest, NotConnectedBuildsNothing) {
    ServerConnected = false;
    TFakeQuerySource source = standardEquipment();
    EXPECT_FALSE(state.BuildEquipmentTree(source));
    EXPECT_TRUE(source.queries.isEmpty());
    EXPECT_EQ(state.Readers(), nullptr);
    EXPECT_EQ(state.WindowTree(0)->RootNode()->ChildCount(), 0);
}

// Removing a query's rows makes OpenQuery return null, so each case shows that trees keep what
// earlier queries added. A computers failure leaves nothing, a devices failure leaves two bare
// computers, and a readers failure leaves Comp1 with Dev1 and Dev2. In every case Readers() stays
// null and no later query runs.
TEST_F(BuildTest, AFailedQueryKeepsWhatWasAdded) {
    struct Case {
        const char* failing;
        int computersInTree;
        int devicesUnderComp1;
    };
    const Case cases[] = {
        {TRoutingState::ComputersSql, 0, 0},
        {TRoutingState::DevicesSql, 2, 0},
        {TRoutingState::ReadersSql, 2, 2},
    };
    for (const Case& c : cases) {
        TRoutingState s;
        TFakeQuerySource source = standardEquipment();
        source.results.remove(QString::fromLatin1(c.failing));
        EXPECT_FALSE(s.BuildEquipmentTree(source)) << c.failing;
        EXPECT_EQ(s.Readers(), nullptr) << c.failing;
        const TTreeNode* root = s.ProtocolTree()->RootNode();
        ASSERT_EQ(root->ChildCount(), c.computersInTree) << c.failing;
        if (c.computersInTree > 0) {
            EXPECT_EQ(root->Child(0)->ChildCount(), c.devicesUnderComp1) << c.failing;
        }
        EXPECT_EQ(source.queries.last(), QString::fromLatin1(c.failing));
    }
    EXPECT_TRUE(fx.errors.messages.isEmpty()); // the query source reports its own failures
}

// Setting Dev2's Gindex to "abc" stops the build with exactly one message that quotes the bad
// value. Dev1, read before it, stays in the tree.
TEST_F(BuildTest, AnUnreadableRowEndsTheBuildWithAMessage) {
    TFakeQuerySource source = standardEquipment();
    source.results[TRoutingState::DevicesSql][1].set("Gindex", "abc");
    EXPECT_FALSE(state.BuildEquipmentTree(source));
    ASSERT_EQ(fx.errors.messages.size(), 1);
    EXPECT_TRUE(fx.errors.messages[0].contains("abc")) << fx.errors.messages[0].toStdString();
    EXPECT_EQ(state.WindowTree(0)->RootNode()->Child(0)->ChildCount(), 1); // Dev1 was added before
    EXPECT_EQ(state.Readers(), nullptr);
}

} // namespace
