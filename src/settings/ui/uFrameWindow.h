#pragma once

#include <QSplitter>
#include <QWidget>

#include "settings/ui/uFrameTreeView.h"

// The page of one window on the readers tab: the window's equipment tree on the left, a splitter, and the
// parameter frame of the selected node filling the rest.
class TFrameWindow : public QWidget {
    Q_OBJECT
public:
    explicit TFrameWindow(QWidget* parent = nullptr);

    TFrameTreeView* TreeView = nullptr;
    QSplitter* sSplitter1 = nullptr;
    QWidget* Host = nullptr;

    // Presents tree (its root and data are made by the routing state); frames gives the shared frame of each kind.
    void Init(TEquipmentTree* tree, TFrameTreeView::FrameLookup frames);
    // The page came into view: the shared frame moves here and shows the selected node's edit copy.
    void ShowSelected();
    // The page is about to be left: the selected node's edit copy takes the frame's values.
    void StoreSelected();

protected:
    // The tree takes its initial width once the page has its own.
    void showEvent(QShowEvent* event) override;

private:
    bool m_sized = false;
};
