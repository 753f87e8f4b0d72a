// Command management: add, edit, copy, rename, move, delete, export and
// import of sync commands, and a command's history.
#include <QFileInfo>
#include <QTreeWidgetItem>

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "client/QLX_CobalithGui.h"
#include "client/widgets/QLX_GuiPrompt.h"
#include "client/QLX_GuiUpdateLock.h"
#include "client/QLX_SyncCmdView.h"
#include "client/dialogs/QLX_EntryDlg.h"
#include "client/dialogs/QLX_SyncCommandDlg.h"
#include "client/dialogs/QLX_SyncHistoryDlg.h"
#include "common/base/QLX_List.h"
#include "common/base/QLX_Report.h"
#include "common/base/QLX_String.h"
#include "common/config/QLX_SyncConfigUser.h"
#include "common/files/QLX_FileSys.h"
#include "common/history/QLX_SyncHistoryCmd.h"
#include "common/model/QLX_SyncCommand.h"
#include "common/net/QLX_CobalithInterface.h"

// Carries out the window's command operations on the connected server. An operation checks the
// connection, takes a command name from a dialog, the tree selection or an XML file, and sends its
// requests through m_pClient. Names are copied out of the tree before a prompt opens, and
// m_pClient is tested again once a prompt has closed, because it can be null by then. Adding,
// copying, renaming, moving, deleting and importing end in ReloadCommandList on success, so the
// tree follows the server. The report helper is a macro so that __LINE__ gives the line of the
// reporting call.
#define CMD_REPORT QLX_GetReportFunction("QLX_CobalithGuiCmd", __LINE__)

namespace {

// Shared by copy, rename and import, which show it when QLX_ValidateFileName refuses a name.
const char kSpecialChars[] = "The specified command name contains one\nor more special characters: '\\/.:*?<>\"'.";
// An exported command is a few kilobytes; a file far beyond that is not one.
constexpr qint64 kMaxImportBytes = 1 << 20;

// Plain notice with no choice to make; failed requests go through CMD_REPORT instead.
void Inform(QWidget *parent, const QString &text)
{
    QLX_GuiPrompt::Get()->Message(parent, QLX_GuiPrompt::Information, "Message", text);
}

bool IsRunning(std::uint32_t status)
{
    // A paused command counts as running: rename and delete refuse it, and edit offers a restart.
    return status == QLX_STATE_ACTIVE || status == QLX_STATE_PAUSED;
}

// The name of an entry dialog's first entry into name (256 bytes). False
// with the reason shown when it is empty or longer than a command name.
bool ReadName(QWidget *parent, QLX_EntryDlg *dlg, char *name)
{
    // GetData fails for an empty entry as well as for one over 255 bytes plus the terminator, so
    // the entry's text decides which message fits.
    if (!dlg->GetData(0, name, 256)) {
        if (dlg->GetText(0).isEmpty())
            Inform(parent, "Command name is missing");
        else
            Inform(parent, "The command name is too long (at most 255 bytes).");
        return false;
    }
    // GetData can also succeed with an empty string, which must not go on to the server as a name.
    if (!*name) {
        Inform(parent, "Command name is missing");
        return false;
    }
    return true;
}

// Takes back the command an add created. One the server could not remove
// (unreachable) stays there: that is reported, not left unnoticed; one
// already gone (another client deleted it) needs no word.
void RollBackAdd(QLX_CobalithInterface *client, const char *name)
{
    std::uint32_t exists = 1;
    // The existence query runs only if the delete failed, and silences the report only if the
    // server answered that the name is gone. A null client goes straight to the report.
    if (client && (client->DeleteCommand(name) || (client->IsCommandExists(name, &exists) && !exists)))
        return;
    CMD_REPORT(5, "Cannot delete command - %s", name);
}

} // namespace

// The slots take no argument because the menus connect them by signature to triggered(); each one
// supplies the type that the shared AddSyncCommand needs.
void QLX_CobalithGui::AddSyncCommandFSD() { AddSyncCommand(QLX_COMMAND_FSD); }
void QLX_CobalithGui::AddSyncCommandRTD() { AddSyncCommand(QLX_COMMAND_RTD); }
void QLX_CobalithGui::AddSyncCommandRTF() { AddSyncCommand(QLX_COMMAND_RTF); }
void QLX_CobalithGui::AddSyncCommandSTS() { AddSyncCommand(QLX_COMMAND_STS); }

// Creates the command on the server first, reads it back with the server's initial settings, lets
// the user edit that copy and writes it back. Since the entry exists before the editor opens, a
// cancelled editor, a lost client or a failed write has to take it back through RollBackAdd.
void QLX_CobalithGui::AddSyncCommand(std::uint32_t type)
{
    QLX_SyncCommand command(&m_ServerUser);
    QLX_GuiUpdateLock lock(this);
    if (!CheckConnected(1) || !LoadServerConfig())
        return;
    char name[256] = {};
    {
        // The inner block destroys the name dialog before the editor is built; name is declared
        // outside it so that it survives.
        QLX_EntryDlg dlg(this, "Enter Sync Command Name", 0);
        dlg.AddEntry("Sync Command Name:", "");
        if (QLX_GuiPrompt::Get()->Exec(&dlg) != QDialog::Accepted || !m_pClient)
            return;
        if (!dlg.GetData(0, name, sizeof name)) {
            Inform(this, "The command name is too long (at most 255 bytes).");
            return;
        }
    }
    // Only the exact name counts; the server decides about anything else.
    if (m_ServerUser.GetCommandList()->IsCommandExists(name)) {
        Inform(this, "The specified command name in aready in use.");
        return;
    }
    std::uint32_t id = 0;
    if (!m_pClient->AddCommand(name, type, &id)) {
        CMD_REPORT(5, "Cannot add sync command - %s", name);
        return;
    }
    // Fills command from the new server entry, so the editor starts from what the server holds and
    // not from an empty object.
    if (!m_pClient->GetCommand(name, &command)) {
        CMD_REPORT(5, "Cannot access sync command - %s", name);
        return;
    }
    QLX_SyncCommandDlg editor(this, &m_ServerProduct, &m_ServerUser, &command);
    editor.FillDialog(&command);
    const int accepted = QLX_GuiPrompt::Get()->Exec(&editor) == QDialog::Accepted;
    // RollBackAdd accepts the null client of the second case and then reports that the entry could
    // not be removed.
    if (!accepted || !m_pClient) {
        RollBackAdd(m_pClient, name);
        return;
    }
    editor.UpdateCommand(&command);
    if (m_SystemAccount && command.UsesNetworkLocations())
        WarnNetworkShareAccess();
    // Tested again because the warning above may have been shown, and the client can be gone after
    // a prompt.
    if (!m_pClient) {
        RollBackAdd(m_pClient, name);
        return;
    }
    if (!m_pClient->SetCommand(name, &command)) {
        CMD_REPORT(5, "Cannot update sync command - %s", name);
        RollBackAdd(m_pClient, name);
        return;
    }
    ReloadCommandList();
}

// Edits a local copy and sends it back under the same name. Until SetCommand runs, each early
// return leaves the server's command as it was.
void QLX_CobalithGui::EditCommand()
{
    QLX_GuiUpdateLock lock(this);
    if (!CheckConnected(1) || !LoadServerConfig())
        return;
    char name[256];
    if (!GetSelectedCommandName(name, sizeof name)) {
        Inform(this, "Select a command to edit.");
        return;
    }
    QLX_SyncCommand command(&m_ServerUser);
    // The whole command is fetched before the editor opens; the dialog works on this copy.
    if (!m_pClient->GetCommand(name, &command)) {
        CMD_REPORT(5, "Cannot access sync command - %s", name);
        return;
    }
    QLX_SyncCommandDlg editor(this, &m_ServerProduct, &m_ServerUser, &command);
    editor.FillDialog(&command);
    if (QLX_GuiPrompt::Get()->Exec(&editor) != QDialog::Accepted || !m_pClient)
        return;
    std::uint32_t status = 0, errors = 0;
    // Asked after the editor closes, not before, because the command may have started or finished
    // while the user was editing.
    if (!m_pClient->GetCommandStatus(name, &status, &errors)) {
        CMD_REPORT(5, "Cannot get command status for - %s", name);
        return;
    }
    bool restart = false;
    if (IsRunning(status)) {
        const auto answer = QLX_GuiPrompt::Get()->Message(
            this, QLX_GuiPrompt::Warning, "Warning",
            "The command you have requested to save is active.\nWould you like to save and restart the command?",
            QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        // Yes saves and restarts, No saves and leaves the running command alone, and any other
        // answer, such as Cancel or closing the box, saves nothing.
        if (answer != QMessageBox::Yes && answer != QMessageBox::No)
            return;
        restart = answer == QMessageBox::Yes;
    }
    // The dialog's values are copied into command only after the restart question, so a cancelled
    // save has changed nothing.
    editor.UpdateCommand(&command);
    if (m_SystemAccount && command.UsesNetworkLocations())
        WarnNetworkShareAccess();
    if (!m_pClient)
        return;
    if (!m_pClient->SetCommand(name, &command)) {
        CMD_REPORT(5, "Cannot update sync command - %s", name);
        return;
    }
    // The restart comes after SetCommand so that the command starts with the new settings. A
    // failed stop skips the start, and in either case the short poll timeout is put back
    // afterwards.
    if (restart) {
        // The server waits on its task manager for these.
        m_pClient->GetNetTransport()->SetReplyTimeout(QLX_GUI_ACTION_TIMEOUT_MS);
        if (!m_pClient->StopCommand(name))
            CMD_REPORT(5, "Cannot stop command - %s", name);
        else if (!m_pClient->StartCommand(name, m_StartFlags))
            CMD_REPORT(5, "Cannot start command - %s", name);
        m_pClient->GetNetTransport()->SetReplyTimeout(QLX_GUI_POLL_TIMEOUT_MS);
    }
    ClearCommandSelection();
}

namespace {

// Selects the request and the failure text in AskNewName; the checks on the name are the same for
// both.
enum class NameOp { Copy, Rename };

// Copy and rename share the name loop: each refusal shows its message and
// asks again; a cancelled dialog ends the operation without a request.
void AskNewName(QLX_CobalithGui *win, QLX_EntryDlg *dlg, const char *oldName, NameOp op)
{
    // The same dialog object is run again after a refusal. A continue asks once more; a return
    // ends the operation, whether by cancel, lost client, failed query or finished request.
    for (;;) {
        if (QLX_GuiPrompt::Get()->Exec(dlg) != QDialog::Accepted)
            return;
        // Fetched anew in each round, because the client may have gone while the dialog was open.
        QLX_CobalithInterface *client = win->GetClient();
        if (!client)
            return;
        char name[256];
        if (!ReadName(win, dlg, name))
            continue;
        // Tested before the server is asked: the dialog starts with the old name filled in, so
        // pressing OK unchanged would otherwise be answered with the less helpful "already
        // exists".
        if (std::strcmp(name, oldName) == 0) {
            Inform(win, "The new command name is identical to the old one.\nEnter a different command name.");
            continue;
        }
        std::uint32_t exists = 0;
        // A failed query says nothing about the name, so the loop ends here and does not treat the
        // name as free.
        if (!client->IsCommandExists(name, &exists)) {
            CMD_REPORT(5, "Cannot communicate with Cobalith server");
            return;
        }
        if (exists == 1) {
            Inform(win, "The specified command name already exists.\nEnter a unique command name.");
            continue;
        }
        if (!QLX_ValidateFileName(name)) {
            Inform(win, QString::fromUtf8(kSpecialChars) + '\n');
            continue;
        }
        // The conditional sends exactly one request. A refused request is reported and ends the
        // operation; it does not lead back to the dialog.
        if (op == NameOp::Copy ? client->CopyCommand(oldName, name) : client->RenameCommand(oldName, name))
            win->ReloadCommandList();
        else if (op == NameOp::Copy)
            CMD_REPORT(5, "Cannot copy command - %s", oldName);
        else
            CMD_REPORT(5, "Cannot rename command - %s", oldName);
        return;
    }
}

} // namespace

// Copies the selected command under a name that AskNewName obtains; the old name is offered as a
// starting point.
void QLX_CobalithGui::CopyCommand()
{
    QLX_EntryDlg dlg(this, "Copy Command", 0);
    if (!CheckConnected(1))
        return;
    char old[256];
    if (!GetSelectedCommandName(old, sizeof old)) {
        Inform(this, "Select a command to copy");
        return;
    }
    dlg.AddEntry("New Command Name", old);
    AskNewName(this, &dlg, old, NameOp::Copy);
}

// Like CopyCommand, but a running or paused command is refused before the dialog is shown.
void QLX_CobalithGui::RenameCommand()
{
    QLX_EntryDlg dlg(this, "Rename Command", 0);
    if (!CheckConnected(1))
        return;
    char old[256];
    if (!GetSelectedCommandName(old, sizeof old)) {
        Inform(this, "Select a command to rename");
        return;
    }
    std::uint32_t status = 0, errors = 0;
    // A status that cannot be read stops the rename, since the command might be running.
    if (!m_pClient->GetCommandStatus(old, &status, &errors)) {
        CMD_REPORT(5, "Cannot get command status for - %s", old);
        return;
    }
    if (IsRunning(status)) {
        QLX_GuiPrompt::Get()->Message(this, QLX_GuiPrompt::Warning, "Message",
                                      QStringLiteral("Cannot rename active command - %1").arg(QString::fromUtf8(old)));
        return;
    }
    dlg.AddEntry("New Command Name", old);
    AskNewName(this, &dlg, old, NameOp::Rename);
}

// Deletes the selected commands one after the other. Running ones are reported and skipped, while
// a failed request ends the loop, because the ones after it would probably meet the same trouble.
void QLX_CobalithGui::DeleteCommand()
{
    QLX_GuiUpdateLock lock(this);
    if (!CheckConnected(1))
        return;
    QTreeWidgetItem *current = m_pCommandView->currentItem();
    // The current item can be unselected, for example after a Ctrl+click that takes it out of the
    // selection, so both conditions are tested.
    if (!current || !current->isSelected()) {
        Inform(this, "Select one or more commands to delete.");
        return;
    }
    // Ids and names are copied before the question is asked; the loop below then works on what the
    // user confirmed, even if the tree has changed meanwhile.
    QLX_List<std::uint32_t> gathered;
    for (int r = 0; r < m_pCommandView->topLevelItemCount(); r++) {
        QTreeWidgetItem *item = m_pCommandView->topLevelItem(r);
        if (item->isSelected())
            gathered.AddItemToTail(item->data(0, Qt::UserRole).toUInt(),
                                   item->text(1).toUtf8().left(255).constData());
    }
    char question[128];
    // The longest text is 61 characters (a ten-digit count and the plural s), well within the 128
    // bytes.
    std::snprintf(question, sizeof question, "Are you sure you want to delete %" PRIu32 " selected command%s?",
                  gathered.Count(), gathered.Count() == 1 ? "" : "s");
    if (QLX_GuiPrompt::Get()->Message(this, QLX_GuiPrompt::Warning, "Warning", question,
                                      QMessageBox::Ok | QMessageBox::Cancel) != QMessageBox::Ok ||
        !m_pClient)
        return;
    // Deleting an idle task waits on the server's task manager.
    m_pClient->GetNetTransport()->SetReplyTimeout(QLX_GUI_ACTION_TIMEOUT_MS);
    bool whole = true;
    // The status is read for each command just before its deletion, as a command may have started
    // since the user confirmed.
    for (auto *item = gathered.GetHead(); item; item = item->GetNext()) {
        const char *name = item->GetName();
        std::uint32_t status = 0, errors = 0;
        if (!m_pClient->GetCommandStatus(name, &status, &errors)) {
            CMD_REPORT(5, "Cannot get command status for - %s", name);
            whole = false;
            break;
        }
        if (IsRunning(status)) {
            CMD_REPORT(5, "Cannot delete active command - %s", name);
            // Skipping a running command leaves whole true, so the list is still reloaded after
            // the others have been deleted.
            continue;
        }
        if (!m_pClient->DeleteCommand(name)) {
            CMD_REPORT(5, "Cannot delete command - %s", name);
            whole = false;
            break;
        }
    }
    // Puts back the short timeout on each way out of the loop, including the breaks.
    if (m_pClient)
        m_pClient->GetNetTransport()->SetReplyTimeout(QLX_GUI_POLL_TIMEOUT_MS);
    if (whole)
        ReloadCommandList();
}

namespace {

// Up and down differ only in the request; the moved command stays selected.
void MoveSelected(QLX_CobalithGui *win, bool up)
{
    if (!win->CheckConnected(1))
        return;
    QTreeWidgetItem *current = win->GetCommandView()->currentItem();
    char name[256];
    if (!current || !win->GetSelectedCommandName(name, sizeof name)) {
        Inform(win, "Select a command to move.");
        return;
    }
    // The id is read before the request because the reload may replace the tree items, after which
    // current must not be used. The id finds the moved command again in the new list.
    const std::uint32_t id = current->data(0, Qt::UserRole).toUInt();
    QLX_CobalithInterface *client = win->GetClient();
    if (!(up ? client->MoveCommandUp(name) : client->MoveCommandDown(name))) {
        CMD_REPORT(5, "Cannot move command - %s", name);
        return;
    }
    win->ReloadCommandList();
    win->SelectCommandItem(id);
}

} // namespace

// Both slots pass through MoveSelected, which does the checks, the request and the reselection.
void QLX_CobalithGui::MoveCommandUp() { MoveSelected(this, true); }

void QLX_CobalithGui::MoveCommandDown() { MoveSelected(this, false); }

// Works in three passes: collect the selected names, work out a target path for each, then fetch
// and write. No file is written until each path has been found usable and distinct.
void QLX_CobalithGui::ExportCommand()
{
    if (!CheckConnected(1) || !LoadServerConfig())
        return;
    QTreeWidgetItem *current = m_pCommandView->currentItem();
    if (!current || !current->isSelected()) {
        Inform(this, "One or more commands to export.");
        return;
    }
    // The names before the dialog: a poll during it may rebuild the list.
    QList<QByteArray> names;
    for (int r = 0; r < m_pCommandView->topLevelItemCount(); r++) {
        QTreeWidgetItem *item = m_pCommandView->topLevelItem(r);
        if (item->isSelected())
            names.append(item->text(1).toUtf8().left(255));
    }
    char home[4096] = {};
    QLX_GetUserDir(home, sizeof home);
    const QString dir =
        QLX_GuiPrompt::Get()->ExistingDirectory(this, "Select Destination Directory", QString::fromUtf8(home));
    if (dir.isEmpty() || !m_pClient)
        return;
    const QByteArray dirUtf8 = dir.toUtf8();
    // Every file is named after its command, made one safe path component so
    // that no name (".." or one with '/') writes elsewhere. Names that differ
    // only in what that changes ("a/b", "a_b") would share a file, the later
    // overwriting the earlier: such a selection writes nothing.
    QList<QByteArray> paths;
    for (const QByteArray &name : names) {
        char safe[256], file[300], joined[4096], path[4096];
        QLX_MakeSafeFileName(name.constData(), safe, sizeof safe);
        // The safe name has at most 255 bytes, so with ".xml" and the terminator it needs 260 of
        // the 300.
        std::snprintf(file, sizeof file, "%s.xml", safe);
        if (!QLX_BuildPath(dirUtf8.constData(), file, joined, sizeof joined) ||
            !QLX_NormalizePath(joined, path, sizeof path, 1)) {
            CMD_REPORT(5, "The export path is too long - %s", dirUtf8.constData());
            return;
        }
        // paths grows by one for each name that passes, so an index found here also gives the
        // earlier name in names.
        const int other = paths.indexOf(QByteArray(path));
        if (other >= 0) {
            CMD_REPORT(5, "Cannot export sync command - %s - its file would overwrite that of %s - %s",
                       name.constData(), names[other].constData(), path);
            return;
        }
        paths.append(QByteArray(path));
    }
    QLX_SyncCommand command(&m_ServerUser);
    // names and paths have the same length here, so one index serves both. The first failure ends
    // the export without the completion message.
    for (int i = 0; i < names.size(); i++) {
        if (!m_pClient->GetCommand(names[i].constData(), &command)) {
            CMD_REPORT(5, "Cannot access sync command - %s", names[i].constData());
            return;
        }
        if (!command.ExportXml(&m_ServerProduct, paths[i].constData())) {
            CMD_REPORT(5, "Cannot export sync command - %s", command.GetName());
            return;
        }
    }
    Inform(this, "Export Successfully Completed");
    ClearCommandSelection();
}

// Takes the command's name and type from inside each XML file, not from the file name. A refused
// name skips one file; other problems end the import at that file.
void QLX_CobalithGui::ImportCommand()
{
    if (!CheckConnected(1) || !LoadServerConfig())
        return;
    char home[4096] = {};
    QLX_GetUserDir(home, sizeof home);
    const QStringList files =
        QLX_GuiPrompt::Get()->OpenFileNames(this, "Import Sync Commands", QString::fromUtf8(home), "*.xml");
    if (files.isEmpty() || !m_pClient)
        return;
    QLX_SyncCommand command(&m_ServerUser);
    std::uint32_t imported = 0;
    for (const QString &file : files) {
        const QByteArray raw = file.toUtf8();
        char path[4096];
        if (!QLX_NormalizePath(raw.constData(), path, sizeof path, 1)) {
            CMD_REPORT(5, "Cannot load XML command file - %s", raw.constData());
            return;
        }
        // The limit is 1 << 20 = 1,048,576 bytes: a file of exactly that size passes, one byte
        // more is refused before the XML is read.
        if (QFileInfo(file).size() > kMaxImportBytes) {
            CMD_REPORT(5, "The command file is larger than 1 MiB - %s", path);
            return;
        }
        // A field that does not fit its setting fails the whole file.
        if (!command.ImportXml(&m_ServerProduct, path)) {
            CMD_REPORT(5, "Cannot load XML command file - %s", path);
            return;
        }
        const char *name = command.GetName();
        std::uint32_t exists = 0;
        if (!m_pClient->IsCommandExists(name, &exists)) {
            CMD_REPORT(5, "Unable to communicate with Cobalith server.");
            return;
        }
        if (exists == 1) {
            Inform(this, QStringLiteral("%1 - sync command already exists.\n").arg(QString::fromUtf8(name)));
            return;
        }
        if (!QLX_ValidateFileName(name)) {
            CMD_REPORT(5, "%s", kSpecialChars);
            continue;
        }
        std::uint32_t id = 0;
        // AddCommand creates the entry with its name and type; SetCommand below then sends the
        // settings read from the file.
        if (!m_pClient->AddCommand(name, command.GetType(), &id)) {
            CMD_REPORT(5, "Cannot add sync command - %s", name);
            return;
        }
        if (!m_pClient->SetCommand(name, &command)) {
            CMD_REPORT(5, "Cannot update sync command - %s", name);
            return;
        }
        // Reached only when both requests succeeded, so skipped files are not counted and the
        // summary can read "0 Sync Commands Imported".
        imported++;
    }
    char summary[64];
    std::snprintf(summary, sizeof summary, "%" PRIu32 " Sync Command%s Imported", imported, imported == 1 ? "" : "s");
    Inform(this, summary);
    ClearCommandSelection();
    ReloadCommandList();
}

// Fetches the history in full before the dialog is built, so an empty one ends in a message
// instead of an empty window.
void QLX_CobalithGui::ViewSyncHistory()
{
    QLX_SyncHistoryCmd history;
    if (!CheckConnected(1))
        return;
    char name[256];
    if (!GetSelectedCommandName(name, sizeof name)) {
        Inform(this, "Select a sync command.");
        return;
    }
    if (!m_pClient->GetCommandHistory(name, &history)) {
        CMD_REPORT(5, "Cannot get command history for - %s", name);
        return;
    }
    if (history.GetSyncCount() == 0) {
        Inform(this, "There is no sync history for the selected command.");
        return;
    }
    QLX_SyncHistoryDlg dlg(this, &m_ServerProduct, &m_ServerUser, name, &history);
    dlg.FillDialog();
    QLX_GuiPrompt::Get()->Exec(&dlg);
}

// The name is read before the warning, so the history cleared is that of the command selected when
// the user was asked.
void QLX_CobalithGui::ClearSyncHistory()
{
    if (!CheckConnected(1))
        return;
    char name[256];
    if (!GetSelectedCommandName(name, sizeof name)) {
        Inform(this, "Select a sync command.");
        return;
    }
    if (QLX_GuiPrompt::Get()->Message(
            this, QLX_GuiPrompt::Warning, "Warning",
            "The sync history for the selected command will be lost.\nAre you sure you want to clear the sync history?",
            QMessageBox::Ok | QMessageBox::Cancel) != QMessageBox::Ok ||
        !m_pClient)
        return;
    if (!m_pClient->ClearCommandHistory(name))
        CMD_REPORT(5, "Cannot clear command history for - %s", name);
}
