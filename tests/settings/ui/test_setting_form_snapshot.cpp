// Saves a picture of every tab of the settings dialog (settings-<tab>.png in build/test, or in the folder named by
// NOMIK_SNAPSHOT_DIR) for a look by eye, and checks what a look would catch first: every caption whole.
#include <gtest/gtest.h>

#include <QDir>
#include <QGroupBox>
#include <QTabBar>

#include "SettingFormTestSupport.h"

namespace {

QString snapshotDir() {
    const QString dir = qEnvironmentVariable("NOMIK_SNAPSHOT_DIR");
    return dir.isEmpty() ? QStringLiteral(NOMIK_BINARY_DIR) : dir;
}

// Captions of the visible labels, check boxes and buttons that their widget cannot show whole.
QStringList cutCaptions(QWidget* tab) {
    QStringList cut;
    for (QWidget* w : tab->findChildren<QWidget*>()) {
        if (!w->isVisible()) {
            continue;
        }
        QString text;
        if (auto* label = qobject_cast<QLabel*>(w)) {
            if (label->wordWrap() || label->text().isEmpty()) {
                continue;
            }
            text = label->text();
        } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            text = button->text();
            if (text.isEmpty()) {
                continue; // scroll arrows of a tab bar and the like
            }
        } else if (auto* box = qobject_cast<QGroupBox*>(w)) {
            if (box->title().isEmpty() || box->width() >= box->fontMetrics().horizontalAdvance(box->title()) + 16) {
                continue;
            }
            cut << box->title();
            continue;
        } else {
            continue;
        }
        if (w->width() < w->sizeHint().width() || w->height() < w->sizeHint().height() * 3 / 4) {
            cut << QStringLiteral("%1 (%2 of %3 px)").arg(text).arg(w->width()).arg(w->sizeHint().width());
        }
    }
    return cut;
}

class SettingFormSnapshot : public ::testing::Test, public SettingFormFixture {};

TEST_F(SettingFormSnapshot, EveryTabShowsEveryCaptionWhole) {
    HideInfo = true;
    open();
    // The readers tab as an operator leaves it: card window 1, a computer selected, a device chosen.
    TFrameWindow* page = showPage(1);
    expandAll(page);
    clickNode(page, page->TreeView->RootNode()->Child(0), true);
    clickNode(page, page->TreeView->RootNode()->Child(0)->Child(0));
    click(form->DeviceFrame->cbDerive);

    const std::array<std::pair<QWidget*, const char*>, 5> tabs{{{form->tabshtLan, "network"},
                                                                {form->tabshtView, "view"},
                                                                {form->tabshtGlobalEvent, "global-events"},
                                                                {form->tabshtSample, "readers"},
                                                                {form->tabshtTemplate, "template"}}};
    for (const auto& [tab, name] : tabs) {
        form->sPageControl->setCurrentWidget(tab);
        QApplication::processEvents();
        const QImage image = form->grab().toImage();
        const QString path = QDir(snapshotDir()).filePath(QStringLiteral("settings-%1.png").arg(name));
        EXPECT_TRUE(image.save(path)) << qPrintable(path);
        EXPECT_EQ(cutCaptions(tab).join("; ").toStdString(), "") << name;
    }
    EXPECT_EQ(cutCaptions(form->sPanel).join("; ").toStdString(), "");
    // The five tabs side by side, without scroll arrows.
    EXPECT_LE(form->sPageControl->tabBar()->sizeHint().width(), form->sPageControl->tabBar()->width());
    EXPECT_GE(form->width(), 700);
    EXPECT_GE(form->height(), 438);
}

TEST_F(SettingFormSnapshot, TheNetworkOnlyDialogShowsItsTabWhole) {
    TSettingForm dialog(nullptr, true);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_TRUE(
        dialog.grab().toImage().save(QDir(snapshotDir()).filePath(QStringLiteral("settings-network-only.png"))));
    EXPECT_EQ(cutCaptions(dialog.tabshtLan).join("; ").toStdString(), "");
}

} // namespace
