// The auxiliary windows as the operator sees them; snapshots are saved beside the build for a look by eye.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>

#include "app/ui/Main.h"
#include "app/ui/uAbout.h"
#include "app/ui/uControlWindow.h"
#include "app/ui/uSplashScreen.h"
#include "display/DisplayFixtures.h"

using displaytest::GlobalsGuard;

namespace {

// Snapshots go to the folder named by NOMIK_SNAPSHOT_DIR, or to the build folder when that is
// unset. A save that fails counts as a test failure.
void saveShot(QWidget* w, const char* name) {
    const QString dir = qEnvironmentVariable("NOMIK_SNAPSHOT_DIR", QStringLiteral(NOMIK_BINARY_DIR));
    EXPECT_TRUE(w->grab().save(QDir(dir).filePath(QLatin1String(name))));
}

// Every label shows its whole text.
void expectNothingCut(QWidget* w) {
    // findChildren searches the whole tree, so labels nested in layouts are checked too. Hidden
    // and empty labels are skipped.
    for (QLabel* label : w->findChildren<QLabel*>()) {
        if (label->isVisible() && !label->text().isEmpty()) {
            // A label smaller than its size hint clips its text. The text is streamed so the
            // failure names the label.
            EXPECT_GE(label->width(), label->sizeHint().width()) << label->text().toStdString();
            EXPECT_GE(label->height(), label->sizeHint().height()) << label->text().toStdString();
        }
    }
}

} // namespace

TEST(StationWindows, TheSplashIsCentredWithItsPictureLabelAndProgress) {
    TFormSplashScreen splash;
    splash.showCentred();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&splash));
    splash.ShowProgress(34, QStringLiteral("Загрузка сотрудников..."));
    QApplication::processEvents();
    // This is the splash's fixed size; both sides are odd.
    EXPECT_EQ(splash.size(), QSize(523, 361));
    // Centred to the pixel (an odd size cannot halve exactly).
    EXPECT_LE((splash.frameGeometry().center() - QGuiApplication::primaryScreen()->availableGeometry().center())
                  .manhattanLength(),
              2);
    EXPECT_TRUE(splash.windowFlags().testFlag(Qt::FramelessWindowHint));
    // The progress bar starts wholly below the caption label, never overlapping it.
    EXPECT_GT(splash.sProgressBar1->geometry().top(), splash.sLabel1->geometry().bottom());
    expectNothingCut(&splash);
    saveShot(&splash, "splash-snapshot.png");
}

TEST(StationWindows, AboutShowsTheBuildsVersionAndOnlyHides) {
    TFormAbout about;
    about.showCentred();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&about));
    EXPECT_EQ(about.windowTitle(), QStringLiteral("О программе"));
    // The build's version, as the build sets it from the project's version.
    EXPECT_TRUE(about.LabelVersion->text().contains(QRegularExpression(QStringLiteral("^Версия \\d+\\.\\d+\\.\\d+$"))))
        << about.LabelVersion->text().toStdString();
    const struct {
        const char* version;
        const char* label;
    } cases[] = {{"0.1.0", "Версия 0.1.0"}, {"7", "Версия "}, {"", "Версия "}, {"2.0.0.480", "Версия 2.0.0.480"}};
    for (const auto& c : cases) {
        EXPECT_EQ(TFormAbout::versionText(QString::fromLatin1(c.version)), QString::fromUtf8(c.label)) << c.version;
    }
    expectNothingCut(&about);
    saveShot(&about, "about-snapshot.png");
    // The button only hides the dialog, so it can be shown again and then closed.
    about.sButton1->click();
    EXPECT_FALSE(about.isVisible());
    about.showCentred();
    about.close();
    EXPECT_FALSE(about.isVisible());
}

TEST(StationWindows, TheMenuAndTheControlWindowReadWhole) {
    GlobalsGuard g;
    TMainForm form;
    form.CreateDisplay();
    form.FillMainPopupMenu();
    // The control window is looked up only after the display, the menu and this call exist.
    form.CreateTraylcon(0);
    TControlWindow* control = form.controlWindow();
    ASSERT_NE(control, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(control));
    expectNothingCut(control);
    EXPECT_GE(control->MenuButton->width(), control->MenuButton->sizeHint().width());
    saveShot(control, "control-window-snapshot.png");
    // The menu pops up at a fixed screen point and is hidden at the end, so no open popup outlives
    // the form.
    form.MainMenu->popup(QPoint(40, 40));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.MainMenu));
    for (QAction* a : form.MainMenu->actions()) {
        if (!a->isSeparator()) {
            const QRect r = form.MainMenu->actionGeometry(a);
            // Each item's row must be at least as wide as its text in the menu's font, or the
            // caption is cut.
            EXPECT_GE(r.width(), form.MainMenu->fontMetrics().horizontalAdvance(a->text())) << a->text().toStdString();
        }
    }
    saveShot(form.MainMenu, "menu-snapshot.png");
    form.MainMenu->hide();
}
