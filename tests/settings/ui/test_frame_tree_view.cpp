// The readers tab: check marks through the tree view, expanding only by the expand button and Left/Right, and the
// parameter frames moving edits between the nodes' edit copies and the applied sets.
#include <gtest/gtest.h>

#include <QColorDialog>
#include <QTimer>

#include "SettingFormTestSupport.h"

namespace {

class TreeViewTest : public ::testing::Test, public SettingFormFixture {
protected:
    void SetUp() override { open(); }
    // The text is the root's state, then each node below it as Name:state in tree order; in the
    // expectations 1 is unchecked, 2 checked and 3 covered, as the reader clicks further down bear
    // out.
    static QString states(TEquipmentTree* tree) {
        return QString::number(tree->RootNode()->StateIndex()) + QLatin1Char(' ') + statesBelowRoot(tree->RootNode());
    }
    // The first computer under the root of page nameIndex; page 0 is the protocol window and pages
    // 1 to 12 are the card windows.
    TTreeNode* comp1(int nameIndex) const { return form->Routing()->Tree(nameIndex)->RootNode()->Child(0); }
    // A message with Event 32 from one reader, used to check whether a window or the protocol
    // takes it.
    static TMessageKolvex passAt(int readerIndex) {
        TMessageKolvex m;
        m.Event = 32;
        m.ReaderIndex = readerIndex;
        return m;
    }
};

// Page 1 is card window 1 but routing index 0, so WindowTree(0) and WindowAcceptsEvent(0) belong
// to it; selecting Comp1 marks it 2 and every reader below it 3, and reader 300 is then accepted
// at once, before any Apply.
TEST_F(TreeViewTest, ClickingTheStatePictureSelectsAndCascadesAndRoutingFollowsAtOnce) {
    TFrameWindow* page = showPage(1);
    TEquipmentTree* tree = form->Routing()->WindowTree(0);
    expandAll(page);
    TMessageKolvex msg = passAt(300);
    EXPECT_FALSE(form->WindowAcceptsEvent(0, msg));

    clickNode(page, comp1(1), true);
    EXPECT_EQ(states(tree), "1 Comp1[10.0.0.1]:2 Dev1:3 Reader1:3 Reader2:3 Reader3:3 Dev2:3 Reader4:3 "
                            "Comp2[10.0.0.2]:1 Dev3:1 Reader5:1");
    EXPECT_TRUE(form->WindowAcceptsEvent(0, msg)); // before any Apply
    EXPECT_FALSE(form->WindowAcceptsEvent(1, msg));

    // A covered reader cannot be toggled; a click on its caption only selects it.
    TTreeNode* reader1 = reader(300)->WindowNodes[0];
    clickNode(page, reader1, true);
    EXPECT_EQ(reader1->StateIndex(), csCovered);
    // Reader 304 lies under Comp2, which is not selected, so a caption click there leaves it
    // unchecked and only moves the selection; the final state string shows it as Reader5.
    clickNode(page, reader(304)->WindowNodes[0], false);
    EXPECT_EQ(reader(304)->WindowNodes[0]->StateIndex(), csUnchecked);
    EXPECT_EQ(page->TreeView->Selected(), reader(304)->WindowNodes[0]);

    // Space toggles the selected node.
    page->TreeView->sTreeView->setFocus();
    QTest::keyClick(page->TreeView->sTreeView, Qt::Key_Space);
    EXPECT_EQ(reader(304)->WindowNodes[0]->StateIndex(), csChecked);
    // Unselecting Comp1 drops its whole branch back to 1 but leaves Reader5 checked, so reader 300
    // is refused again.
    clickNode(page, comp1(1), true);
    EXPECT_EQ(states(tree), "1 Comp1[10.0.0.1]:1 Dev1:1 Reader1:1 Reader2:1 Reader3:1 Dev2:1 Reader4:1 "
                            "Comp2[10.0.0.2]:1 Dev3:1 Reader5:2");
    EXPECT_FALSE(form->WindowAcceptsEvent(0, msg));
}

// On the protocol page the root click makes both computers 2 and everything under them 4, and
// reader 304 under Comp2 is still accepted.
TEST_F(TreeViewTest, UnselectingTheProtocolRootKeepsEveryReaderCovered) {
    TFrameWindow* page = showPage(0);
    TEquipmentTree* tree = form->Routing()->ProtocolTree();
    clickNode(page, tree->RootNode(), true);
    // The computers were selected themselves as well: they keep covering what lies below them.
    EXPECT_EQ(states(tree), "1 Comp1[10.0.0.1]:2 Dev1:4 Reader1:4 Reader2:4 Reader3:4 Dev2:4 Reader4:4 "
                            "Comp2[10.0.0.2]:2 Dev3:4 Reader5:4");
    TMessageKolvex msg = passAt(304);
    EXPECT_TRUE(form->ProtocolAcceptsEvent(msg));
}

// Only the expand button and the Left and Right keys change whether Comp1 is open; double-clicks
// and the Plus, Asterisk, Return and Minus keys leave it as it was.
TEST_F(TreeViewTest, OnlyTheExpandButtonAndLeftRightExpandOrCollapse) {
    TFrameWindow* page = showPage(1);
    TEquipmentTreeView* view = page->TreeView->sTreeView;
    const QModelIndex root = page->TreeView->Model()->indexOf(page->TreeView->RootNode());
    EXPECT_TRUE(view->isExpanded(root)); // each page opens with its computers in view
    const QModelIndex comp = page->TreeView->Model()->indexOf(comp1(1));
    view->scrollTo(comp); // lays the rows out
    ASSERT_FALSE(view->isExpanded(comp));

    // A double-click reaches a widget as a press, then the double-click event.
    const auto doubleClick = [&] {
        // The point is taken again on each call because expanding or collapsing may move the row.
        const QPoint at = view->visualRect(comp).center();
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    };
    doubleClick();
    EXPECT_FALSE(view->isExpanded(comp));
    EXPECT_EQ(page->TreeView->Selected(), comp1(1));

    view->setFocus();
    // Each key is tried with Comp1 closed and must leave it closed; the key is streamed into the
    // failure message.
    for (Qt::Key key : {Qt::Key_Plus, Qt::Key_Asterisk, Qt::Key_Return}) {
        QTest::keyClick(view, key);
        EXPECT_FALSE(view->isExpanded(comp)) << key;
    }
    QTest::keyClick(view, Qt::Key_Right);
    EXPECT_TRUE(view->isExpanded(comp));
    // Minus is tried with Comp1 open and must leave it open, just as the double-click after it
    // must.
    QTest::keyClick(view, Qt::Key_Minus);
    EXPECT_TRUE(view->isExpanded(comp));
    doubleClick();
    EXPECT_TRUE(view->isExpanded(comp));
    QTest::keyClick(view, Qt::Key_Left);
    EXPECT_FALSE(view->isExpanded(comp));

    // The expand button, left of the node, in the indentation.
    const QRect item = view->visualRect(comp);
    // Half an indentation left of the row's rectangle is the middle of the indentation column,
    // where the expand button is drawn.
    const QPoint button(item.left() - view->indentation() / 2, item.center().y());
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, button);
    EXPECT_TRUE(view->isExpanded(comp));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, button);
    EXPECT_FALSE(view->isExpanded(comp));
}

// The loop runs card window 1 first, then the protocol window (0); leaving the device stores the
// frame's values in its edit copy but not in the applied set, and Cancel then resets only the card
// window's copy.
TEST_F(TreeViewTest, ADevicesEditReachesItsEditCopyOnLeavingAndCancelRestoresTheCardWindowsOnly) {
    for (int nameIndex : {1, 0}) {
        SCOPED_TRACE(nameIndex);
        TFrameWindow* page = showPage(nameIndex);
        expandAll(page);
        TTreeNode* device = comp1(nameIndex)->Child(0);
        TTreeNode* reader1 = device->Child(0);
        clickNode(page, device);
        ASSERT_EQ(page->TreeView->CurrentFrame(), form->DeviceFrame);
        EXPECT_TRUE(form->DeviceFrame->isVisible());
        // cbPass stays disabled while cbDerive is checked; unticking Derive enables it.
        EXPECT_FALSE(form->DeviceFrame->FrameEventParams1->cbPass->isEnabled()); // Derive on
        click(form->DeviceFrame->cbDerive);
        ASSERT_TRUE(form->DeviceFrame->FrameEventParams1->cbPass->isEnabled());
        click(form->DeviceFrame->FrameEventParams1->cbPass);
        EXPECT_TRUE(edit(device).Derive); // not yet stored

        clickNode(page, reader1);
        EXPECT_EQ(page->TreeView->CurrentFrame(), form->ReaderFrame);
        EXPECT_FALSE(form->DeviceFrame->isVisible());
        // Leaving the device wrote both toggles into its edit copy: Derive and Pass were on and
        // are now off.
        EXPECT_FALSE(edit(device).Derive);
        EXPECT_FALSE(edit(device).Pass);
        EXPECT_TRUE(applied(device).Derive); // only Apply commits
        EXPECT_TRUE(applied(device).Pass);
    }
    click(form->btnCancel);
    TTreeNode* cardDevice = comp1(1)->Child(0);
    TTreeNode* protocolDevice = comp1(0)->Child(0);
    // After Cancel the card window's edit copy matches its applied set again, while the protocol
    // device keeps Pass off.
    EXPECT_TRUE(edit(cardDevice).Derive);
    EXPECT_TRUE(edit(cardDevice).Pass);
    EXPECT_FALSE(edit(protocolDevice).Pass); // pending until the next Apply

    // Reopened, the card window's device shows its applied set again.
    form->show();
    TFrameWindow* page = showPage(1);
    clickNode(page, cardDevice);
    EXPECT_TRUE(form->DeviceFrame->cbDerive->isChecked());
    EXPECT_TRUE(form->DeviceFrame->FrameEventParams1->cbPass->isChecked());

    // Apply takes the protocol device's edit copy, so its applied set loses Pass and Derive and
    // reader 300 is refused.
    click(form->btnApply);
    EXPECT_FALSE(applied(protocolDevice).Pass);
    EXPECT_FALSE(applied(protocolDevice).Derive);
    TMessageKolvex msg = passAt(300);
    EXPECT_FALSE(form->ProtocolAcceptsEvent(msg)); // the device's own set refuses passes now
}

// Cancel leaves the reader selected and its frame on view; the frame shows the applied set again,
// and Apply must not store the edits that were cancelled.
TEST_F(TreeViewTest, CancelledEditsStillOnViewAreNotTakenByTheNextApply) {
    TFrameWindow* page = showPage(1);
    expandAll(page);
    TTreeNode* reader1 = reader(300)->WindowNodes[0];
    clickNode(page, reader1);
    click(form->ReaderFrame->cbDerive);
    click(form->ReaderFrame->FrameEventParams1->cbPass);
    click(form->btnCancel); // the reader stays selected, its frame on view

    form->show();
    EXPECT_TRUE(form->ReaderFrame->cbDerive->isChecked());
    EXPECT_TRUE(form->ReaderFrame->FrameEventParams1->cbPass->isChecked());
    click(form->btnApply);
    EXPECT_TRUE(applied(reader1).Derive);
    EXPECT_TRUE(applied(reader1).Pass);
}

// One ReaderFrame is moved to the Host of whichever page is on view; switching pages stores its
// values in the node it showed and loads the other page's node.
TEST_F(TreeViewTest, TheSharedFrameFollowsThePageOnView) {
    TFrameWindow* first = showPage(1);
    expandAll(first);
    TTreeNode* reader1 = reader(300)->WindowNodes[0];
    clickNode(first, reader1);
    click(form->ReaderFrame->cbDerive);
    click(form->ReaderFrame->FrameEventParams1->cbAccessOpen);

    TFrameWindow* second = showPage(2);
    expandAll(second);
    // cbAccessOpen was ticked on and is now stored as off, because leaving page 1 wrote the frame
    // into reader1's edit copy.
    EXPECT_FALSE(edit(reader1).AccessOpen); // stored when its page was left
    clickNode(second, reader(300)->WindowNodes[1]);
    // On page 2 the frame shows that page's own copy of reader 300, where AccessOpen is still on.
    EXPECT_EQ(form->ReaderFrame->parentWidget(), second->Host);
    EXPECT_TRUE(form->ReaderFrame->FrameEventParams1->cbAccessOpen->isChecked());

    showPage(1);
    EXPECT_EQ(form->ReaderFrame->parentWidget(), first->Host);
    EXPECT_FALSE(form->ReaderFrame->FrameEventParams1->cbAccessOpen->isChecked());
    EXPECT_TRUE(edit(reader(300)->WindowNodes[1]).AccessOpen);
}

// The single shot fires once the modal colour dialog is running its own event loop, picks that
// dialog and accepts a colour; a failed ASSERT there only ends the lambda.
TEST_F(TreeViewTest, AColourChosenInTheDialogIsStoredInTheStationsByteOrder) {
    TFrameWindow* page = showPage(1);
    clickNode(page, page->TreeView->RootNode());
    click(form->WindowParamsFrame->cbDerive);
    TColorButton* button = form->WindowParamsFrame->FrameEventParams1->ColorBoxWarning;
    QTimer::singleShot(0, [] {
        auto* dialog = qobject_cast<QColorDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        dialog->setCurrentColor(QColor(0x12, 0x34, 0x56));
        dialog->accept();
    });
    click(button);
    // QColor(0x12, 0x34, 0x56) is stored as 0x00563412: red goes to the low byte, green to the
    // next and blue to the third.
    EXPECT_EQ(button->colorValue(), 0x00563412u);
    click(form->btnApply);
    const auto& root = applied(page->TreeView->RootNode());
    EXPECT_EQ(root.ColorWarning, 0x00563412u);
    // Derive was on, and the cbDerive click turned it off.
    EXPECT_FALSE(root.Derive);
    TMessageKolvex msg = passAt(300);
    msg.Event = 29;
    // Selecting the root lets reader 300 through, and the accepted message carries the window's
    // warning colour; it is given Event 29, not passAt's 32.
    clickNode(page, page->TreeView->RootNode(), true);
    ASSERT_TRUE(form->WindowAcceptsEvent(0, msg));
    EXPECT_EQ(msg.Color, 0x00563412u);
}

} // namespace
