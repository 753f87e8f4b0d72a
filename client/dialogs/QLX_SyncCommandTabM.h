#pragma once

#include <QGridLayout>

#include "client/dialogs/QLX_SyncCommandTab.h"

class QCheckBox;
class QLineEdit;
class QLX_OrvConfig;
class QLX_SyncConfigUser;

// "Misc": six switches with their texts (error and status notification
// addresses, error-log and sync-log directories, pre- and post-sync
// actions). IsValid refuses a ticked switch with an empty text, and a text
// longer than its command field (255 bytes, 4095 for the directories), so
// no text is ever cut. Changes the command only in UpdateTab.
class QLX_SyncCommandTabM : public QLX_SyncCommandTab
{
    Q_OBJECT
public:
    enum { ROW_ERROR_MAIL, ROW_STATUS_MAIL, ROW_ERROR_LOG, ROW_SYNC_LOG, ROW_PRE_ACTION, ROW_POST_ACTION, ROWS };

    QLX_SyncCommandTabM(QWidget *parent, QLX_OrvConfig *product, QLX_SyncConfigUser *user);
    int IsValid() override;
    int FillTab(QLX_SyncCommand *command) override;
    int UpdateTab(QLX_SyncCommand *command) override;
    // Enables each text where its box is ticked; 1.
    int EnableEdits();

    QCheckBox *GetBox(int row) const { return m_pBox[row]; }
    QLineEdit *GetEdit(int row) const { return m_pEdit[row]; }

public slots:
    void SendNotificationsClicked();
    void SendStatusNotificationsClicked();
    void SaveSyncLogClicked();
    void SaveErrorLogClicked();
    void PreSyncActionClicked();
    void PostSyncActionClicked();

private:
    QLX_OrvConfig *m_pProduct;
    QLX_SyncConfigUser *m_pUser;
    QGridLayout m_Layout;
    QCheckBox *m_pBox[ROWS] = {};
    QLineEdit *m_pEdit[ROWS] = {};
};
