#pragma once

#include <QTreeWidget>

class QLX_SyncCommandTabG;

// The General tab's list of triggers: one row per trigger (column 0 the
// enabled box and the trigger id under Qt::UserRole, column 1 its
// description). Its context menu is the tab's.
class QLX_SyncTriggersView : public QTreeWidget
{
    Q_OBJECT
public:
    QLX_SyncTriggersView(QWidget *parent, QLX_SyncCommandTabG *tab);

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    QLX_SyncCommandTabG *m_pTab;
};
