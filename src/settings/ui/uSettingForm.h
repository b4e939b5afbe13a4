#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <array>
#include <memory>

#include "settings/uGlobal.h"
#include "settings/uQuerySource.h"
#include "settings/uRoutingState.h"
#include "settings/ui/uFrameEventParams.h"
#include "settings/ui/uFrameNodeParams.h"
#include "settings/ui/uFrameWindow.h"

// "Настройки приложения": the dialog in which the operator changes every setting of the station.
//
// Full mode (one instance for the whole run, owned by the main object): it owns the routing state (the thirteen
// equipment trees, the reader index, the computer list, the global parameter set) and presents it; the main object
// routes events through Routing() / the forwarding decisions below. Usage:
//     auto* form = new TSettingForm(parent);           // fills the controls from the globals
//     connect(form, &TSettingForm::OnTemplateChanged, ...);   // every card renders again with the new template
//     connect(form, &TSettingForm::OnParametersApplied, ...); // every card shows again, hide timers restart
//     form->LoadParameters(querySource);               // once: trees from the central database, then param.xml
//     connect(form, &TSettingForm::OnWindowNameChanged, ...); // window Index (0 protocol, 1..12 cards) renamed
//     form->show();                                    // from the tray menu, any number of times; Close hides
//
// Network-only mode (for the login dialog when the central server cannot be reached): TSettingForm::
// ExecuteNetworkOnly(parent) shows only the network tab, modally; Apply and OK save the settings file and end the
// dialog, Cancel ends it without saving. No trees, frames or global set exist in this mode.
//
// Widgets decide nothing: Apply and Cancel hand the controls' values to the settings core.
class TSettingForm : public QDialog {
    Q_OBJECT
public:
    explicit TSettingForm(QWidget* parent = nullptr, bool NetworkOnly = false);
    ~TSettingForm() override;

    // Opens a network-only dialog modally and frees it; returns QDialog::Accepted when it was applied.
    static int ExecuteNetworkOnly(QWidget* parent = nullptr);

    bool NetworkOnly() const { return m_networkOnly; }

    // Full mode, once at start-up: builds the trees through source (computers, devices, readers), then reads the
    // window parameters from the settings file (or writes them after an address change) and shows them. False
    // when the trees could not be built; the pages then hold only their roots. Runs once: later calls do nothing
    // and return false. Main thread; blocks while source answers.
    bool LoadParameters(IQuerySource& source);

    // The routing state the dialog owns (nullptr in network-only mode).
    TRoutingState* Routing() const { return m_routing.get(); }
    // Routing decisions (false in network-only mode); see TRoutingState.
    bool WindowAcceptsEvent(int Index, TMessageKolvex& Msg);
    bool ProtocolAcceptsEvent(TMessageKolvex& Msg);
    bool GlobalAcceptsEvent(TMessageKolvex& Msg);
    void GetWorkplaceAddresses(QStringList& List);
    // Window names: index 0 the protocol window, i (1..12) card window i. Empty in network-only mode.
    QStringList WindowNames() const;

    // The window sections of the settings file, with the dialog brought up to date (page captions, global tab).
    bool LoadWindowParameters();
    bool SaveWindowParameters();

    // The template tab.
    void ShowTemplateSettings(const TTemplateSettings& Settings);
    std::unique_ptr<TTemplateSettings> ReadTemplateSettings() const;

    // Buttons and handlers, as the operator triggers them. btnApplyClick returns false when the network tab holds
    // a value its field cannot take (the operator is told; nothing of that Apply is done).
    bool btnApplyClick();
    void btnOKClick();
    void btnCancelClick();
    void sCheckBoxHideInfoClick();
    void sComboBoxTimeViewChange();

    // Controls.
    QTabWidget* sPageControl = nullptr;
    QWidget* tabshtLan = nullptr;
    QWidget* tabshtView = nullptr;
    QWidget* tabshtGlobalEvent = nullptr;
    QWidget* tabshtSample = nullptr;
    QWidget* tabshtTemplate = nullptr;
    QLabel* sLabel1 = nullptr;
    QLineEdit* sIpAddress = nullptr;
    QLabel* sLabel2 = nullptr;
    QSpinBox* sEditPort = nullptr;
    QLabel* ImageWarning = nullptr;
    QLabel* sLabelWarning = nullptr;
    QLabel* sLabel3 = nullptr;
    QSpinBox* sSpinEditProtocolEntries = nullptr;
    QGroupBox* sGroupBox2 = nullptr;
    QCheckBox* sCheckBoxHideInfo = nullptr;
    QLabel* sLabelTimeView = nullptr;
    QSpinBox* sSpinEditTimeView = nullptr;
    QComboBox* sComboBoxTimeView = nullptr;
    QCheckBox* sCheckBoxTopMost = nullptr;
    TFrameEventParams* FrameGlobalEventParams = nullptr;
    QTabWidget* pcEventParam = nullptr;
    QLabel* sLabel4 = nullptr;
    QSpinBox* sSpinEditPhotoWidth = nullptr;
    QLabel* sLabel5 = nullptr;
    QSpinBox* sSpinEditPhotoHeight = nullptr;
    QGroupBox* sGroupBox1 = nullptr;
    QCheckBox* CheckBoxSurname = nullptr;
    QCheckBox* CheckBoxFirstname = nullptr;
    QCheckBox* CheckBoxPatronymic = nullptr;
    QCheckBox* CheckBoxStatus = nullptr;
    QCheckBox* CheckBoxDepartment = nullptr;
    QCheckBox* CheckBoxPost = nullptr;
    QCheckBox* CheckBoxBirth = nullptr;
    QCheckBox* CheckBoxCompany = nullptr;
    QCheckBox* CheckBoxWorkphone = nullptr;
    QCheckBox* CheckBoxPhone = nullptr;
    QCheckBox* CheckBoxSchedule = nullptr;
    QCheckBox* CheckBoxAdr = nullptr;
    QCheckBox* CheckBoxEnterTime = nullptr;
    QCheckBox* CheckBoxAuto = nullptr;
    QCheckBox* CheckBoxTabNum = nullptr;
    QWidget* sPanel = nullptr;
    QPushButton* btnOK = nullptr;
    QPushButton* btnCancel = nullptr;
    QPushButton* btnApply = nullptr;

    // Full mode only (nullptr otherwise).
    TFrameReaderParams* ReaderFrame = nullptr;
    TFrameDeviceParams* DeviceFrame = nullptr;
    TFrameCompParams* ComputerFrame = nullptr;
    TFrameWindowParams* WindowParamsFrame = nullptr;
    TFrameWindow* ProtocolFrame = nullptr;
    std::array<TFrameWindow*, WindowCount> WindowFrames{};
    // The page of a window by name index: 0 the protocol window, i card window i.
    TFrameWindow* Page(int nameIndex) const { return nameIndex == 0 ? ProtocolFrame : WindowFrames.at(nameIndex - 1); }

signals:
    // Apply installed a changed card template (TemplateSettings is the new object).
    void OnTemplateChanged();
    // Apply committed the view settings and every tree's parameters.
    void OnParametersApplied();
    // The window parameters were saved: window Index (0 the protocol window, 1..12 card windows) is named Name.
    void OnWindowNameChanged(int Index, const QString& Name);

protected:
    // Escape runs Cancel.
    void reject() override;
    // The title bar's close only hides the full-mode dialog; in network-only mode it ends it like Cancel.
    void closeEvent(QCloseEvent* event) override;

private:
    void FormCreate();
    QWidget* makeNetworkTab();
    QWidget* makeViewTab();
    QWidget* makeGlobalEventTab();
    QWidget* makeSampleTab();
    QWidget* makeTemplateTab();
    QWidget* withEmblem(QWidget* content);
    QWidget* frameOf(TParamFrame kind) const;
    void pcEventParamChanging(int leaving);
    void pcEventParamChange(int index);
    void showPageCaptions();
    void selectRoots();

    struct TTemplateBox {
        QCheckBox* TSettingForm::*box;
        bool TTemplateSettings::*field;
    };
    static const TTemplateBox TemplateBoxes[15];

    bool m_networkOnly;
    std::unique_ptr<TRoutingState> m_routing;
    int m_shownPage = -1;
    bool m_loadParametersRan = false;
};
