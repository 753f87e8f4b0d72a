#pragma once

#include "client/dialogs/QLX_SyncTriggerView.h"

class QDateEdit;

// Type 4: once, at a date from today to a year ahead and a time. A moment
// that is not later than now is refused.
class QLX_SyncTriggerViewSingle : public QLX_SyncTriggerView
{
    Q_OBJECT
public:
    QLX_SyncTriggerViewSingle(QLX_SyncTriggerDlg *parent, QLX_SyncTrigger *trigger);
    int FillView() override;
    int UpdateView() override;
    int IsValid() override;

    QDateEdit *GetDateEdit() const { return m_pDate; }
    QTimeEdit *GetTimeEdit() const { return m_pTime; }

private:
    QDateEdit *m_pDate = nullptr;
    QTimeEdit *m_pTime = nullptr;
};
