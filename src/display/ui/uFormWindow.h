#pragma once

#include <QSplitter>

#include "display/uEventDisplay.h"
#include "display/ui/uDisplayWindow.h"
#include "display/ui/uFrameCard.h"
#include "display/ui/uFrameProtocol.h"

// A card window: the card of the last event over a splitter over the window's own protocol grid.
class TFormWindow : public TDisplayWindow, public IEventDisplay {
    Q_OBJECT
public:
    static constexpr int InitialCardHeight = 304;
    static constexpr int InitialProtocolHeight = 240;

    // objectName: stable over runs (the docking layout finds the window by it).
    TFormWindow(const QString& objectName, const QString& caption, QWidget* parent = nullptr);

    TFrameCard* FrameCard = nullptr;
    QSplitter* sSplitter = nullptr;
    TFrameProtocol* FrameProtocol = nullptr;

    // Adds the event to the grid and fills the card, bringing a visible window to the front first when TopMost is
    // on. Returns 1.
    int ShowEvent(const TMessageKolvex& Message) override;
    // The replayed events this window accepted, in one step: the grid takes them all, the card the newest.
    void ShowEvents(const TEventBatch& Batch);
    void RebuildCard() { FrameCard->RebuildCard(); }
    void RestartHideTimer() { FrameCard->RestartHideTimer(); }

    // Height of the protocol grid part (the split the docking layout stores). A height set before the splitter
    // has its own size (a window not shown yet, or being restored) is kept and applied when it gets one, and is
    // what ProtocolHeight reports until then.
    int ProtocolHeight() const;
    void setProtocolHeight(int height);

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void applyProtocolHeight();
    int m_pendingProtocolHeight = InitialProtocolHeight;
};
