#pragma once

#include <QApplication>
#include <QFile>
#include <QTest>
#include <gtest/gtest.h>

#include "settings/SettingsTestSupport.h"
#include "settings/uCompDeviceReaderEventParams.h"
#include "settings/ui/uSettingForm.h"

// A full-mode dialog over the standard equipment, shown on the offscreen screen, with a fresh cache folder.
class SettingFormFixture {
public:
    // Builds the dialog from the current globals; with equipment the trees are loaded as at start-up.
    void open(bool withEquipment = true) {
        form = std::make_unique<TSettingForm>();
        if (withEquipment) {
            TFakeQuerySource source = standardEquipment();
            form->LoadParameters(source);
        }
        form->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    }
    // The dialog as the operator finds it when it is opened again at the next start: the globals from the file.
    void reopen() {
        form.reset();
        ResetSettingsDefaults();
        LoadSettings();
        open();
    }

    static QByteArray fileBytes() {
        QFile f(SettingsFilePath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // Replaces the text of a field as the operator does: select all, type.
    static void typeInto(QWidget* field, const QString& text) {
        field->setFocus();
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(field, Qt::Key_Delete);
        for (const QChar c : text) {
            if (c.unicode() < 0x80) {
                QTest::keyClick(field, c.toLatin1());
            } else {
                // Letters beyond ASCII have no key code of their own: the event carries the text.
                QTest::sendKeyEvent(QTest::Click, field, Qt::Key_unknown, QString(c), Qt::NoModifier);
            }
        }
    }
    // A check box is clicked on its box: a layout may make it wider than its caption, and only the box and the
    // caption take a click.
    static void click(QAbstractButton* button) {
        const bool checkBox = qobject_cast<QCheckBox*>(button) != nullptr;
        QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier,
                          checkBox ? QPoint(8, button->height() / 2) : button->rect().center());
    }

    // Shows the readers tab and the page of a window (name index: 0 protocol, i card window i).
    TFrameWindow* showPage(int nameIndex) {
        form->sPageControl->setCurrentWidget(form->tabshtSample);
        form->pcEventParam->setCurrentIndex(nameIndex);
        QApplication::processEvents();
        return form->Page(nameIndex);
    }
    // Clicks a node of a page's tree: on its node picture, or on its check-state picture.
    static void clickNode(TFrameWindow* page, const TTreeNode* node, bool onState = false) {
        TEquipmentTreeView* view = page->TreeView->sTreeView;
        const QModelIndex index = page->TreeView->Model()->indexOf(node);
        view->scrollTo(index);
        const QRect item = view->visualRect(index);
        const QPoint at = onState ? TEquipmentTreeDelegate::stateRect(item).center()
                                  : TEquipmentTreeDelegate::stateRect(item)
                                        .translated(TEquipmentTreeDelegate::PictureSize + 2, 0)
                                        .center(); // the node picture
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    }
    static void expandAll(TFrameWindow* page) { page->TreeView->sTreeView->expandAll(); }

    TItem* reader(int gIndex) const { return form->Routing()->Readers()->Find(QString::number(gIndex)); }
    static TCompDeviceReaderEventParams& edit(const TTreeNode* n) {
        return static_cast<TCompDeviceReaderEventParams&>(*n->Data()->EditParams);
    }
    static TCompDeviceReaderEventParams& applied(const TTreeNode* n) {
        return static_cast<TCompDeviceReaderEventParams&>(*n->Data()->Params);
    }

    SettingsFixture fx;
    std::unique_ptr<TSettingForm> form;
};
