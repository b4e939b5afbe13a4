#pragma once

#include <QPushButton>
#include <QWidget>

class QMenu;

// Stands in for the tray icon where the desktop has no notification area: a small window whose button opens the
// station's menu, so that the operator always reaches it. Its close button only minimises it.
class TControlWindow : public QWidget {
    Q_OBJECT
public:
    explicit TControlWindow(QMenu* menu, QWidget* parent = nullptr);

    QPushButton* MenuButton = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QMenu* m_menu;
};
