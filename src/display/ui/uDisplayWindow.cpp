#include "display/ui/uDisplayWindow.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QHideEvent>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <qtadvanceddocking/DockContainerWidget.h>

#include "settings/uGlobal.h"

namespace {
// The title button's glyph: three bars, drawn here so that it looks the same under every style.
QIcon menuGlyph() {
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    for (int y : {3, 7, 11}) {
        p.fillRect(QRect(2, y, 12, 2), QColor(0x1F, 0x4E, 0x8C));
    }
    p.end();
    return QIcon(pixmap);
}
} // namespace

TDisplayWindow::TDisplayWindow(const QString& objectName, const QString& caption, QWidget* parent)
    : ads::CDockWidget(caption, parent) {
    setObjectName(objectName);
    // Closing hides: the window lives as long as the station.
    setFeature(DockWidgetDeleteOnClose, false);
    setFeature(DockWidgetClosable, true);
    m_titleButton = new QAction(menuGlyph(), tr("Menu"), this);
    m_titleButton->setObjectName(QStringLiteral("titleButton"));
    connect(m_titleButton, &QAction::triggered, this,
            [this] { TitleButtonMouseDown(Qt::LeftButton, QApplication::keyboardModifiers(), QCursor::pos()); });
    setTitleBarActions({m_titleButton});
    m_tab = tabWidget();
}

TDisplayWindow::~TDisplayWindow() {
    // A dock area owns the tab of a window it hosts; a window never placed in one still owns its tab.
    if (m_tab && !m_tab->parent()) {
        delete m_tab;
    }
}

void TDisplayWindow::TitleButtonMouseDown(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, QPoint globalPos) {
    if (OnTitleButton) {
        OnTitleButton(this, button, modifiers, globalPos);
    }
}

QWidget* TDisplayWindow::onScreenWindow() const {
    // A window behind another tab of its dock area has no parent of its own while it waits; its container has.
    if (ads::CDockContainerWidget* container = dockContainer()) {
        return container->window();
    }
    return window();
}

void TDisplayWindow::bringToFrontForEvent() {
    if (isVisible() && TopMost) {
        QWidget* top = onScreenWindow();
        top->raise();
        // A dialog the operator is answering (the exit password, a message) keeps the keyboard and stays above.
        if (QWidget* dialog = QApplication::activeModalWidget()) {
            dialog->raise();
        } else {
            top->activateWindow();
        }
    }
}

void TDisplayWindow::hideEvent(QHideEvent* event) {
    ads::CDockWidget::hideEvent(event);
    if (!event->spontaneous()) {
        emit hidden();
    }
}
