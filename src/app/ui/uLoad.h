#pragma once

#include <QWidget>
#include <functional>

#include "app/uRpcHandlers.h"
#include "app/uStationParts.h"

class QCloseEvent;
class QLabel;
class QProgressBar;
class TDataBase;

// The load window shown while the cache reloads: a caption, a line of text (sLabel1) and a progress bar
// (sProgressBar1). It is shown without blocking the other windows, and the operator cannot close it: the reload
// behind it cannot be interrupted half-way.
class TLoadForm : public QWidget, public ILoadWindow {
    Q_OBJECT
public:
    explicit TLoadForm(QWidget* parent = nullptr);

    QLabel* sLabel1 = nullptr;
    QProgressBar* sProgressBar1 = nullptr;

    // IProgressView: the target of the load progress while shown.
    bool IsProgressVisible() const override { return isVisible(); }
    void ShowProgress(int position, const QString& text) override;
    // ILoadWindow: the tray menu's reload shows and hides the window around its own run.
    void ShowLoad(const QString& caption, const QString& label) override;
    void HideLoad() override { hide(); }

    // Shows the window with caption and the label "Загрузка..." (centred on the screen, progress at 0), runs
    // reload, and hides the window again however reload ends (an exception passes on).
    template <class F> auto RunShown(const QString& caption, F&& reload) -> decltype(reload());

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void showCentred(const QString& caption, const QString& label = QStringLiteral("Загрузка..."));
};

template <class F> auto TLoadForm::RunShown(const QString& caption, F&& reload) -> decltype(reload()) {
    showCentred(caption);
    struct THide {
        QWidget* w;
        ~THide() { w->hide(); }
    } hide{this};
    return reload();
}

// The reload of UpdateDB (TRpcHandlers::OnUpdateDB): the load window titled "Перезагрузка базы данных" for the
// time of RefreshCache(false).
std::function<void()> UpdateDBReload(TLoadForm& form, TDataBase& db);
// The reload of the tray menu's "Перезагрузить кеш": the load window titled "Обновление кеш".
std::function<void()> MenuCacheReload(TLoadForm& form, TDataBase& db);
