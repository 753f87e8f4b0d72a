#pragma once

#include <QGridLayout>

#include "client/dialogs/QLX_SyncCommandTab.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QSpinBox;
class QLX_OrvConfig;
class QLX_SyncConfigUser;

// "Advanced": sync and scan worker counts (1..32), real-time sync levels
// (1..4, RTD only), performance mode and preview mode. Changes the command
// only in UpdateTab; a command that is not RTD keeps its sync levels, and
// so does an RTD command whose levels box was left as loaded.
class QLX_SyncCommandTabA : public QLX_SyncCommandTab
{
    Q_OBJECT
public:
    // command is read for its type only.
    QLX_SyncCommandTabA(QWidget *parent, QLX_OrvConfig *product, QLX_SyncConfigUser *user, QLX_SyncCommand *command);
    int FillTab(QLX_SyncCommand *command) override;
    int UpdateTab(QLX_SyncCommand *command) override;

    QSpinBox *GetSyncWorkersBox() const { return m_pSyncWorkers; }
    QSpinBox *GetScanWorkersBox() const { return m_pScanWorkers; }
    QSpinBox *GetSyncLevelsBox() const { return m_pSyncLevels; }
    QComboBox *GetPerfModeCombo() const { return m_pPerfMode; }
    QCheckBox *GetPreviewBox() const { return m_pPreview; }

private:
    QLX_OrvConfig *m_pProduct;
    QLX_SyncConfigUser *m_pUser;
    QGridLayout m_Layout;
    QLabel *m_pSyncWorkersLabel = nullptr;
    QSpinBox *m_pSyncWorkers = nullptr;
    QLabel *m_pScanWorkersLabel = nullptr;
    QSpinBox *m_pScanWorkers = nullptr;
    QLabel *m_pSyncLevelsLabel = nullptr;
    QSpinBox *m_pSyncLevels = nullptr;
    QLabel *m_pPerfModeLabel = nullptr;
    QComboBox *m_pPerfMode = nullptr;
    QLabel *m_pPreviewLabel = nullptr;
    QCheckBox *m_pPreview = nullptr;
    int m_ShownSyncLevels = -1;
};
