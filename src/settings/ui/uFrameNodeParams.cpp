/*
 * Implements the parameter frame shared by the tree's node kinds, plus four variants that differ
 * in the Derive caption, the object name and the set class they create. The window variant also
 * adds a name edit. LoadParams shows a set in the embedded TFrameEventParams and syncs cbDerive
 * from it; CreateParams builds a new set of m_paramsClass from the controls. The switches are
 * editable only while cbDerive is unchecked, and cbDeriveClick is both the click slot and the step
 * LoadParams runs to apply that rule.
 */
#include "settings/ui/uFrameNodeParams.h"

#include <QFormLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "settings/uCompDeviceReaderEventParams.h"
#include "settings/uWindowEventParams.h"

TFrameNodeParams::TFrameNodeParams(const QString& deriveCaption, TEventParamsClass paramsClass, QWidget* parent)
    : QWidget(parent), m_paramsClass(paramsClass) {
    // cbDerive starts checked, so the switches are made read-only below to match.
    cbDerive = new QCheckBox(deriveCaption, this);
    cbDerive->setObjectName(QStringLiteral("cbDerive"));
    cbDerive->setChecked(true);
    FrameEventParams1 = new TFrameEventParams(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(6);
    layout->addWidget(cbDerive);
    layout->addWidget(FrameEventParams1);
    layout->addStretch(1);
    FrameEventParams1->SetEditable(false);
    // clicked fires only on a user toggle, not on setChecked, so LoadParams calls cbDeriveClick
    // itself.
    connect(cbDerive, &QCheckBox::clicked, this, &TFrameNodeParams::cbDeriveClick);
}

void TFrameNodeParams::insertBelowDerive(QWidget* widget) {
    // Index 1 is directly after cbDerive, which is index 0; the cast relies on the QVBoxLayout set
    // in the constructor.
    static_cast<QVBoxLayout*>(layout())->insertWidget(1, widget);
}

void TFrameNodeParams::LoadParams(const TEventParams& params) {
    FrameEventParams1->ShowParams(params);
    const auto* derived = dynamic_cast<const TCompDeviceReaderEventParams*>(&params);
    // A set without Derive, meaning one that is not a TCompDeviceReaderEventParams, is shown as
    // derived.
    cbDerive->setChecked(derived ? derived->Derive : true);
    cbDeriveClick();
}

std::unique_ptr<TEventParams> TFrameNodeParams::CreateParams() const {
    std::unique_ptr<TEventParams> params = NewEventParams(m_paramsClass);
    FrameEventParams1->ReadParams(*params);
    // Derive is written only when the created class carries it; TWindowEventParams does, through
    // its base.
    if (auto* derived = dynamic_cast<TCompDeviceReaderEventParams*>(params.get())) {
        derived->Derive = cbDerive->isChecked();
    }
    return params;
}

void TFrameNodeParams::cbDeriveClick() {
    FrameEventParams1->SetEditable(!cbDerive->isChecked());
}

TFrameReaderParams::TFrameReaderParams(QWidget* parent)
    : TFrameNodeParams(QStringLiteral("Использовать настройки прибора"), &TCompDeviceReaderEventParams::Create,
                       parent) {
    setObjectName(QStringLiteral("ReaderFrame"));
}

TFrameDeviceParams::TFrameDeviceParams(QWidget* parent)
    : TFrameNodeParams(QStringLiteral("Использовать настройки компьютера"), &TCompDeviceReaderEventParams::Create,
                       parent) {
    setObjectName(QStringLiteral("DeviceFrame"));
}

TFrameCompParams::TFrameCompParams(QWidget* parent)
    : TFrameNodeParams(QStringLiteral("Использовать настройки окна"), &TCompDeviceReaderEventParams::Create, parent) {
    setObjectName(QStringLiteral("ComputerFrame"));
}

TFrameWindowParams::TFrameWindowParams(QWidget* parent)
    : TFrameNodeParams(QStringLiteral("Использовать глобальные настройки"), &TWindowEventParams::Create, parent) {
    setObjectName(QStringLiteral("WindowParamsFrame"));
    Edit1 = new QLineEdit(this);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setMaximumWidth(320);
    insertBelowDerive(Edit1);
}

void TFrameWindowParams::LoadParams(const TEventParams& params) {
    TFrameNodeParams::LoadParams(params);
    const auto* window = dynamic_cast<const TWindowEventParams*>(&params);
    // A set of another class clears the name instead of keeping the previous node's text.
    Edit1->setText(window ? window->WindowName : QString());
}

std::unique_ptr<TEventParams> TFrameWindowParams::CreateParams() const {
    std::unique_ptr<TEventParams> params = TFrameNodeParams::CreateParams();
    // The static_cast relies on m_paramsClass being TWindowEventParams::Create, as this frame's
    // constructor passes. Edit1 is outside FrameEventParams1, so SetEditable never disables it.
    static_cast<TWindowEventParams&>(*params).WindowName = Edit1->text();
    return params;
}
