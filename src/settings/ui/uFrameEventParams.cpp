/*
 * Builds the editor for one event parameter set: eleven check boxes and three colour buttons for
 * the default, warning and stop colours. Each check box is paired with a bool of TEventParams
 * through a pointer-to-member in m_switches, so ShowParams, ReadParams, SetEditable and the layout
 * all walk one table and cannot disagree on pairing or order. TColorButton keeps the station's
 * colour value, paints it as a swatch and emits colorChanged only when the value really changes.
 * SetEditable greys out the whole editor, labels included.
 */
#include "settings/ui/uFrameEventParams.h"

#include <QColorDialog>
#include <QGridLayout>
#include <QPainter>
#include <QStyleOptionButton>
#include <QVBoxLayout>

#include "display/uDisplayColor.h"

TColorButton::TColorButton(QWidget* parent) : QPushButton(parent) {
    setMinimumSize(64, 22);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // A click opens the colour dialog; the value changes only through setColorValue.
    connect(this, &QPushButton::clicked, this, &TColorButton::chooseColor);
}

void TColorButton::setColorValue(TColor color) {
    // An equal value returns early, so neither a repaint nor colorChanged follows; showing an
    // unchanged set emits nothing.
    if (m_color == color) {
        return;
    }
    m_color = color;
    update();
    emit colorChanged(color);
}

void TColorButton::chooseColor() {
    // The dialog starts from the same colour the swatch paints, which for a system colour is its
    // on-screen colour.
    QColorDialog dialog(displaycolor::background(m_color), this);
    dialog.setWindowTitle(QStringLiteral("Цвет"));
    // Cancelling keeps m_color as it was, so a system colour is replaced only when the dialog is
    // confirmed.
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    // An invalid selectedColor falls back to currentColor. Worked example for the packing below:
    // rgb(255, 128, 0) gives 0xFF | 0x80 << 8 | 0 << 16 = 0x80FF.
    const QColor c = dialog.selectedColor().isValid() ? dialog.selectedColor() : dialog.currentColor();
    // The station's colour value keeps red in the lowest byte.
    setColorValue(static_cast<TColor>(c.red()) | (static_cast<TColor>(c.green()) << 8) |
                  (static_cast<TColor>(c.blue()) << 16));
}

void TColorButton::paintEvent(QPaintEvent* event) {
    QPushButton::paintEvent(event);
    QPainter p(this);
    // The swatch is inset 6 px left and right and 5 px top and bottom; at the minimum 64 x 22
    // button that leaves 52 x 12.
    const QRect swatch = rect().adjusted(6, 5, -6, -5);
    p.setPen(isEnabled() ? palette().color(QPalette::WindowText) : palette().color(QPalette::Mid));
    QColor fill = displaycolor::background(m_color);
    // A disabled button draws a translucent fill (alpha 110 of 255) and a Mid-coloured outline, so
    // a derived set reads as inactive.
    if (!isEnabled()) {
        fill.setAlpha(110);
    }
    p.setBrush(fill);
    // Shrinking by one pixel keeps the one-pixel outline's right and bottom edges inside the
    // swatch.
    p.drawRect(swatch.adjusted(0, 0, -1, -1));
}

TFrameEventParams::TFrameEventParams(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("FrameEventParams"));
    // Every switch starts checked until ShowParams sets it.
    auto makeBox = [this](const char* name, const QString& caption) {
        auto* box = new QCheckBox(caption, this);
        box->setObjectName(QString::fromLatin1(name));
        box->setChecked(true);
        return box;
    };
    cbIdentificationHO = makeBox("cbIdentificationHO", QStringLiteral("Идентификация хозоргана"));
    cbAccessGranted = makeBox("cbAccessGranted", QStringLiteral("Доступ предоставлен"));
    cbPass = makeBox("cbPass", QStringLiteral("Проход"));
    cbArmPartition = makeBox("cbArmPartition", QStringLiteral("Раздел взят"));
    cbDisarmPartition = makeBox("cbDisarmPartition", QStringLiteral("Раздел снят"));
    cbQueryArmPartition = makeBox("cbQueryArmPartition", QStringLiteral("Запрос на взятие"));
    cbQueryDisarmPartition = makeBox("cbQueryDisarmPartition", QStringLiteral("Запрос на снятие"));
    cbAccessDenied = makeBox("cbAccessDenied", QStringLiteral("Запрет доступа"));
    cbAccessDeniedAll = makeBox("cbAccessDeniedAll", QStringLiteral("Доступ закрыт"));
    cbAccessOpen = makeBox("cbAccessOpen", QStringLiteral("Доступ открыт"));
    cbAccessRestore = makeBox("cbAccessRestore", QStringLiteral("Восстановление доступа"));
    // Each entry pairs a check box with the field it shows; this order is also the top-to-bottom
    // order in the layout. The std::array holds exactly eleven entries.
    m_switches = {{
        {cbIdentificationHO, &TEventParams::IdentificationHO},
        {cbAccessGranted, &TEventParams::AccessGranted},
        {cbPass, &TEventParams::Pass},
        {cbArmPartition, &TEventParams::ArmPartition},
        {cbDisarmPartition, &TEventParams::DisarmPartition},
        {cbQueryArmPartition, &TEventParams::QueryArmPartition},
        {cbQueryDisarmPartition, &TEventParams::QueryDisarmPartition},
        {cbAccessDenied, &TEventParams::AccessDenied},
        {cbAccessDeniedAll, &TEventParams::AccessDeniedAll},
        {cbAccessOpen, &TEventParams::AccessOpen},
        {cbAccessRestore, &TEventParams::AccessRestore},
    }};

    auto makeColor = [this](const char* name, TColor color) {
        auto* button = new TColorButton(this);
        button->setObjectName(QString::fromLatin1(name));
        button->setColorValue(color);
        return button;
    };
    sLabel1 = new QLabel(QStringLiteral("Стандартная"), this);
    sLabel2 = new QLabel(QStringLiteral("Предупреждения"), this);
    sLabel3 = new QLabel(QStringLiteral("Запрет"), this);
    ColorBoxDefault = makeColor("ColorBoxDefault", clWindow);
    ColorBoxWarning = makeColor("ColorBoxWarning", clYellow);
    ColorBoxStopList = makeColor("ColorBoxStopList", clRed);

    auto* switches = new QVBoxLayout;
    switches->setSpacing(1);
    for (const TBinding& b : m_switches) {
        switches->addWidget(b.box);
    }
    switches->addStretch(1);

    auto* colours = new QGridLayout;
    colours->setHorizontalSpacing(8);
    colours->setVerticalSpacing(6);
    // Each row pairs a caption with its button; setBuddy makes the caption's mnemonic focus that
    // button.
    const std::array<std::pair<QLabel*, TColorButton*>, 3> rows{
        {{sLabel1, ColorBoxDefault}, {sLabel2, ColorBoxWarning}, {sLabel3, ColorBoxStopList}}};
    for (int r = 0; r < 3; ++r) {
        rows[static_cast<size_t>(r)].first->setBuddy(rows[static_cast<size_t>(r)].second);
        colours->addWidget(rows[static_cast<size_t>(r)].first, r, 0);
        colours->addWidget(rows[static_cast<size_t>(r)].second, r, 1);
    }
    // The stretch in row 3 keeps the three colour rows packed at the top.
    colours->setRowStretch(3, 1);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(16);
    layout->addLayout(switches);
    layout->addLayout(colours);
    layout->addStretch(1);
}

void TFrameEventParams::ShowParams(const TEventParams& p) {
    for (const TBinding& b : m_switches) {
        // p.*b.field reads the bool that this binding names.
        b.box->setChecked(p.*b.field);
    }
    ColorBoxDefault->setColorValue(p.ColorDefault);
    ColorBoxWarning->setColorValue(p.ColorWarning);
    ColorBoxStopList->setColorValue(p.ColorStop);
}

void TFrameEventParams::ReadParams(TEventParams& p) const {
    for (const TBinding& b : m_switches) {
        p.*b.field = b.box->isChecked();
    }
    // The three colour buttons are not in m_switches, so they are copied one by one, here and in
    // ShowParams.
    p.ColorDefault = ColorBoxDefault->colorValue();
    p.ColorWarning = ColorBoxWarning->colorValue();
    p.ColorStop = ColorBoxStopList->colorValue();
}

void TFrameEventParams::SetEditable(bool editable) {
    for (const TBinding& b : m_switches) {
        b.box->setEnabled(editable);
    }
    // The labels are disabled along with their buttons, so a derived set greys out as a whole.
    for (QWidget* w : {static_cast<QWidget*>(ColorBoxDefault), static_cast<QWidget*>(ColorBoxWarning),
                       static_cast<QWidget*>(ColorBoxStopList), static_cast<QWidget*>(sLabel1),
                       static_cast<QWidget*>(sLabel2), static_cast<QWidget*>(sLabel3)}) {
        w->setEnabled(editable);
    }
}
