/*
 * Shows log messages as rows and keeps the list bounded. Update copies a fetched log into new rows
 * while the log is locked, then adds them in one go, drops the oldest and scrolls to the end. The
 * remembered session id decides whether the old rows still belong to the same log.
 */
#include "client/widgets/QLX_GuiIcon.h"
#include "client/widgets/QLX_ClientLogView.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QMenu>

#include "common/log/QLX_DebugLog.h"

namespace {
constexpr int kMaxRows = 1000;
}

const char *QLX_LevelIcon(std::uint32_t level)
{
    switch (level) {
    case 3: return ":/images/ready_16px.png";
    case 4: return ":/images/warning_16px.png";
    case 5: return ":/images/error_16px.png";
    default: return ":/images/idle_16px.png";
    }
}

QLX_ClientLogView::QLX_ClientLogView(QWidget *parent) : QTreeWidget(parent)
{
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setSortingEnabled(false);
    setColumnCount(3);
    setHeaderLabels({"Date", "Time", "Message"});
    setColumnWidth(0, 110);
    setColumnWidth(1, 80);
    header()->setStretchLastSection(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
}

// Takes over the whole content of log without comparing ids, so log must hold only messages not
// yet shown. lastId is written but not read, and may be null.
void QLX_ClientLogView::Update(QLX_DebugLog *log, std::uint32_t sessionId, std::uint32_t *lastId)
{
    if (sessionId != m_SessionId) {
        clear();
        m_SessionId = sessionId;
    }
    QList<QTreeWidgetItem *> rows;
    // The texts become QStrings before Unlock, so no message is read once the lock is gone; the
    // newest id is read under the same lock and fits these rows.
    log->Lock();
    std::uint32_t n = log->GetMessageCount();
    for (std::uint32_t i = 0; i < n; i++) {
        tagQLX_ERROR_DESCR *m = nullptr;
        if (!log->GetMessageByPos(i, &m) || !m)
            continue;
        auto *item = new QTreeWidgetItem();
        item->setIcon(0, QLX_GuiIcon(QLX_LevelIcon(m->Level)));
        item->setText(0, QString::fromUtf8(m->Date));
        item->setText(1, QString::fromUtf8(m->Time));
        item->setText(2, QString::fromUtf8(m->Message).trimmed());
        rows.append(item);
    }
    std::uint32_t newest = log->GetLastMessageId();
    log->Unlock();
    if (!rows.isEmpty())
        addTopLevelItems(rows);
    // takeTopLevelItem hands the row over, so it must be deleted here. With 990 rows and 30 new
    // ones, the oldest 20 go.
    while (topLevelItemCount() > kMaxRows)
        delete takeTopLevelItem(0);
    // Rows are removed from the top, so the last new one still exists here.
    if (!rows.isEmpty())
        scrollToItem(rows.last());
    if (lastId)
        *lastId = newest;
}

void QLX_ClientLogView::ClearDebugLog()
{
    clear();
    // Back to the initial value, so an Update with any other id starts a new session.
    m_SessionId = 0xFFFFFFFFu;
}

void QLX_ClientLogView::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu menu(this);
    QAction *clearAction = menu.addAction(QIcon(":/images/close_16px.png"), "Clear Log");
    // A menu closed without a choice returns null, which does not match the action.
    if (menu.exec(event->globalPos()) == clearAction) {
        ClearDebugLog();
        emit ClearLog();
    }
}
