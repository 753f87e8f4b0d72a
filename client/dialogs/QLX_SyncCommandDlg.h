#pragma once

#include <QDialog>
#include <QVBoxLayout>

#include "common/base/QLX_List.h"

class QLabel;
class QTabWidget;
class QLX_OrvConfig;
class QLX_SyncCommand;
class QLX_SyncCommandTab;
class QLX_SyncConfigUser;
class QLX_ToolButton;

// The modal editor of one sync command: six tabs (General, Advanced,
// Rules, Exclude, Misc, Options) over a working copy. It never talks to
// the server. Calling order: construct with the working copy, FillDialog
// (copy), exec(), and on 1 UpdateCommand (copy); the caller then sends the
// copy or drops it. The General tab changes the copy's triggers at once,
// so a rejected copy must be discarded. The configurations and the command
// must outlive the dialog; none is owned. GUI thread only.
class QLX_SyncCommandDlg : public QDialog
{
    Q_OBJECT
public:
    QLX_SyncCommandDlg(QWidget *parent, QLX_OrvConfig *product, QLX_SyncConfigUser *user, QLX_SyncCommand *command);
    ~QLX_SyncCommandDlg() override;

    // FillTab (UpdateTab) on every tab in tab order; 1.
    int FillDialog(QLX_SyncCommand *command);
    int UpdateCommand(QLX_SyncCommand *command);

    // The tabs in tab order (items named by caption); for tests.
    QLX_List<QLX_SyncCommandTab *> *GetTabList() { return &m_TabList; }
    QTabWidget *GetTabWidget() const { return m_pTabs; }
    QLabel *GetTypeLabel() const { return m_pTypeLabel; }

public slots:
    // Save: every tab's IsValid in order; accepts when all answer 1.
    void Accept();

private:
    QLX_OrvConfig *m_pProduct;
    QLX_SyncConfigUser *m_pUser;
    QVBoxLayout m_Layout;
    QTabWidget *m_pTabs = nullptr;
    QLX_List<QLX_SyncCommandTab *> m_TabList;
    QLabel *m_pTypeLabel = nullptr;
    QLX_ToolButton *m_pSave = nullptr;
    QLX_ToolButton *m_pCancel = nullptr;
};
