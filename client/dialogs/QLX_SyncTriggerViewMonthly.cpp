/*
 * Edits a trigger that runs on chosen days of the month at one time. The day list is rebuilt from
 * the trigger on each fill, and its ticks are turned back into a comma-separated text both to
 * check and to store them.
 */
#include "client/dialogs/QLX_SyncTriggerViewMonthly.h"

#include <QTimeEdit>
#include <QTreeWidget>

#include "client/widgets/QLX_GuiPrompt.h"
#include "common/model/QLX_SyncTrigger.h"

namespace {

QString DayText(std::uint32_t day)
{
    return QStringLiteral("Every %1 Day of Month").arg(day);
}

} // namespace

QLX_SyncTriggerViewMonthly::QLX_SyncTriggerViewMonthly(QLX_SyncTriggerDlg *parent, QLX_SyncTrigger *trigger)
    : QLX_SyncTriggerView(parent, trigger)
{
    m_pDays = AddDayList("Day of Month");
    m_pTime = AddTimeEdit();
}

int QLX_SyncTriggerViewMonthly::FillDayList()
{
    // The lambda captures nothing, so it converts to the plain function pointer that FillDays
    // takes.
    FillDays(m_pDays, 31, DayText,
             [](const QLX_SyncTrigger *t, std::uint32_t day) { return t->IsMonthDaySelected(day); });
    return 1;
}

int QLX_SyncTriggerViewMonthly::FillView()
{
    FillDayList();
    LoadTime(m_pTime);
    return 1;
}

int QLX_SyncTriggerViewMonthly::UpdateView()
{
    m_pTrigger->SetType(QLX_TRIGGER_MONTHLY);
    // The temporary byte array lives until the end of this statement, so its pointer is valid for
    // the call only.
    m_pTrigger->SetMonthDays(CheckedDays(m_pDays).constData());
    return StoreTime(m_pTime);
}

int QLX_SyncTriggerViewMonthly::IsValid()
{
    if (CheckedDays(m_pDays).isEmpty()) {
        QLX_GuiPrompt::Get()->Message(this, QLX_GuiPrompt::Information, QStringLiteral("Message"),
                                      QStringLiteral("Please, select at least one day of month."));
        return 0;
    }
    return 1;
}
