/*
 * Tests loading and saving the per-window event parameters kept in the settings file, against a
 * routing state built from the standard fake equipment. Each test copies a named fixture over the
 * settings path, or writes the file with SaveSettings, then calls LoadWindowParameters or
 * SaveWindowParameters. It then checks the tree check states, the window names, the parameter sets
 * and the routing answers that follow. Errors are not thrown but collected in fx.errors.messages,
 * so tests count them. SaveWindowParameters needs the file that SaveSettings writes, so the saving
 * tests call SaveSettings first.
 */
#include <gtest/gtest.h>

#include <QFile>

#include "SettingsTestSupport.h"
#include "platform/XmlFile.h"
#include "settings/uCompDeviceReaderEventParams.h"
#include "settings/uSettings.h"

namespace {

const QString Comp1 = QStringLiteral("Comp1[10.0.0.1]");

class WindowParametersTest : public ::testing::Test {
protected:
    // Each test starts from a freshly built tree; a test that needs further untouched states
    // builds them with build.
    void SetUp() override { ASSERT_TRUE(build(state)); }
    static bool build(TRoutingState& s) {
        TFakeQuerySource source = standardEquipment();
        return s.BuildEquipmentTree(source);
    }
    static void useFixture(const char* name) {
        // QFile::copy refuses to overwrite an existing file, so the old settings file is removed
        // first.
        QFile::remove(SettingsFilePath());
        ASSERT_TRUE(
            QFile::copy(QStringLiteral(NOMIK_FIXTURES_DIR "/settings/") + QLatin1String(name), SettingsFilePath()));
        // The copy is made readable and writable by its owner, so a later save can replace it
        // whatever permissions the fixture has.
        QFile::setPermissions(SettingsFilePath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    static QByteArray fileBytes() {
        QFile f(SettingsFilePath());
        // An absent or unreadable file reads as empty bytes, so byte checks then fail rather than
        // crash.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Readers are looked up by their index written in decimal: reader(300) finds the item keyed
    // "300", which in these tests is Reader1, and 301 is Reader2.
    TItem* reader(int gIndex) const { return state.Readers()->Find(QString::number(gIndex)); }
    // static_cast does no run-time check, so the caller must pass a node whose applied set really
    // is of this type.
    static TCompDeviceReaderEventParams& params(const TTreeNode* n) {
        return static_cast<TCompDeviceReaderEventParams&>(*n->Data()->Params);
    }
    static QString states(TEquipmentTree* tree) {
        return QString::number(tree->RootNode()->StateIndex()) + QLatin1Char(' ') + statesBelowRoot(tree->RootNode());
    }

    // fx is declared before state, so it is constructed before it and destroyed after it.
    SettingsFixture fx;
    TRoutingState state;
};

// Without a settings file, loading succeeds, reports nothing and leaves every node of the first
// card window in state 1.
TEST_F(WindowParametersTest, NoFileChangesNothing) {
    EXPECT_TRUE(LoadWindowParameters(state));
    EXPECT_TRUE(fx.errors.messages.isEmpty());
    EXPECT_EQ(states(state.WindowTree(0)), "1 Comp1[10.0.0.1]:1 Dev1:1 Reader1:1 Reader2:1 Reader3:1 Dev2:1 "
                                           "Reader4:1 Comp2[10.0.0.2]:1 Dev3:1 Reader5:1");
}

TEST_F(WindowParametersTest, AFileWithOnlyTheWindowSectionsGivesWindowValuesAndOtherDefaults) {
    useFixture("windows_only.xml");
    // Sections the file lacks keep their defaults: the address, the protocol size and the template
    // settings.
    EXPECT_TRUE(LoadSettings());
    EXPECT_EQ(IPAdress, "127.0.0.1");
    EXPECT_EQ(ProtocolEntries, 500);
    EXPECT_TRUE(TemplateSettings->Equals(TTemplateSettings()));

    ASSERT_TRUE(LoadWindowParameters(state));
    EXPECT_TRUE(fx.errors.messages.isEmpty()) << fx.errors.messages.join("|").toStdString();
    EXPECT_FALSE(state.GlobalParams().Pass);
    EXPECT_EQ(state.GlobalParams().ColorStop, 1u);
    EXPECT_EQ(state.GlobalParams().ColorDefault, clWindow);

    EXPECT_EQ(state.WindowNames.at(3), QStringLiteral("Вход №3"));
    EXPECT_EQ(state.WindowNames.at(0), QStringLiteral("Протокол событий"));
    EXPECT_EQ(state.WindowNames.at(1), QStringLiteral("Окно #1"));
    // WindowTree(2) is the third card window, whose name sits at WindowNames index 3; index 0
    // names the protocol window.
    TEquipmentTree* card3 = state.WindowTree(2);
    EXPECT_EQ(states(card3), "1 Comp1[10.0.0.1]:1 Dev1:2 Reader1:4 Reader2:3 Reader3:4 Dev2:1 Reader4:1 "
                             "Comp2[10.0.0.2]:1 Dev3:1 Reader5:1");
    const auto& root = TRoutingState::RootParams(card3);
    EXPECT_FALSE(root.Derive);
    EXPECT_FALSE(root.AccessDenied);
    EXPECT_EQ(root.ColorDefault, 123456u);
    const auto& rootEdit = static_cast<const TWindowEventParams&>(*card3->RootNode()->Data()->EditParams);
    EXPECT_EQ(rootEdit.WindowName, QStringLiteral("Вход №3")); // edit copies follow what was read
    EXPECT_FALSE(rootEdit.Derive);

    // Routing follows: Reader1 decides by itself (Pass off), Reader2 climbs to the window root.
    TMessageKolvex m;
    // The one message is reused: each step changes only the field it names, so later checks keep
    // the earlier reader or event.
    m.ReaderIndex = 300;
    m.Event = 32;
    EXPECT_FALSE(state.WindowAcceptsEvent(2, m));
    m.Event = 28;
    EXPECT_TRUE(state.WindowAcceptsEvent(2, m));
    // Reader1's own set colours the message clWindow.
    EXPECT_EQ(m.Color, clWindow);
    m.ReaderIndex = 301;
    EXPECT_TRUE(state.WindowAcceptsEvent(2, m));
    // Reader2 climbs to the root and so gets the root's ColorDefault, 123456.
    EXPECT_EQ(m.Color, 123456u);
    m.Event = 29;
    EXPECT_FALSE(state.WindowAcceptsEvent(2, m));
    // The protocol window derives everything from the global set, which refuses passes.
    m.Event = 32;
    EXPECT_FALSE(state.ProtocolAcceptsEvent(m));
    m.Event = 28;
    // With StopList set, the accepted message gets colour 1, the global ColorStop read above.
    m.StopList = 0x10000;
    EXPECT_TRUE(state.ProtocolAcceptsEvent(m));
    EXPECT_EQ(m.Color, 1u);
}

// The derive chain of states for elements missing in the file.
TEST_F(WindowParametersTest, NodesWithoutAnElementTakeTheirSelectionFromTheParent) {
    // Each case loads its file into a state of its own, since loading changes the trees; the
    // errors from all cases are checked together at the end.
    struct Case {
        const char* file;
        const char* expected;
    };
    const Case cases[] = {
        // reader301 missing (added after the file was written): it takes 3 from Dev1; Reader1 and Reader3 keep the
        // file's 4, before and after it.
        {"missing_reader.xml", "1 Comp1[10.0.0.1]:1 Dev1:2 Reader1:4 Reader2:3 Reader3:4 Dev2:1 Reader4:1 "
                               "Comp2[10.0.0.2]:1 Dev3:1 Reader5:1"},
        // device201 missing: it and its reader take 3 from Comp1; Dev1 and its readers keep what the file says.
        {"missing_device.xml", "1 Comp1[10.0.0.1]:2 Dev1:4 Reader1:4 Reader2:3 Reader3:3 Dev2:3 Reader4:3 "
                               "Comp2[10.0.0.2]:1 Dev3:1 Reader5:1"},
        // computer101 missing under a selected root: it and everything below take 3.
        {"missing_computer.xml", "2 Comp1[10.0.0.1]:3 Dev1:2 Reader1:4 Reader2:3 Reader3:3 Dev2:1 Reader4:1 "
                                 "Comp2[10.0.0.2]:3 Dev3:3 Reader5:3"},
    };
    for (const Case& c : cases) {
        TRoutingState s;
        ASSERT_TRUE(build(s));
        useFixture(c.file);
        EXPECT_TRUE(LoadWindowParameters(s)) << c.file;
        EXPECT_EQ(states(s.WindowTree(0)), QLatin1String(c.expected)) << c.file;
    }
    EXPECT_TRUE(fx.errors.messages.isEmpty());
}

// The fixture puts the name before the other attributes; it still reaches WindowNames index 6 and
// the root of WindowTree(5), which is the same card window.
TEST_F(WindowParametersTest, TheNameIsReadWhereverItStands) {
    useFixture("window_name_first.xml");
    EXPECT_TRUE(LoadWindowParameters(state));
    EXPECT_EQ(state.WindowNames.at(6), QStringLiteral("Касса"));
    EXPECT_EQ(TRoutingState::RootParams(state.WindowTree(5)).WindowName, QStringLiteral("Касса"));
}

// Loading stops at the bad attribute and reports it once; what was read before stays: the root,
// Comp1, Dev1 and Reader1 keep their file states, the rest stay at 1, and Comp1's Derive is
// already false.
TEST_F(WindowParametersTest, AWrongValueKeepsWhatWasReadBeforeIt) {
    useFixture("state_letters.xml");
    EXPECT_FALSE(LoadWindowParameters(state));
    ASSERT_EQ(fx.errors.messages.size(), 1);
    EXPECT_EQ(fx.errors.messages[0], "Load Parameters error: 'x' is not a valid integer value (attribute State)");
    TEquipmentTree* tree = state.WindowTree(0);
    EXPECT_EQ(states(tree), "2 Comp1[10.0.0.1]:3 Dev1:3 Reader1:4 Reader2:1 Reader3:1 Dev2:1 Reader4:1 "
                            "Comp2[10.0.0.2]:1 Dev3:1 Reader5:1");
    EXPECT_EQ(TRoutingState::RootParams(tree).WindowName, QStringLiteral("Первое"));
    EXPECT_EQ(state.WindowNames.at(1), QStringLiteral("Окно #1")); // set only once the window is read
    EXPECT_FALSE(params(tree->RootNode()->Child(0)).Derive);
}

// A global section lacking ColorDefault fails the load with one message naming the attribute, and
// Pass and AccessOpen are then false.
TEST_F(WindowParametersTest, GlobalAttributesAreRequired) {
    useFixture("global_missing_attribute.xml");
    EXPECT_FALSE(LoadWindowParameters(state));
    ASSERT_EQ(fx.errors.messages.size(), 1);
    EXPECT_TRUE(fx.errors.messages[0].startsWith("Load Parameters error: "));
    EXPECT_TRUE(fx.errors.messages[0].contains("ColorDefault"));
    EXPECT_FALSE(state.GlobalParams().Pass);
    EXPECT_FALSE(state.GlobalParams().AccessOpen);
}

// A file that is not XML gives a single error, not one per window.
TEST_F(WindowParametersTest, AnUnreadableFileIsReportedOnce) {
    useFixture("not_xml.xml");
    EXPECT_FALSE(LoadWindowParameters(state));
    ASSERT_EQ(fx.errors.messages.size(), 1);
    EXPECT_TRUE(fx.errors.messages[0].startsWith("Load Parameters error: "));
}

// With no settings file, saving fails with one error, creates no file and fires no name-change
// callback.
TEST_F(WindowParametersTest, SavingNeedsTheFile) {
    int fired = 0;
    state.OnWindowNameChanged = [&](int, const QString&) { ++fired; };
    EXPECT_FALSE(SaveWindowParameters(state));
    ASSERT_EQ(fx.errors.messages.size(), 1);
    EXPECT_TRUE(fx.errors.messages[0].startsWith("save parameter error: "));
    EXPECT_EQ(fired, 0);
    EXPECT_FALSE(QFile::exists(SettingsFilePath()));
}

TEST_F(WindowParametersTest, SavedTreesReadBackIntoAFreshState) {
    ASSERT_TRUE(SaveSettings());
    TEquipmentTree* tree = state.WindowTree(7);
    // The edits go to card window 8 (tree index 7): Dev1 and reader 304 are toggled, Reader1's
    // edit set gets a colour and Derive off, and ApplyAll copies the edit sets into the applied
    // ones that saving writes.
    tree->ToggleCheck(reader(302)->WindowNodes[7]->Parent()); // Dev1
    tree->ToggleCheck(reader(304)->WindowNodes[7]);
    TTreeNode* r1 = reader(300)->WindowNodes[7];
    r1->Data()->EditParams->ColorWarning = 0xFF00000F; // a system colour
    static_cast<TCompDeviceReaderEventParams&>(*r1->Data()->EditParams).Derive = false;
    static_cast<TWindowEventParams&>(*tree->RootNode()->Data()->EditParams).WindowName = QStringLiteral("Склад 😀");
    tree->RootNode()->Data()->EditParams->Pass = false;
    tree->ApplyAll();
    // Global params are changed directly, with no apply step.
    state.GlobalParams().ColorDefault = 0x00123456;
    state.GlobalParams().AccessRestore = false;
    state.ProtocolTree()->ToggleCheck(state.ProtocolTree()->RootNode());

    QList<QPair<int, QString>> fired;
    state.OnWindowNameChanged = [&](int i, const QString& n) { fired << qMakePair(i, n); };
    ASSERT_TRUE(SaveWindowParameters(state));
    // One callback per card window, numbered from 1, then one for the protocol window as 0: 13
    // calls in all.
    ASSERT_EQ(fired.size(), 13);
    for (int i = 0; i < WindowCount; ++i) {
        EXPECT_EQ(fired[i].first, i + 1);
    }
    EXPECT_EQ(fired[7].second, QStringLiteral("Склад 😀"));
    EXPECT_EQ(fired[12], qMakePair(0, QStringLiteral("Протокол")));

    const QByteArray bytes = fileBytes();
    EXPECT_TRUE(bytes.contains("Pass=\"False\"")) << bytes.constData();
    // A character the Windows-1251 file cannot hold is written as a decimal reference.
    EXPECT_TRUE(bytes.contains("WindowName=\"\xD1\xEA\xEB\xE0\xE4 &#128512;\""));
    EXPECT_TRUE(bytes.contains("<window0 State=\"1\" IdentificationHO=\"True\" "));
    EXPECT_TRUE(bytes.contains("ColorDefault=\"-16777211\" Derive=\"True\" WindowName=\"\xCE\xEA\xED\xEE #1\">"));
    // Colours are written as signed 32-bit numbers: 0xFF00000F is 4278190095, and less 2^32 that
    // gives -16777201.
    EXPECT_TRUE(bytes.contains("ColorWarning=\"-16777201\""));
    EXPECT_TRUE(bytes.contains("<GlobalWindows IdentificationHO=\"True\""));
    // The card window sections are written before the protocol section.
    EXPECT_LT(bytes.indexOf("<window11 "), bytes.indexOf("<protocol "));

    // A second state built from the same equipment must read back every tree, index 0 through
    // WindowCount, and every window name as they were in memory.
    TRoutingState fresh;
    ASSERT_TRUE(build(fresh));
    ASSERT_TRUE(LoadWindowParameters(fresh));
    EXPECT_TRUE(fx.errors.messages.isEmpty()) << fx.errors.messages.join("|").toStdString();
    for (int w = 0; w <= WindowCount; ++w) {
        EXPECT_EQ(states(fresh.Tree(w)), states(state.Tree(w))) << w;
    }
    for (int w = 0; w <= WindowCount; ++w) {
        EXPECT_EQ(fresh.WindowNames.at(w), TRoutingState::RootParams(state.Tree(w)).WindowName) << w;
    }
    EXPECT_EQ(fresh.WindowNames.at(8), QStringLiteral("Склад 😀"));
    const TTreeNode* fr1 = fresh.Readers()->Find("300")->WindowNodes[7];
    EXPECT_EQ(fr1->Data()->Params->ColorWarning, 0xFF00000Fu);
    EXPECT_FALSE(params(fr1).Derive);
    EXPECT_FALSE(TRoutingState::RootParams(fresh.WindowTree(7)).Pass);
    EXPECT_EQ(fresh.GlobalParams().ColorDefault, 0x00123456u);
    // ColorStop was not edited here, and it reads back as clRed.
    EXPECT_EQ(fresh.GlobalParams().ColorStop, clRed);
    EXPECT_FALSE(fresh.GlobalParams().AccessRestore);
}

TEST_F(WindowParametersTest, OnlyAppliedSetsAreSaved) {
    ASSERT_TRUE(SaveSettings());
    // The edit set is changed without ApplyAll, so no Pass="False" may reach the file.
    reader(303)->WindowNodes[0]->Data()->EditParams->Pass = false; // not applied
    ASSERT_TRUE(SaveWindowParameters(state));
    EXPECT_FALSE(fileBytes().contains("Pass=\"False\""));
}

// Saving twice gives the same bytes, and a docking layout the main form writes in between survives ours.
TEST_F(WindowParametersTest, SavingTwiceGivesTheSameBytesAndKeepsTheDockingLayout) {
    ASSERT_TRUE(SaveSettings());
    ASSERT_TRUE(SaveWindowParameters(state));
    const QByteArray first = fileBytes();
    ASSERT_TRUE(SaveSettings());
    ASSERT_TRUE(SaveWindowParameters(state));
    EXPECT_EQ(fileBytes(), first);

    // The main form's writer: load the whole file, change its own section, save.
    pugi::xml_document doc;
    QString error;
    ASSERT_TRUE(xmlfile::load(SettingsFilePath(), doc, &error)) << error.toStdString();
    pugi::xml_node dock = doc.document_element().append_child("DockingSetting");
    dock.append_attribute("Window0") = "10:-20";
    dock.append_attribute("WindowSplit0") = "120";
    // The text holds quotes, a less-than sign and an ampersand, so its escaping must come through
    // our saves unchanged.
    dock.text().set(QStringLiteral("[Host]\n  Name=Окно \"1\" <a&b>\n\n[End]\n").toUtf8().constData());
    ASSERT_TRUE(xmlfile::save(doc, SettingsFilePath(), &error)) << error.toStdString();
    const QByteArray withDocking = fileBytes();
    const int start = withDocking.indexOf("<DockingSetting");
    // 17 is the length of "</DockingSetting>", so end points just past the closing tag.
    const int end = withDocking.indexOf("</DockingSetting>") + 17;
    // Greater than zero also confirms that the section does not open the file, where the
    // declaration stands.
    ASSERT_GT(start, 0);
    const QByteArray dockingBytes = withDocking.mid(start, end - start);

    // Our two savers must leave the foreign section untouched, byte for byte, at every round.
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(SaveSettings());
        ASSERT_TRUE(SaveWindowParameters(state));
        EXPECT_EQ(fileBytes(), withDocking) << round;
    }
    EXPECT_TRUE(fileBytes().contains(dockingBytes));
}

} // namespace
