#pragma once

#include <QAbstractItemModel>
#include <QStyledItemDelegate>
#include <QTreeView>
#include <QWidget>
#include <functional>

#include "settings/uEquipmentTree.h"

// Presents an equipment tree: the node's caption (DisplayRole), its check state 1..4 (StateRole) and its node
// picture (DecorationRole). The model only listens: it changes the tree through no path of its own.
class TEquipmentTreeModel : public QAbstractItemModel {
    Q_OBJECT
public:
    // Role of the node's check state (an int 1..4).
    static constexpr int StateRole = Qt::UserRole + 1;

    explicit TEquipmentTreeModel(TEquipmentTree* tree, QObject* parent = nullptr);

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    QModelIndex indexOf(const TTreeNode* node) const;
    static TTreeNode* nodeOf(const QModelIndex& index);
    TEquipmentTree* tree() const { return m_tree; }

    // While held, added nodes are not announced one by one; the release resets the model once (a whole build).
    void holdAdditions();
    void releaseAdditions();

private:
    void nodeAdded(TTreeNode* node);
    void nodeStateChanged(TTreeNode* node);
    TEquipmentTree* m_tree;
    bool m_held = false;
};

// Paints a node as: check-state picture, node picture, caption. The state picture's place is shared with the view's
// hit test, so a click lands exactly where the picture is drawn.
class TEquipmentTreeDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    static constexpr int PictureSize = 16;
    // The check-state picture inside an item's rectangle.
    static QRect stateRect(const QRect& itemRect);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

class TFrameTreeView;

// The tree control: a click on the state picture toggles the node, Space toggles the selected node, and nodes expand
// or collapse only by their expand button or by Left (collapse) and Right (expand); a double-click and the other
// keys of a tree control (+, -, *) do neither. Qt offers no veto on expanding, so the permission is given where the
// input arrives: these handlers pass on only the inputs that may expand or collapse.
class TEquipmentTreeView : public QTreeView {
    Q_OBJECT
public:
    explicit TEquipmentTreeView(TFrameTreeView* frame);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    TFrameTreeView* m_frame;
};

// One window's tree on a page: the view over the window's equipment tree and the parameter frame of the selected
// node, shown in the page's host area. The frames are shared by every page; moving the selection first stores the
// frame's values into the node being left (its edit copy) and then shows the reached node's edit copy.
class TFrameTreeView : public QWidget {
    Q_OBJECT
public:
    // Gives the frame a node's data points to; nullptr when the node has no frame.
    using FrameLookup = std::function<QWidget*(TParamFrame)>;

    explicit TFrameTreeView(QWidget* parent = nullptr);

    TEquipmentTreeView* sTreeView = nullptr;

    // Presents tree; host receives the parameter frames; frames gives the frame of each node kind.
    void Init(TEquipmentTree* tree, QWidget* host, FrameLookup frames);

    TTreeNode* RootNode() const { return m_tree ? m_tree->RootNode() : nullptr; }
    TTreeNode* Selected() const;
    void Select(const TTreeNode* node);
    QWidget* CurrentFrame() const { return m_currentFrame; }
    QWidget* HostFrame() const { return m_host; }
    TEquipmentTreeModel* Model() const { return m_model; }

    // Check states: the tree's own cascades.
    void ToggleCheck(TTreeNode* node);
    void SetCheck(TTreeNode* node, int state);

    // Before the selection leaves node: its edit copy takes the shown frame's values.
    void sTreeViewChanging(TTreeNode* node);
    // After the selection reached node: its frame comes into the host and shows its edit copy.
    void sTreeViewChange(TTreeNode* node);
    // Shows control filling the host (nullptr: none); hides the frame shown before.
    void SetFrame(QWidget* control);

private:
    friend class TEquipmentTreeView;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous);

    TEquipmentTree* m_tree = nullptr;
    TEquipmentTreeModel* m_model = nullptr;
    QWidget* m_host = nullptr;
    QWidget* m_currentFrame = nullptr;
    FrameLookup m_frames;
};
