/*
 * A fixed-size window that serves both as a progress target and as the load window for cache
 * reloads. showCentred resets the title, text and bar and centres the window; ShowProgress then
 * moves the bar and text. The two factory functions wrap RefreshCache(false) in RunShown, so the
 * window is up exactly while the refresh runs. The operator's close is refused.
 */
#include "app/ui/uLoad.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QVBoxLayout>

#include "data/uDateBase.h"

TLoadForm::TLoadForm(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint) {
    setObjectName(QStringLiteral("LoadForm"));
    setWindowTitle(QStringLiteral("Загрузка"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 14, 16, 16);
    layout->setSpacing(10);
    sLabel1 = new QLabel(QStringLiteral("Загрузка..."), this);
    sLabel1->setObjectName(QStringLiteral("sLabel1"));
    sLabel1->setMinimumWidth(360);
    sProgressBar1 = new QProgressBar(this);
    sProgressBar1->setObjectName(QStringLiteral("sProgressBar1"));
    sProgressBar1->setRange(0, 100);
    sProgressBar1->setValue(0);
    layout->addWidget(sLabel1);
    layout->addWidget(sProgressBar1);
    // Fixes the size at the layout's hint, widened to at least 400 px.
    setFixedSize(sizeHint().expandedTo(QSize(400, 0)));
}

void TLoadForm::ShowProgress(int position, const QString& text) {
    sProgressBar1->setValue(position);
    // Setting the text only when it changes avoids a relayout on every progress step that repeats
    // the same text.
    if (sLabel1->text() != text) {
        sLabel1->setText(text);
    }
}

void TLoadForm::closeEvent(QCloseEvent* event) {
    // The window stays up until HideLoad or RunShown hides it.
    event->ignore();
}

void TLoadForm::ShowLoad(const QString& caption, const QString& label) {
    showCentred(caption, label);
}

void TLoadForm::showCentred(const QString& caption, const QString& label) {
    setWindowTitle(caption);
    sLabel1->setText(label);
    // A new run starts its bar at 0, not at the previous run's value.
    sProgressBar1->setValue(0);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect r = frameGeometry();
        r.moveCenter(screen->availableGeometry().center());
        move(r.topLeft());
    }
    show();
    raise();
}

std::function<void()> UpdateDBReload(TLoadForm& form, TDataBase& db) {
    // The form and db are captured by reference and must outlive the returned function.
    return [&form, &db] {
        form.RunShown(QStringLiteral("Перезагрузка базы данных"), [&] { return db.RefreshCache(false); });
    };
}

std::function<void()> MenuCacheReload(TLoadForm& form, TDataBase& db) {
    return [&form, &db] {
        if (db.Reloading()) {
            return; // one reload at a time; the running one brings the same data
        }
        form.RunShown(QStringLiteral("Обновление кеш"), [&] { return db.RefreshCache(false); });
    };
}
