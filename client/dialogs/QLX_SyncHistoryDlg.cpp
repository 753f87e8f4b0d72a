/*
 * Shows the recorded runs of a command as totals and a table, and saves them as an HTML report.
 * The constructor builds the widgets without any figures; FillDialog then writes the totals and
 * calls UpdateTasksView, which rebuilds the table from the history's task list. The report is made
 * from the same history object, not from the table. The Close button goes through reject, so exec
 * returns the rejected result.
 */
#include "client/dialogs/QLX_SyncHistoryDlg.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QTreeWidget>
#include <QVariant>
#include <cinttypes>
#include <cstdio>

#include "client/widgets/QLX_ToolButton.h"
#include "client/widgets/QLX_GuiPrompt.h"
#include "common/base/QLX_Heap.h"
#include "common/base/QLX_Time.h"
#include "common/files/QLX_FileSys.h"
#include "common/history/QLX_SyncHistoryCmd.h"
#include "common/model/QLX_SyncCommand.h"

namespace {

// Joins count and size, so 12 files with the size text "3 MB" give "12 Files, 3 MB". The longest
// result, 20 digits, 8 characters of fixed text and 255 of size, fits the 320 bytes.
QString Amount(std::uint64_t files, std::uint64_t bytes)
{
    char size[256];
    QLX_FormatSize(bytes, size, sizeof size);
    char text[320];
    std::snprintf(text, sizeof text, "%" PRIu64 " Files, %s", files, size);
    return QString::fromUtf8(text);
}

} // namespace

QLX_SyncHistoryDlg::QLX_SyncHistoryDlg(QWidget *parent, QLX_OrvConfig *product, QLX_SyncConfigUser *user,
                                       const char *name, QLX_SyncHistoryCmd *history)
    : QDialog(parent), m_pProduct(product), m_pUser(user), m_pHistory(history)
{
    // The name is copied, so the caller's string may go away after construction; a null one
    // becomes empty, which the title and the report can still use.
    QLX_CopyText(m_Name, sizeof m_Name, name ? name : "");
    setLayout(&m_Layout);

    m_pTable = new QTreeWidget(this);
    m_pTable->setRootIsDecorated(false);
    m_pTable->setUniformRowHeights(true);
    // Sorting stays off so that the rows keep the order in which UpdateTasksView adds them.
    m_pTable->setSortingEnabled(false);
    m_pTable->setItemsExpandable(false);
    m_pTable->setAllColumnsShowFocus(true);
    m_pTable->header()->setSectionsMovable(false);
    m_pTable->setColumnCount(7);
    m_pTable->setHeaderLabels({QString(), QStringLiteral("Date"), QStringLiteral("Time"), QStringLiteral("Status"),
                               QStringLiteral("Errors"), QStringLiteral("Total"), QStringLiteral("Synchronized")});
    // Wide enough for "Completed With Errors" and "123456 Files, 999.99 GB".
    const int widths[] = {22, 86, 64, 150, 50, 160, 160};
    for (int i = 0; i < 7; i++)
        m_pTable->setColumnWidth(i, widths[i]);
    m_Layout.addWidget(m_pTable, 1);

    auto *line = new QFrame(this);
    line->setFrameStyle(QFrame::HLine | QFrame::Sunken);
    line->setFixedHeight(10);
    m_Layout.addWidget(line);

    auto *row = new QHBoxLayout();
    m_Layout.addLayout(row);
    m_pTasks = AddStatusLabel(row, "Tasks:");
    m_pData = AddStatusLabel(row, "Data:");
    m_pErrors = AddStatusLabel(row, "Errors:");
    row->addSpacing(20);
    m_pSave = new QLX_ToolButton(this, "Save", 60);
    m_pSave->setIcon(QIcon(QStringLiteral(":/images/save_16px.png")));
    m_pSave->setIconSize(QSize(16, 16));
    m_pSave->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    connect(m_pSave, SIGNAL(clicked()), this, SLOT(SaveReport()));
    row->addWidget(m_pSave);
    m_pClose = new QLX_ToolButton(this, "Close", 60);
    connect(m_pClose, SIGNAL(clicked()), this, SLOT(reject()));
    row->addWidget(m_pClose);

    setWindowFlags(windowFlags() | Qt::WindowMaximizeButtonHint);
    setModal(true);
    setWindowTitle(QStringLiteral("%1 - Command History").arg(QString::fromUtf8(m_Name)));
    setSizeGripEnabled(true);
    // Wide enough at start for every column at its width.
    resize(740, 260);
    setMinimumSize(620, 260);
    m_pClose->setFocus();
    m_Valid = 1;
}

QLX_SyncHistoryDlg::~QLX_SyncHistoryDlg() {}

QLabel *QLX_SyncHistoryDlg::AddStatusLabel(QHBoxLayout *row, const char *text)
{
    auto *label = new QLabel(QString::fromUtf8(text), this);
    label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    label->setFixedHeight(20);
    label->setTextFormat(Qt::PlainText);
    // The same stretch for each label makes the three share the width that the buttons leave.
    row->addWidget(label, 1);
    return label;
}

// Groups the states by outcome: failed and aborted share the error icon, canceled and completed
// with errors the warning icon. A state not listed here gets the idle icon, so the result is never
// null.
const char *QLX_SyncHistoryDlg::GetStateIcon(std::uint32_t state)
{
    switch (state) {
    case QLX_STATE_FAILED:
    case QLX_STATE_ABORTED:
        return ":/images/error_16px.png";
    case QLX_STATE_COMPLETED:
        return ":/images/ready_16px.png";
    case QLX_STATE_CANCELED:
    case QLX_STATE_COMPLETED_ERRORS:
        return ":/images/warning_16px.png";
    default:
        return ":/images/idle_16px.png";
    }
}

int QLX_SyncHistoryDlg::FillDialog()
{
    char text[320];
    std::snprintf(text, sizeof text, "Tasks: %" PRIu32, m_pHistory->GetSyncCount());
    m_pTasks->setText(QString::fromUtf8(text));
    // These figures come ready from the history; nothing is added up from the table rows.
    m_pData->setText(QStringLiteral("Data: ") + Amount(m_pHistory->GetSyncFiles(), m_pHistory->GetSyncSpace()));
    std::snprintf(text, sizeof text, "Errors: %" PRIu32, m_pHistory->GetSyncErrors());
    m_pErrors->setText(QString::fromUtf8(text));
    return UpdateTasksView();
}

int QLX_SyncHistoryDlg::UpdateTasksView()
{
    // Clearing first lets the method be called again without listing the runs twice.
    m_pTable->clear();
    // The newest run sits at the tail of the list, so walking back from there puts it in the top
    // row.
    for (auto *item = m_pHistory->GetTaskList()->GetTail(); item; item = item->GetPrev()) {
        QLX_SyncHistoryTask *run = item->GetItem();
        char date[256], time[256], errors[32];
        run->BuildDateString(date, sizeof date);
        run->BuildTimeString(time, sizeof time);
        std::snprintf(errors, sizeof errors, "%" PRIu32, run->GetErrorCount());
        auto *row = new QTreeWidgetItem(m_pTable);
        row->setIcon(0, QIcon(QString::fromUtf8(GetStateIcon(run->GetTaskStatus()))));
        row->setData(0, Qt::UserRole, QVariant::fromValue<qulonglong>(run->GetTaskId()));
        // The stored form has dashes; shown in the slashed form of the
        // command list and the message log.
        row->setText(1, QString::fromUtf8(date).replace(QLatin1Char('-'), QLatin1Char('/')));
        row->setText(2, QString::fromUtf8(time));
        row->setText(3, QString::fromUtf8(run->GetStatusString()));
        row->setText(4, QString::fromUtf8(errors));
        row->setText(5, Amount(run->GetTotalFiles(), run->GetTotalSpace()));
        row->setText(6, Amount(run->GetSyncFiles(), run->GetSyncSpace()));
    }
    return 1;
}

void QLX_SyncHistoryDlg::SaveReport()
{
    char home[256] = {};
    // The buffer starts zeroed, so it is a valid empty string even if no directory gets written
    // into it.
    QLX_GetUserDir(home, sizeof home);
    const QString chosen = QLX_GuiPrompt::Get()->SaveFileName(this, QStringLiteral("Save HTML Report"),
                                                              QString::fromUtf8(home), QStringLiteral("*.html"));
    // An empty choice ends the slot silently: nothing is written and no message appears.
    if (chosen.isEmpty())
        return;
    char path[4096];
    const QByteArray raw = chosen.toUtf8();
    // The limit counts UTF-8 bytes, not characters, and one byte of the buffer goes to the
    // terminator: 2048 two-byte letters make 4096 bytes and no longer fit.
    if (!QLX_NormalizePath(raw.constData(), path, sizeof path, 0)) {
        QLX_GuiPrompt::Get()->Message(this, QLX_GuiPrompt::Information, QStringLiteral("Message"),
                                      QStringLiteral("The report path is too long (at most 4095 bytes)."));
        return;
    }
    // From here on the normalized path is used, so the error message names the file that was
    // really tried, which may differ from what the user typed.
    if (!m_pHistory->SaveReport(m_pProduct, m_pUser, m_Name, 0, path))
        QLX_GuiPrompt::Get()->Message(this, QLX_GuiPrompt::Critical, QStringLiteral("Error"),
                                      QStringLiteral("Cannot save the report to %1").arg(QString::fromUtf8(path)));
}
