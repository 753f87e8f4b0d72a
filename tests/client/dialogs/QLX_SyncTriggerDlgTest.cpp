// The trigger editor and its five views: what they show for stored
// triggers and what they store for what the operator enters.
#include <QComboBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QSpinBox>
#include <QTest>
#include <QTimeEdit>
#include <QTreeWidget>

#include "client/dialogs/QLX_SyncTriggerDlg.h"
#include "client/dialogs/QLX_SyncTriggerViewDaily.h"
#include "client/dialogs/QLX_SyncTriggerViewMonthly.h"
#include "client/dialogs/QLX_SyncTriggerViewPeriodic.h"
#include "client/dialogs/QLX_SyncTriggerViewSingle.h"
#include "client/dialogs/QLX_SyncTriggerViewWeekly.h"
#include "common/model/QLX_SyncTrigger.h"
#include "tests/client/CmdTestPrompt.h"

namespace {

// Reads the time back through the trigger's own formatter, so tests compare the stored value and
// not what a widget shows. The returned QString is a copy and does not depend on the local buffer.
QString StoredTime(const QLX_SyncTrigger &t)
{
    char text[256];
    t.BuildTimeString(text, sizeof text);
    return QString::fromUtf8(text);
}



} // namespace

// The tests share one pattern: set up a trigger, give its address to the dialog, call FillDialog
// to get the view for its type, then act on that view. The trigger is declared before the dialog
// that points to it, so it lives longer. Values reach the trigger through UpdateTrigger, and a
// test reads them back only after that call.
class QLX_SyncTriggerDlgTest : public QObject {
    Q_OBJECT
private slots:
    // The time edit shows the 24-hour form the trigger descriptions use
    // ("at 00:00"), and what is typed is what is stored.
    void DailyTimeInTwentyFourHourForm_data()
    {
        // The rows cover the ends of the day and the times where a 12-hour form would differ:
        // 00:00, 12:30 and 14:05 would read as 12:00, 12:30 and 2:05.
        QTest::addColumn<QString>("stored");
        QTest::newRow("midnight") << "00:00";
        QTest::newRow("morning") << "09:30";
        QTest::newRow("noon") << "12:30";
        QTest::newRow("five past two pm") << "14:05";
        QTest::newRow("last minute") << "23:59";
    }
    void DailyTimeInTwentyFourHourForm()
    {
        QFETCH(QString, stored);
        QLX_SyncTrigger t;
        t.SetType(QLX_TRIGGER_DAILY);
        QVERIFY(t.SetTime(stored.toUtf8().constData()));
        QLX_SyncTriggerDlg dlg(nullptr, &t, "Edit Periodic File Sync Trigger");
        dlg.FillDialog();
        auto *view = qobject_cast<QLX_SyncTriggerViewDaily *>(dlg.GetView());
        // The cast gives null when the dialog opened another view, so this also checks that the
        // type led to the daily one.
        QVERIFY(view);
        QCOMPARE(view->GetTimeEdit()->text(), stored);
        // Keys as an operator types them: hour, then minute.
        QLX_SyncTrigger fresh;
        // No time is set on this trigger, so what is read back at the end has to come from the
        // keys typed below.
        fresh.SetType(QLX_TRIGGER_DAILY);
        QLX_SyncTriggerDlg dlg2(nullptr, &fresh, "Add Periodic File Sync Trigger");
        dlg2.FillDialog();
        auto *view2 = qobject_cast<QLX_SyncTriggerViewDaily *>(dlg2.GetView());
        QTimeEdit *edit = view2->GetTimeEdit();
        dlg2.show();
        // Focus and key handling depend on a window that is really shown, so the keys wait until
        // it is exposed.
        QVERIFY(QTest::qWaitForWindowExposed(&dlg2));
        edit->setFocus();
        // Section 0 is the hour. Whatever the Up and Down pair leaves there does not matter, as
        // the typed digits replace it.
        edit->setCurrentSectionIndex(0);
        QTest::keyClick(edit, Qt::Key_Up); // takes the hour section, as a first click does
        QTest::keyClick(edit, Qt::Key_Down);
        // The colon is dropped: "14:05" is typed as "1405". The edit moves on to the minutes by
        // itself once the hour has two digits.
        QTest::keyClicks(edit, stored.left(2) + stored.mid(3, 2));
        QCOMPARE(view2->GetTimeEdit()->text(), stored);
        QVERIFY(dlg2.UpdateTrigger());
        QCOMPARE(StoredTime(fresh), stored);
        QCOMPARE(fresh.GetType(), std::uint32_t(QLX_TRIGGER_DAILY));
    }

    void DayListsStoreRowOrderAndRefuseNone_data()
    {
        // The rows are zero-based list positions in the order they get ticked, while the stored
        // days count from 1 in list order. Ticking 6, 1, 3 therefore stores "2,4,7". A row with a
        // refusal text expects Accept to fail.
        QTest::addColumn<int>("type");
        QTest::addColumn<QList<int>>("rows");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("week: Sat, Mon, Wed") << 2 << QList<int>{6, 1, 3} << "2,4,7" << "";
        QTest::newRow("week: none") << 2 << QList<int>{} << "" << "Please, select at least one day of week.";
        QList<int> all;
        QStringList days;
        for (int i = 0; i < 31; i++) {
            all << i;
            days << QString::number(i + 1);
        }
        QTest::newRow("month: all 31") << 3 << all << days.join(',') << "";
        // Ticked from the bottom up, rows 30 and 0 still store "1,31", so the tick order has no
        // influence.
        QTest::newRow("month: 31 and 1") << 3 << QList<int>{30, 0} << "1,31" << "";
        QTest::newRow("month: none") << 3 << QList<int>{} << "" << "Please, select at least one day of month.";
    }
    void DayListsStoreRowOrderAndRefuseNone()
    {
        QFETCH(int, type);
        QFETCH(QList<int>, rows);
        QFETCH(QString, stored);
        QFETCH(QString, refusal);
        QLX_SyncTrigger t;
        t.SetType(static_cast<std::uint32_t>(type));
        QLX_SyncTriggerDlg dlg(nullptr, &t, "Add Periodic File Sync Trigger");
        dlg.FillDialog();
        // Type 2 opens the weekly view and type 3 the monthly one. Other numbers would take the
        // monthly branch and end in a null cast, so new data rows must keep to these two.
        QTreeWidget *list = type == 2 ? qobject_cast<QLX_SyncTriggerViewWeekly *>(dlg.GetView())->GetDayList()
                                      : qobject_cast<QLX_SyncTriggerViewMonthly *>(dlg.GetView())->GetDayList();
        QCOMPARE(list->topLevelItemCount(), type == 2 ? 7 : 31);
        for (int r : rows)
            list->topLevelItem(r)->setCheckState(0, Qt::Checked);
        ScriptedPrompt answers;
        guitest::ScopedPrompt use(&answers);
        dlg.Accept();
        // A refusal shows exactly one message and leaves the result at 0, the value a dialog has
        // before it is accepted. UpdateTrigger is not reached on this path.
        if (!refusal.isEmpty()) {
            QCOMPARE(answers.Texts(), QStringList{refusal});
            QCOMPARE(dlg.result(), 0);
            return;
        }
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        QVERIFY(dlg.UpdateTrigger());
        QCOMPARE(QString::fromUtf8(type == 2 ? t.GetWeekDays() : t.GetMonthDays()), stored);
        // With all days ticked, 9 one-digit and 22 two-digit numbers make 53 characters, and 30
        // commas bring the text to 83. This is the longest day list a month can give.
        if (rows.size() == 31)
            QCOMPARE(stored.size(), 83);
    }

    void WeekDaysTextsAndStoredTicks()
    {
        QLX_SyncTrigger t;
        t.SetType(QLX_TRIGGER_WEEKLY);
        // Day 1 is Sunday in row 0 and day 7 is Saturday in row 6, so the stored text ticks the
        // first and last row and leaves row 1 clear.
        t.SetWeekDays("1,7");
        QLX_SyncTriggerDlg dlg(nullptr, &t, "Edit Periodic File Sync Trigger");
        dlg.FillDialog();
        QTreeWidget *list = qobject_cast<QLX_SyncTriggerViewWeekly *>(dlg.GetView())->GetDayList();
        QCOMPARE(list->topLevelItem(0)->text(1), QStringLiteral("Every Sunday"));
        QCOMPARE(list->topLevelItem(6)->text(1), QStringLiteral("Every Saturday"));
        QCOMPARE(list->topLevelItem(0)->checkState(0), Qt::Checked);
        QCOMPARE(list->topLevelItem(1)->checkState(0), Qt::Unchecked);
        QCOMPARE(list->topLevelItem(6)->checkState(0), Qt::Checked);
        // Switching to daily and back shows the stored days again; ticks
        // made before the switch are gone.
        list->topLevelItem(3)->setCheckState(0, Qt::Checked);
        // Combo indexes match the type numbers here, 1 for daily and 2 for weekly. Changing the
        // index swaps the view, so the day list is fetched again after the switch back and the old
        // pointer is not used.
        dlg.GetTypeCombo()->setCurrentIndex(1);
        QVERIFY(qobject_cast<QLX_SyncTriggerViewDaily *>(dlg.GetView()));
        dlg.GetTypeCombo()->setCurrentIndex(2);
        list = qobject_cast<QLX_SyncTriggerViewWeekly *>(dlg.GetView())->GetDayList();
        QCOMPARE(list->topLevelItem(3)->checkState(0), Qt::Unchecked);
        QCOMPARE(list->topLevelItem(6)->checkState(0), Qt::Checked);
        // UpdateTrigger was never called, so neither the extra tick nor the two switches may have
        // reached the trigger.
        QCOMPARE(QString::fromUtf8(t.GetWeekDays()), QStringLiteral("1,7"));
    }

    void SingleRefusesATimeThatIsNotLater()
    {
        // Two minutes ahead stays on today unless midnight is that close.
        const QDateTime now = QDateTime::currentDateTime();
        // QTime wraps at midnight, which would turn the cases around. At 00:00 a minute ago
        // becomes 23:59, later on the same day, and at 23:58 two minutes ahead becomes 00:00,
        // already past.
        if (now.time() > QTime(23, 55) || now.time() < QTime(0, 2))
            QSKIP("too close to midnight for a same-day check");
        // Seconds are cut off, so at 10:15:40 the cases are 10:15, 10:14 and 10:17. The current
        // minute counts as past. Two minutes ahead leaves more than 60 seconds from the captured
        // time, so the minute does not run out while the dialog is being checked; one minute ahead
        // could leave almost none.
        struct Case {
            const char *name;
            QTime time;
            bool accepted;
        } cases[] = {
            {"this minute", QTime(now.time().hour(), now.time().minute()), false},
            {"a minute ago", QTime(now.time().hour(), now.time().minute()).addSecs(-60), false},
            {"two minutes ahead", QTime(now.time().hour(), now.time().minute()).addSecs(120), true},
        };
        for (const Case &c : cases) {
            QLX_SyncTrigger t;
            t.SetType(QLX_TRIGGER_SINGLE);
            QLX_SyncTriggerDlg dlg(nullptr, &t, "Add Periodic File Sync Trigger");
            dlg.FillDialog();
            auto *view = qobject_cast<QLX_SyncTriggerViewSingle *>(dlg.GetView());
            // No date was stored, so the view has to offer today. Only the time is changed below,
            // which keeps the comparison on a single day.
            QCOMPARE(view->GetDateEdit()->date(), now.date());
            view->GetTimeEdit()->setTime(c.time);
            ScriptedPrompt answers;
        guitest::ScopedPrompt use(&answers);
            dlg.Accept();
            QCOMPARE(dlg.result() == QDialog::Accepted, c.accepted);
            QCOMPARE(answers.Texts(),
                     c.accepted ? QStringList{} : QStringList{QStringLiteral("The selected time is in the past.")});
            // Only the accepted case stores anything. The date is compared with the day captured
            // at the start, not with a fresh clock reading.
            if (c.accepted) {
                QVERIFY(dlg.UpdateTrigger());
                char date[64];
                t.BuildDateString(date, sizeof date);
                QCOMPARE(QString::fromUtf8(date), now.date().toString(QStringLiteral("yyyy/MM/dd")));
                QCOMPARE(StoredTime(t), c.time.toString(QStringLiteral("HH:mm")));
            }
        }
    }

    // A stored date that has passed is replaced by today in the view, while the stored time stays.
    // The date edit ends 365 days from today.
    void SingleWithPassedDateShowsToday()
    {
        QLX_SyncTrigger t;
        t.SetType(QLX_TRIGGER_SINGLE);
        QVERIFY(t.SetDate("2001/02/03"));
        QVERIFY(t.SetTime("07:45"));
        QLX_SyncTriggerDlg dlg(nullptr, &t, "Edit Periodic File Sync Trigger");
        dlg.FillDialog();
        auto *view = qobject_cast<QLX_SyncTriggerViewSingle *>(dlg.GetView());
        QCOMPARE(view->GetDateEdit()->date(), QDate::currentDate());
        QCOMPARE(view->GetDateEdit()->maximumDate(), QDate::currentDate().addDays(365));
        QCOMPARE(view->GetTimeEdit()->text(), QStringLiteral("07:45"));
    }

    void PeriodicValueZeroShowsAndStoresOne()
    {
        // No type is set either, so this also shows that a new trigger opens in the periodic view.
        QLX_SyncTrigger t; // new triggers start with value 0
        t.SetTimeUnits(QLX_TRIGGER_HOURS);
        QLX_SyncTriggerDlg dlg(nullptr, &t, "Add Periodic File Sync Trigger");
        dlg.FillDialog();
        auto *view = qobject_cast<QLX_SyncTriggerViewPeriodic *>(dlg.GetView());
        QVERIFY(view);
        QCOMPARE(view->GetValueBox()->value(), 1);
        QCOMPARE(view->GetUnitsCombo()->currentText(), QStringLiteral("Hours"));
        // Nothing was edited, yet the stored value changes from 0 to 1, because UpdateTrigger
        // takes what the box shows.
        QVERIFY(dlg.UpdateTrigger());
        QCOMPARE(t.GetTimeValue(), 1u);
        QCOMPARE(t.GetTimeUnits(), std::uint32_t(QLX_TRIGGER_HOURS));
    }

    void UnknownTypeOpensPeriodicAndStoresPeriodic()
    {
        QLX_SyncTrigger t;
        // Type 9 is outside the five types 0 to 4, so the combo has no matching entry and its
        // index is -1. The periodic view opens in its place and still shows the stored value 15.
        t.SetType(9);
        t.SetTimeValue(15);
        QLX_SyncTriggerDlg dlg(nullptr, &t, "Edit Periodic File Sync Trigger");
        dlg.FillDialog();
        QCOMPARE(dlg.GetTypeCombo()->currentIndex(), -1);
        QVERIFY(qobject_cast<QLX_SyncTriggerViewPeriodic *>(dlg.GetView()));
        QCOMPARE(t.GetType(), 9u); // not before UpdateTrigger
        QVERIFY(dlg.UpdateTrigger());
        // Saving replaces the unknown type with the periodic one, and the value 15 survives the
        // change.
        QCOMPARE(t.GetType(), std::uint32_t(QLX_TRIGGER_PERIODIC));
        QCOMPARE(t.GetTimeValue(), 15u);
    }

    void ScreenshotsOfEveryView()
    {
        // The position of a name is the trigger type it stands for, so the order must follow the
        // type numbers: type 2 is saved as trigger_weekly.
        const char *names[] = {"periodic", "daily", "weekly", "monthly", "single"};
        for (std::uint32_t type = 0; type < 5; type++) {
            QLX_SyncTrigger t;
            t.SetType(type);
            // The fields for several types are filled in on each pass, so the view that opens has
            // something to show; a view uses only those of its own type.
            t.SetTimeValue(15);
            t.SetTime("14:05");
            t.SetWeekDays("2,4,6");
            t.SetMonthDays("1,15");
            QLX_SyncTriggerDlg dlg(nullptr, &t, "Edit Periodic File Sync Trigger");
            dlg.FillDialog();
            dlg.show();
            QVERIFY(QTest::qWaitForWindowExposed(&dlg));
            const QString path = QStringLiteral("trigger_%1").arg(QString::fromUtf8(names[type]));
            // An empty result means that no screenshot was saved, which fails the test.
            QVERIFY(!guitest::SaveScreenshot(&dlg, path).isEmpty());
        }
    }
};

GUI_TEST(QLX_SyncTriggerDlgTest);
#include "QLX_SyncTriggerDlgTest.moc"
