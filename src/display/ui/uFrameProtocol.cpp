#include "display/ui/uFrameProtocol.h"

#include <QHeaderView>
#include <QPainter>
#include <QScrollBar>
#include <QVBoxLayout>

#include "display/uDisplayColor.h"

namespace {

QStaticText laidOut(const QString& text) {
    QStaticText t;
    t.setTextFormat(Qt::PlainText);
    t.setPerformanceHint(QStaticText::AggressiveCaching);
    t.setText(text);
    return t;
}

// Shared by the grids of every window (main thread only).
QHash<QString, QStaticText>& sharedCellTexts() {
    static QHash<QString, QStaticText> texts;
    return texts;
}

} // namespace

TProtocolCellDelegate::TProtocolCellDelegate(TProtocolModel* model, QObject* parent)
    : QStyledItemDelegate(parent), m_model(model) {
    connect(model, &QAbstractItemModel::modelReset, this, [this] { m_numbers.clear(); });
}

void TProtocolCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const {
    if (index.model() != m_model || index.row() >= m_model->entryCount()) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    const TMessageKolvex& entry = m_model->entry(index.row());
    // Valid until the next change of its cache, after the drawing below.
    const QStaticText* text = nullptr;
    if (index.column() == 0) {
        auto it = m_numbers.find(entry.Number);
        if (it == m_numbers.end()) {
            if (m_numbers.size() >= MaxCachedRows) {
                // More than a screenful: start again with the rows painted from now on.
                m_numbers.clear();
            }
            it = m_numbers.insert(entry.Number, laidOut(m_model->cellText(index.row(), 0)));
        }
        text = &*it;
    } else {
        QHash<QString, QStaticText>& shared = sharedCellTexts();
        const QString cell = m_model->cellText(index.row(), index.column());
        auto it = shared.find(cell);
        if (it == shared.end()) {
            if (shared.size() >= MaxCachedTexts) {
                shared.clear();
            }
            it = shared.insert(cell, laidOut(cell));
        }
        text = &*it;
    }
    painter->save();
    painter->fillRect(option.rect, displaycolor::background(entry.Color));
    painter->setPen(displaycolor::inverted(entry.Color));
    painter->setFont(option.font);
    painter->setClipRect(option.rect);
    painter->drawStaticText(option.rect.topLeft() + QPoint(2, 2), *text);
    painter->restore();
}

void TProtocolGridView::doItemsLayout() {
    if (m_layoutHeld || !isVisible()) {
        m_layoutPending = true;
        return;
    }
    m_layoutPending = false;
    QTableView::doItemsLayout();
}

void TProtocolGridView::setLayoutHeld(bool held) {
    m_layoutHeld = held;
    if (!held && m_layoutPending) {
        doItemsLayout();
    }
}

void TProtocolGridView::showEvent(QShowEvent* event) {
    QTableView::showEvent(event);
    // Before the window's own show handling moves the selection to the last row.
    if (m_layoutPending && !m_layoutHeld) {
        doItemsLayout();
    }
}

TFrameProtocol::TFrameProtocol(QWidget* parent) : QWidget(parent), m_model(new TProtocolModel(this)) {
    setObjectName(QStringLiteral("FrameProtocol"));
    m_grid = new TProtocolGridView(this);
    LogGrid = m_grid;
    LogGrid->setObjectName(QStringLiteral("LogGrid"));
    LogGrid->setModel(m_model);
    LogGrid->setItemDelegate(new TProtocolCellDelegate(m_model, LogGrid));
    // The grid's small face: the full time text fits its 110 px column.
    QFont font = LogGrid->font();
    font.setPixelSize(11);
    LogGrid->setFont(font);
    LogGrid->horizontalHeader()->setFont(font);
    LogGrid->verticalHeader()->hide();
    LogGrid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    LogGrid->verticalHeader()->setDefaultSectionSize(LogGrid->fontMetrics().height() + 6);
    LogGrid->horizontalHeader()->setHighlightSections(false);
    LogGrid->horizontalHeader()->setStretchLastSection(false);
    LogGrid->setShowGrid(true);
    LogGrid->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    LogGrid->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    LogGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    LogGrid->setSelectionMode(QAbstractItemView::SingleSelection);
    LogGrid->setSelectionBehavior(QAbstractItemView::SelectItems);
    LogGrid->setWordWrap(false);
    for (int c = 0; c < TProtocolModel::ColumnCount; ++c) {
        LogGrid->setColumnWidth(c, TProtocolModel::InitialWidths[static_cast<size_t>(c)]);
    }

    PopupMenu = new QMenu(this);
    PopupMenu->setObjectName(QStringLiteral("PopupMenu"));
    N8 = PopupMenu->addAction(QStringLiteral("Послать запросы регистрации"));
    N8->setObjectName(QStringLiteral("N8"));
    N8->setVisible(false);
    MClear = PopupMenu->addAction(QStringLiteral("Очистить таблицу"));
    MClear->setObjectName(QStringLiteral("MClear"));
    MFocusOnLast = PopupMenu->addAction(QStringLiteral("Фокусировка на последнем событии"));
    MFocusOnLast->setObjectName(QStringLiteral("MFocusOnLast"));
    MFocusOnLast->setCheckable(true);
    MFocusOnLast->setChecked(true);
    connect(MClear, &QAction::triggered, this, &TFrameProtocol::MClearClick);
    // A checkable action toggles its own check mark before it reports the trigger.
    connect(MFocusOnLast, &QAction::triggered, this, &TFrameProtocol::MFocusOnLastClick);
    LogGrid->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(LogGrid, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { PopupMenu->popup(LogGrid->viewport()->mapToGlobal(pos)); });

    m_paintTimer = new QTimer(this);
    m_paintTimer->setSingleShot(true);
    connect(m_paintTimer, &QTimer::timeout, this, &TFrameProtocol::resumePainting);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(LogGrid);
    resize(TProtocolModel::DesignWidth, height());
}

void TFrameProtocol::AddEvent(const TMessageKolvex& Message) {
    holdPainting();
    m_model->AddEvent(Message);
    FocusOnLast();
}

void TFrameProtocol::AddEvents(const TEventBatch& Batch) {
    if (Batch.Newest.empty()) {
        return;
    }
    holdPainting();
    m_model->AddEvents(Batch);
    FocusOnLast();
}

void TFrameProtocol::holdPainting() {
    if (m_paintInterval <= 0 || !isVisible() || m_paintTimer->isActive()) {
        return;
    }
    // Painting resumes one interval after it last did, or on the next pass of the event loop after a quiet spell.
    const qint64 since = m_sincePaint.isValid() ? m_sincePaint.elapsed() : m_paintInterval;
    // Only the rows and the scroll bar change with an event: the header keeps its pixels.
    m_grid->setLayoutHeld(true);
    LogGrid->viewport()->setUpdatesEnabled(false);
    LogGrid->verticalScrollBar()->setUpdatesEnabled(false);
    m_paintTimer->start(static_cast<int>(qMax<qint64>(0, m_paintInterval - since)));
}

void TFrameProtocol::resumePainting() {
    // The layout first: the scroll bar's range must be current before the selection scrolls to the last row.
    m_grid->setLayoutHeld(false);
    // Enabling updates repaints the rows and the scroll bar once.
    LogGrid->verticalScrollBar()->setUpdatesEnabled(true);
    LogGrid->viewport()->setUpdatesEnabled(true);
    if (m_focusPending) {
        m_focusPending = false;
        if (MFocusOnLast->isChecked() && isVisible()) {
            selectLastRow();
        }
    }
    m_sincePaint.restart();
}

void TFrameProtocol::selectLastRow() {
    const int column = qMax(0, LogGrid->currentIndex().column());
    const QModelIndex last = m_model->index(m_model->rowCount() - 1, column);
    LogGrid->setCurrentIndex(last);
    LogGrid->scrollTo(last);
}

void TFrameProtocol::FocusOnLast() {
    if (!MFocusOnLast->isChecked()) {
        return;
    }
    // QWidget::isVisible is true only when every containing widget is visible too.
    if (isVisible()) {
        if (m_paintTimer->isActive()) {
            // Painting is held: the selection moves when the grid is painted again (selecting lays the grid out).
            m_focusPending = true;
            return;
        }
        selectLastRow();
    }
    LogGrid->viewport()->update();
}

void TFrameProtocol::MClearClick() {
    m_model->Clear();
}

void TFrameProtocol::MFocusOnLastClick() {
    if (MFocusOnLast->isChecked()) {
        selectLastRow();
        LogGrid->viewport()->update();
    }
}

void TFrameProtocol::FrameResize() {
    const auto widths = TProtocolModel::columnWidths(width());
    for (int c = 0; c < TProtocolModel::ColumnCount; ++c) {
        LogGrid->setColumnWidth(c, qMax(0, widths[static_cast<size_t>(c)]));
    }
}

void TFrameProtocol::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    FrameResize();
}
