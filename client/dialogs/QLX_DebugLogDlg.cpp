/*
 * Shows a live copy of a message log by polling it from a timer. Refresh does the work for the
 * constructor, the timer and ClearLog alike: it locks the log, compares it with what is shown and
 * rebuilds the rows if something changed. The log belongs to the caller and must outlive the
 * dialog.
 */
#include "client/widgets/QLX_GuiIcon.h"
#include "client/dialogs/QLX_DebugLogDlg.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QTimerEvent>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "client/widgets/QLX_ToolButton.h"
#include "client/widgets/QLX_ClientLogView.h"
#include "common/log/QLX_DebugLog.h"

QLX_DebugLogDlg::QLX_DebugLogDlg(QWidget *parent, const char *title, QLX_DebugLog *log, std::uint32_t)
    : QDialog(parent), m_pLog(log)
{
    setWindowTitle(QString::fromUtf8(title));
    setModal(true);
    m_pList = new QTreeWidget(this);
    m_pList->setRootIsDecorated(false);
    m_pList->setUniformRowHeights(true);
    m_pList->setColumnCount(3);
    m_pList->setHeaderLabels({"Date", "Time", "Message"});
    m_pList->setColumnWidth(0, 110);
    m_pList->setColumnWidth(1, 80);
    m_pList->header()->setStretchLastSection(true);
    auto *clear = new QLX_ToolButton(this, "Clear", 60);
    auto *close = new QLX_ToolButton(this, "Close", 60);
    connect(clear, &QToolButton::clicked, this, &QLX_DebugLogDlg::ClearLog);
    connect(close, &QToolButton::clicked, this, &QDialog::accept);
    auto *buttons = new QHBoxLayout();
    buttons->addStretch(1);
    buttons->addWidget(clear);
    buttons->addWidget(close);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_pList, 1);
    layout->addLayout(buttons);
    resize(640, 360);
    Refresh();
    // The log is polled twice a second. QObject stops the timer when the dialog is destroyed.
    m_TimerId = startTimer(500);
    close->setFocus();
}

void QLX_DebugLogDlg::Refresh()
{
    if (!m_pLog)
        return;
    // The lock covers the id, the count and the message pointers, so they describe one state of
    // the log. The texts are copied into the rows before Unlock.
    m_pLog->Lock();
    std::uint32_t last = m_pLog->GetLastMessageId();
    std::uint32_t n = m_pLog->GetMessageCount();
    // Either difference triggers a rebuild: a new last id catches a new message even if the count
    // stays at 10, and the count catches a log that was emptied. With no change the rows are left
    // alone, which keeps the user's scroll position.
    if (last != m_ShownLastId || static_cast<int>(n) != m_pList->topLevelItemCount()) {
        m_pList->clear();
        QList<QTreeWidgetItem *> rows;
        for (std::uint32_t i = 0; i < n; i++) {
            tagQLX_ERROR_DESCR *m = nullptr;
            if (!m_pLog->GetMessageByPos(i, &m) || !m)
                continue;
            auto *item = new QTreeWidgetItem();
            item->setIcon(0, QLX_GuiIcon(QLX_LevelIcon(m->Level)));
            item->setText(0, QString::fromUtf8(m->Date));
            item->setText(1, QString::fromUtf8(m->Time));
            item->setText(2, QString::fromUtf8(m->Message).trimmed());
            rows.append(item);
        }
        m_pList->addTopLevelItems(rows);
        // last() must not be called on an empty list.
        if (!rows.isEmpty())
            m_pList->scrollToItem(rows.last());
        m_ShownLastId = last;
    }
    m_pLog->Unlock();
}

void QLX_DebugLogDlg::ClearLog()
{
    if (m_pLog)
        m_pLog->Clear();
    // Empties the view at once instead of at the next tick.
    Refresh();
}

void QLX_DebugLogDlg::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == m_TimerId)
        Refresh();
}
