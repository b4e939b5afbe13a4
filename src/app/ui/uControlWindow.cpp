/*
 * A small window holding the logo and a button that pops up the given menu. Its close request is
 * refused and turned into minimising, so the window and the menu behind it are never destroyed by
 * the operator.
 */
#include "app/ui/uControlWindow.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>

#include "app/ui/uStationLook.h"

TControlWindow::TControlWindow(QMenu* menu, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      m_menu(menu) {
    setObjectName(QStringLiteral("ControlWindow"));
    setWindowTitle(QStringLiteral("Nomik"));
    setWindowIcon(stationlook::appIcon());
    auto* logo = new QLabel(this);
    logo->setPixmap(stationlook::logo(32));
    MenuButton = new QPushButton(QStringLiteral("Меню"), this);
    MenuButton->setObjectName(QStringLiteral("MenuButton"));
    // After setMenu, a click on the button pops the menu up under the button.
    MenuButton->setMenu(menu);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 8, 10, 8);
    layout->addWidget(logo);
    layout->addWidget(MenuButton, 1);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

void TControlWindow::closeEvent(QCloseEvent* event) {
    // The station ends only through its menu's exit, which asks for the password.
    event->ignore();
    // The ignored event keeps the window alive, and minimising rather than hiding leaves it
    // restorable.
    showMinimized();
}
