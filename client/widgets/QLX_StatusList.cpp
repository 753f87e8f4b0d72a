/*
 * Sets up a flat three-column list for display only: it takes no selection or focus, and rows stay
 * in the order they were added because sorting is off.
 */
#include "client/widgets/QLX_StatusList.h"

#include <QHeaderView>

QLX_StatusList::QLX_StatusList(QWidget *parent, int titleWidth, std::uint32_t) : QTreeWidget(parent)
{
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setSortingEnabled(false);
    setSelectionMode(QAbstractItemView::NoSelection);
    setFocusPolicy(Qt::NoFocus);
    setColumnCount(3);
    setHeaderLabels({"", "Counter", "Value"});
    setColumnWidth(0, 28);
    setColumnWidth(1, titleWidth);
    header()->setStretchLastSection(true);
    header()->setSectionResizeMode(0, QHeaderView::Fixed);
}
