/*
 * Builds a card window from a vertical splitter: the card frame on top, the window's own protocol
 * frame below, placed in the dock widget without a scroll area. Single events and replay batches
 * go to both frames, the grid first. The protocol height that the docking layout stores is kept
 * pending until the splitter has a real height, then applied from the splitter's resize and show
 * events through the event filter. Showing the window focuses the grid's last row and enables card
 * rendering.
 */
#include "display/ui/uFormWindow.h"

#include <QVBoxLayout>

TFormWindow::TFormWindow(const QString& objectName, const QString& caption, QWidget* parent)
    : TDisplayWindow(objectName, caption, parent) {
    auto* content = new QWidget(this);
    content->setObjectName(QStringLiteral("WindowContent"));
    sSplitter = new QSplitter(Qt::Vertical, content);
    sSplitter->setObjectName(QStringLiteral("sSplitter"));
    sSplitter->setHandleWidth(4);
    // Neither part can be dragged down to nothing.
    sSplitter->setChildrenCollapsible(false);
    FrameCard = new TFrameCard(sSplitter);
    FrameProtocol = new TFrameProtocol(sSplitter);
    sSplitter->addWidget(FrameCard);
    sSplitter->addWidget(FrameProtocol);
    // The grid is bottom-aligned with its own height; the card takes what the window gains or loses.
    sSplitter->setStretchFactor(0, 1);
    sSplitter->setStretchFactor(1, 0);
    // Before layout these sizes only set the starting proportions.
    sSplitter->setSizes({InitialCardHeight, InitialProtocolHeight});
    sSplitter->installEventFilter(this);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(sSplitter);
    setWidget(content, ForceNoScrollArea);
    // 625 px wide and 304 + 4 + 240 = 548 px high.
    resize(TProtocolModel::DesignWidth, InitialCardHeight + sSplitter->handleWidth() + InitialProtocolHeight);
}

int TFormWindow::ShowEvent(const TMessageKolvex& Message) {
    bringToFrontForEvent();
    FrameProtocol->AddEvent(Message);
    FrameCard->ShowEvent(Message);
    return 1;
}

void TFormWindow::ShowEvents(const TEventBatch& Batch) {
    if (Batch.Newest.empty()) {
        return;
    }
    bringToFrontForEvent();
    FrameProtocol->AddEvents(Batch);
    // The card shows only the newest event of the batch.
    FrameCard->ShowEvent(Batch.Newest.back());
}

int TFormWindow::ProtocolHeight() const {
    // A height set before the splitter is laid out, such as 300, is reported as set until it is
    // applied.
    return m_pendingProtocolHeight >= 0 ? m_pendingProtocolHeight : sSplitter->sizes().value(1);
}

void TFormWindow::setProtocolHeight(int height) {
    m_pendingProtocolHeight = qMax(0, height);
    applyProtocolHeight();
}

void TFormWindow::applyProtocolHeight() {
    // Until the splitter is laid out its sizes are not the window's: a split set then would be squeezed.
    const int total = sSplitter->height() - sSplitter->handleWidth();
    if (m_pendingProtocolHeight < 0 || !sSplitter->isVisible() || total <= 0) {
        return;
    }
    // Example: splitter 600 high, handle 4, total 596, pending 240: card 356, grid 240; -1 then
    // marks the height as applied.
    sSplitter->setSizes({qMax(0, total - m_pendingProtocolHeight), m_pendingProtocolHeight});
    m_pendingProtocolHeight = -1;
}

bool TFormWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == sSplitter && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) {
        applyProtocolHeight();
    }
    // The filter only watches and never consumes the event.
    return TDisplayWindow::eventFilter(watched, event);
}

void TFormWindow::showEvent(QShowEvent* event) {
    TDisplayWindow::showEvent(event);
    FrameProtocol->FocusOnLast();
    // Card rendering is switched on once the window is shown.
    FrameCard->SetRenderEnabled(true);
}
