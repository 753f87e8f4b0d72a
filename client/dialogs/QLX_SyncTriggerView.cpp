/*
 * Holds what the trigger views share: building their widgets and moving times and day lists
 * between those widgets and the trigger. A derived constructor calls the Add methods, and the
 * order of those calls is the order on screen, as each appends to m_Layout. FillView then uses
 * LoadTime and FillDays, and UpdateView uses StoreTime and CheckedDays for the way back. The
 * trigger goes through as text, so the widgets and the model share no date or time type.
 */
#include "client/dialogs/QLX_SyncTriggerView.h"

#include <QSize>
#include <QHeaderView>
#include <QLabel>
#include <QTime>
#include <QTimeEdit>
#include <QTreeWidget>

#include "client/dialogs/QLX_SyncTriggerDlg.h"
#include "common/model/QLX_ParseTrigger.h"
#include "common/model/QLX_SyncTrigger.h"

QLX_SyncTriggerView::QLX_SyncTriggerView(QLX_SyncTriggerDlg *parent, QLX_SyncTrigger *trigger)
    : QWidget(parent), m_pTrigger(trigger)
{
    // The dialog's own layout already has margins; a second set here would indent the view against
    // the type box.
    m_Layout.setContentsMargins(0, 0, 0, 0);
    setLayout(&m_Layout);
}

QLX_SyncTriggerView::~QLX_SyncTriggerView() {}

QLabel *QLX_SyncTriggerView::AddLabel(const char *text)
{
    auto *label = new QLabel(QString::fromUtf8(text), this);
    label->setFixedHeight(24);
    label->setAlignment(Qt::AlignVCenter | Qt::AlignLeft);
    label->setIndent(2);
    m_Layout.addWidget(label, 0);
    return label;
}

QTimeEdit *QLX_SyncTriggerView::AddTimeEdit()
{
    auto *edit = new QTimeEdit(this);
    edit->setFixedHeight(24);
    // The 24-hour form of the trigger descriptions ("at 00:00").
    edit->setDisplayFormat(QStringLiteral("HH:mm"));
    m_Layout.addWidget(edit, 0);
    return edit;
}

QTreeWidget *QLX_SyncTriggerView::AddDayList(const char *header)
{
    auto *list = new QTreeWidget(this);
    list->setRootIsDecorated(false);
    list->setUniformRowHeights(true);
    // Rows must stay in the order FillDays adds them, because CheckedDays builds its text in row
    // order.
    list->setSortingEnabled(false);
    list->setItemsExpandable(false);
    list->setAllColumnsShowFocus(true);
    list->header()->setSectionsMovable(false);
    list->setColumnCount(2);
    list->setHeaderLabels({QString(), QString::fromUtf8(header)});
    list->setColumnWidth(0, 24);
    list->setColumnWidth(1, 100);
    list->header()->hide();
    m_Layout.addWidget(list, 1);
    return list;
}

void QLX_SyncTriggerView::LoadTime(QTimeEdit *edit)
{
    char text[256];
    tagQLX_TIME time{};
    m_pTrigger->BuildTimeString(text, sizeof text);
    // The text is parsed by the shared parser and only hour and minute are taken, so the seconds
    // are 0.
    if (QLX_ParseTriggerTime(text, &time))
        edit->setTime(QTime(time.Hour, time.Minute));
}

int QLX_SyncTriggerView::StoreTime(QTimeEdit *edit)
{
    // Both parts have two digits: five past nine in the morning becomes "09:05". The array must
    // stay alive during SetTime, which gets a pointer into it.
    const QByteArray text = edit->time().toString(QStringLiteral("HH:mm")).toUtf8();
    return m_pTrigger->SetTime(text.constData());
}

void QLX_SyncTriggerView::FillDays(QTreeWidget *list, std::uint32_t count, QString (*textOf)(std::uint32_t),
                                   int (*selected)(const QLX_SyncTrigger *, std::uint32_t))
{
    list->clear();
    // Days count from 1, not 0, both in the calls to selected and textOf and in the stored data.
    for (std::uint32_t day = 1; day <= count; day++) {
        auto *row = new QTreeWidgetItem(list);
        row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
        // Tall enough for the whole check box: a row sized to its text cuts it.
        row->setSizeHint(0, QSize(0, 20));
        row->setCheckState(0, selected(m_pTrigger, day) ? Qt::Checked : Qt::Unchecked);
        row->setData(0, Qt::UserRole, QVariant::fromValue<qulonglong>(day));
        row->setText(1, textOf(day));
    }
}

QByteArray QLX_SyncTriggerView::CheckedDays(const QTreeWidget *list)
{
    QByteArray days;
    for (int i = 0; i < list->topLevelItemCount(); i++) {
        const QTreeWidgetItem *row = list->topLevelItem(i);
        if (row->checkState(0) != Qt::Checked)
            continue;
        // The comma goes before each day but the first, so there is none at the end: ticks on 1,
        // 15 and 31 give "1,15,31".
        if (!days.isEmpty())
            days += ',';
        days += QByteArray::number(row->data(0, Qt::UserRole).toULongLong());
    }
    return days;
}
