/*
 * Edits a trigger that runs every day, with a time as its only setting. FillView loads that time
 * from the trigger, and UpdateView sets the type and stores the time.
 */
#include "client/dialogs/QLX_SyncTriggerViewDaily.h"

#include <QTimeEdit>

#include "common/model/QLX_SyncTrigger.h"

QLX_SyncTriggerViewDaily::QLX_SyncTriggerViewDaily(QLX_SyncTriggerDlg *parent, QLX_SyncTrigger *trigger)
    : QLX_SyncTriggerView(parent, trigger)
{
    AddLabel("Execute File Sync Command Every Day At:");
    m_pTime = AddTimeEdit();
    m_Layout.addStretch(1);
}

int QLX_SyncTriggerViewDaily::FillView()
{
    LoadTime(m_pTime);
    return 1;
}

int QLX_SyncTriggerViewDaily::UpdateView()
{
    m_pTrigger->SetType(QLX_TRIGGER_DAILY);
    return StoreTime(m_pTime);
}
