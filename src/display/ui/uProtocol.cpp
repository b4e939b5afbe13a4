/*
 * Wraps one protocol frame in a display window. Single events and replayed batches are passed to
 * the frame after the window is brought forward, and on show the frame is asked to follow its
 * newest row.
 */
#include "display/ui/uProtocol.h"

QString TProtocolForm::defaultCaption() {
    return QStringLiteral("Протокол");
}

TProtocolForm::TProtocolForm(const QString& caption, QWidget* parent)
    : TDisplayWindow(QStringLiteral("ProtocolForm"), caption, parent) {
    FrameProtocol = new TFrameProtocol(this);
    setWidget(FrameProtocol, ForceNoScrollArea);
}

int TProtocolForm::ShowEvent(const TMessageKolvex& Message) {
    bringToFrontForEvent();
    FrameProtocol->AddEvent(Message);
    // Always 1, whatever the frame did with the event.
    return 1;
}

void TProtocolForm::ShowEvents(const TEventBatch& Batch) {
    if (Batch.Newest.empty()) {
        return;
    }
    bringToFrontForEvent();
    FrameProtocol->AddEvents(Batch);
}

void TProtocolForm::showEvent(QShowEvent* event) {
    TDisplayWindow::showEvent(event);
    FrameProtocol->FocusOnLast();
}
