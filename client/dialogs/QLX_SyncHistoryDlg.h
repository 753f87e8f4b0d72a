#pragma once

#include <QDialog>
#include <QVBoxLayout>

#include "common/base/QLX_Object.h"

class QHBoxLayout;
class QLabel;
class QTreeWidget;
class QLX_OrvConfig;
class QLX_SyncConfigUser;
class QLX_SyncHistoryCmd;
class QLX_ToolButton;

// The recorded runs of one command: three summary labels and a table of
// runs, newest first, with Save (an HTML report) and Close. Sends no
// request; the history is the caller's snapshot and must outlive the
// dialog (nothing is owned). Construct, FillDialog, exec(). GUI thread only.
class QLX_SyncHistoryDlg : public QDialog, public QLX_Object
{
    Q_OBJECT
public:
    QLX_SyncHistoryDlg(QWidget *parent, QLX_OrvConfig *product, QLX_SyncConfigUser *user, const char *name,
                       QLX_SyncHistoryCmd *history);
    ~QLX_SyncHistoryDlg() override;

    // Summary labels and table; 1.
    int FillDialog();
    // The table from the history, newest run first; 1.
    int UpdateTasksView();
    // One sunken summary label in row; the label.
    QLabel *AddStatusLabel(QHBoxLayout *row, const char *text);

    // Icon resource and text of a run state (the table's state column).
    static const char *GetStateIcon(std::uint32_t state);

    QTreeWidget *GetTable() const { return m_pTable; }
    QLabel *GetLabel(int i) const { return i == 0 ? m_pTasks : i == 1 ? m_pData : m_pErrors; }

public slots:
    // Asks for a file and writes the HTML report there; a failure is shown.
    void SaveReport();

private:
    QVBoxLayout m_Layout;
    QLX_OrvConfig *m_pProduct;
    QLX_SyncConfigUser *m_pUser;
    QLX_SyncHistoryCmd *m_pHistory;
    char m_Name[256] = {};
    QTreeWidget *m_pTable = nullptr;
    QLabel *m_pTasks = nullptr;
    QLabel *m_pData = nullptr;
    QLabel *m_pErrors = nullptr;
    QLX_ToolButton *m_pSave = nullptr;
    QLX_ToolButton *m_pClose = nullptr;
};
