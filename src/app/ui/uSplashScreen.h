#pragma once

#include <QLabel>
#include <QProgressBar>
#include <QWidget>

#include "app/uRpcHandlers.h"

// The start-up splash: borderless, centred, a 523 x 361 picture with a label near the bottom and a progress bar
// below it. The cache load reports its progress here while it is visible.
class TFormSplashScreen : public QWidget, public IProgressView {
    Q_OBJECT
public:
    static constexpr int PictureWidth = 523;
    static constexpr int PictureHeight = 361;

    explicit TFormSplashScreen(QWidget* parent = nullptr);

    QLabel* sLabel1 = nullptr;
    QProgressBar* sProgressBar1 = nullptr;

    // Shows it centred on the primary screen.
    void showCentred();

    bool IsProgressVisible() const override { return isVisible(); }
    void ShowProgress(int position, const QString& text) override;
};
