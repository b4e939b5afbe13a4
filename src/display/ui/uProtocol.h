#pragma once

#include "display/uEventDisplay.h"
#include "display/ui/uDisplayWindow.h"
#include "display/ui/uFrameProtocol.h"

// The protocol window: one protocol grid filling a dockable window.
class TProtocolForm : public TDisplayWindow, public IEventDisplay {
    Q_OBJECT
public:
    static QString defaultCaption();

    explicit TProtocolForm(const QString& caption = defaultCaption(), QWidget* parent = nullptr);

    TFrameProtocol* FrameProtocol = nullptr;

    // Adds the event to the grid, bringing a visible window to the front first when TopMost is on. Returns 1.
    int ShowEvent(const TMessageKolvex& Message) override;
    // The replayed events this window accepted, in one step (see TEventBatch).
    void ShowEvents(const TEventBatch& Batch);

protected:
    void showEvent(QShowEvent* event) override;
};
