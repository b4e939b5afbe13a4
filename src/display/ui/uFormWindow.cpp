#include "display/ui/uFormWindow.h"

#include <QVBoxLayout>

TFormWindow::TFormWindow(const QString& objectName, const QString& caption, QWidget* parent)
    : TDisplayWindow(objectName, caption, parent) {
    auto* content = new QWidget(this);
    content->setObjectName(QStringLiteral("WindowContent"));
    sSplitter = new QSplitter(Qt::Vertical, content);
    sSplitter->setObjectName(QStringLiteral("sSplitter"));
    sSplitter->setHandleWidth(4);
    sSplitter->setChildrenCollapsible(false);
    FrameCard = new TFrameCard(sSplitter);
    FrameProtocol = new TFrameProtocol(sSplitter);
    sSplitter->addWidget(FrameCard);
    sSplitter->addWidget(FrameProtocol);
    // The grid is bottom-aligned with its own height; the card takes what the window gains or loses.
    sSplitter->setStretchFactor(0, 1);
    sSplitter->setStretchFactor(1, 0);
    sSplitter->setSizes({InitialCardHeight, InitialProtocolHeight});
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(sSplitter);
    setWidget(content, ForceNoScrollArea);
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
    FrameCard->ShowEvent(Batch.Newest.back());
}

int TFormWindow::ProtocolHeight() const {
    return sSplitter->sizes().value(1);
}

void TFormWindow::setProtocolHeight(int height) {
    const QList<int> sizes = sSplitter->sizes();
    const int total = sizes.value(0) + sizes.value(1);
    sSplitter->setSizes({qMax(0, total - height), height});
}

void TFormWindow::showEvent(QShowEvent* event) {
    TDisplayWindow::showEvent(event);
    FrameProtocol->FocusOnLast();
    FrameCard->SetRenderEnabled(true);
}
