#pragma once

#include <QHBoxLayout>

#include "client/dialogs/QLX_SyncCommandTab.h"

class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class QLX_OrvConfig;

// "Exclude": the command's excluded directories, one row each (column 1
// the entry, whole: entries are list names, never cut). Changes the command
// only in UpdateTab. Entries compare byte for byte (case counts).
class QLX_SyncCommandTabE : public QLX_SyncCommandTab
{
    Q_OBJECT
public:
    QLX_SyncCommandTabE(QWidget *parent, QLX_OrvConfig *product);
    int FillTab(QLX_SyncCommand *command) override;
    int UpdateTab(QLX_SyncCommand *command) override;

    // Appends a row for entry (UTF-8); 0 for a null or empty entry.
    int AddExcludeItem(const char *entry);
    // 1 when a row's text equals entry.
    int FindExcludeItem(const char *entry);

    QTreeWidget *GetList() const { return m_pList; }

public slots:
    // Edits the current (selected) row.
    void ExcludeDirClicked(QTreeWidgetItem *item, int column);
    void AddExcludeDir();
    // Removes the selected rows (no confirmation).
    void DeleteExcludeDir();

private:
    QHBoxLayout m_Layout;
    QTreeWidget *m_pList = nullptr;
    QToolButton *m_pAdd = nullptr;
    QToolButton *m_pDel = nullptr;
};
