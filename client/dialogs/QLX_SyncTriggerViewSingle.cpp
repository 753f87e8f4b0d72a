/*
 * Edits a trigger that runs once, at a chosen date and time. The date edit is limited when the
 * view is built, the stored moment is then loaded over today's date, and IsValid compares the
 * choice with the clock when Ok is pressed. UpdateView writes type, date and time in that order
 * and stops at the first one refused.
 */
#include "client/dialogs/QLX_SyncTriggerViewSingle.h"

#include <QDate>
#include <QDateEdit>
#include <QDateTime>
#include <QTimeEdit>

#include "client/widgets/QLX_GuiPrompt.h"
#include "common/model/QLX_ParseTrigger.h"
#include "common/model/QLX_SyncTrigger.h"

QLX_SyncTriggerViewSingle::QLX_SyncTriggerViewSingle(QLX_SyncTriggerDlg *parent, QLX_SyncTrigger *trigger)
    : QLX_SyncTriggerView(parent, trigger)
{
    AddLabel("Execute File Sync Command One Time Only:");
    m_pDate = new QDateEdit(this);
    m_pDate->setFixedHeight(24);
    m_pDate->setDisplayFormat(QStringLiteral("dd-MMM-yyyy"));
    m_pDate->setCalendarPopup(true);
    const QDate today = QDate::currentDate();
    m_pDate->setDateRange(today, today.addDays(365));
    m_pDate->setDate(today);
    m_Layout.addWidget(m_pDate, 0);
    m_pTime = AddTimeEdit();
    m_Layout.addStretch(1);
}

int QLX_SyncTriggerViewSingle::FillView()
{
    char text[256];
    tagQLX_DATE date{};
    m_pTrigger->BuildDateString(text, sizeof text);
    if (QLX_ParseTriggerDate(text, &date)) {
        const QDate stored(date.Year, date.Month, date.Day);
        // A day that does not exist, such as 30 February, gives an invalid QDate, and the edit
        // then keeps its present date.
        if (stored.isValid())
            m_pDate->setDate(stored); // the edit shows the nearest end of its range
    }
    LoadTime(m_pTime);
    return 1;
}

int QLX_SyncTriggerViewSingle::UpdateView()
{
    m_pTrigger->SetType(QLX_TRIGGER_SINGLE);
    const QByteArray date = m_pDate->date().toString(QStringLiteral("yyyy/MM/dd")).toUtf8();
    if (!m_pTrigger->SetDate(date.constData()))
        return 0;
    return StoreTime(m_pTime);
}

int QLX_SyncTriggerViewSingle::IsValid()
{
    const QDateTime now = QDateTime::currentDateTime();
    // Only today needs the time compared, since the range starts at the day the view was built.
    // The edit has no seconds: at 14:30:20 a choice of 14:30 is refused and 14:31 is accepted.
    if (m_pDate->date() == now.date() && m_pTime->time() <= now.time()) {
        QLX_GuiPrompt::Get()->Message(this, QLX_GuiPrompt::Information, QStringLiteral("Message"),
                                      QStringLiteral("The selected time is in the past."));
        return 0;
    }
    return 1;
}
