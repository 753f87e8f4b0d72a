#pragma once

#include <QVBoxLayout>
#include <QWidget>
#include <cstdint>

class QLabel;
class QTimeEdit;
class QTreeWidget;
class QLX_SyncTrigger;
class QLX_SyncTriggerDlg;

// The lower half of the trigger editor for one trigger type. FillView
// loads the widgets from the trigger, IsValid checks them (showing its own
// message), UpdateView writes them and the view's type into the trigger.
// Times show as 12-hour "hh:mm ap" and are stored "HH:MM" (24 hours),
// dates "YYYY/MM/DD"; stored texts are read with the shared trigger
// parsers. The trigger is not owned. GUI thread only.
class QLX_SyncTriggerView : public QWidget
{
    Q_OBJECT
public:
    QLX_SyncTriggerView(QLX_SyncTriggerDlg *parent, QLX_SyncTrigger *trigger);
    ~QLX_SyncTriggerView() override;

    virtual int FillView() = 0;
    virtual int UpdateView() = 0;
    virtual int IsValid() = 0;

protected:
    // A label of fixed height 24, centred vertically, indent 2.
    QLabel *AddLabel(const char *text);
    // A time edit of fixed height 24 showing "hh:mm ap".
    QTimeEdit *AddTimeEdit();
    // A day list with the given header text (stretch 1).
    QTreeWidget *AddDayList(const char *header);
    // The trigger's stored time into edit (an unreadable text leaves it).
    void LoadTime(QTimeEdit *edit);
    // edit's time as "HH:MM" into the trigger; 0 when it is refused.
    int StoreTime(QTimeEdit *edit);
    // Rebuilds a day list of days 1..count: checkable rows, the day number
    // under Qt::UserRole, text from textOf; checked where selected says so.
    void FillDays(QTreeWidget *list, std::uint32_t count, QString (*textOf)(std::uint32_t),
                  int (*selected)(const QLX_SyncTrigger *, std::uint32_t));
    // The checked days in row order, joined by "," ("2,4,7"); empty when none.
    static QByteArray CheckedDays(const QTreeWidget *list);

    QLX_SyncTrigger *m_pTrigger;
    QVBoxLayout m_Layout;
};
