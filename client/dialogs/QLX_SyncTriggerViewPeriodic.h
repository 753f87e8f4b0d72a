/*
 * Declares the view for repeating triggers; the ranges of its two widgets already keep the input
 * within bounds, so IsValid accepts without looking at them or showing a message.
 */
#pragma once

#include "client/dialogs/QLX_SyncTriggerView.h"

class QComboBox;
class QSpinBox;

// Type 0: every 1 to 1000 minutes or hours (TimeValue, TimeUnits).
class QLX_SyncTriggerViewPeriodic : public QLX_SyncTriggerView
{
    Q_OBJECT
public:
    QLX_SyncTriggerViewPeriodic(QLX_SyncTriggerDlg *parent, QLX_SyncTrigger *trigger);
    int FillView() override;
    int UpdateView() override;
    int IsValid() override { return 1; }

    QSpinBox *GetValueBox() const { return m_pValue; }
    QComboBox *GetUnitsCombo() const { return m_pUnits; }

private:
    QSpinBox *m_pValue = nullptr;
    QComboBox *m_pUnits = nullptr;
};
