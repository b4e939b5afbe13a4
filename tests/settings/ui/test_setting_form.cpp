// The settings dialog driven as an operator drives it: typing, clicking, choosing, Apply, OK and Cancel; the
// results are read from the globals, the routing state and the settings file.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTimer>

#include "SettingFormTestSupport.h"
#include "platform/Win1251.h"
#include "settings/uSettingsApply.h"

namespace {

class SettingFormTest : public ::testing::Test, public SettingFormFixture {};

// Applying the address already held leaves ChangeIPAdress false and keeps the same
// TemplateSettings object; the file is still written, and writing it a second time gives the same
// bytes.
TEST_F(SettingFormTest, ApplyWithoutAChangeKeepsTheTemplateAndWritesTheFileAgain) {
    IPAdress = QStringLiteral("10.0.0.1");
    ChangeIPAdress = false;
    open();
    TTemplateSettings* before = TemplateSettings;
    QSignalSpy templateChanged(form.get(), &TSettingForm::OnTemplateChanged);
    QSignalSpy applied(form.get(), &TSettingForm::OnParametersApplied);
    QSignalSpy renamed(form.get(), &TSettingForm::OnWindowNameChanged);
    // The fixture starts with no settings file, so the file read after Apply is the one this Apply
    // wrote.
    ASSERT_FALSE(QFile::exists(SettingsFilePath()));

    click(form->btnApply);

    EXPECT_FALSE(ChangeIPAdress);
    EXPECT_EQ(TemplateSettings, before);
    EXPECT_EQ(templateChanged.count(), 0);
    EXPECT_EQ(applied.count(), 1);
    // One rename signal goes out per window, changed or not, so 12 card windows plus the protocol
    // window make 13.
    ASSERT_EQ(renamed.count(), 13); // card windows 1..12, then the protocol window
    EXPECT_EQ(renamed.at(2), (QList<QVariant>{3, QStringLiteral("Окно #3")}));
    EXPECT_EQ(renamed.at(12), (QList<QVariant>{0, QStringLiteral("Протокол")}));
    const QByteArray first = fileBytes();
    EXPECT_TRUE(first.contains("IPAdress=\"10.0.0.1\""));
    EXPECT_TRUE(first.contains("<reader300 "));
    // The file is deleted before the second Apply, so an unchanged form still writes it again and
    // does not skip it.
    QFile::remove(SettingsFilePath());
    click(form->btnApply);
    EXPECT_EQ(fileBytes(), first);
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(fx.errors.messages.isEmpty()) << qPrintable(fx.errors.messages.join('\n'));
}

// One network tab edit and what must be read back from the file afterwards.
struct NetworkEdit {
    const char* name;
    const char* port;    // typed into the port field; nullptr leaves it
    const char* address; // typed into the address field; nullptr leaves it
    // The ChangeIPAdress value expected after saving and loading again.
    bool changeSaved;
    const char* savedAddress;
    int savedPort;
};

class NetworkTabTest : public SettingFormTest, public ::testing::WithParamInterface<NetworkEdit> {};

TEST_P(NetworkTabTest, OnlyAnotherAddressSetsTheAddressChangeAndItIsSaved) {
    const NetworkEdit& c = GetParam();
    IPAdress = QStringLiteral("192.168.0.7");
    iHostPort = 8082;
    open();
    EXPECT_EQ(form->sIpAddress->text(), QStringLiteral("192.168.0.7"));
    if (c.port) {
        typeInto(form->sEditPort, QString::fromLatin1(c.port));
    }
    if (c.address) {
        typeInto(form->sIpAddress, QString::fromLatin1(c.address));
    }
    click(form->btnApply);
    // The globals are reset and the file loaded, so the expectations check what was saved and not
    // what stayed in memory.
    ResetSettingsDefaults();
    ASSERT_TRUE(LoadSettings());
    EXPECT_EQ(ChangeIPAdress, c.changeSaved);
    EXPECT_EQ(IPAdress, QString::fromLatin1(c.savedAddress));
    EXPECT_EQ(iHostPort, c.savedPort);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NetworkTabTest,
    ::testing::Values(NetworkEdit{"portOnly", "9001", nullptr, false, "192.168.0.7", 9001},
                      NetworkEdit{"thirdNumber", nullptr, "192.168.1.7", true, "192.168.1.7", 8082},
                      NetworkEdit{"sameNumbers", nullptr, "192.168.000.7", false, "192.168.0.7", 8082}),
    [](const auto& info) { return std::string(info.param.name); });

// The address check rejects the whole OK: the port 9001 and TopMost, typed or set before it, are
// not applied, nothing is saved and no signal goes out.
TEST_F(SettingFormTest, AnAddressPartAbove255IsReportedAndNothingOfThatApplyIsDone) {
    IPAdress = QStringLiteral("10.0.0.1");
    open();
    QSignalSpy applied(form.get(), &TSettingForm::OnParametersApplied);
    typeInto(form->sEditPort, QStringLiteral("9001"));
    typeInto(form->sIpAddress, QStringLiteral("10.0.0.300"));
    form->sCheckBoxTopMost->setChecked(true);
    click(form->btnOK);
    ASSERT_EQ(fx.errors.messages.size(), 1);
    EXPECT_TRUE(fx.errors.messages.at(0).contains(QStringLiteral("от 0 до 255")));
    EXPECT_EQ(iHostPort, 8082);
    EXPECT_EQ(IPAdress, QStringLiteral("10.0.0.1"));
    EXPECT_FALSE(TopMost);
    EXPECT_FALSE(ChangeIPAdress);
    EXPECT_EQ(applied.count(), 0);
    EXPECT_FALSE(QFile::exists(SettingsFilePath()));
    EXPECT_TRUE(form->isVisible()); // OK stays open for the correction
}

TEST_F(SettingFormTest, AHandEditedAddressShowsTheDefault) {
    IPAdress = QStringLiteral("mds.example");
    open(false);
    EXPECT_EQ(form->sIpAddress->text(), QStringLiteral("127.0.0.1"));
}

// 5 with the unit in minutes is stored as 5 × 60 = 300 seconds with HideInfoMin set, and 300 is
// shown again as 5 minutes.
TEST_F(SettingFormTest, FiveMinutesAreStoredAs300AndShownAgainAsFiveMinutes) {
    open();
    form->sPageControl->setCurrentWidget(form->tabshtView);
    click(form->sCheckBoxHideInfo);
    EXPECT_TRUE(form->sSpinEditTimeView->isEnabled());
    typeInto(form->sSpinEditTimeView, QStringLiteral("5"));
    EXPECT_EQ(form->sComboBoxTimeView->currentText(), QStringLiteral("минут"));
    click(form->btnOK);
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(HideInfoTime, 300);
    EXPECT_TRUE(HideInfoMin);
    EXPECT_TRUE(HideInfo);

    reopen();
    EXPECT_EQ(HideInfoTime, 300);
    EXPECT_EQ(form->sSpinEditTimeView->value(), 5);
    EXPECT_EQ(form->sComboBoxTimeView->currentText(), QStringLiteral("минут"));
    EXPECT_TRUE(form->sCheckBoxHideInfo->isChecked());
    EXPECT_TRUE(form->sSpinEditTimeView->isEnabled());
}

// 90 seconds in minutes mode shows as 1 because the division drops the remainder, and an Apply
// that changes nothing stores 1 × 60 = 60.
TEST_F(SettingFormTest, NinetySecondsShowAsOneMinuteAndAnUntouchedApplyStoresSixty) {
    HideInfoTime = 90;
    HideInfoMin = true;
    ASSERT_TRUE(SaveSettings());
    reopen();
    EXPECT_EQ(form->sSpinEditTimeView->value(), 1);
    EXPECT_FALSE(form->sSpinEditTimeView->isEnabled()); // HideInfo is off
    click(form->btnApply);
    ResetSettingsDefaults();
    ASSERT_TRUE(LoadSettings());
    EXPECT_EQ(HideInfoTime, 60);
}

// Choosing seconds writes the shown number into HideInfoTime at once, so 5 minutes become 5
// seconds, while HideInfoMin waits for Apply; Cancel undoes neither.
TEST_F(SettingFormTest, ChoosingSecondsActsAtOnceAndCancelDoesNotUndoIt) {
    HideInfo = true;
    HideInfoTime = 300;
    open();
    form->sPageControl->setCurrentWidget(form->tabshtView);
    EXPECT_EQ(form->sSpinEditTimeView->value(), 5);
    form->sComboBoxTimeView->setFocus();
    QTest::keyClick(form->sComboBoxTimeView, Qt::Key_Down); // "секунд"
    EXPECT_EQ(form->sComboBoxTimeView->currentText(), QStringLiteral("секунд"));
    EXPECT_EQ(HideInfoTime, 5);
    EXPECT_TRUE(HideInfoMin); // only Apply changes the unit
    click(form->btnCancel);
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(HideInfoTime, 5);
    EXPECT_EQ(form->sComboBoxTimeView->currentText(), QStringLiteral("секунд")); // the view tab is not restored
}

// Cancel sets the template check boxes back to the applied template; a later Apply with real
// changes replaces it and emits OnTemplateChanged once.
TEST_F(SettingFormTest, ATemplateChangeReplacesTheTemplateAndCancelShowsTheAppliedOneAgain) {
    open();
    QSignalSpy templateChanged(form.get(), &TSettingForm::OnTemplateChanged);
    form->sPageControl->setCurrentWidget(form->tabshtTemplate);
    click(form->CheckBoxTabNum);
    click(form->btnCancel);
    EXPECT_TRUE(form->CheckBoxTabNum->isChecked());
    EXPECT_EQ(templateChanged.count(), 0);
    form->show();
    click(form->CheckBoxAuto);
    typeInto(form->sSpinEditPhotoWidth, QStringLiteral("200"));
    click(form->btnApply);
    EXPECT_EQ(templateChanged.count(), 1);
    EXPECT_FALSE(TemplateSettings->Auto);
    EXPECT_EQ(TemplateSettings->PhotoWidth, 200);
    EXPECT_TRUE(fileBytes().contains("PhotoWidth=\"200\""));
}

// Page 3 opens with its root selected, so the window parameters frame shows the name; Apply
// renames the tab at once and signals every window, window 4 keeping its default name.
TEST_F(SettingFormTest, RenamingCardWindow3RenamesItsPageAtOnceAndTellsTheMainObject) {
    open();
    QSignalSpy renamed(form.get(), &TSettingForm::OnWindowNameChanged);
    TFrameWindow* page = showPage(3);
    EXPECT_EQ(page->TreeView->Selected(), page->TreeView->RootNode());
    ASSERT_EQ(page->TreeView->CurrentFrame(), form->WindowParamsFrame);
    EXPECT_EQ(form->WindowParamsFrame->Edit1->text(), QStringLiteral("Окно #3"));
    typeInto(form->WindowParamsFrame->Edit1, QStringLiteral("Проходная"));
    click(form->btnApply);
    EXPECT_EQ(form->pcEventParam->tabText(3), QStringLiteral("Проходная"));
    EXPECT_EQ(form->WindowNames().at(3), QStringLiteral("Проходная"));
    EXPECT_TRUE(renamed.contains(QList<QVariant>{3, QStringLiteral("Проходная")}));
    EXPECT_TRUE(renamed.contains(QList<QVariant>{4, QStringLiteral("Окно #4")}));

    reopen();
    EXPECT_EQ(form->pcEventParam->tabText(3), QStringLiteral("Проходная"));
    EXPECT_EQ(form->WindowNames().at(3), QStringLiteral("Проходная"));
}

// Apply with a new address saves ChangeIPAdress true; the next load then writes the default window
// names instead of reading them, so the typed name is lost.
TEST_F(SettingFormTest, AnAddressChangeAtStartWritesTheWindowDefaultsInsteadOfReadingThem) {
    open();
    showPage(2);
    typeInto(form->WindowParamsFrame->Edit1, QStringLiteral("Склад"));
    typeInto(form->sIpAddress, QStringLiteral("10.1.1.1"));
    click(form->btnApply);
    const QByteArray name = win1251::fromUnicode(QStringLiteral("WindowName=\"Склад\""));
    ASSERT_TRUE(fileBytes().contains(name));
    reopen(); // ChangeIPAdress is True in the file
    EXPECT_EQ(form->WindowNames().at(2), QStringLiteral("Окно #2"));
    EXPECT_FALSE(fileBytes().contains(name));
}

// Escape acts as Cancel and sets the global event switches back to the applied set; a real toggle
// then reaches GlobalParams and is saved as "False".
TEST_F(SettingFormTest, GlobalEventSwitchesAreAppliedAndCancelShowsTheAppliedSet) {
    open();
    form->sPageControl->setCurrentWidget(form->tabshtGlobalEvent);
    click(form->FrameGlobalEventParams->cbPass);
    QTest::keyClick(form.get(), Qt::Key_Escape); // Cancel
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(form->FrameGlobalEventParams->cbPass->isChecked());
    form->show();
    click(form->FrameGlobalEventParams->cbAccessDenied);
    click(form->btnApply);
    EXPECT_FALSE(form->Routing()->GlobalParams().AccessDenied);
    EXPECT_TRUE(fileBytes().contains("AccessDenied=\"False\""));
}

// With no server connection no reader list is made and each tree holds only its root, yet Apply
// still saves every window section.
TEST_F(SettingFormTest, NoEquipmentLeavesTheRootsAndApplyStillSavesTheirNames) {
    ServerConnected = false;
    open();
    EXPECT_EQ(form->Routing()->Readers(), nullptr);
    EXPECT_EQ(form->ProtocolFrame->TreeView->Model()->rowCount(), 1);
    EXPECT_EQ(form->ProtocolFrame->TreeView->Model()->rowCount(
                  form->ProtocolFrame->TreeView->Model()->indexOf(form->ProtocolFrame->TreeView->RootNode())),
              0);
    click(form->btnApply);
    EXPECT_TRUE(fileBytes().contains("<window11 "));
}

// Closing the window neither cancels nor applies: the check box keeps its edit, the template keeps
// TabNum and no file is written.
TEST_F(SettingFormTest, TheWindowsCloseButtonOnlyHidesTheDialog) {
    open();
    QSignalSpy applied(form.get(), &TSettingForm::OnParametersApplied);
    form->sPageControl->setCurrentWidget(form->tabshtTemplate);
    click(form->CheckBoxTabNum);
    EXPECT_TRUE(form->close());
    EXPECT_FALSE(form->isVisible());
    EXPECT_FALSE(form->CheckBoxTabNum->isChecked()); // neither cancelled
    EXPECT_TRUE(TemplateSettings->TabNum);           // nor applied
    EXPECT_EQ(applied.count(), 0);
    EXPECT_FALSE(QFile::exists(SettingsFilePath()));
}

// A second LoadParameters returns false without sending a query, so the computers and the protocol
// tree stay as the first load built them.
TEST_F(SettingFormTest, TheTreesAreBuiltOnce) {
    open();
    TFakeQuerySource again = standardEquipment();
    EXPECT_FALSE(form->LoadParameters(again));
    EXPECT_TRUE(again.queries.isEmpty());
    EXPECT_EQ(form->Routing()->Computers().size(), 2u);
    EXPECT_EQ(form->Routing()->ProtocolTree()->RootNode()->ChildCount(), 2);
}

// ---- Network-only mode -------------------------------------------------------------------------------------------

struct NetworkOnlyCase {
    const char* name;
    // An object name looked up among the dialog's buttons, or "escape" to press that key instead.
    const char* button; // object name of the button pressed, or "escape"
    // Whether the settings file must exist after the dialog ends.
    bool saved;
    int result;
};

class NetworkOnlyTest : public SettingFormTest, public ::testing::WithParamInterface<NetworkOnlyCase> {};

// The single shot runs inside ExecuteNetworkOnly's modal loop, checks that only the network tab
// was built and presses the case's button; if the dialog is still open, done(-1) ends it so the
// test does not hang.
TEST_P(NetworkOnlyTest, OneModalTabThatSavesOnApplyAndOkAndEndsOnEveryButton) {
    const NetworkOnlyCase& c = GetParam();
    bool seen = false;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<TSettingForm*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        seen = true;
        EXPECT_TRUE(dialog->NetworkOnly());
        EXPECT_EQ(dialog->sPageControl->count(), 1);
        EXPECT_EQ(dialog->sPageControl->tabText(0), QStringLiteral("Сетевые настройки"));
        EXPECT_EQ(dialog->Routing(), nullptr);
        EXPECT_EQ(dialog->ReaderFrame, nullptr);
        EXPECT_EQ(dialog->ProtocolFrame, nullptr);
        EXPECT_EQ(dialog->FrameGlobalEventParams, nullptr);
        typeInto(dialog->sIpAddress, QStringLiteral("10.9.8.7"));
        if (QByteArray(c.button) == "escape") {
            QTest::keyClick(dialog, Qt::Key_Escape);
        } else {
            click(dialog->findChild<QPushButton*>(QString::fromLatin1(c.button)));
        }
        if (dialog->isVisible()) {
            ADD_FAILURE() << "the dialog did not end";
            dialog->done(-1);
        }
    });
    const int result = TSettingForm::ExecuteNetworkOnly();
    ASSERT_TRUE(seen);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(QFile::exists(SettingsFilePath()), c.saved);
    ResetSettingsDefaults();
    LoadSettings();
    EXPECT_EQ(IPAdress, c.saved ? QStringLiteral("10.9.8.7") : QStringLiteral("127.0.0.1"));
    EXPECT_EQ(ChangeIPAdress, c.saved);
}

INSTANTIATE_TEST_SUITE_P(Buttons, NetworkOnlyTest,
                         ::testing::Values(NetworkOnlyCase{"apply", "btnApply", true, QDialog::Accepted},
                                           NetworkOnlyCase{"ok", "btnOK", true, QDialog::Accepted},
                                           NetworkOnlyCase{"cancel", "btnCancel", false, QDialog::Rejected},
                                           NetworkOnlyCase{"escape", "escape", false, QDialog::Rejected}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
