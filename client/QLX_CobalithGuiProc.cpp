// Run control: start, pause and stop of the selected commands.
#include <QTreeWidgetItem>

#include <cstring>

#include "client/QLX_CobalithGui.h"
#include "client/widgets/QLX_GuiPrompt.h"
#include "client/QLX_SyncCmdView.h"
#include "common/net/QLX_CobalithInterface.h"

// Sends a start, pause or stop request to the server for the selected commands. The three entry
// points share RunSelected, whose number picks both the client call and the message texts. The
// names are copied out of the list first, then sent one by one under the action timeout, and the
// poll timeout is set again afterwards. A failed command is reported and the loop goes on with the
// next.
#define PROC_REPORT QLX_GetReportFunction("QLX_CobalithGuiProc", __LINE__)

namespace {

struct RunAction {
    const char *NoSelection;
    const char *Failure;
};

// Indexed by the number given to RunSelected, so the order must stay start, pause, stop. Failure
// is used as a format with the name as its one argument.
const RunAction kActions[3] = {
    {"Select one or more commands to start.", "Cannot start command - %s"},
    {"Select one or more commands to pause.", "Cannot pause command - %s"},
    {"Select one or more commands to stop.", "Cannot stop command - %s"},
};

} // namespace

void QLX_CobalithGui::StartCommand() { RunSelected(0); }

void QLX_CobalithGui::PauseCommand() { RunSelected(1); }

void QLX_CobalithGui::StopCommand() { RunSelected(2); }

void QLX_CobalithGui::RunSelected(int which)
{
    if (!CheckConnected(1))
        return;
    QTreeWidgetItem *current = m_pCommandView->currentItem();
    // Clearing the selection leaves the tree's current item in place, so being current is not
    // enough.
    if (!current || !current->isSelected()) {
        QLX_GuiPrompt::Get()->Message(this, QLX_GuiPrompt::Information, "Message", kActions[which].NoSelection);
        return;
    }
    // Top to bottom, whatever order the operator selected them in.
    QList<QByteArray> names;
    for (int r = 0; r < m_pCommandView->topLevelItemCount(); r++) {
        QTreeWidgetItem *item = m_pCommandView->topLevelItem(r);
        if (item->isSelected())
            names.append(item->text(1).toUtf8().left(255));
    }
    // The server waits on its task manager for these.
    m_pClient->GetNetTransport()->SetReplyTimeout(QLX_GUI_ACTION_TIMEOUT_MS);
    for (const QByteArray &n : names) {
        // Tested again for each name, since the connection can go away during the loop.
        if (!m_pClient)
            break;
        int ok = 0;
        if (which == 0)
            ok = m_pClient->StartCommand(n.constData(), m_StartFlags);
        else if (which == 1)
            ok = m_pClient->PauseCommand(n.constData());
        else
            ok = m_pClient->StopCommand(n.constData());
        char reason[512] = {};
        if (!ok && which == 0 && m_pClient)
            m_pClient->GetStartRefusal(n.constData(), reason, sizeof reason);
        if (!ok && reason[0])
            PROC_REPORT(5, "Cannot start command - %s - %s", n.constData(), reason);
        else if (!ok)
            PROC_REPORT(5, kActions[which].Failure, n.constData());
    }
    if (m_pClient)
        m_pClient->GetNetTransport()->SetReplyTimeout(QLX_GUI_POLL_TIMEOUT_MS);
    RefreshCommandList();
    ClearCommandSelection();
}
