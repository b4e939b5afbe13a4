/*
 * Shows the equipment tree in a QTreeView and swaps parameter frames inside a host widget as the
 * current node moves. TEquipmentTreeModel presents TEquipmentTree as a one-column model with a
 * single top-level row for the root; each index carries its TTreeNode pointer. It follows the
 * tree's nodeAdded and nodeStateChanged signals, and can hold them during bulk building and then
 * reset once. The delegate paints a state picture, a node picture and the caption; a click on the
 * state picture or Space toggles the check through the frame into the tree. On a current change
 * the frame first saves the previous node's edit copy from the frame on view, then shows the new
 * node's frame and loads its EditParams. Init must run before any selection is made.
 */
#include "settings/ui/uFrameTreeView.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QProxyStyle>
#include <QVBoxLayout>

#include "settings/ui/uFrameParamsInterface.h"
#include "settings/ui/uSettingsPictures.h"

// ---- Model -------------------------------------------------------------------------------------------------------

TEquipmentTreeModel::TEquipmentTreeModel(TEquipmentTree* tree, QObject* parent)
    : QAbstractItemModel(parent), m_tree(tree) {
    connect(tree, &TEquipmentTree::nodeAdded, this, &TEquipmentTreeModel::nodeAdded);
    connect(tree, &TEquipmentTree::nodeStateChanged, this, &TEquipmentTreeModel::nodeStateChanged);
}

TTreeNode* TEquipmentTreeModel::nodeOf(const QModelIndex& index) {
    // The internal pointer is the node given to createIndex; an invalid index, which is the root's
    // parent, yields null.
    return index.isValid() ? static_cast<TTreeNode*>(index.internalPointer()) : nullptr;
}

QModelIndex TEquipmentTreeModel::index(int row, int column, const QModelIndex& parent) const {
    if (column != 0 || row < 0) {
        return {};
    }
    if (!parent.isValid()) {
        TTreeNode* root = m_tree->RootNode();
        // Only row 0 exists at the top level, and none while the tree has no root.
        return root && row == 0 ? createIndex(0, 0, root) : QModelIndex();
    }
    const TTreeNode* p = nodeOf(parent);
    // A row beyond the parent's ChildCount yields an invalid index.
    return row < p->ChildCount() ? createIndex(row, 0, p->Child(row)) : QModelIndex();
}

QModelIndex TEquipmentTreeModel::parent(const QModelIndex& child) const {
    const TTreeNode* node = nodeOf(child);
    // The root's Parent() is null, so indexOf returns the invalid index, which is the top level.
    return node ? indexOf(node->Parent()) : QModelIndex();
}

QModelIndex TEquipmentTreeModel::indexOf(const TTreeNode* node) const {
    // createIndex takes a non-const pointer, hence the const_cast.
    return node ? createIndex(node->Row(), 0, const_cast<TTreeNode*>(node)) : QModelIndex();
}

int TEquipmentTreeModel::rowCount(const QModelIndex& parent) const {
    if (!parent.isValid()) {
        return m_tree->RootNode() ? 1 : 0;
    }
    // Only column 0 has children.
    return parent.column() == 0 ? nodeOf(parent)->ChildCount() : 0;
}

int TEquipmentTreeModel::columnCount(const QModelIndex&) const {
    return 1;
}

QVariant TEquipmentTreeModel::data(const QModelIndex& index, int role) const {
    const TTreeNode* node = nodeOf(index);
    if (!node) {
        return {};
    }
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        return node->Text();
    // StateRole carries the node's check state as the picture index the delegate paints.
    case StateRole:
        return node->StateIndex();
    case Qt::DecorationRole:
        return settingspictures::node(node->ImageIndex());
    default:
        return {};
    }
}

// While held, nodeAdded and nodeStateChanged are ignored; releaseAdditions makes up for them with
// a reset.
void TEquipmentTreeModel::holdAdditions() {
    m_held = true;
}

void TEquipmentTreeModel::releaseAdditions() {
    // A release without a hold does nothing, so no needless reset happens.
    if (!m_held) {
        return;
    }
    m_held = false;
    beginResetModel();
    endResetModel();
}

// The tree announces a node once it is in place; nothing runs between the insertion and this call, so announcing
// the row now is what the view would have seen had it been told before.
void TEquipmentTreeModel::nodeAdded(TTreeNode* node) {
    if (m_held) {
        return;
    }
    // A node without a parent is a new root, which changes the top level and is covered by a full
    // reset.
    if (!node->Parent()) {
        beginResetModel();
        endResetModel();
        return;
    }
    const QModelIndex parent = indexOf(node->Parent());
    beginInsertRows(parent, node->Row(), node->Row());
    endInsertRows();
}

void TEquipmentTreeModel::nodeStateChanged(TTreeNode* node) {
    if (m_held) {
        return;
    }
    const QModelIndex i = indexOf(node);
    // Only StateRole is announced, so the view repaints the state picture and keeps the text and
    // node picture.
    emit dataChanged(i, i, {StateRole});
}

// ---- Delegate ----------------------------------------------------------------------------------------------------

namespace {
constexpr int kGap = 2;
}

QRect TEquipmentTreeDelegate::stateRect(const QRect& itemRect) {
    // The state picture sits kGap from the left and is centred vertically: a row 4 px taller than
    // the picture puts it 2 px down.
    return QRect(itemRect.left() + kGap, itemRect.top() + (itemRect.height() - PictureSize) / 2, PictureSize,
                 PictureSize);
}

void TEquipmentTreeDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();

    const QRect state = stateRect(option.rect);
    // The node picture follows the state picture after kGap, and the caption starts 2 * kGap after
    // the node picture.
    const QRect picture = state.translated(PictureSize + kGap, 0);
    QRect text = option.rect;
    text.setLeft(picture.right() + 1 + 2 * kGap);

    // The selection marks the caption only, as a tree control does.
    QStyleOptionViewItem panel = opt;
    panel.rect = text.adjusted(-kGap, 0, 0, 0);
    // The panel is capped at the caption's width plus 3 * kGap, so the highlight covers the
    // caption and not the empty rest of the row.
    panel.rect.setWidth(qMin(panel.rect.width(), opt.fontMetrics.horizontalAdvance(opt.text) + 3 * kGap));
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &panel, painter, widget);

    painter->drawPixmap(state, settingspictures::state(index.data(TEquipmentTreeModel::StateRole).toInt()));
    // Both pictures are drawn here by hand; the node at a painted index is assumed to exist.
    painter->drawPixmap(picture, settingspictures::node(TEquipmentTreeModel::nodeOf(index)->ImageIndex()));

    const bool selected = opt.state & QStyle::State_Selected;
    // Active colours are used in both focus states, matching the inactive palette copied in the
    // view's constructor.
    painter->setPen(opt.palette.color(QPalette::Active, selected ? QPalette::HighlightedText : QPalette::Text));
    painter->setFont(opt.font);
    painter->drawText(text, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                      opt.fontMetrics.elidedText(opt.text, Qt::ElideRight, text.width()));
}

QSize TEquipmentTreeDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const QString text = index.data(Qt::DisplayRole).toString();
    const int width = 2 * PictureSize + 5 * kGap + option.fontMetrics.horizontalAdvance(text) + 4 * kGap;
    // The height is the larger of picture + 2 and font height + 3, so either the pictures or the
    // font decide it; with uniform row heights every row takes it.
    return QSize(width, qMax(PictureSize + 2, option.fontMetrics.height() + 3));
}

namespace {

// A tree control marks the selected node's caption only; some styles would fill the whole row, the expand button
// and the pictures included.
class TCaptionSelectionStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        // Zero keeps the selection panel off the indentation and expand button, leaving the
        // delegate's caption panel alone.
        if (hint == QStyle::SH_ItemView_ShowDecorationSelected) {
            return 0;
        }
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

} // namespace

// ---- View --------------------------------------------------------------------------------------------------------

TEquipmentTreeView::TEquipmentTreeView(TFrameTreeView* frame) : QTreeView(frame), m_frame(frame) {
    setObjectName(QStringLiteral("sTreeView"));
    setHeaderHidden(true);
    setIndentation(19);
    setUniformRowHeights(true);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setExpandsOnDoubleClick(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setItemDelegate(new TEquipmentTreeDelegate(this));
    auto* style = new TCaptionSelectionStyle;
    // The view owns the style object, because setStyle does not take ownership.
    style->setParent(this);
    setStyle(style);
    // The selection stays visible when the tree has no focus.
    QPalette pal = palette();
    // Copying the active highlight colours into the inactive group keeps the selection visible
    // when the tree has no focus.
    pal.setColor(QPalette::Inactive, QPalette::Highlight, pal.color(QPalette::Active, QPalette::Highlight));
    pal.setColor(QPalette::Inactive, QPalette::HighlightedText, pal.color(QPalette::Active, QPalette::HighlightedText));
    setPalette(pal);
}

void TEquipmentTreeView::mousePressEvent(QMouseEvent* event) {
    // The tree's own handling selects the node and runs the expand button.
    QTreeView::mousePressEvent(event);
    // The base handling runs first, so the current node has already moved, and its frame swapped,
    // before the check toggles.
    if (event->button() != Qt::LeftButton) {
        return;
    }
    const QModelIndex index = indexAt(event->pos());
    // stateRect is the same rectangle the delegate paints, so the clickable area matches the
    // picture.
    if (index.isValid() && TEquipmentTreeDelegate::stateRect(visualRect(index)).contains(event->pos())) {
        m_frame->ToggleCheck(TEquipmentTreeModel::nodeOf(index));
    }
}

void TEquipmentTreeView::mouseDoubleClickEvent(QMouseEvent* event) {
    // A tree control would expand or collapse here (also on the expand button, by a second press); the first click
    // has already done what a click does.
    event->accept();
}

void TEquipmentTreeView::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Space:
        if (TTreeNode* node = m_frame->Selected()) {
            m_frame->ToggleCheck(node);
        }
        // Space is consumed even with no current node, so it never reaches the view's own
        // handling.
        event->accept();
        return;
    case Qt::Key_Plus:
    case Qt::Key_Minus:
    case Qt::Key_Asterisk:
        // Only the expand button, Left and Right expand or collapse.
        event->accept();
        return;
    default:
        // Left collapses an expanded node and otherwise moves to the parent; Right expands a collapsed node and
        // otherwise moves to the first child: the tree's own handling.
        QTreeView::keyPressEvent(event);
    }
}

// ---- Frame -------------------------------------------------------------------------------------------------------

TFrameTreeView::TFrameTreeView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("TreeView"));
    sTreeView = new TEquipmentTreeView(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(sTreeView);
}

void TFrameTreeView::Init(TEquipmentTree* tree, QWidget* host, FrameLookup frames) {
    m_tree = tree;
    m_host = host;
    m_frames = std::move(frames);
    m_model = new TEquipmentTreeModel(tree, this);
    sTreeView->setModel(m_model);
    // The view has a selection model only after setModel, so this connection must come after it.
    connect(sTreeView->selectionModel(), &QItemSelectionModel::currentChanged, this, &TFrameTreeView::currentChanged);
}

TTreeNode* TFrameTreeView::Selected() const {
    return TEquipmentTreeModel::nodeOf(sTreeView->currentIndex());
}

void TFrameTreeView::Select(const TTreeNode* node) {
    sTreeView->setCurrentIndex(m_model->indexOf(node));
}

void TFrameTreeView::ToggleCheck(TTreeNode* node) {
    m_tree->ToggleCheck(node);
}

void TFrameTreeView::SetCheck(TTreeNode* node, int state) {
    m_tree->SetCheck(node, state);
}

void TFrameTreeView::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    // Saving must come before loading. Nodes can share one frame, and loading first would save the
    // new node's values into the old node.
    sTreeViewChanging(TEquipmentTreeModel::nodeOf(previous));
    sTreeViewChange(TEquipmentTreeModel::nodeOf(current));
}

void TFrameTreeView::sTreeViewChanging(TTreeNode* node) {
    TItemParam* data = node ? node->Data() : nullptr;
    // m_frames maps the node's Frame key to a widget; with no lookup, or no data, there is no
    // frame.
    QWidget* frame = data && m_frames ? m_frames(data->Frame) : nullptr;
    // Only the frame on view holds this node's values; another page may have taken the shared frame since.
    if (frame && frame == m_currentFrame && frame->parentWidget() == m_host) {
        // Every frame returned by m_frames must implement IFrameEventParamsInterface, or this
        // dereference fails.
        data->EditParams = dynamic_cast<IFrameEventParamsInterface*>(frame)->CreateParams();
    }
}

void TFrameTreeView::sTreeViewChange(TTreeNode* node) {
    TItemParam* data = node ? node->Data() : nullptr;
    QWidget* frame = data && m_frames ? m_frames(data->Frame) : nullptr;
    SetFrame(frame);
    if (frame) {
        // The node's EditParams must already hold a set, because it is dereferenced unchecked.
        dynamic_cast<IFrameEventParamsInterface*>(frame)->LoadParams(*data->EditParams);
    }
}

void TFrameTreeView::SetFrame(QWidget* control) {
    // The old frame is hidden only while it is still in the host; a frame another page has taken
    // is left alone.
    if (m_currentFrame && m_currentFrame != control && m_currentFrame->parentWidget() == m_host) {
        m_currentFrame->hide();
    }
    if (control) {
        // A frame outside the host, on first use or after another page took it, is moved into the
        // host and added to its layout.
        if (control->parentWidget() != m_host) {
            control->setParent(m_host);
            if (m_host->layout()) {
                m_host->layout()->addWidget(control);
            }
        }
        control->show();
    }
    // A null control leaves no frame on view, so the next sTreeViewChanging saves nothing.
    m_currentFrame = control;
}
