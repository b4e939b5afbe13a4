/*
 * Tests TEventParams defaults, construction through a class reference, level-wise Assign and
 * Clone, event filtering by switch, and colour choice. Switches is a table of name and
 * member-pointer pairs over the boolean fields, so tests loop over it instead of naming each
 * field. Each switch admits exactly one event code, and codes outside the table are refused.
 * EventColor looks at the stop-list bit before it looks at the event code.
 */
#include <gtest/gtest.h>

#include "settings/uCompDeviceReaderEventParams.h"
#include "settings/uWindowEventParams.h"

namespace {

TEST(EventParams, DefaultsAdmitEveryKindWithTheStandardColours) {
    const TEventParams p;
    for (const auto& s : TEventParams::Switches) {
        // p.*s.field reads the boolean through the member pointer, and s.name labels the field
        // that failed.
        EXPECT_TRUE(p.*s.field) << s.name;
    }
    EXPECT_EQ(p.ColorStop, 255u);
    EXPECT_EQ(p.ColorWarning, 65535u);
    EXPECT_EQ(p.ColorDefault, 0xFF000005u);
}

TEST(EventParams, ClassReferenceRunsTheMostDerivedConstructor) {
    const TEventParamsClass cls = &TWindowEventParams::Create;
    // NewEventParams builds from the Create function pointer, so the result has the derived type
    // and ClassType hands back the same pointer.
    const std::unique_ptr<TEventParams> p = NewEventParams(cls);
    const auto* w = dynamic_cast<const TWindowEventParams*>(p.get());
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->Derive);
    EXPECT_TRUE(w->WindowName.isEmpty());
    EXPECT_EQ(p->ClassType(), cls);

    const std::unique_ptr<TEventParams> c = NewEventParams(&TCompDeviceReaderEventParams::Create);
    EXPECT_NE(dynamic_cast<TCompDeviceReaderEventParams*>(c.get()), nullptr);
    EXPECT_EQ(dynamic_cast<TWindowEventParams*>(c.get()), nullptr);
}

TEST(EventParams, AssignCopiesTheLevelsBothSidesHave) {
    TWindowEventParams source;
    source.Pass = false;
    source.ColorDefault = 0x123456;
    source.Derive = false;
    source.WindowName = QStringLiteral("Вход");

    TWindowEventParams window;
    window.Assign(source);
    EXPECT_FALSE(window.Pass);
    EXPECT_EQ(window.ColorDefault, 0x123456u);
    EXPECT_FALSE(window.Derive);
    EXPECT_EQ(window.WindowName, QStringLiteral("Вход"));

    TCompDeviceReaderEventParams reader; // from a descendant: its own levels only
    // The reader set takes Pass and Derive, the levels it shares with the window source.
    reader.Assign(source);
    EXPECT_FALSE(reader.Pass);
    EXPECT_FALSE(reader.Derive);

    TEventParams base; // a source without Derive and name leaves those levels as they were
    base.AccessDenied = false;
    TWindowEventParams target;
    target.Derive = false;
    target.WindowName = QStringLiteral("keep");
    // A plain TEventParams source carries only the base level, so Derive and WindowName in the
    // target are left as they were.
    target.Assign(base);
    EXPECT_FALSE(target.AccessDenied);
    EXPECT_FALSE(target.Derive);
    EXPECT_EQ(target.WindowName, QStringLiteral("keep"));

    // Clone keeps the dynamic type, so the copy is a TWindowEventParams that carries the source's
    // name and switch values.
    const std::unique_ptr<TEventParams> clone = source.Clone();
    const auto* w = dynamic_cast<const TWindowEventParams*>(clone.get());
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->WindowName, QStringLiteral("Вход"));
    EXPECT_FALSE(w->Pass);
}

struct SwitchCase {
    // A pointer to one boolean member of TEventParams, paired with the event code that this switch
    // governs.
    bool TEventParams::*field;
    int code;
};

TEST(EventParams, EachSwitchAdmitsExactlyItsCode) {
    const SwitchCase cases[] = {
        {&TEventParams::IdentificationHO, 34},
        {&TEventParams::AccessGranted, 28},
        {&TEventParams::Pass, 32},
        {&TEventParams::ArmPartition, 241},
        {&TEventParams::DisarmPartition, 242},
        {&TEventParams::QueryArmPartition, 243},
        {&TEventParams::AccessOpen, 219},
        {&TEventParams::AccessRestore, 30},
        {&TEventParams::QueryDisarmPartition, 244},
        {&TEventParams::AccessDenied, 29},
        {&TEventParams::AccessDeniedAll, 25},
    };
    for (const SwitchCase& c : cases) {
        TEventParams p;
        // Turning off one switch must refuse only its own code: with Pass off, 32 is refused while
        // 28 and 34 are still admitted.
        p.*c.field = false;
        for (const SwitchCase& other : cases) {
            EXPECT_EQ(p.AcceptsEvent(other.code), other.code != c.code) << c.code << " vs " << other.code;
        }
    }
    const TEventParams defaults;
    // Neighbouring codes such as 26, 27, 31, 33, 220 and 245 are refused, and 0x10000 + 28 shows
    // that high bits are not stripped before the match.
    for (int code : {0, -1, 26, 27, 31, 33, 220, 245, 0x10000 + 28}) {
        EXPECT_FALSE(defaults.AcceptsEvent(code)) << code;
    }
}

TEST(EventParams, EventColorChecksTheStopListBitFirst) {
    TEventParams p;
    // Distinct small colours make it visible which of the three fields EventColor picked.
    p.ColorStop = 1;
    p.ColorWarning = 2;
    p.ColorDefault = 3;
    struct Case {
        int code;
        int stopList;
        TColor expected;
    };
    // Any stop-list value with bit 0x10000 set, 0x30000 included, gives ColorStop, even for 33,
    // which no switch admits. 0xFFFF lacks that bit, so 28 then gets ColorDefault. Without the
    // bit, 29 gets ColorWarning, the other switch codes get ColorDefault, and uncovered codes get
    // clWindow.
    const Case cases[] = {
        {28, 0x10000, 1}, {29, 0x10000, 1}, {33, 0x10000, 1}, {28, 0xFFFF, 3},   {28, 0x30000, 1},
        {29, 0, 2},       {25, 0, 3},       {244, 0, 3},      {33, 0, clWindow}, {26, 0xFFFF, clWindow},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(p.EventColor(c.code, c.stopList), c.expected) << c.code << " " << c.stopList;
    }
}

} // namespace
