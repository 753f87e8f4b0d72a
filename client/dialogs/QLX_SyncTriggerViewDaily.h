/*
 * Declares the daily view; its one widget, a time edit, cannot hold an invalid time, so IsValid
 * accepts without showing a message.
 */
#pragma once

#include "client/dialogs/QLX_SyncTriggerView.h"

// Type 1: every day at a time.
class QLX_SyncTriggerViewDaily : public QLX_SyncTriggerView
{
    Q_OBJECT
public:
    QLX_SyncTriggerViewDaily(QLX_SyncTriggerDlg *parent, QLX_SyncTrigger *trigger);
    int FillView() override;
    int UpdateView() override;
    int IsValid() override { return 1; }

    QTimeEdit *GetTimeEdit() const { return m_pTime; }

private:
    QTimeEdit *m_pTime = nullptr;
};
