// The status timer: polling, reconnection, the rows of the command list.
#include <QTimer>
#include <QTimerEvent>
#include <QTreeWidgetItem>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>

#include "client/QLX_CobalithGui.h"
#include "client/widgets/QLX_GuiIcon.h"
#include "client/QLX_SyncCmdView.h"
#include "client/widgets/QLX_ClientLogView.h"
#include "common/net/QLX_CobalithInterface.h"
#include "common/model/QLX_RunState.h"

// Keeps the window in step with the server from a periodic timer. On a polling tick UpdateStatus
// fetches the totals and the command list, then either rebuilds the rows or updates them in place,
// depending on whether the list's status id has changed. Rows carry the command id in column 0 and
// the last status in column 1, both under Qt::UserRole, and later updates find and compare them
// there. A failed poll disconnects, after which the timer can start a reconnect. The remaining
// methods reload or refresh the list on request and handle its selection.
#define UPDATE_REPORT QLX_GetReportFunction("QLX_CobalithGuiUpdate", __LINE__)

namespace {

const char *StatusIcon(std::uint32_t status)
{
    switch (status) {
    case QLX_RUN_FAILED:
    case QLX_RUN_COMPLETED_WITH_ERRORS:
    case QLX_RUN_ABORTED: return ":/images/sync_errors_48px.png";
    case QLX_RUN_COMPLETED: return ":/images/sync_ready_48px.png";
    case QLX_RUN_ACTIVE: return ":/images/sync_active_48px.png";
    case QLX_RUN_PAUSED: return ":/images/sync_paused_48px.png";
    default: return ":/images/sync_command_48px.png";
    }
}

// A row whose id was not set reads as 0, because toUInt on an empty variant gives 0.
std::uint32_t RowId(QTreeWidgetItem *item) { return item->data(0, Qt::UserRole).toUInt(); }

} // namespace

void QLX_CobalithGui::timerEvent(QTimerEvent *event)
{
    if (static_cast<std::uint32_t>(event->timerId()) != m_StatusTimerId)
        return;
    std::uint32_t errors = m_ClientLog.GetErrorCount();
    if (errors > m_LastErrorCount && !m_ConsoleOpen) {
        // In the tray the console stays shut, but the new errors still count as seen.
        if (!m_InTray)
            ViewMessageConsole();
        m_LastErrorCount = m_ClientLog.GetErrorCount();
    } else if (errors < m_LastErrorCount) {
        // The log was cleared.
        m_LastErrorCount = errors;
    }
    // Ticks are not counted while an update lock is held, so polling resumes at the same place in
    // the cycle. The error check above still runs.
    if (m_GuiUpdateCounter > 0)
        return;
    // Polls on ticks 0, 2, 4 and so on.
    if (m_pClient && (m_TickCounter % 2) == 0)
        UpdateStatus();
    // Tries on ticks 6, 12, 18 and so on; tick 0 is left out. Passing this as the context drops
    // the pending call if the window is destroyed first.
    if (m_AutoReconnect == 1 && !m_pClient && !m_ConnectDialog && m_TickCounter != 0 && (m_TickCounter % 6) == 0)
        QTimer::singleShot(100, this, [this] {
            // The connect dialog or an operation may have begun meanwhile.
            if (!m_pClient && !m_ConnectDialog && m_GuiUpdateCounter == 0)
                DefaultConnect();
        });
    m_TickCounter++;
}

bool QLX_CobalithGui::UpdateStatus()
{
    if (!CheckConnected(1))
        return false;
    QLX_ConfigObj *status = nullptr, *list = nullptr;
    // Both objects belong to this method from here on, so each path deletes them, even after a
    // failed call. The report comes before Disconnect because it still reads the client's name and
    // port.
    if (!m_pClient->GetStatusEx(&status, &list)) {
        delete status;
        delete list;
        UPDATE_REPORT(4, "Lost connection to Cobalith Server @ %s:%u", m_pClient->GetFullName(),
                      static_cast<unsigned>(m_pClient->GetPort()));
        Disconnect();
        return false;
    }
    std::uint32_t statusId = 0, errorTasks = 0, runningTasks = 0, lastMessageId = 0;
    if (status) {
        status->GetField("CommandsStatusId", &statusId);
        status->GetField("ErrorTasks", &errorTasks);
        status->GetField("RunningTasks", &runningTasks);
        status->GetField("LastDebugMessageId", &lastMessageId);
        delete status;
    }
    if (list) {
        // The same id means the rows still match the server's commands, so updating them in place
        // keeps selection and scroll position. Otherwise the list is built anew. The new id is
        // stored after this comparison.
        if (statusId == m_CommandsStatusId)
            UpdateCommandView(list);
        else
            FillCommandView(list);
        delete list;
    }
    m_CommandsStatusId = statusId;
    char text[256];
    // Errors take precedence over running tasks: 2 errors and 3 running give "2 Error Commands",
    // while a single error drops the "s".
    if (errorTasks > 0) {
        std::snprintf(text, sizeof(text), "Cobalith Client - %ld Error Command%s", static_cast<long>(errorTasks),
                      errorTasks == 1 ? "" : "s");
        SetStatus(QLX_TRAY_ERROR, text);
    } else if (runningTasks > 0) {
        std::snprintf(text, sizeof(text), "Cobalith Client - %ld Active Command%s", static_cast<long>(runningTasks),
                      runningTasks == 1 ? "" : "s");
        SetStatus(QLX_TRAY_ACTIVE, text);
    } else {
        SetStatus(QLX_TRAY_NORMAL, "Cobalith Client - No Active Commands");
    }
    // If the fetch fails, the stored id stays as it was and the next poll asks again from the same
    // message.
    if (lastMessageId != m_LastDebugMessageId) {
        QLX_DebugLog fetched(1000);
        std::uint32_t sessionId = 0;
        if (m_pClient->GetDebugLog(m_LastDebugMessageId, 1000, &sessionId, &fetched))
            m_pLogView->Update(&fetched, sessionId, &m_LastDebugMessageId);
    }
    return true;
}

// Replaces all rows, which also loses the selection. Entries that are not config objects are
// skipped, and the caller keeps ownership of the list.
bool QLX_CobalithGui::FillCommandView(QLX_ConfigObj *list)
{
    m_pCommandView->clear();
    QList<QTreeWidgetItem *> rows;
    std::uint32_t n = list->GetFieldCount();
    rows.reserve(static_cast<int>(n));
    for (std::uint32_t i = 0; i < n; i++) {
        QLX_Field *f = nullptr;
        if (!list->GetFieldByIndex(i, &f) || !f->IsConfigObj())
            continue;
        auto *obj = static_cast<QLX_ConfigObj *>(f);
        auto *item = new QTreeWidgetItem();
        std::uint32_t id = 0, st = 0;
        if (obj->GetField("Id", &id))
            item->setData(0, Qt::UserRole, id);
        char name[256];
        if (obj->GetField("Name", name, sizeof(name)))
            item->setText(1, QString::fromUtf8(name));
        if (obj->GetField("Status", &st))
            item->setData(1, Qt::UserRole, st);
        // The status was stored just above, so it equals the one in obj; without force the row
        // would get no icon.
        UpdateCommandItem(item, obj, 1);
        rows.append(item);
    }
    // One insertion keeps a rebuild of many rows cheap.
    m_pCommandView->addTopLevelItems(rows);
    return true;
}

// Matches entries to rows by id, reading the id from the entry's field name. Rows without an entry
// keep their old texts, and entries without a row are ignored, so this neither adds nor removes
// rows.
bool QLX_CobalithGui::UpdateCommandView(QLX_ConfigObj *list)
{
    std::unordered_map<std::uint32_t, QLX_ConfigObj *> byId;
    std::uint32_t n = list->GetFieldCount();
    byId.reserve(n);
    for (std::uint32_t i = 0; i < n; i++) {
        QLX_Field *f = nullptr;
        if (!list->GetFieldByIndex(i, &f) || !f->IsConfigObj() || !f->GetName())
            continue;
        char *end = nullptr;
        unsigned long id = std::strtoul(f->GetName(), &end, 10);
        // The whole name must be a number: "7" is taken, "7a" is not. For a repeated id, emplace
        // keeps the first entry.
        if (end && *end == 0)
            byId.emplace(static_cast<std::uint32_t>(id), static_cast<QLX_ConfigObj *>(f));
    }
    int rows = m_pCommandView->topLevelItemCount();
    for (int r = 0; r < rows; r++) {
        QTreeWidgetItem *item = m_pCommandView->topLevelItem(r);
        auto it = byId.find(RowId(item));
        if (it != byId.end())
            UpdateCommandItem(item, it->second, 0);
    }
    return true;
}

bool QLX_CobalithGui::UpdateCommandItem(QTreeWidgetItem *item, QLX_ConfigObj *status, int force)
{
    std::uint32_t old = item->data(1, Qt::UserRole).toUInt();
    char text[1024];
    // Plain 8-bit texts from the server.
    if (status->GetField("LastSync", text, sizeof(text)))
        item->setText(2, QString::fromLatin1(text));
    if (status->GetField("Data", text, sizeof(text)))
        item->setText(3, QString::fromLatin1(text));
    if (status->GetField("StatusString", text, sizeof(text)))
        item->setText(4, QString::fromLatin1(text));
    std::uint32_t st = 0;
    if (!status->GetField("Status", &st))
        return true;
    // An unchanged status needs no new icon or report; the texts above were already refreshed.
    if (st == old && !force)
        return true;
    item->setData(1, Qt::UserRole, st);
    const char *icon = StatusIcon(st);
    item->setIcon(0, QLX_GuiIcon(icon));
    UPDATE_REPORT(3, "%s", icon);
    return true;
}

// Rebuilds from scratch and stores the new status id. The view is cleared first, so without a
// connection it ends up empty, and that counts as success.
bool QLX_CobalithGui::ReloadCommandList()
{
    m_pCommandView->clear();
    if (!CheckConnected(0))
        return true;
    QLX_ConfigObj *list = nullptr;
    if (!m_pClient->GetCommandStatusList(&m_CommandsStatusId, &list) || !list) {
        delete list;
        return false;
    }
    FillCommandView(list);
    delete list;
    return true;
}

bool QLX_CobalithGui::RefreshCommandList()
{
    if (!CheckConnected(0))
        return true;
    QLX_ConfigObj *list = nullptr;
    // Kept local on purpose: m_CommandsStatusId stays untouched, so the next poll still notices a
    // changed list and rebuilds it.
    std::uint32_t statusId = 0;
    if (!m_pClient->GetCommandStatusList(&statusId, &list) || !list) {
        delete list;
        return false;
    }
    UpdateCommandView(list);
    delete list;
    return true;
}

bool QLX_CobalithGui::ClearCommandSelection()
{
    m_pCommandView->clearSelection();
    m_pCommandView->clearFocus();
    return true;
}

// An unknown id returns false with nothing selected. The row is made both selected and current, as
// GetSelectedCommandName requires both.
bool QLX_CobalithGui::SelectCommandItem(std::uint32_t id)
{
    ClearCommandSelection();
    int rows = m_pCommandView->topLevelItemCount();
    for (int r = 0; r < rows; r++) {
        QTreeWidgetItem *item = m_pCommandView->topLevelItem(r);
        if (RowId(item) != id)
            continue;
        item->setSelected(true);
        m_pCommandView->setCurrentItem(item);
        m_pCommandView->scrollToItem(item);
        m_pCommandView->setFocus();
        return true;
    }
    return false;
}

bool QLX_CobalithGui::GetSelectedCommandName(char *name, std::uint32_t size)
{
    if (size)
        name[0] = 0;
    QTreeWidgetItem *item = m_pCommandView ? m_pCommandView->currentItem() : nullptr;
    if (!item || !item->isSelected() || item->treeWidget() != m_pCommandView)
        return false;
    QByteArray utf8 = item->text(1).toUtf8();
    // Leaves room for the terminator: with a size of 64, a 100-byte name is cut to 63 bytes.
    std::uint32_t n = std::min<std::uint32_t>(size ? size - 1 : 0, std::min<std::uint32_t>(255, utf8.size()));
    std::memcpy(name, utf8.constData(), n);
    name[n] = 0;
    return true;
}
