/*
 * Hands key presses and context menu requests to the main window in place of the tree's own
 * handling; without a window they are dropped.
 */
#include "client/QLX_SyncCmdView.h"

#include "client/QLX_CobalithGui.h"

QLX_SyncCmdView::QLX_SyncCmdView(QWidget *parent, QLX_CobalithGui *window) : QTreeWidget(parent), m_pWindow(window) {}

QLX_SyncCmdView::~QLX_SyncCmdView() = default;

void QLX_SyncCmdView::keyPressEvent(QKeyEvent *event)
{
    if (m_pWindow)
        m_pWindow->keyPressEvent(event);
}

void QLX_SyncCmdView::contextMenuEvent(QContextMenuEvent *event)
{
    if (m_pWindow)
        m_pWindow->ShowContextMenu(event);
}
