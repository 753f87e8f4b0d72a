/*
 * Edits a trigger that runs on chosen weekdays at one time. Days go by number, 1 to 7, in the list
 * and in the stored text; their names serve for display only.
 */
#include "client/dialogs/QLX_SyncTriggerViewWeekly.h"

#include <QTimeEdit>
#include <QTreeWidget>

#include "client/widgets/QLX_GuiPrompt.h"
#include "common/model/QLX_SyncTrigger.h"

namespace {

QString DayText(std::uint32_t day)
{
    // GetWeekDay decides which weekday a number means, so the row texts follow the model's
    // numbering.
    return QStringLiteral("Every %1").arg(QString::fromUtf8(QLX_SyncTrigger::GetWeekDay(day)));
}

} // namespace

QLX_SyncTriggerViewWeekly::QLX_SyncTriggerViewWeekly(QLX_SyncTriggerDlg *parent, QLX_SyncTrigger *trigger)
    : QLX_SyncTriggerView(parent, trigger)
{
    m_pDays = AddDayList("Day of Week");
    m_pTime = AddTimeEdit();
}

int QLX_SyncTriggerViewWeekly::FillDayList()
{
    FillDays(m_pDays, 7, DayText,
             [](const QLX_SyncTrigger *t, std::uint32_t day) { return t->IsWeekDaySelected(day); });
    return 1;
}

int QLX_SyncTriggerViewWeekly::FillView()
{
    FillDayList();
    LoadTime(m_pTime);
    return 1;
}

int QLX_SyncTriggerViewWeekly::UpdateView()
{
    m_pTrigger->SetType(QLX_TRIGGER_WEEKLY);
    // Stores the day numbers as text, for example "1,5" when the first and fifth rows are ticked.
    // Accept has refused an empty list before the dialog could close with Ok.
    m_pTrigger->SetWeekDays(CheckedDays(m_pDays).constData());
    return StoreTime(m_pTime);
}

int QLX_SyncTriggerViewWeekly::IsValid()
{
    if (CheckedDays(m_pDays).isEmpty()) {
        QLX_GuiPrompt::Get()->Message(this, QLX_GuiPrompt::Information, QStringLiteral("Message"),
                                      QStringLiteral("Please, select at least one day of week."));
        return 0;
    }
    return 1;
}
