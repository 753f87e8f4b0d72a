#pragma once

#include <QGridLayout>

#include "client/dialogs/QLX_SyncCommandTab.h"

class QCheckBox;
class QComboBox;
class QContextMenuEvent;
class QLabel;
class QLineEdit;
class QTreeWidgetItem;
class QLX_OrvConfig;
class QLX_SyncConfigUser;
class QLX_SyncTriggersView;
class QLX_ToolButton;

// "General": source and destination directories, the destination server
// (server-to-server), the sync mode (all but RTF), auto start and initial
// sync (RTF, RTD) and the triggers (FSD, STS). Widgets a type does not show
// are not created (their members stay null). The trigger operations act at
// once on the trigger list of the command given to the constructor, which
// must therefore be a working copy; the enabled boxes are stored only by
// UpdateTab. Directory fields take whole paths (4095 bytes, as the command
// keeps them): a longer one is refused by IsValid, never cut.
class QLX_SyncCommandTabG : public QLX_SyncCommandTab
{
    Q_OBJECT
public:
    QLX_SyncCommandTabG(QWidget *parent, QLX_OrvConfig *product, QLX_SyncConfigUser *user, QLX_SyncCommand *command);

    int IsValid() override;
    int FillTab(QLX_SyncCommand *command) override;
    int UpdateTab(QLX_SyncCommand *command) override;

    // Rebuilds the trigger list from the command; 0 without a trigger list.
    int FillTriggersView();
    // The boxes into the triggers' enabled flags; 0 without a list or when
    // a checked row's trigger is missing.
    int EnableSelectedTriggers();
    // The trigger list's context menu at the event's position; 1.
    int ShowContextMenu(QContextMenuEvent *event);

    QLineEdit *GetSourceEdit() const { return m_pSource; }
    QLineEdit *GetDestEdit() const { return m_pDest; }
    QLineEdit *GetHostEdit() const { return m_pHost; }
    QComboBox *GetSyncModeCombo() const { return m_pSyncMode; }
    QCheckBox *GetAutoStartBox() const { return m_pAutoStart; }
    QCheckBox *GetInitialSyncBox() const { return m_pInitialSync; }
    QLX_SyncTriggersView *GetTriggersView() const { return m_pTriggers; }

public slots:
    void TriggerClicked(QTreeWidgetItem *item, int column);
    void AddTrigger();
    void EditTrigger();
    void DeleteTrigger();
    void DeleteAllTriggers();

private:
    QLX_SyncCommand *m_pCommand;
    QGridLayout m_Layout;
    QLabel *m_pSourceLabel = nullptr;
    QLineEdit *m_pSource = nullptr;
    QLabel *m_pDestLabel = nullptr;
    QLineEdit *m_pDest = nullptr;
    QLabel *m_pHostLabel = nullptr;
    QLineEdit *m_pHost = nullptr;
    QLabel *m_pSyncModeLabel = nullptr;
    QComboBox *m_pSyncMode = nullptr;
    QLabel *m_pInitialSyncLabel = nullptr;
    QCheckBox *m_pInitialSync = nullptr;
    QLabel *m_pAutoStartLabel = nullptr;
    QCheckBox *m_pAutoStart = nullptr;
    QLabel *m_pTriggersLabel = nullptr;
    QLX_ToolButton *m_pAddTrigger = nullptr;
    QLX_SyncTriggersView *m_pTriggers = nullptr;
};
