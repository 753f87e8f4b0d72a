#pragma once

#include <QDialog>
#include <QVBoxLayout>

class QComboBox;
class QLX_SyncTrigger;
class QLX_SyncTriggerView;
class QLX_ToolButton;

// The modal editor of one trigger: the type on top and the view of that
// type below it. Works on the caller's working copy, which it changes only
// in UpdateTrigger. Calling order: construct, FillDialog, exec(), and on 1
// UpdateTrigger. Duplicate checks are the caller's. GUI thread only.
class QLX_SyncTriggerDlg : public QDialog
{
    Q_OBJECT
public:
    // caption (UTF-8) is the window title; trigger is not owned.
    QLX_SyncTriggerDlg(QWidget *parent, QLX_SyncTrigger *trigger, const char *caption);
    ~QLX_SyncTriggerDlg() override;

    // Selects the trigger's type and builds exactly one view; 1.
    int FillDialog();
    // The view into the trigger; 1, or 0 (reported) without a view or when
    // the view cannot store.
    int UpdateTrigger();

    QComboBox *GetTypeCombo() const { return m_pType; }
    QLX_SyncTriggerView *GetView() const { return m_pView; }

public slots:
    // Replaces the view by one of the current item's type.
    void TriggerTypeChanged(int index);
    // Ok: accepts when the view is valid.
    void Accept();

private:
    QLX_SyncTrigger *m_pTrigger;
    int m_ViewsAllowed = 0;
    QVBoxLayout m_Layout;
    QComboBox *m_pType = nullptr;
    QLX_SyncTriggerView *m_pView = nullptr;
    QLX_ToolButton *m_pOk = nullptr;
    QLX_ToolButton *m_pCancel = nullptr;
};
