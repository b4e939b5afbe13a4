/*
 * Tests how the main form saves and restores its docking layout in param.xml. DockingFixture
 * builds a form with its display created and routes reported errors into a list, so every test can
 * check both the returned bool and what the operator would see. The tests cover a first save with
 * no file, a save into a file that other writers already filled, a full round trip into a second
 * form, and files that fail to parse, fail to restore, or hold a bad window position. The section
 * holds one WindowN and one WindowSplitN attribute per window, with the dock manager's state as
 * its text.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <pugixml.hpp>
#include <qtadvanceddocking/DockAreaWidget.h>
#include <qtadvanceddocking/DockManager.h>
#include <qtadvanceddocking/FloatingDockContainer.h>

#include "app/ui/Main.h"
#include "display/DisplayFixtures.h"
#include "platform/ErrorReporter.h"
#include "platform/XmlFile.h"

using displaytest::GlobalsGuard;

namespace {

// Collects every error text in call order instead of showing it.
struct RecordingReporter : IErrorReporter {
    QStringList shown;
    void ShowError(const QString& text) override { shown << text; }
};

struct DockingFixture : GlobalsGuard {
    RecordingReporter reporter;
    // Declared after reporter, so reporter already exists when the scoped reporter is installed
    // and is destroyed only after it is removed.
    TScopedErrorReporter scoped{&reporter};
    TMainForm form;
    DockingFixture() { form.CreateDisplay(); }
    // cache comes from GlobalsGuard; this reads the raw bytes so tests can compare files byte for
    // byte.
    QByteArray file() const { return cache.read(QStringLiteral("param.xml")); }
};

// The sections other writers keep in param.xml, as their own writer leaves them.
QByteArray otherSections() {
    // Built with the same xmlfile helpers so the bytes match what those writers produce; the
    // non-ASCII window name checks that the encoding survives a rewrite.
    pugi::xml_document doc;
    pugi::xml_node root = xmlfile::newDocument(doc, "Setting");
    root.append_child("NetSetting").append_attribute("IPAdress") = "10.0.0.5";
    root.append_child("ViewSetting").append_attribute("TopMost") = "True";
    root.append_child("TemplateSettings").append_attribute("PhotoWidth") = "150";
    root.append_child("GlobalWindows").append_attribute("Pass") = "True";
    pugi::xml_node w = root.append_child("Windows").append_child("window0");
    w.append_attribute("WindowName") = "Проходная «Север»";
    w.append_child("computer5").append_attribute("State") = "2";
    return xmlfile::serialize(doc);
}

} // namespace

TEST(DockingSetting, WithoutAFileNothingIsRestoredAndTheFirstSaveWritesAWholeSection) {
    DockingFixture f;
    // A missing file counts as success, and loading does not create it.
    EXPECT_TRUE(f.form.LoadDockingSetting());
    EXPECT_FALSE(QFileInfo::exists(SettingsFilePath()));
    for (TFormWindow* w : f.form.CardWindows) {
        EXPECT_TRUE(w->isClosed());
    }
    f.form.showDisplayWindow(f.form.CardWindows[1]);
    f.form.CardWindows[1]->setProtocolHeight(123);
    ASSERT_TRUE(f.form.SaveDockingSetting());
    EXPECT_TRUE(f.reporter.shown.isEmpty());

    pugi::xml_document doc;
    QString error;
    ASSERT_TRUE(xmlfile::load(SettingsFilePath(), doc, &error)) << error.toStdString();
    // The file declares Windows-1251, so any non-ASCII text is stored in that encoding.
    EXPECT_TRUE(f.file().startsWith("<?xml version=\"1.0\" encoding=\"Windows-1251\"?>"));
    const pugi::xml_node root = doc.document_element();
    EXPECT_STREQ(root.name(), "Setting");
    const pugi::xml_node section = root.child("DockingSetting");
    ASSERT_TRUE(section);
    for (int k = 0; k < WindowCount; ++k) {
        // Every position value must contain a colon; the rest of its format is left to the form.
        const QString pos = QString::fromUtf8(section.attribute(("Window" + std::to_string(k)).c_str()).value());
        EXPECT_TRUE(pos.contains(QLatin1Char(':'))) << k;
        EXPECT_TRUE(section.attribute(("WindowSplit" + std::to_string(k)).c_str())) << k;
    }
    EXPECT_EQ(section.attribute("WindowSplit1").as_int(), 123);
    // A window never shown keeps the split it starts with.
    EXPECT_EQ(section.attribute("WindowSplit0").as_int(), TFormWindow::InitialProtocolHeight);
    // The docking layer's text, stored as it came.
    EXPECT_EQ(QByteArray(section.text().get()), f.form.DockManager()->saveState());
}

TEST(DockingSetting, SavingKeepsEveryOtherSectionByteForByteAndTwiceGivesTheSameFile) {
    DockingFixture f;
    const QByteArray before = otherSections();
    ASSERT_TRUE(f.cache.write(QStringLiteral("param.xml"), before));
    f.form.showDisplayWindow(f.form.CardWindows[0]);
    ASSERT_TRUE(f.form.SaveDockingSetting());
    const QByteArray after = f.file();
    // start is the beginning of the line holding the section's opening tag, and end is just past
    // the closing tag and its newline. Cutting out that span must give back the original bytes.
    const int start = after.lastIndexOf('\n', after.indexOf("<DockingSetting")) + 1;
    const int end = after.indexOf("</DockingSetting>") + int(qstrlen("</DockingSetting>\n"));
    ASSERT_GT(start, 0);
    // The new section went in last; what was before and after it is the old file.
    EXPECT_EQ(after.left(start) + after.mid(end), before);
    // A second save replaces the section instead of adding another one, so the file stays
    // identical.
    ASSERT_TRUE(f.form.SaveDockingSetting());
    EXPECT_EQ(f.file(), after);
}

TEST(DockingSetting, TheLayoutComesBackWithOpenWindowsSplitsAndMenuChecks) {
    DockingFixture f;
    f.form.FillMainPopupMenu();
    TFormWindow* host = f.form.CardWindows[2];
    TFormWindow* tab = f.form.CardWindows[5];
    f.form.showDisplayWindow(host);
    f.form.showDisplayWindow(tab);
    f.form.showDisplayWindow(f.form.ProtocolForm);
    // Puts window 5 as a tab into window 2's area, so the restore has to rebuild the shared area
    // and not just reopen both windows.
    f.form.DockManager()->addDockWidgetTabToArea(tab, host->dockAreaWidget());
    host->setProtocolHeight(150);
    // Lets the docking layer settle the layout before its state is captured.
    QApplication::processEvents();
    ASSERT_TRUE(f.form.SaveDockingSetting());

    TMainForm again;
    again.CreateDisplay();
    again.FillMainPopupMenu();
    ASSERT_TRUE(again.LoadDockingSetting());
    QApplication::processEvents();
    for (int k = 0; k < WindowCount; ++k) {
        const bool open = k == 2 || k == 5;
        EXPECT_EQ(!again.CardWindows[k]->isClosed(), open) << k;
        // MenuItems[0] belongs to the protocol window, so card window k has menu item k+1.
        EXPECT_EQ(again.MenuItems[size_t(k + 1)]->isChecked(), open) << k;
    }
    // Only one tab of a shared area is current, so only one of the two windows needs to be
    // visible.
    EXPECT_TRUE(again.CardWindows[2]->isVisible() || again.CardWindows[5]->isVisible());
    EXPECT_EQ(again.CardWindows[5]->dockAreaWidget(), again.CardWindows[2]->dockAreaWidget());
    EXPECT_TRUE(again.ProtocolForm->isVisible());
    EXPECT_TRUE(again.MenuItems[0]->isChecked());
    EXPECT_EQ(again.CardWindows[2]->ProtocolHeight(), 150);
    // The second form reports through the reporter the fixture installed, so errors from its load
    // would show up here.
    EXPECT_TRUE(f.reporter.shown.isEmpty());
}

TEST(DockingSetting, FailuresAreReportedAndLeaveWindowsAndFileAlone) {
    struct Case {
        const char* what;
        QByteArray file;
    };
    const QByteArray head = "<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\n<Setting>\n";
    // The first file is not well-formed XML; the second parses, but its section text is not a
    // layout the dock manager accepts.
    const std::vector<Case> cases = {
        {"not XML", "<Setting><DockingSetting>"},
        {"not a layout", head + "<DockingSetting>layout</DockingSetting>\n</Setting>\n"},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh fixture, so errors and window states do not carry over from one
        // case to the next.
        DockingFixture f;
        ASSERT_TRUE(f.cache.write(QStringLiteral("param.xml"), c.file));
        EXPECT_FALSE(f.form.LoadDockingSetting()) << c.what;
        ASSERT_EQ(f.reporter.shown.size(), 1) << c.what;
        EXPECT_TRUE(f.reporter.shown[0].startsWith(QStringLiteral("load parameter error: "))) << c.what;
        for (TFormWindow* w : f.form.CardWindows) {
            EXPECT_TRUE(w->isClosed()) << c.what;
        }
        // Saving into a file that cannot be read reports with the same prefix and leaves the file.
        f.reporter.shown.clear();
        // Only the unparsable file is saved into: saving must read the file first, and a failed
        // read stops before anything is written.
        if (c.file == cases[0].file) {
            EXPECT_FALSE(f.form.SaveDockingSetting());
            ASSERT_EQ(f.reporter.shown.size(), 1);
            EXPECT_TRUE(f.reporter.shown[0].startsWith(QStringLiteral("load parameter error: ")));
            EXPECT_EQ(f.file(), c.file);
        }
    }
}

TEST(DockingSetting, ABadPositionIsReportedAfterTheLayoutWasRestored) {
    DockingFixture f;
    f.form.showDisplayWindow(f.form.CardWindows[0]);
    ASSERT_TRUE(f.form.SaveDockingSetting());
    QByteArray bytes = f.file();
    // Cuts out Window0's saved value, taking the text after Window0=" up to the next quote, then
    // swaps in a position without the expected form.
    const QByteArray good = "Window0=\"" + bytes.mid(bytes.indexOf("Window0=\"") + 9).split('"').first() + "\"";
    bytes.replace(good, "Window0=\"left:top\"");
    ASSERT_TRUE(f.cache.write(QStringLiteral("param.xml"), bytes));

    TMainForm again;
    again.CreateDisplay();
    // The load fails, yet window 0 ends up open: the layout is applied before positions are
    // checked, and the error names the attribute.
    EXPECT_FALSE(again.LoadDockingSetting());
    ASSERT_EQ(f.reporter.shown.size(), 1);
    EXPECT_TRUE(f.reporter.shown[0].startsWith(QStringLiteral("load parameter error: ")));
    EXPECT_TRUE(f.reporter.shown[0].contains(QStringLiteral("Window0")));
    EXPECT_FALSE(again.CardWindows[0]->isClosed());
}
