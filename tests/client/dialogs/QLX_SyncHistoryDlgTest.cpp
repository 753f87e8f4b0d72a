// State maps: the history dialog's run rows and the command list's rows,
// each state with its icon and text.
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QTest>
#include <QRegularExpression>
#include <QTreeWidget>

#include "tests/client/CmdTestPrompt.h"
#include "tests/client/GuiTestFixture.h"
#include "client/QLX_SyncCmdView.h"
#include "client/dialogs/QLX_SyncHistoryDlg.h"
#include "common/base/QLX_ConfigObj.h"
#include "common/history/QLX_SyncHistoryCmd.h"

namespace {

// QIcon has no equality operator, so both icons are rendered at 16 by 16 and compared pixel by
// pixel. Rendering both at one size lets a 48 px resource be checked the same way as a 16 px one.
bool SameIcon(const QIcon &shown, const char *resource)
{
    return shown.pixmap(16, 16).toImage() == QIcon(QString::fromUtf8(resource)).pixmap(16, 16).toImage();
}

} // namespace

class QLX_SyncHistoryDlgTest : public QObject {
    Q_OBJECT

private slots:
    void HistoryRowsNewestFirstWithStateIconAndText()
    {
        // Rows are added in this order and the index i feeds their counters, so adding a row
        // changes the expected totals below. States 0 and 24 share one text and icon, and 99
        // checks the fallback "INV".
        struct Run {
            std::uint32_t state;
            const char *icon;
            const char *text;
        } runs[] = {
            {0, ":/images/error_16px.png", "Failed"},
            {1, ":/images/ready_16px.png", "Completed"},
            {10, ":/images/idle_16px.png", "Idle"},
            {11, ":/images/idle_16px.png", "Active"},
            {12, ":/images/idle_16px.png", "Paused"},
            {17, ":/images/warning_16px.png", "Canceled"},
            {22, ":/images/warning_16px.png", "Completed With Errors"},
            {24, ":/images/error_16px.png", "Failed"},
            {99, ":/images/idle_16px.png", "INV"},
        };
        const int n = sizeof runs / sizeof runs[0];
        QLX_SyncHistoryCmd history(7);
        for (int i = 0; i < n; i++) {
            auto *task = new QLX_SyncHistoryTask();
            task->SetTaskId(100 + i);
            task->SetTaskStatus(runs[i].state);
            // The counters follow i, so neighbouring rows differ and the sums are easy to work
            // out: 0 + 1 + ... + 8 = 36. Total files and synced files get different values so that
            // a mix-up of the two shows.
            task->SetErrorCount(i);
            task->SetTotalFiles(10 + i);
            task->SetTotalSpace(2048);
            task->SetSyncFiles(i);
            task->SetSyncSpace(1024u * i);
            QVERIFY(history.AddTask(task, 0));
        }
        QLX_SyncHistoryDlg dlg(nullptr, nullptr, nullptr, "Nightly", &history);
        QCOMPARE(dlg.FillDialog(), 1);
        QCOMPARE(dlg.windowTitle(), QStringLiteral("Nightly - Command History"));
        QCOMPARE(dlg.GetLabel(0)->text(), QStringLiteral("Tasks: 9"));
        // These are sums of the synced values: 36 files and 36 * 1024 bytes, which is 36.00 KB.
        // Summing the totals instead would give 126 files and 18.00 KB.
        QCOMPARE(dlg.GetLabel(1)->text(), QStringLiteral("Data: 36 Files, 36.00 KB"));
        QCOMPARE(dlg.GetLabel(2)->text(), QStringLiteral("Errors: 36"));
        QTreeWidget *table = dlg.GetTable();
        QCOMPARE(table->topLevelItemCount(), n);
        for (int row = 0; row < n; row++) {
            // Row 0 belongs to the task added last: with nine runs i is 8, the task id 108 and the
            // state 99. Row 8 is then the first task, id 100.
            const int i = n - 1 - row; // newest first
            QTreeWidgetItem *item = table->topLevelItem(row);
            QCOMPARE(item->data(0, Qt::UserRole).toUInt(), 100u + i);
            QCOMPARE(item->text(3), QString::fromUtf8(runs[i].text));
            QVERIFY2(SameIcon(item->icon(0), runs[i].icon), runs[i].text);
            QCOMPARE(item->text(4), QString::number(i));
            // Column 5 holds the totals set above, where 2048 bytes read as 2.00 KB, while the
            // dialog's summary label uses the synced values.
            QCOMPARE(item->text(5), QStringLiteral("%1 Files, 2.00 KB").arg(10 + i));
            // Dates in the slashed form of the command list.
            QVERIFY2(QRegularExpression("^\\d{4}/\\d{2}/\\d{2}$").match(item->text(1)).hasMatch(),
                     qPrintable(item->text(1)));
        }
        // No column cuts its text, the longest state and a large total included.
        table->topLevelItem(0)->setText(5, QStringLiteral("123456 Files, 999.99 GB"));
        table->topLevelItem(0)->setText(6, QStringLiteral("123456 Files, 999.99 GB"));
        // Column 0 is left out because the row's icon is checked there, not a text. The two long
        // totals were put in after FillDialog, so the widths are also tested against texts longer
        // than the runs produce.
        for (int col = 1; col < 7; col++)
            for (int row = 0; row < n; row++) {
                const QString text = table->topLevelItem(row)->text(col);
                // The 8 pixels leave room for the margins around a cell's text, since a column
                // exactly as wide as the text would still shorten it.
                QVERIFY2(table->fontMetrics().horizontalAdvance(text) + 8 <= table->columnWidth(col),
                         qPrintable(text));
            }
        QCOMPARE(dlg.minimumSize(), QSize(620, 260));

        // A cancelled save writes nothing; a failing writer says so.
        ScriptedPrompt prompt;
        // The prompt is declared before the object that uses it, because locals are destroyed in
        // reverse order and the prompt has to outlive its user. Its Files list is still empty for
        // the first SaveReport, which is the cancelled case.
        guitest::ScopedPrompt use(&prompt);
        dlg.SaveReport();
        QVERIFY(prompt.Messages.isEmpty());
        // The parent directory does not exist, so opening the file fails and no report is left
        // behind.
        prompt.Files = {QStringLiteral("/nonexistent-dir-for-test/report.html")};
        dlg.SaveReport();
        QCOMPARE(prompt.Texts(), QStringList{"Cannot save the report to /nonexistent-dir-for-test/report.html"});
    }

    void ListRowsShowTheirStateIcon()
    {
        // The environment and the prompt are declared ahead of the window, so they are destroyed
        // only after it.
        guitest::GuiClientEnv env;
        QVERIFY(env.WriteProfile(guitest::FreePort()));
        ScriptedPrompt prompt;
        guitest::ScopedPrompt use(&prompt);
        auto win = guitest::MakeWindow();
        QVERIFY(win);
        // Text and icon are independent here: the text is passed in with the status, and the icon
        // follows the state number. State 22 shows this, with "Ready" beside the error icon, where
        // the history dialog writes "Completed With Errors" for the same number.
        struct Row {
            std::uint32_t state;
            const char *text;
            const char *icon;
        } rows[] = {
            {0, "Error", ":/images/sync_errors_48px.png"},     {1, "Ready", ":/images/sync_ready_48px.png"},
            {10, "Idle", ":/images/sync_command_48px.png"},    {11, "Active", ":/images/sync_active_48px.png"},
            {12, "Paused", ":/images/sync_paused_48px.png"},   {14, "Pending", ":/images/sync_command_48px.png"},
            {17, "Canceled", ":/images/sync_command_48px.png"}, {22, "Ready", ":/images/sync_errors_48px.png"},
            {24, "Aborted", ":/images/sync_errors_48px.png"},  {99, "INV", ":/images/sync_command_48px.png"},
        };
        for (const Row &r : rows) {
            // The command view becomes the item's parent and owner, so the test does not delete it
            // and the rows pile up during the loop.
            auto *item = new QTreeWidgetItem(win->GetCommandView());
            QLX_ConfigObj status("1");
            status.AddField("Status", r.state);
            status.AddField("StatusString", r.text);
            QVERIFY(win->UpdateCommandItem(item, &status, 1));
            QCOMPARE(item->text(4), QString::fromUtf8(r.text));
            QVERIFY2(SameIcon(item->icon(0), r.icon), r.text);
        }
    }
};

// The moc include has to follow the class, because Q_OBJECT is used in a .cpp file and its
// meta-object code needs the full class definition.
GUI_TEST(QLX_SyncHistoryDlgTest);
#include "QLX_SyncHistoryDlgTest.moc"
