/*
 * Tests check-state propagation in TEquipmentTree on a fixed tree of one computer with two devices
 * and three readers. It also covers change signals, copying between applied and edit parameter
 * sets, and parent and row bookkeeping. The states printed by states() are 1 unchecked, 2 checked,
 * 3 covered by a selected ancestor, and 4 checked while also covered, as the expectations show.
 * Selecting a node covers its subtree. Unselecting uncovers only the nodes that no other selected
 * ancestor still covers, and a node that was selected itself keeps its own selection.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "SettingsTestSupport.h"
#include "settings/uCompDeviceReaderEventParams.h"
#include "settings/uEquipmentTree.h"

namespace {

// Root > C > (D1 > R1, R2), (D2 > R3)
class TreeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The root holds a window parameter set with frame Window, and every other node holds a
        // reader parameter set, so ApplyAll and CancelAll below have to handle both kinds.
        tree.AddRoot(QStringLiteral("Настройки окна"),
                     std::make_unique<TItemParam>(&TWindowEventParams::Create, 0, TParamFrame::Window));
        c = add(nullptr, "C");
        d1 = add(c, "D1");
        r1 = add(d1, "R1");
        r2 = add(d1, "R2");
        d2 = add(c, "D2");
        r3 = add(d2, "R3");
    }
    // A nullptr parent hangs the node directly under the root, as NodesKnowTheirPlace checks for
    // C.
    TTreeNode* add(TTreeNode* parent, const char* text) {
        return tree.AddNode(parent, QString::fromLatin1(text), niComputer, csUnchecked,
                            std::make_unique<TItemParam>(&TCompDeviceReaderEventParams::Create));
    }
    QString states() const { return statesBelowRoot(tree.RootNode()); }

    TEquipmentTree tree;
    TTreeNode *c = nullptr, *d1 = nullptr, *r1 = nullptr, *r2 = nullptr, *d2 = nullptr, *r3 = nullptr;
};

TEST_F(TreeTest, SelectingCoversTheSubtreeAndUnselectingUncoversIt) {
    tree.ToggleCheck(c);
    EXPECT_EQ(states(), "C:2 D1:3 R1:3 R2:3 D2:3 R3:3");
    tree.ToggleCheck(c);
    EXPECT_EQ(states(), "C:1 D1:1 R1:1 R2:1 D2:1 R3:1");
}

TEST_F(TreeTest, NodesSelectedThemselvesKeepTheirSelection) {
    tree.ToggleCheck(r3);
    tree.ToggleCheck(c);
    // R3 was selected before C covered it, so it shows 4, and it drops back to 2, not 1, when C is
    // unselected.
    EXPECT_EQ(states(), "C:2 D1:3 R1:3 R2:3 D2:3 R3:4");
    tree.ToggleCheck(c);
    EXPECT_EQ(states(), "C:1 D1:1 R1:1 R2:1 D2:1 R3:2");
}

TEST_F(TreeTest, ReadersBelowASelectedDeviceStayCoveredWhenTheComputerIsUnselected) {
    tree.ToggleCheck(d1);
    EXPECT_EQ(states(), "C:1 D1:2 R1:3 R2:3 D2:1 R3:1");
    tree.ToggleCheck(c);
    // D1 is selected and then covered, so it reads 4; its readers stay at 3 after C goes away
    // because D1 still covers them.
    EXPECT_EQ(states(), "C:2 D1:4 R1:3 R2:3 D2:3 R3:3");
    tree.ToggleCheck(c);
    EXPECT_EQ(states(), "C:1 D1:2 R1:3 R2:3 D2:1 R3:1");
}

TEST_F(TreeTest, CoveredNodesCannotBeToggled) {
    tree.ToggleCheck(c);
    tree.ToggleCheck(r1); // 3
    tree.ToggleCheck(d1); // 3
    EXPECT_EQ(states(), "C:2 D1:3 R1:3 R2:3 D2:3 R3:3");
    // Setting 4 directly and then toggling shows that a node which is both checked and covered is
    // still locked by its cover.
    tree.SetState(r2, csCheckedCovered);
    tree.ToggleCheck(r2);
    EXPECT_EQ(r2->StateIndex(), csCheckedCovered);
}

TEST_F(TreeTest, UnselectingTheProtocolRootLeavesEverythingCovered) {
    // As built for the protocol window: root 2, everything else 4.
    tree.SetState(tree.RootNode(), csChecked);
    for (TTreeNode* n : {c, d1, r1, r2, d2, r3}) {
        tree.SetState(n, csCheckedCovered);
    }
    // Toggling the root unchecks only the root itself; the nodes below keep 4 until their own
    // ancestors are toggled one level at a time.
    tree.ToggleCheck(tree.RootNode());
    EXPECT_EQ(tree.RootNode()->StateIndex(), csUnchecked);
    EXPECT_EQ(states(), "C:2 D1:4 R1:4 R2:4 D2:4 R3:4");
    // Silencing R1 takes the computer, the device and the reader in turn.
    tree.ToggleCheck(c);
    // Unselecting C turns its direct children from 4 into 2, so their own selection survives,
    // while the readers stay covered at 4 by those devices.
    EXPECT_EQ(states(), "C:1 D1:2 R1:4 R2:4 D2:2 R3:4");
    tree.ToggleCheck(d1);
    // Unselecting D1 in turn makes its readers 2, and R1 can then be unchecked on its own.
    EXPECT_EQ(states(), "C:1 D1:1 R1:2 R2:2 D2:2 R3:4");
    tree.ToggleCheck(r1);
    EXPECT_EQ(r1->StateIndex(), csUnchecked);
}

TEST_F(TreeTest, StateChangesAreSignalledOncePerChangedNode) {
    QSignalSpy spy(&tree, &TEquipmentTree::nodeStateChanged);
    tree.ToggleCheck(d1);
    EXPECT_EQ(spy.count(), 3); // D1, R1, R2
    spy.clear();
    tree.SetCheck(d1, csChecked); // nothing changes
    EXPECT_EQ(spy.count(), 0);
}

TEST_F(TreeTest, ApplyAndCancelCopyBetweenTheAppliedSetAndTheEditCopy) {
    // Edits go to EditParams. ApplyAll copies them into Params for every node, including the
    // root's window set. CancelAll copies Params back over EditParams, so R2's unapplied edit is
    // lost and R1's applied one remains.
    r1->Data()->EditParams->Pass = false;
    tree.RootNode()->Data()->EditParams->ColorDefault = 7;
    tree.ApplyAll();
    EXPECT_FALSE(r1->Data()->Params->Pass);
    EXPECT_EQ(tree.RootNode()->Data()->Params->ColorDefault, 7u);

    r2->Data()->EditParams->Pass = false;
    tree.CancelAll();
    EXPECT_TRUE(r2->Data()->EditParams->Pass);
    EXPECT_FALSE(r1->Data()->EditParams->Pass);
}

TEST_F(TreeTest, NodesKnowTheirPlace) {
    EXPECT_EQ(r2->Parent(), d1);
    // Row is the index among siblings: R2 is second under D1 and D2 is second under C.
    EXPECT_EQ(r2->Row(), 1);
    EXPECT_EQ(d2->Row(), 1);
    EXPECT_EQ(c->Parent(), tree.RootNode());
    EXPECT_EQ(tree.RootNode()->ChildCount(), 1);
}

} // namespace
