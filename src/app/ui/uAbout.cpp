/*
 * Builds the about window once in the constructor: the logo beside a column of title, version and
 * supplier text, with an OK button below whose click only hides the window. versionText decides
 * whether the version string is appended to the label. showCentred re-centres the window only when
 * it is hidden, so each reopening after OK starts centred, while a window that is already visible
 * just comes to the front.
 */
#include "app/ui/uAbout.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

#include "app/ui/uStationLook.h"

TFormAbout::TFormAbout(QWidget* parent)
    : QWidget(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("FormAbout"));
    setWindowTitle(QStringLiteral("О программе"));
    setWindowIcon(stationlook::appIcon());

    auto* logo = new QLabel(this);
    logo->setPixmap(stationlook::logo(72));
    logo->setAlignment(Qt::AlignTop);
    auto* title = new QLabel(QStringLiteral("Модуль \"Nomik\""), this);
    QFont titleFont = title->font();
    titleFont.setPointSize(titleFont.pointSize() + 3);
    titleFont.setBold(true);
    title->setFont(titleFont);
    // The text goes through versionText, so a version of zero or one character shows only the word
    // "Версия ".
    LabelVersion = new QLabel(versionText(stationlook::version()), this);
    LabelVersion->setObjectName(QStringLiteral("LabelVersion"));
    auto* supplier = new QLabel(QStringLiteral("Станция отображения событий системы контроля доступа.\n"
                                               "Разработчик: группа разработки Nomik."),
                                this);
    supplier->setWordWrap(false);

    auto* text = new QVBoxLayout;
    text->addWidget(title);
    text->addWidget(LabelVersion);
    text->addSpacing(8);
    text->addWidget(supplier);
    text->addStretch(1);
    auto* top = new QHBoxLayout;
    top->addWidget(logo);
    top->addSpacing(12);
    top->addLayout(text, 1);

    sButton1 = new QPushButton(QStringLiteral("OK"), this);
    sButton1->setObjectName(QStringLiteral("sButton1"));
    sButton1->setDefault(true);
    connect(sButton1, &QPushButton::clicked, this, &TFormAbout::sButton1Click);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(sButton1);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 12);
    layout->addLayout(top);
    layout->addSpacing(12);
    layout->addLayout(buttons);
    // SetFixedSize holds the window at the layout's size hint, so the operator cannot resize it
    // and its width follows the longest text line.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

QString TFormAbout::versionText(const QString& version) {
    const QString label = QStringLiteral("Версия ");
    // Example: "1.2" has size 3 > 1 and gives "Версия 1.2"; both "" and "5" give just "Версия ".
    return version.size() > 1 ? label + version : label;
}

void TFormAbout::showCentred() {
    // The size is settled first, so the centring below uses the final size() rather than a stale
    // one.
    adjustSize();
    // A visible window, which the operator may have moved, keeps its place and is only raised and
    // activated.
    if (!isVisible()) {
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            // alignedRect centres a rectangle of the window's size inside the screen's available
            // area, which excludes taskbars; only its top-left is used, so the fixed size stays.
            move(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(), screen->availableGeometry()).topLeft());
        }
    }
    show();
    raise();
    activateWindow();
}
