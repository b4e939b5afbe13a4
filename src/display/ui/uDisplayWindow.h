#pragma once

#include <QPoint>
#include <QPointer>
#include <QString>
#include <functional>

#include <qtadvanceddocking/DockWidget.h>
#include <qtadvanceddocking/DockWidgetTab.h>

// What the protocol window and the card windows share: a dock widget with a stable object name, a caption, a
// title-bar button whose press the owner handles, a close that only hides, and the bring-to-front step of showing
// an event.
class TDisplayWindow : public ads::CDockWidget {
    Q_OBJECT
public:
    // Sender, button, modifiers and the press position on the screen.
    using TitleButtonHandler = std::function<void(QObject*, Qt::MouseButton, Qt::KeyboardModifiers, QPoint)>;

    TDisplayWindow(const QString& objectName, const QString& caption, QWidget* parent = nullptr);
    ~TDisplayWindow() override;

    // Set by the owner after creation, cleared by it before destruction.
    TitleButtonHandler OnTitleButton;
    QAction* titleButton() const { return m_titleButton; }
    // The press on the title button: forwards to OnTitleButton when set.
    void TitleButtonMouseDown(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, QPoint globalPos);

    // The window that carries this one on the screen: itself when it floats alone, else the container hosting it.
    QWidget* onScreenWindow() const;

signals:
    // The window was hidden (closed by the operator or by its owner).
    void hidden();

protected:
    // Before an event is added: a visible window is raised and activated when TopMost is on; it never stays above
    // other windows.
    void bringToFrontForEvent();
    void hideEvent(QHideEvent* event) override;

private:
    QAction* m_titleButton = nullptr;
    // The tab is deleted by the dock area that hosts it, possibly before this window.
    QPointer<ads::CDockWidgetTab> m_tab;
};
