#pragma once

#include <QObject>
#include <QString>
#include <memory>
#include <vector>

#include "settings/uItemParam.h"

// Check states of a node.
enum TCheckState : int {
    csUnchecked = 1,      // not selected
    csChecked = 2,        // selected by the operator
    csCovered = 3,        // not selected itself, but an ancestor is
    csCheckedCovered = 4, // selected itself, and an ancestor is too
};

// Node pictures.
enum TNodeImage : int { niWindow = 0, niComputer = 1, niDevice = 2, niReader = 3 };

// One node of an equipment tree: window root, computer, device or reader. Created and owned by its tree.
class TTreeNode {
public:
    const QString& Text() const { return m_text; }
    int StateIndex() const { return m_state; }
    int ImageIndex() const { return m_image; }
    TTreeNode* Parent() const { return m_parent; }
    TItemParam* Data() const { return m_data.get(); }
    // Position among the parent's children (0 for the root).
    int Row() const { return m_row; }
    int ChildCount() const { return static_cast<int>(m_children.size()); }
    TTreeNode* Child(int i) const { return m_children.at(static_cast<size_t>(i)).get(); }

private:
    friend class TEquipmentTree;
    QString m_text;
    int m_state = csUnchecked;
    int m_image = niWindow;
    int m_row = 0;
    TTreeNode* m_parent = nullptr;
    std::unique_ptr<TItemParam> m_data;
    std::vector<std::unique_ptr<TTreeNode>> m_children;
};

// A window's equipment tree: the root, its computers, their devices, their readers. Routing reads it directly
// (check states act at once); views present it and change it only through these operations, and listen to the
// signals to repaint.
class TEquipmentTree : public QObject {
    Q_OBJECT
public:
    explicit TEquipmentTree(QObject* parent = nullptr);
    ~TEquipmentTree() override;

    TTreeNode* RootNode() const { return m_root.get(); }

    // Makes the root (replacing any earlier tree) with check state 1 and the window picture.
    TTreeNode* AddRoot(const QString& caption, std::unique_ptr<TItemParam> data);
    // Appends a child of parent (the root when parent is nullptr; there must be one).
    TTreeNode* AddNode(TTreeNode* parent, const QString& caption, int imageIndex, int stateIndex,
                       std::unique_ptr<TItemParam> data);

    // State 2 unselects the node, state 1 selects it; a covered node (3, 4) cannot be toggled.
    void ToggleCheck(TTreeNode* node);
    // Sets node's state to state and brings its descendants up to date (see the .cpp for the exact rule).
    void SetCheck(TTreeNode* node, int state);
    // Sets one node's state, nothing else (used when states are restored from the settings file).
    void SetState(TTreeNode* node, int state);
    // Sets every descendant of node, at all depths, to state.
    void SetDescendantsState(TTreeNode* node, int state);

    // Params := EditParams (ApplyAll) or EditParams := Params (CancelAll) on every node with data.
    void ApplyAll();
    void CancelAll();

signals:
    void nodeAdded(TTreeNode* node);
    void nodeStateChanged(TTreeNode* node);

private:
    void updateDescendants(TTreeNode* node, int state);
    template <class F> static void forEachNode(TTreeNode* node, F f);

    std::unique_ptr<TTreeNode> m_root;
};

Q_DECLARE_METATYPE(TTreeNode*)
