#pragma once

#include <QLabel>
#include <QPushButton>
#include <QWidget>

// The about window: logo, the module's name, the build's version and the supplier. OK and the close button only
// hide it; it lives as long as the station.
class TFormAbout : public QWidget {
    Q_OBJECT
public:
    explicit TFormAbout(QWidget* parent = nullptr);

    QLabel* LabelVersion = nullptr;
    QPushButton* sButton1 = nullptr;

    // "Версия " followed by version when it is longer than one character; the bare "Версия " otherwise.
    static QString versionText(const QString& version);

    void sButton1Click() { hide(); }
    // Shows it centred on the primary screen, in front.
    void showCentred();
};
