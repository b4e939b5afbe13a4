#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <array>

#include "settings/uEventParams.h"

// A button that shows a colour; a click opens a colour dialog preset to it, and confirming the dialog takes the new
// colour. The colour is kept as the station's colour value, so a system colour stays one until it is replaced.
class TColorButton : public QPushButton {
    Q_OBJECT
public:
    explicit TColorButton(QWidget* parent = nullptr);
    TColor colorValue() const { return m_color; }
    void setColorValue(TColor color);

signals:
    void colorChanged(TColor color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void chooseColor();
    TColor m_color = clWindow;
};

// The eleven event-kind switches and three colours of one parameter set.
class TFrameEventParams : public QWidget {
    Q_OBJECT
public:
    explicit TFrameEventParams(QWidget* parent = nullptr);

    QCheckBox* cbIdentificationHO = nullptr;
    QCheckBox* cbAccessGranted = nullptr;
    QCheckBox* cbPass = nullptr;
    QCheckBox* cbArmPartition = nullptr;
    QCheckBox* cbDisarmPartition = nullptr;
    QCheckBox* cbQueryArmPartition = nullptr;
    QCheckBox* cbQueryDisarmPartition = nullptr;
    QCheckBox* cbAccessDenied = nullptr;
    QCheckBox* cbAccessDeniedAll = nullptr;
    QCheckBox* cbAccessOpen = nullptr;
    QCheckBox* cbAccessRestore = nullptr;
    QLabel* sLabel1 = nullptr;
    QLabel* sLabel2 = nullptr;
    QLabel* sLabel3 = nullptr;
    TColorButton* ColorBoxDefault = nullptr;
    TColorButton* ColorBoxWarning = nullptr;
    TColorButton* ColorBoxStopList = nullptr;

    // Every check box and colour button takes p's value.
    void ShowParams(const TEventParams& p);
    // p takes every check box's and colour button's value.
    void ReadParams(TEventParams& p) const;
    // Enables or disables the check boxes, the colour buttons and their labels.
    void SetEditable(bool editable);

private:
    struct TBinding {
        QCheckBox* box;
        bool TEventParams::*field;
    };
    std::array<TBinding, 11> m_switches{};
};
