/*
 * Shows the trigger list and passes its context menu events to the tab, which must therefore
 * outlive the use of this widget.
 */
#include "client/dialogs/QLX_SyncTriggersView.h"

#include "client/dialogs/QLX_SyncCommandTabG.h"

QLX_SyncTriggersView::QLX_SyncTriggersView(QWidget *parent, QLX_SyncCommandTabG *tab) : QTreeWidget(parent), m_pTab(tab)
{
}

void QLX_SyncTriggersView::contextMenuEvent(QContextMenuEvent *event)
{
    m_pTab->ShowContextMenu(event);
}
