/*
 * Shows the entries of a process log as rows of a flat table. The constructor lays out the empty
 * table and the Close button; rows appear when the caller runs UpdateLogView, which rebuilds them
 * from the log. The log is held by pointer, so it must still exist at each refresh.
 */
#include "client/widgets/QLX_GuiIcon.h"
#include "client/dialogs/QLX_ProcessLogDlg.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "client/widgets/QLX_ToolButton.h"
#include "common/log/QLX_ProcessLog.h"
#include "common/log/QLX_ProcessOp.h"

QLX_ProcessLogDlg::QLX_ProcessLogDlg(QWidget *parent, QLX_ProcessLog *log) : QDialog(parent), m_pLog(log)
{
    setWindowTitle("Errors");
    setModal(true);
    m_pList = new QTreeWidget(this);
    m_pList->setRootIsDecorated(false);
    m_pList->setUniformRowHeights(true);
    m_pList->setColumnCount(5);
    m_pList->setHeaderLabels({"Type", "Name", "Description", "Date", "Time"});
    m_pList->setColumnWidth(0, 50);
    m_pList->setColumnWidth(1, 220);
    m_pList->setColumnWidth(2, 200);
    auto *close = new QLX_ToolButton(this, "Close", 60);
    connect(close, &QToolButton::clicked, this, &QDialog::accept);
    auto *buttons = new QHBoxLayout();
    buttons->addStretch(1);
    buttons->addWidget(close);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_pList, 1);
    layout->addLayout(buttons);
    resize(640, 320);
}

void QLX_ProcessLogDlg::UpdateLogView()
{
    // Clearing first makes a repeated call replace the rows, and leaves the table empty when there
    // is no log.
    m_pList->clear();
    if (!m_pLog)
        return;
    m_pLog->Lock();
    // Rows are gathered under the lock and given to the table after Unlock, which keeps widget
    // work out of the locked stretch. The texts are copied into QStrings, so the rows do not
    // depend on the operations later.
    QList<QTreeWidgetItem *> rows;
    for (auto *it = m_pLog->GetOperationList()->GetHead(); it; it = it->GetNext()) {
        QLX_ProcessOp *op = it->GetItem();
        if (!op)
            continue;
        auto *item = new QTreeWidgetItem();
        item->setIcon(0, QLX_GuiIcon(":/images/error_16px.png"));
        item->setText(0, QString::fromLatin1(op->GetTypeDescr()));
        item->setText(1, QString::fromUtf8(op->GetName()));
        item->setText(2, QString::fromUtf8(op->GetDescription()));
        item->setText(3, QString::fromUtf8(op->GetDate()));
        item->setText(4, QString::fromUtf8(op->GetTime()));
        rows.append(item);
    }
    m_pLog->Unlock();
    m_pList->addTopLevelItems(rows);
}
