/*
 * Implements the equipment tree. A single root owns its children through unique_ptr, and each node
 * is given its parent pointer and row when it is added. Every state change goes through SetState,
 * which emits nodeStateChanged only when the state really differs. SetCheck and ToggleCheck set a
 * node and recompute the covered states of its subtree. ApplyAll and CancelAll walk the whole tree
 * pre-order and forward to each node's data.
 */
#include "settings/uEquipmentTree.h"

TEquipmentTree::TEquipmentTree(QObject* parent) : QObject(parent) {
    // Registers the pointer type so the signals can carry it through queued connections.
    qRegisterMetaType<TTreeNode*>();
}

TEquipmentTree::~TEquipmentTree() = default;

TTreeNode* TEquipmentTree::AddRoot(const QString& caption, std::unique_ptr<TItemParam> data) {
    // Replacing the root destroys the old tree and its data, so node pointers taken earlier no
    // longer refer to live nodes.
    m_root = std::make_unique<TTreeNode>();
    m_root->m_text = caption;
    m_root->m_data = std::move(data);
    m_root->m_state = csUnchecked;
    m_root->m_image = niWindow;
    emit nodeAdded(m_root.get());
    return m_root.get();
}

TTreeNode* TEquipmentTree::AddNode(TTreeNode* parent, const QString& caption, int imageIndex, int stateIndex,
                                   std::unique_ptr<TItemParam> data) {
    if (!parent) {
        // A null parent means the root.
        parent = m_root.get();
    }
    auto node = std::make_unique<TTreeNode>();
    node->m_text = caption;
    node->m_image = imageIndex;
    node->m_state = stateIndex;
    node->m_data = std::move(data);
    node->m_parent = parent;
    // The row is the child count before the push, so the first child gets 0 and the next gets 1;
    // nodes are only appended, so the rows stay valid.
    node->m_row = parent->ChildCount();
    TTreeNode* raw = node.get();
    parent->m_children.push_back(std::move(node));
    emit nodeAdded(raw);
    return raw;
}

void TEquipmentTree::ToggleCheck(TTreeNode* node) {
    if (!node) {
        return;
    }
    // Covered states 3 and 4 match neither branch and stay unchanged.
    if (node->m_state == csChecked) {
        SetCheck(node, csUnchecked);
    } else if (node->m_state == csUnchecked) {
        SetCheck(node, csChecked);
    }
}

void TEquipmentTree::SetCheck(TTreeNode* node, int state) {
    if (!node) {
        return;
    }
    SetState(node, state);
    // SetState signals the node itself before any descendant changes.
    updateDescendants(node, state);
}

// Selecting (2) covers the subtree: 1 becomes 3 and 2 becomes 4. Unselecting (1) uncovers it: 3 becomes 1 and 4
// becomes 2. A descendant that was 4 is selected itself, so what lies below it stays covered by it: it is updated
// but its own subtree is not visited. Children are brought up to date before their parent.
void TEquipmentTree::updateDescendants(TTreeNode* node, int state) {
    for (const auto& child : node->m_children) {
        const int before = child->m_state;
        if (before != csCheckedCovered) {
            updateDescendants(child.get(), state);
        }
        // A state other than 1 or 2 leaves every child as it was, and states outside the mapped
        // pairs pass through unchanged (selecting turns 3 into 3).
        int after = before;
        if (state == csChecked) {
            after = before == csUnchecked ? csCovered : before == csChecked ? csCheckedCovered : before;
        } else if (state == csUnchecked) {
            after = before == csCovered ? csUnchecked : before == csCheckedCovered ? csChecked : before;
        }
        SetState(child.get(), after);
    }
}

void TEquipmentTree::SetState(TTreeNode* node, int state) {
    if (node->m_state != state) {
        node->m_state = state;
        emit nodeStateChanged(node);
    }
}

// Unlike SetCheck there is no mapping: each descendant gets exactly state, including the nodes
// below a 4.
void TEquipmentTree::SetDescendantsState(TTreeNode* node, int state) {
    for (const auto& child : node->m_children) {
        SetState(child.get(), state);
        SetDescendantsState(child.get(), state);
    }
}

// Pre-order: the node first, then each child's subtree in row order.
template <class F> void TEquipmentTree::forEachNode(TTreeNode* node, F f) {
    if (!node) {
        return;
    }
    f(node);
    for (const auto& child : node->m_children) {
        forEachNode(child.get(), f);
    }
}

void TEquipmentTree::ApplyAll() {
    forEachNode(m_root.get(), [](TTreeNode* n) {
        if (n->m_data) {
            n->m_data->ApplyEdit();
        }
    });
}

void TEquipmentTree::CancelAll() {
    forEachNode(m_root.get(), [](TTreeNode* n) {
        if (n->m_data) {
            n->m_data->CancelEdit();
        }
    });
}
