#pragma once

#include <QCheckBox>
#include <QLineEdit>
#include <QWidget>

#include "settings/ui/uFrameEventParams.h"
#include "settings/ui/uFrameParamsInterface.h"

// The parameter frame of one kind of tree node: cbDerive on top ("use the set of the node above"), the event
// switches and colours below it, editable exactly when cbDerive is off.
class TFrameNodeParams : public QWidget, public IFrameEventParamsInterface {
    Q_OBJECT
public:
    QCheckBox* cbDerive = nullptr;
    TFrameEventParams* FrameEventParams1 = nullptr;

    // Shows params (a computer, device, reader or window set) and makes the switches editable when Derive is off.
    void LoadParams(const TEventParams& params) override;
    // A new set of the frame's class with the switches, the colours and Derive of the controls.
    std::unique_ptr<TEventParams> CreateParams() const override;
    // The switches become editable exactly when cbDerive is unchecked.
    void cbDeriveClick();

protected:
    TFrameNodeParams(const QString& deriveCaption, TEventParamsClass paramsClass, QWidget* parent);
    // Room between cbDerive and the switches for a frame's own controls.
    void insertBelowDerive(QWidget* widget);

private:
    TEventParamsClass m_paramsClass;
};

// A reader's set: derives from its device.
class TFrameReaderParams : public TFrameNodeParams {
    Q_OBJECT
public:
    explicit TFrameReaderParams(QWidget* parent = nullptr);
};

// A device's set: derives from its computer.
class TFrameDeviceParams : public TFrameNodeParams {
    Q_OBJECT
public:
    explicit TFrameDeviceParams(QWidget* parent = nullptr);
};

// A computer's set: derives from its window.
class TFrameCompParams : public TFrameNodeParams {
    Q_OBJECT
public:
    explicit TFrameCompParams(QWidget* parent = nullptr);
};

// A window root's set: derives from the global set, and carries the window's name in Edit1 (always editable).
class TFrameWindowParams : public TFrameNodeParams {
    Q_OBJECT
public:
    explicit TFrameWindowParams(QWidget* parent = nullptr);
    QLineEdit* Edit1 = nullptr;

    void LoadParams(const TEventParams& params) override;
    std::unique_ptr<TEventParams> CreateParams() const override;
};
