/*
 * Builds one routing page: a splitter with the tree view on the left and a host pane on the right,
 * into which the tree view places the parameter frame of its selected node. Init hands that host
 * to the tree view. ShowSelected and StoreSelected pass page-level requests to the tree view and
 * do nothing while no node is selected.
 */
#include "settings/ui/uFrameWindow.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

TFrameWindow::TFrameWindow(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("FrameWindow"));
    sSplitter1 = new QSplitter(Qt::Horizontal, this);
    sSplitter1->setObjectName(QStringLiteral("sSplitter1"));
    // Neither pane can be dragged down to zero width.
    sSplitter1->setChildrenCollapsible(false);
    TreeView = new TFrameTreeView(sSplitter1);
    Host = new QWidget(sSplitter1);
    Host->setObjectName(QStringLiteral("HostFrame"));
    auto* hostLayout = new QVBoxLayout(Host);
    hostLayout->setContentsMargins(0, 0, 0, 0);
    sSplitter1->addWidget(TreeView);
    sSplitter1->addWidget(Host);
    // On resize, extra width goes to the host pane and the tree keeps its width.
    sSplitter1->setStretchFactor(0, 0);
    sSplitter1->setStretchFactor(1, 1);
    TreeView->setMinimumWidth(120);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(sSplitter1);
}

void TFrameWindow::Init(TEquipmentTree* tree, TFrameTreeView::FrameLookup frames) {
    TreeView->Init(tree, Host, std::move(frames));
}

void TFrameWindow::ShowSelected() {
    if (TTreeNode* node = TreeView->Selected()) {
        TreeView->sTreeViewChange(node);
    }
}

void TFrameWindow::StoreSelected() {
    if (TTreeNode* node = TreeView->Selected()) {
        TreeView->sTreeViewChanging(node);
    }
}

void TFrameWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Runs on the first show only, once the splitter has its real width; later shows keep any
    // width the user dragged. Example: splitter 900 wide, handle 5 gives sizes {257, 638}; qMax(1,
    // ...) keeps the right pane positive when the splitter is narrower than the tree plus handle.
    if (!m_sized) {
        m_sized = true;
        constexpr int treeWidth = 257;
        sSplitter1->setSizes({treeWidth, qMax(1, sSplitter1->width() - treeWidth - sSplitter1->handleWidth())});
    }
}
