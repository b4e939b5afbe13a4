/*
 * A frameless splash whose fixed size matches its picture, with a label and a progress bar laid
 * over the lower part at fixed coordinates. showCentred places and raises it, and ShowProgress
 * moves the bar and text.
 */
#include "app/ui/uSplashScreen.h"

#include <QGuiApplication>
#include <QScreen>
#include <QStyle>

#include "app/ui/uStationLook.h"

TFormSplashScreen::TFormSplashScreen(QWidget* parent) : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint) {
    setObjectName(QStringLiteral("FormSplashScreen"));
    setFixedSize(PictureWidth, PictureHeight);
    auto* picture = new QLabel(this);
    picture->setPixmap(stationlook::splashPicture(size()));
    picture->setGeometry(rect());
    sLabel1 = new QLabel(QStringLiteral("Загрузка..."), this);
    sLabel1->setObjectName(QStringLiteral("sLabel1"));
    // The label sits 24 px in from each side: for 523 x 361 it spans x 24 to 499 and y 289 to 311.
    sLabel1->setGeometry(24, PictureHeight - 72, PictureWidth - 48, 22);
    sLabel1->setStyleSheet(QStringLiteral("color: #1F4E8C; background: transparent;"));
    sProgressBar1 = new QProgressBar(this);
    sProgressBar1->setObjectName(QStringLiteral("sProgressBar1"));
    sProgressBar1->setRange(0, 100);
    sProgressBar1->setValue(0);
    // The bar sits 28 px below the label's top and is 20 px high, so y 317 to 337.
    sProgressBar1->setGeometry(24, PictureHeight - 44, PictureWidth - 48, 20);
}

void TFormSplashScreen::showCentred() {
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(), screen->availableGeometry()));
    }
    show();
    raise();
}

void TFormSplashScreen::ShowProgress(int position, const QString& text) {
    sProgressBar1->setValue(position);
    // Unlike the load window, the text is set on every call, even when it is unchanged.
    sLabel1->setText(text);
}
