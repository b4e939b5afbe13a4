/*
 * Builds and runs the application settings dialog. The network tab always exists; in full mode the
 * view, global-event, reader-routing and template tabs follow. Widgets are filled from the
 * settings globals at construction, and Apply writes them back through the settings-apply
 * functions and saves. The routing tab holds one TFrameWindow page per window (index 0 the
 * protocol, then the windows), each over a tree owned by a TRoutingState. Four parameter frames
 * are shared by all pages: a tab change first stores the leaving page's selected node, then shows
 * the reached page's one. LoadParameters builds the trees once.
 */
#include "settings/ui/uSettingForm.h"

#include <QCloseEvent>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QRegularExpressionValidator>
#include <QTabBar>
#include <QVBoxLayout>
#include <climits>

#include "platform/ErrorReporter.h"
#include "settings/uSettings.h"
#include "settings/uSettingsApply.h"
#include "settings/ui/uSettingsPictures.h"

// Pairs each template check box member with its TTemplateSettings field. ShowTemplateSettings and
// ReadTemplateSettings walk it in both directions, and makeTemplateTab fills it by index, so its
// order must match the caption array there.
const TSettingForm::TTemplateBox TSettingForm::TemplateBoxes[15] = {
    {&TSettingForm::CheckBoxSurname, &TTemplateSettings::SurName},
    {&TSettingForm::CheckBoxFirstname, &TTemplateSettings::FirstName},
    {&TSettingForm::CheckBoxPatronymic, &TTemplateSettings::Patronymic},
    {&TSettingForm::CheckBoxStatus, &TTemplateSettings::Status},
    {&TSettingForm::CheckBoxDepartment, &TTemplateSettings::Department},
    {&TSettingForm::CheckBoxPost, &TTemplateSettings::Post},
    {&TSettingForm::CheckBoxBirth, &TTemplateSettings::Birth},
    {&TSettingForm::CheckBoxCompany, &TTemplateSettings::Company},
    {&TSettingForm::CheckBoxWorkphone, &TTemplateSettings::Workphone},
    {&TSettingForm::CheckBoxPhone, &TTemplateSettings::Phone},
    {&TSettingForm::CheckBoxSchedule, &TTemplateSettings::Schedule},
    {&TSettingForm::CheckBoxAdr, &TTemplateSettings::Address},
    {&TSettingForm::CheckBoxEnterTime, &TTemplateSettings::EnterTime},
    {&TSettingForm::CheckBoxAuto, &TTemplateSettings::Auto},
    {&TSettingForm::CheckBoxTabNum, &TTemplateSettings::TabNum},
};

namespace {

const QString kMinutes = QStringLiteral("минут");
const QString kSeconds = QStringLiteral("секунд");

QLabel* label(const QString& text, QWidget* parent, const char* name) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(QString::fromLatin1(name));
    return l;
}

// The range is inclusive; setRange also clamps the current value into it.
QSpinBox* spin(QWidget* parent, const char* name, int min, int max) {
    auto* s = new QSpinBox(parent);
    s->setObjectName(QString::fromLatin1(name));
    s->setRange(min, max);
    s->setSingleStep(1);
    s->setMinimumWidth(90);
    return s;
}

} // namespace

// FormCreate must run before the resize, because the width is taken from the finished tab bar.
TSettingForm::TSettingForm(QWidget* parent, bool NetworkOnly) : QDialog(parent), m_networkOnly(NetworkOnly) {
    setObjectName(QStringLiteral("SettingForm"));
    setWindowTitle(QStringLiteral("Настройки приложения"));
    // The system menu and close only: no minimise, maximise or help buttons.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setMinimumSize(700, 438);
    FormCreate();
    // Wide enough for the five tab captions side by side.
    resize(qMax(minimumWidth(), sPageControl->tabBar()->sizeHint().width() + 24), 470);
}

TSettingForm::~TSettingForm() {
    // The pages' models point into the trees: the widgets go first, then the routing state.
    delete sPageControl;
    sPageControl = nullptr;
    // m_routing is null in network-only mode. The callback captures this; clearing it leaves no
    // path from the routing state back into the dialog for the rest of the teardown.
    if (m_routing) {
        m_routing->OnWindowNameChanged = nullptr;
    }
}

// The dialog lives on the stack and exec returns Accepted after a successful Apply or OK, and
// Rejected after Cancel or close.
int TSettingForm::ExecuteNetworkOnly(QWidget* parent) {
    TSettingForm form(parent, true);
    form.setWindowModality(Qt::ApplicationModal);
    return form.exec();
}

// ---- Building the dialog -----------------------------------------------------------------------------------------

QWidget* TSettingForm::withEmblem(QWidget* content) {
    // The content is reparented into the new tab and gets stretch 1, so it takes all width beside
    // the fixed 72-pixel emblem.
    auto* tab = new QWidget;
    auto* layout = new QHBoxLayout(tab);
    layout->setContentsMargins(10, 12, 10, 10);
    layout->setSpacing(14);
    auto* emblem = new QLabel(tab);
    emblem->setObjectName(QStringLiteral("Emblem"));
    emblem->setPixmap(settingspictures::emblem());
    emblem->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    emblem->setFixedWidth(72);
    layout->addWidget(emblem);
    content->setParent(tab);
    layout->addWidget(content, 1);
    return tab;
}

QWidget* TSettingForm::makeNetworkTab() {
    auto* content = new QWidget;
    sLabel1 = label(QStringLiteral("IP адрес компьютера с MDS"), content, "sLabel1");
    sIpAddress = new QLineEdit(content);
    sIpAddress->setObjectName(QStringLiteral("sIpAddress"));
    // Digits and dots only; whether the text is four numbers 0..255 is decided when it is applied.
    sIpAddress->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("^ *[0-9]{0,3} *(\\. *[0-9]{0,3} *){0,3}$")), sIpAddress));
    sIpAddress->setFixedWidth(140);
    sLabel2 = label(QStringLiteral("Порт подключения"), content, "sLabel2");
    sEditPort = spin(content, "sEditPort", 0, MaxHostPort);
    // FormCreate overwrites this value with the stored port.
    sEditPort->setValue(8082);
    sLabel1->setBuddy(sIpAddress);
    sLabel2->setBuddy(sEditPort);

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(10);
    grid->addWidget(sLabel1, 0, 0);
    grid->addWidget(sIpAddress, 0, 1, Qt::AlignLeft);
    grid->addWidget(sLabel2, 1, 0);
    grid->addWidget(sEditPort, 1, 1, Qt::AlignLeft);
    grid->setColumnStretch(2, 1);

    ImageWarning = new QLabel(content);
    ImageWarning->setObjectName(QStringLiteral("ImageWarning"));
    ImageWarning->setPixmap(settingspictures::warning());
    ImageWarning->setAlignment(Qt::AlignTop);
    sLabelWarning = label(
        QStringLiteral("Внимание!!! Настройки данной вкладки будут применены только после перезагрузке приложения"),
        content, "sLabelWarning");
    sLabelWarning->setWordWrap(true);
    auto* warning = new QHBoxLayout;
    warning->setSpacing(10);
    warning->addWidget(ImageWarning, 0, Qt::AlignTop);
    warning->addWidget(sLabelWarning, 1);

    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(grid);
    layout->addSpacing(24);
    layout->addLayout(warning);
    layout->addStretch(1);
    return withEmblem(content);
}

QWidget* TSettingForm::makeViewTab() {
    auto* content = new QWidget;
    sLabel3 = label(QStringLiteral("Количество выводимых записей"), content, "sLabel3");
    // A grid keeps at least one row: the settings file takes a number below 1 as the default anyway.
    sSpinEditProtocolEntries = spin(content, "sSpinEditProtocolEntries", 1, INT_MAX);
    sLabel3->setBuddy(sSpinEditProtocolEntries);

    sGroupBox2 = new QGroupBox(QStringLiteral("Отображение информации"), content);
    sGroupBox2->setObjectName(QStringLiteral("sGroupBox2"));
    sCheckBoxHideInfo = new QCheckBox(QStringLiteral("Скрывать информацию"), sGroupBox2);
    sCheckBoxHideInfo->setObjectName(QStringLiteral("sCheckBoxHideInfo"));
    sLabelTimeView = label(QStringLiteral("Время отображения"), sGroupBox2, "sLabelTimeView");
    sSpinEditTimeView = spin(sGroupBox2, "sSpinEditTimeView", 0, MaxHideTimeView);
    sComboBoxTimeView = new QComboBox(sGroupBox2);
    sComboBoxTimeView->setObjectName(QStringLiteral("sComboBoxTimeView"));
    sComboBoxTimeView->addItems({kMinutes, kSeconds});
    sLabelTimeView->setBuddy(sSpinEditTimeView);
    // These start disabled; FormCreate calls sCheckBoxHideInfoClick, which sets them from the
    // loaded check state.
    sLabelTimeView->setEnabled(false);
    sSpinEditTimeView->setEnabled(false);
    sComboBoxTimeView->setEnabled(false);
    auto* group = new QGridLayout(sGroupBox2);
    group->setHorizontalSpacing(10);
    group->setVerticalSpacing(8);
    group->addWidget(sCheckBoxHideInfo, 0, 0, 1, 3);
    group->addWidget(sLabelTimeView, 1, 0);
    group->addWidget(sSpinEditTimeView, 1, 1);
    group->addWidget(sComboBoxTimeView, 1, 2);
    group->setColumnStretch(3, 1);

    sCheckBoxTopMost = new QCheckBox(QStringLiteral("По событию отображать поверх  всех окон "), content);
    sCheckBoxTopMost->setObjectName(QStringLiteral("sCheckBoxTopMost"));

    auto* entries = new QHBoxLayout;
    entries->setSpacing(12);
    entries->addWidget(sLabel3);
    entries->addWidget(sSpinEditProtocolEntries);
    entries->addStretch(1);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addLayout(entries);
    layout->addWidget(sGroupBox2);
    layout->addWidget(sCheckBoxTopMost);
    layout->addStretch(1);

    // clicked fires only on user input, not on setChecked, so loading the form does not reach this
    // handler; FormCreate calls it directly instead.
    connect(sCheckBoxHideInfo, &QCheckBox::clicked, this, &TSettingForm::sCheckBoxHideInfoClick);
    // activated fires only when the user picks an item, so setCurrentText in FormCreate does not
    // rewrite HideInfoTime.
    connect(sComboBoxTimeView, QOverload<int>::of(&QComboBox::activated), this, &TSettingForm::sComboBoxTimeViewChange);
    return withEmblem(content);
}

QWidget* TSettingForm::makeGlobalEventTab() {
    FrameGlobalEventParams = new TFrameEventParams;
    FrameGlobalEventParams->setObjectName(QStringLiteral("FrameGlobalEventParams"));
    return withEmblem(FrameGlobalEventParams);
}

QWidget* TSettingForm::makeSampleTab() {
    auto* tab = new QWidget;
    pcEventParam = new QTabWidget(tab);
    pcEventParam->setObjectName(QStringLiteral("pcEventParam"));
    pcEventParam->setUsesScrollButtons(true);
    auto* layout = new QVBoxLayout(tab);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(pcEventParam);
    return tab;
}

QWidget* TSettingForm::makeTemplateTab() {
    auto* content = new QWidget;
    sLabel4 = label(QStringLiteral("Ширина фото"), content, "sLabel4");
    sSpinEditPhotoWidth = spin(content, "sSpinEditPhotoWidth", 1, 500);
    sLabel5 = label(QStringLiteral("Высота фото"), content, "sLabel5");
    sSpinEditPhotoHeight = spin(content, "sSpinEditPhotoHeight", 1, 500);
    sLabel4->setBuddy(sSpinEditPhotoWidth);
    sLabel5->setBuddy(sSpinEditPhotoHeight);
    auto* photo = new QHBoxLayout;
    photo->setSpacing(10);
    photo->addWidget(sLabel4);
    photo->addWidget(sSpinEditPhotoWidth);
    photo->addSpacing(20);
    photo->addWidget(sLabel5);
    photo->addWidget(sSpinEditPhotoHeight);
    photo->addStretch(1);

    sGroupBox1 = new QGroupBox(content);
    sGroupBox1->setObjectName(QStringLiteral("sGroupBox1"));
    // Same order as TemplateBoxes: entry i gives the caption and object name of the box stored in
    // TemplateBoxes[i].
    const std::array<std::pair<const char*, QString>, 15> boxes{{
        {"CheckBoxSurname", QStringLiteral("Фамилия")},
        {"CheckBoxFirstname", QStringLiteral("Имя")},
        {"CheckBoxPatronymic", QStringLiteral("Отчество")},
        {"CheckBoxStatus", QStringLiteral("Статус")},
        {"CheckBoxDepartment", QStringLiteral("Отдел")},
        {"CheckBoxPost", QStringLiteral("Должность")},
        {"CheckBoxBirth", QStringLiteral("День рождения")},
        {"CheckBoxCompany", QStringLiteral("Компания")},
        {"CheckBoxWorkphone", QStringLiteral("Рабочий телефон")},
        {"CheckBoxPhone", QStringLiteral("Домашний телефон")},
        {"CheckBoxSchedule", QStringLiteral("График работы")},
        {"CheckBoxAdr", QStringLiteral("Адрес")},
        {"CheckBoxEnterTime", QStringLiteral("Время прохода")},
        {"CheckBoxAuto", QStringLiteral("Автомобиль")},
        {"CheckBoxTabNum", QStringLiteral("Табельный  номер")},
    }};
    auto* grid = new QGridLayout(sGroupBox1);
    grid->setHorizontalSpacing(24);
    grid->setVerticalSpacing(4);
    // The boxes fill columns top to bottom: i 0..7 go to column 0, and i 8..14 to column 1, rows
    // 0..6; for example, i = 10 lands on row 2, column 1.
    constexpr int rows = 8;
    for (int i = 0; i < 15; ++i) {
        auto* box = new QCheckBox(boxes[static_cast<size_t>(i)].second, sGroupBox1);
        box->setObjectName(QString::fromLatin1(boxes[static_cast<size_t>(i)].first));
        // Stores the new box into the dialog member that TemplateBoxes[i] points to.
        this->*TemplateBoxes[i].box = box;
        grid->addWidget(box, i % rows, i / rows);
    }
    // The empty third column takes the spare width, keeping both box columns at the left.
    grid->setColumnStretch(2, 1);

    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addLayout(photo);
    layout->addWidget(sGroupBox1);
    layout->addStretch(1);
    return withEmblem(content);
}

// Maps a node kind to the shared frame shown for it; TParamFrame::None yields nullptr, so such a
// node shows no frame.
QWidget* TSettingForm::frameOf(TParamFrame kind) const {
    switch (kind) {
    case TParamFrame::Window:
        return WindowParamsFrame;
    case TParamFrame::Computer:
        return ComputerFrame;
    case TParamFrame::Device:
        return DeviceFrame;
    case TParamFrame::Reader:
        return ReaderFrame;
    case TParamFrame::None:
        break;
    }
    return nullptr;
}

void TSettingForm::FormCreate() {
    sPageControl = new QTabWidget(this);
    sPageControl->setObjectName(QStringLiteral("sPageControl"));
    // The network tab is added first, so it is tab 0 in both modes.
    tabshtLan = makeNetworkTab();
    sPageControl->addTab(tabshtLan, QStringLiteral("Сетевые настройки"));

    sPanel = new QWidget(this);
    sPanel->setObjectName(QStringLiteral("sPanel"));
    btnOK = new QPushButton(QStringLiteral("OK"), sPanel);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setToolTip(QStringLiteral("Применить настройки"));
    btnCancel = new QPushButton(QStringLiteral("Отмена"), sPanel);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setToolTip(QStringLiteral("Отменить настройки"));
    btnApply = new QPushButton(QStringLiteral("Применить"), sPanel);
    btnApply->setObjectName(QStringLiteral("btnApply"));
    btnApply->setToolTip(QStringLiteral("Применить настройки"));
    for (QPushButton* b : {btnOK, btnCancel, btnApply}) {
        // With auto-default off, pressing Enter in a field does not press a button.
        b->setAutoDefault(false);
        b->setMinimumWidth(90);
    }
    auto* panel = new QHBoxLayout(sPanel);
    panel->setContentsMargins(0, 0, 0, 0);
    panel->addStretch(1);
    panel->addWidget(btnOK);
    panel->addWidget(btnCancel);
    panel->addWidget(btnApply);
    connect(btnOK, &QPushButton::clicked, this, &TSettingForm::btnOKClick);
    connect(btnCancel, &QPushButton::clicked, this, &TSettingForm::btnCancelClick);
    connect(btnApply, &QPushButton::clicked, this, &TSettingForm::btnApplyClick);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->addWidget(sPageControl, 1);
    layout->addWidget(sPanel);

    // The stored port is clamped, so an out-of-range value still shows within the spin box's
    // range.
    sEditPort->setValue(qBound(0, iHostPort, MaxHostPort));
    sIpAddress->setText(AddressForField(IPAdress));
    // After this return the other tabs' widgets and m_routing stay null, which the guards in the
    // accessors and template methods rely on.
    if (m_networkOnly) {
        return; // one tab; no trees, frames or global set in this mode
    }

    tabshtView = makeViewTab();
    tabshtGlobalEvent = makeGlobalEventTab();
    tabshtSample = makeSampleTab();
    tabshtTemplate = makeTemplateTab();
    sPageControl->addTab(tabshtView, QStringLiteral("Внешний вид"));
    sPageControl->addTab(tabshtGlobalEvent, QStringLiteral("Глобальные настройки событий"));
    sPageControl->addTab(tabshtSample, QStringLiteral("Настройка считывателей"));
    sPageControl->addTab(tabshtTemplate, QStringLiteral("Настройки шаблона"));

    sCheckBoxTopMost->setChecked(TopMost);
    m_routing = std::make_unique<TRoutingState>();
    // Forwards window renames from the routing state as this dialog's signal.
    m_routing->OnWindowNameChanged = [this](int index, const QString& name) { emit OnWindowNameChanged(index, name); };
    sSpinEditProtocolEntries->setValue(ProtocolEntries);
    sCheckBoxHideInfo->setChecked(HideInfo);
    sComboBoxTimeView->setCurrentText(HideInfoMin ? kMinutes : kSeconds);
    // HideTimeShown gives the stored time in the unit the combo box was just set to.
    sSpinEditTimeView->setValue(HideTimeShown(HideInfoTime, HideInfoMin));
    // setChecked above does not emit clicked, so the dependent controls are enabled here by hand.
    sCheckBoxHideInfoClick();
    ShowTemplateSettings(TemplateSettings ? *TemplateSettings : TTemplateSettings());
    FrameGlobalEventParams->ShowParams(m_routing->GlobalParams());

    // The frames must exist before the pages, because each page's Init may already look one up.
    // They start hidden and are parented to the dialog until a page's tree view moves one into its
    // host.
    ReaderFrame = new TFrameReaderParams(this);
    DeviceFrame = new TFrameDeviceParams(this);
    ComputerFrame = new TFrameCompParams(this);
    WindowParamsFrame = new TFrameWindowParams(this);
    for (QWidget* frame : {static_cast<QWidget*>(ReaderFrame), static_cast<QWidget*>(DeviceFrame),
                           static_cast<QWidget*>(ComputerFrame), static_cast<QWidget*>(WindowParamsFrame)}) {
        frame->hide();
    }
    // The lookup captures this and is copied into every page.
    const auto frames = [this](TParamFrame kind) { return frameOf(kind); };
    // The loop includes WindowCount, giving WindowCount + 1 pages: page 0 is the protocol, page n
    // is WindowFrames[n - 1]. WindowNames must hold at least that many entries, as at() requires a
    // valid index.
    for (int nameIndex = 0; nameIndex <= WindowCount; ++nameIndex) {
        auto* page = new TFrameWindow;
        page->setObjectName(nameIndex == 0 ? QStringLiteral("ProtocolFrame")
                                           : QStringLiteral("WindowFrame%1").arg(nameIndex - 1));
        page->Init(m_routing->Tree(nameIndex), frames);
        if (nameIndex == 0) {
            ProtocolFrame = page;
        } else {
            WindowFrames[static_cast<size_t>(nameIndex - 1)] = page;
        }
        pcEventParam->addTab(page, m_routing->WindowNames.at(nameIndex));
    }
    // The connection is made after all tabs are added, so adding them does not run the
    // store-and-show pair.
    selectRoots();
    // currentChanged reports only the new index, so the page on view is remembered here to be
    // stored when it is left.
    m_shownPage = pcEventParam->currentIndex();
    connect(pcEventParam, &QTabWidget::currentChanged, this, [this](int index) {
        pcEventParamChanging(m_shownPage);
        pcEventParamChange(index);
    });
}

// Every page starts with its root selected and open, so the page shows the window's own parameters and its
// computers at once.
void TSettingForm::selectRoots() {
    // Each Select may move the shared frames into that page's host, so the final call below puts
    // them on the page actually on view; qMax guards the -1 index of a tab widget with no tabs.
    for (int nameIndex = WindowCount; nameIndex >= 0; --nameIndex) {
        TFrameTreeView* view = Page(nameIndex)->TreeView;
        view->Select(view->RootNode());
        view->sTreeView->expand(view->Model()->indexOf(view->RootNode()));
    }
    // The shared window frame belongs on the page on view.
    Page(qMax(0, pcEventParam->currentIndex()))->ShowSelected();
}

void TSettingForm::showPageCaptions() {
    for (int nameIndex = 0; nameIndex <= WindowCount; ++nameIndex) {
        // Each tab caption is taken from the WindowName of its tree's root.
        pcEventParam->setTabText(nameIndex, TRoutingState::RootParams(m_routing->Tree(nameIndex)).WindowName);
    }
}

// ---- Start-up ----------------------------------------------------------------------------------------------------

bool TSettingForm::LoadParameters(IQuerySource& source) {
    // The trees are built once: a second build would append every computer again.
    if (!m_routing || m_loadParametersRan) {
        // Also returns false in network-only mode, where there is no routing state.
        return false;
    }
    m_loadParametersRan = true;
    // A whole build is announced to the views once, not node by node.
    for (int nameIndex = 0; nameIndex <= WindowCount; ++nameIndex) {
        // Every model is released even when the build fails, so no view is left holding its
        // additions.
        Page(nameIndex)->TreeView->Model()->holdAdditions();
    }
    const bool built = ::LoadParameters(*m_routing, source);
    for (int nameIndex = 0; nameIndex <= WindowCount; ++nameIndex) {
        Page(nameIndex)->TreeView->Model()->releaseAdditions();
    }
    if (built) {
        showPageCaptions();
        FrameGlobalEventParams->ShowParams(m_routing->GlobalParams());
    }
    // Runs whether or not the build succeeded: releaseAdditions resets each model, and a reset
    // clears the views' selection and expansion.
    selectRoots();
    return built;
}

bool TSettingForm::LoadWindowParameters() {
    if (!m_routing) {
        return false;
    }
    // Captions and global parameters are shown again even when the load fails, so the dialog
    // reflects whatever the routing state now holds.
    const bool ok = ::LoadWindowParameters(*m_routing);
    showPageCaptions();
    FrameGlobalEventParams->ShowParams(m_routing->GlobalParams());
    return ok;
}

bool TSettingForm::SaveWindowParameters() {
    // Short-circuits to false when there is no routing state; the same holds for the accessors
    // below.
    return m_routing && ::SaveWindowParameters(*m_routing);
}

bool TSettingForm::WindowAcceptsEvent(int Index, TMessageKolvex& Msg) {
    return m_routing && m_routing->WindowAcceptsEvent(Index, Msg);
}

bool TSettingForm::ProtocolAcceptsEvent(TMessageKolvex& Msg) {
    return m_routing && m_routing->ProtocolAcceptsEvent(Msg);
}

bool TSettingForm::GlobalAcceptsEvent(TMessageKolvex& Msg) {
    return m_routing && m_routing->GlobalAcceptsEvent(Msg);
}

void TSettingForm::GetWorkplaceAddresses(QStringList& List) {
    if (m_routing) {
        m_routing->GetWorkplaceAddresses(List);
    }
}

QStringList TSettingForm::WindowNames() const {
    return m_routing ? m_routing->WindowNames : QStringList();
}

// ---- Template tab ------------------------------------------------------------------------------------------------

void TSettingForm::ShowTemplateSettings(const TTemplateSettings& Settings) {
    // Null in network-only mode, where the template tab is never built.
    if (!sSpinEditPhotoWidth) {
        return;
    }
    sSpinEditPhotoWidth->setValue(Settings.PhotoWidth);
    sSpinEditPhotoHeight->setValue(Settings.PhotoHeight);
    for (const TTemplateBox& b : TemplateBoxes) {
        (this->*b.box)->setChecked(Settings.*b.field);
    }
}

// The caller owns the result; in network-only mode it holds default settings.
std::unique_ptr<TTemplateSettings> TSettingForm::ReadTemplateSettings() const {
    auto settings = std::make_unique<TTemplateSettings>();
    if (!sSpinEditPhotoWidth) {
        return settings;
    }
    settings->PhotoWidth = sSpinEditPhotoWidth->value();
    settings->PhotoHeight = sSpinEditPhotoHeight->value();
    for (const TTemplateBox& b : TemplateBoxes) {
        (*settings).*b.field = (this->*b.box)->isChecked();
    }
    return settings;
}

// ---- Buttons and handlers ----------------------------------------------------------------------------------------

bool TSettingForm::btnApplyClick() {
    QString error;
    // Network settings go first; if they fail, the error is reported and nothing else is applied
    // or saved, and btnOKClick sees false and leaves the dialog open.
    if (!ApplyNetworkSettings(sEditPort->cleanText(), sIpAddress->text(), &error)) {
        ReportError(error);
        return false;
    }
    if (!m_networkOnly) {
        ApplyViewSettings(sSpinEditProtocolEntries->value(), sCheckBoxTopMost->isChecked(),
                          sCheckBoxHideInfo->isChecked(), sSpinEditTimeView->value(),
                          sComboBoxTimeView->currentText() != kSeconds);
        if (ReplaceTemplateSettings(ReadTemplateSettings())) {
            // Emitted only when ReplaceTemplateSettings reports true.
            emit OnTemplateChanged();
        }
    }
    SaveSettings();
    if (m_networkOnly) {
        // Network-only mode ends its modal run here.
        done(QDialog::Accepted);
        return true;
    }
    // Only leaving a node stores its frame, so the node on view is stored by hand before the trees
    // are committed; currentIndex is -1 when there are no pages.
    if (pcEventParam->currentIndex() >= 0) {
        Page(pcEventParam->currentIndex())->StoreSelected();
    }
    CommitWindowTrees(*m_routing);
    // Captions are refreshed after the commit, which may have changed window names.
    showPageCaptions();
    emit OnParametersApplied();
    FrameGlobalEventParams->ReadParams(m_routing->GlobalParams());
    ::SaveWindowParameters(*m_routing);
    return true;
}

void TSettingForm::btnOKClick() {
    // In full mode OK hides the dialog instead of ending it; in network-only mode btnApplyClick
    // has already called done.
    if (btnApplyClick() && !m_networkOnly) {
        hide();
    }
}

void TSettingForm::btnCancelClick() {
    if (m_networkOnly) {
        done(QDialog::Rejected);
        return;
    }
    // Restores the template tab from the stored settings, or from defaults when none are stored.
    ShowTemplateSettings(TemplateSettings ? *TemplateSettings : TTemplateSettings());
    CancelCardWindowTrees(*m_routing);
    // A card window's frame on view would otherwise keep the cancelled values and hand them to the next Apply
    // (which stores the frame on view first); it shows the restored edit copy instead. The protocol window's
    // edits stay pending, on view as well.
    if (pcEventParam->currentIndex() > 0) {
        Page(pcEventParam->currentIndex())->ShowSelected();
    }
    FrameGlobalEventParams->ShowParams(m_routing->GlobalParams());
    // Calls the base class directly, because this class's reject() calls back into this handler.
    QDialog::reject();
}

// Escape and the base class's close handling end up here, so they discard edits the same way as
// the Cancel button.
void TSettingForm::reject() {
    btnCancelClick();
}

// In full mode closing only hides the dialog without cancelling, so unapplied edits stay pending
// for the next show.
void TSettingForm::closeEvent(QCloseEvent* event) {
    if (m_networkOnly) {
        QDialog::closeEvent(event); // runs reject(): ends without saving
        return;
    }
    event->accept();
    hide();
}

// The time controls are usable only while hiding is on.
void TSettingForm::sCheckBoxHideInfoClick() {
    const bool on = sCheckBoxHideInfo->isChecked();
    sLabelTimeView->setEnabled(on);
    sSpinEditTimeView->setEnabled(on);
    sComboBoxTimeView->setEnabled(on);
}

void TSettingForm::sComboBoxTimeViewChange() {
    // Acts at once: the cards' hiding time follows the unit before any Apply, and Cancel does not undo it.
    HideInfoTime = HideTimeSeconds(sSpinEditTimeView->value(), sComboBoxTimeView->currentText() != kSeconds);
}

void TSettingForm::pcEventParamChanging(int leaving) {
    // Ignores -1 and any index outside the pages, such as when no tab was on view before.
    if (leaving >= 0 && leaving <= WindowCount) {
        Page(leaving)->StoreSelected();
    }
}

void TSettingForm::pcEventParamChange(int index) {
    // Recorded first, so the next tab change stores this page.
    m_shownPage = index;
    if (index >= 0 && index <= WindowCount) {
        Page(index)->ShowSelected();
    }
}
