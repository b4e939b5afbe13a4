// The main object with the real routing state: equipment trees built from central rows, readers selected per
// window, events routed into the real windows.
#include <gtest/gtest.h>

#include "app/uRoutingStateDecisions.h"
#include "app/ui/Main.h"
#include "display/DisplayFixtures.h"
#include "settings/SettingsTestSupport.h"

// Three reader checks select readers for card windows; two events are then routed through
// TRoutingStateDecisions into the form's real windows.
TEST(RoutingStateDisplay, EachWindowShowsTheReadersItSelected) {
    SettingsFixture settings;
    displaytest::GlobalsGuard display;
    TRoutingState state;
    TFakeQuerySource source = standardEquipment();
    ASSERT_TRUE(state.BuildEquipmentTree(source));
    // Reader2 (GIndex 301) in card windows 2 and 7, Reader5 (304) in card window 12.
    for (int k : {1, 6}) {
        // Window indexes are zero-based, so 1 and 6 are the windows the comment calls 2 and 7;
        // ToggleCheck on the reader's node in that window's tree selects it there.
        state.WindowTree(k)->ToggleCheck(state.Readers()->Find(QStringLiteral("301"))->WindowNodes[k]);
    }
    state.WindowTree(11)->ToggleCheck(state.Readers()->Find(QStringLiteral("304"))->WindowNodes[11]);

    TMainForm form;
    form.CreateDisplay();
    TRoutingStateDecisions decisions(state);
    // The routing must be set before the OnMessage calls below, since those events are routed
    // through it.
    form.setRouting(&decisions);

    TMessageKolvex event = displaytest::sampleEvent();
    event.ReaderIndex = 301;
    event.Event = 32;
    form.OnMessage(event);
    event.ReaderIndex = 304;
    event.Event = 29;
    form.OnMessage(event);

    const TProtocolModel* protocol = form.ProtocolForm->FrameProtocol->Entries();
    // The protocol window takes both events in arrival order; entry 1 is the Reader5 event with
    // code 29 and is expected in yellow.
    ASSERT_EQ(protocol->entryCount(), 2);
    EXPECT_EQ(protocol->entry(0).ReaderName, QStringLiteral("Reader2"));
    EXPECT_EQ(protocol->entry(0).ComputerName, QStringLiteral("Comp1"));
    EXPECT_EQ(protocol->entry(1).ComputerName, QStringLiteral("Comp2"));
    EXPECT_EQ(protocol->entry(1).Color, clYellow);
    for (int k = 0; k < WindowCount; ++k) {
        const TProtocolModel* grid = form.CardWindows[k]->FrameProtocol->Entries();
        // Indexes 1 and 6 take the Reader2 event and 11 the Reader5 one; a misrouted event shows
        // as a count of 1 in some other window.
        const int expected = (k == 1 || k == 6 || k == 11) ? 1 : 0;
        EXPECT_EQ(grid->entryCount(), expected) << k;
        if (expected) {
            EXPECT_EQ(grid->entry(0).ReaderName, k == 11 ? QStringLiteral("Reader5") : QStringLiteral("Reader2")) << k;
            // Each card window numbers its own entries from 1, apart from the protocol window's
            // numbering.
            EXPECT_EQ(grid->entry(0).Number, 1);
        }
    }
}
