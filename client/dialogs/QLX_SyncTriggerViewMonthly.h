#pragma once

#include "client/dialogs/QLX_SyncTriggerView.h"

// Type 3: on the ticked days of the month (1..31) at a time.
// Days are stored as their numbers in ascending order joined by ",".
class QLX_SyncTriggerViewMonthly : public QLX_SyncTriggerView
{
    Q_OBJECT
public:
    QLX_SyncTriggerViewMonthly(QLX_SyncTriggerDlg *parent, QLX_SyncTrigger *trigger);
    int FillView() override;
    int UpdateView() override;
    // Refuses a list without a ticked day.
    int IsValid() override;
    // Rebuilds the day list from the trigger; 1.
    int FillDayList();

    QTreeWidget *GetDayList() const { return m_pDays; }
    QTimeEdit *GetTimeEdit() const { return m_pTime; }

private:
    QTreeWidget *m_pDays = nullptr;
    QTimeEdit *m_pTime = nullptr;
};
