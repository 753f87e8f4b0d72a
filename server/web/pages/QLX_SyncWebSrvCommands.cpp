// Login and command pages: add, edit (every command type), delete.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/config/QLX_ConfigChange.h"
#include "common/base/QLX_Report.h"
#include "common/base/QLX_String.h"
#include "common/config/QLX_DefaultLogin.h"
#include "common/config/QLX_OrvConfig.h"
#include "common/config/QLX_SyncConfigUser.h"
#include "common/model/QLX_ConfigLockGuard.h"
#include "common/model/QLX_SyncCommand.h"
#include "common/model/QLX_SyncCommandList.h"
#include "common/net/QLX_NetLoginThrottle.h"
#include "common/base/QLX_Time.h"
#include "platform/PlatCrypto.h"
#include "platform/PlatTime.h"
#include "server/QLX_CobalithCtrl.h"
#include "server/QLX_CommandService.h"
#include "server/QLX_SyncTaskManager.h"
#include "server/web/pages/QLX_SyncWebSrv.h"
#include "server/web/http/QLX_WebEscape.h"
#include "server/web/pages/QLX_WebForms.h"

namespace {

// Serves the login page and the pages that add, edit and delete sync commands. Each handler draws
// a form or question on GET and does its work on POST, then redirects to the status page; a
// refused request gets a message page instead. Login checks the peer against the shared throttle
// before comparing credentials, and creates the session id that the other pages carry in their
// links. Add and edit change the command list through a QLX_ConfigChange and must call Save on it,
// while delete goes through the command service because a task may be involved.
#define CMDS_REPORT QLX_GetReportFunction("QLX_SyncWebSrvCmds", __LINE__)

// The index is the stored sync mode number. The bound of 5 in ShowSyncModes and the range 0 to 4
// accepted in EditCommand both depend on the length of this table, so a new mode needs all three
// changed.
const char *const kSyncModes[] = {
    "Synchronize Destination Directory",
    "Update Destination Directory",
    "Accumulate and Update Files in Destination",
    "Two-Way File Synchronization",
    "Two-Way Accumulation and Update",
};

// Login values longer than the fields take are refused, never cut.
const std::uint32_t kLoginField = 256;

} // namespace

// Checks run from cheap to sensitive: fields present, peer not locked out, values readable, then
// the comparison with the stored login. Every failed comparison, lock-out or refused shipped login
// meets at one branch, which delays the answer and shows one common text, so the page does not
// tell which check failed.
int QLX_SyncWebSrv::Login(tagQLX_SYNC_WEB_REQUEST *data)
{
    QLX_HttpRequest *request = data->Request;
    QLX_HttpPage *page = data->Page;
    if (data->IsGet()) {
        if (!page->OpenPage("Login"))
            return 0;
        ShowHeader(data);
        page->AddString("<form method='POST' action='login'>");
        page->AddString("<table border=0 padding=0 cellpadding=0 cellspacing=0 class='login'>");
        page->AddString("<tr><th>%s Login</th></tr>", QLX_EscHtml(m_ProductConfig->GetProductName()).c_str());
        page->AddString("<tr><td><table border=0 padding=0 cellpadding=0 cellspacing=0 width=100%c class='login_data'>",
                        '%');
        page->AddString("<tr><td>User Name:</td><td><input type='text' name='username' maxlength=64></td></tr>");
        page->AddString("<tr><td>Password:</td><td><input type='password' name='password' maxlength=64></td></tr>");
        page->AddString("</table></td></tr>");
        page->AddString("</table>");
        page->AddString("<input type=submit value='Login'>");
        page->AddString("<input type='button' value='Cancel' onClick=\"window.location = '/';\">");
        page->AddString("</form>");
        ShowFooter(data);
        return 1;
    }

    QLX_ConfigObj *post = request->GetPostData();
    char user[kLoginField];
    char password[kLoginField];
    // This first read only gives a helpful message for an absent or empty field. The same buffers
    // are filled again through GetPostText further down, and a failure there counts as a failed
    // login.
    if (!post->GetField("username", user, sizeof(user)) || !user[0]) {
        ShowErrorMessage(page, 200, 1, "User name is missing.");
        return 1;
    }
    if (!post->GetField("password", password, sizeof(password)) || !password[0]) {
        ShowErrorMessage(page, 200, 1, "Password is missing.");
        return 1;
    }
    // Failed logins count per peer in the throttle the control port uses
    // too: a lock-out on either door holds on both.
    QLX_NetLoginThrottle *throttle = m_Controller->GetLoginThrottle();
    const std::string address = request->GetClientAddress();
    // The throttle key combines the address with the peer uid. The same key has to be used for the
    // lock test, the success and the failure, otherwise they would count against different
    // entries.
    const std::string key = QLX_NetLoginThrottle::KeyOf(address, request->GetPeerUid());
    // Read once and kept, so that the report, the skipped comparison and the choice of delay all
    // follow the same answer even if the lock runs out meanwhile.
    const bool locked = throttle->IsLocked(key, PlatMonotonicMs());
    if (locked)
        CMDS_REPORT(4, "Login from %s refused - locked out after repeated failed logins", address.c_str());
    bool match = !locked && GetPostText(data, "username", user, sizeof(user)) &&
                 GetPostText(data, "password", password, sizeof(password));
    bool refused = false;
    if (match) {
        // The stored name and password are used through pointers into the configuration, so the
        // lock is held while they are compared. The block ends before the delay, so a failed login
        // does not hold up other users of the configuration.
        QLX_ConfigLockGuard hold(m_UserConfig->GetConfigLock());
        const char *storedUser = m_UserConfig->GetServerUserName();
        const char *storedPassword = m_UserConfig->GetServerPassword();
        // The lengths are compared first because the constant-time comparison reads the same
        // number of bytes from both buffers. With stored length 8 and posted length 5 it is not
        // called at all. An empty stored password matches nothing.
        std::size_t a = std::strlen(storedPassword), b = std::strlen(password);
        match = storedPassword[0] && std::strcmp(user, storedUser) == 0 && a == b &&
                PlatConstTimeEqual(password, storedPassword, a);
        // Asked only after the login has matched, so the special report about a shipped login
        // appears just for someone who typed it correctly.
        refused = match && QLX_IsShippedLoginRefused(storedUser, storedPassword, address.c_str(),
                                                     request->GetPeerUid());
    }
    std::memset(password, 0, sizeof(password));
    if (refused) {
        CMDS_REPORT(4, QLX_SHIPPED_LOGIN_REFUSED_TEXT, address.c_str());
        // From here the refused login is treated as a failure: it counts in the throttle and waits
        // like a wrong password. Only the ordinary failed-login log entry is skipped, since its
        // own report was just made.
        match = false;
    }
    // Success is reported to the throttle under the same key. On the other branch a peer that is
    // already locked gets the lock delay without calling Failed, so attempts during a lock-out are
    // not counted as further failures here.
    if (match) {
        throttle->Succeeded(key);
    } else {
        if (!refused) {
            char shown[64];
            QLX_StrCopy(shown, user, sizeof(shown));
            // The name comes from the client and goes into the log. Control bytes are replaced so
            // that it cannot break the line: "ab", a newline and "cd" are logged as "ab?cd". Bytes
            // of 0x80 and above are kept, and the unsigned cast keeps them from comparing as
            // negative.
            for (char *c = shown; *c; ++c)
                if (static_cast<unsigned char>(*c) < 0x20 || *c == 0x7f)
                    *c = '?';
            m_Controller->SystemLog(4, "Failed login - user \"%s\" from %s (%s)", shown, address.c_str(),
                                    "web interface");
        }
        // A guesser waits longer after every failure.
        QLX_Sleep(locked ? throttle->LockedDelayMs() : throttle->Failed(key, PlatMonotonicMs()));
        ShowErrorMessage(page, 200, 1, "The specified user name and/or password is incorrect.");
        return 1;
    }
    // A session id is made only after a successful match. It is written into the request data,
    // which is why the redirect below reads data->Sid and not the SidUrl used by the other pages.
    if (!BuildSessionId(data->Sid, sizeof(data->Sid)))
        return 0;
    char target[512];
    std::snprintf(target, sizeof(target), "status?sid=%s", data->Sid);
    page->RedirectTo(target);
    return 1;
}

// Writes the option elements only; the caller supplies the surrounding select. With first 3 it
// lists just modes 3 and 4. A mode that is not among those listed leaves no option marked as
// selected. First must not be negative in meaning: it is unsigned, and 5 or more lists nothing.
int QLX_SyncWebSrv::ShowSyncModes(QLX_HttpPage *page, std::uint32_t mode, std::uint32_t first)
{
    for (std::uint32_t v = first; v < 5; ++v)
        page->AddString("<option value='%lu'%s>%s</option>", static_cast<unsigned long>(v),
                        v == mode ? " selected" : "", kSyncModes[v]);
    return 1;
}

// The form asks for just a name and a type, since the remaining settings belong to the edit page.
// On POST the name must not exist yet, and the redirect is sent only after the configuration has
// been saved.
int QLX_SyncWebSrv::AddCommand(tagQLX_SYNC_WEB_REQUEST *data)
{
    QLX_HttpRequest *request = data->Request;
    QLX_HttpPage *page = data->Page;
    const std::string &sid = data->SidUrl;
    if (data->IsGet()) {
        if (!page->OpenPage("Add File Synchronization Command"))
            return 0;
        ShowHeader(data);
        page->AddString("<div style='margin-top: 100px;' class='caption'>%s</div>", "Add File Synchronization Command");
        page->AddString("<form method='POST' action='add_command?sid=%s'>", sid.c_str());
        page->AddString("<table border=0 padding=0 cellpadding=0 cellspacing=0 class='command'>");
        page->AddString("<tr><td style='padding-top: 10px'>Command Name:</td>");
        page->AddString("<td style='padding-top: 10px'><input type='text' class='command_entry' name='command_name' "
                        "maxlength='%lu'></td></tr>",
                        128ul);
        page->AddString("<tr><td>Command Type:</td>");
        page->AddString("<td><select class='command_select' name='command_type'>");
        // Sets the order shown, not the numbering: each option posts its own type number. No
        // option is marked selected, so browsers preselect the first one, type 2.
        const std::uint32_t order[] = {2, 3, 0, 1};
        for (std::uint32_t t : order)
            page->AddString("<option value='%lu'>%s</option>", static_cast<unsigned long>(t),
                            QLX_GetSyncCommandTypeName(t));
        page->AddString("</select></td></tr>");
        page->AddString("</table>");
        QLX_WebForms::AddFormEnd(page, "Add", "status?sid=" + sid);
        ShowFooter(data);
        return 1;
    }
    char name[256];
    if (!GetPostText(data, "command_name", name, sizeof(name))) {
        ShowInfoMessage(page, 200, 1, "Please, enter a unique sync command name");
        return 1;
    }
    std::uint32_t type = 0;
    // Anything but 1 is refused, so an absent type is an error here, unlike the sync mode in
    // EditCommand, where absence is accepted. The range given spans all 32-bit values, so it sets
    // no limit to the known types.
    if (request->GetPostNumber("command_type", 0u, 0xFFFFFFFFu, &type) != 1) {
        ShowErrorMessage(page, 200, 1, "Cannot access command type post data field.");
        return 1;
    }
    {
        // The test for an existing name, the insertion and the save share this one change object,
        // and its scope closes before the report and the redirect.
        QLX_ConfigChange change(m_UserConfig);
        QLX_SyncCommandList *list = m_UserConfig->GetCommandList();
        if (list->IsCommandExists(name)) {
            ShowInfoMessage(page, 200, 1, "%s - command already exists.", QLX_EscHtml(name).c_str());
            return 1;
        }
        std::uint32_t id = 0;
        if (!list->AddCommand(name, type, &id)) {
            ShowErrorMessage(page, 200, 1, "Cannot add command");
            return 1;
        }
        if (!change.Save()) {
            ShowErrorMessage(page, 200, 1, "Cannot save configuration file.");
            return 1;
        }
    }
    CMDS_REPORT(3, "%s - add sync command", name);
    std::string target = "status?sid=" + sid;
    page->RedirectTo(target.c_str());
    return 1;
}

// One handler serves each command type. The type decides which rows the form has and, on POST,
// which fields are read and applied, so the conditions in the two halves have to stay in step. The
// type itself is shown but never changed.
int QLX_SyncWebSrv::EditCommand(tagQLX_SYNC_WEB_REQUEST *data)
{
    QLX_HttpRequest *request = data->Request;
    QLX_HttpPage *page = data->Page;
    const std::string &sid = data->SidUrl;
    // Taken before the command is looked up and kept until the method returns, because cmd points
    // into the configuration and is used right through the drawing and the update.
    QLX_ConfigLockGuard hold(m_UserConfig->GetConfigLock());
    QLX_SyncCommand *cmd = GetUrlCommand(data, "Invalid command ID");
    if (!cmd)
        return 1;
    const std::uint32_t type = cmd->GetType();
    // Stops here for a number above the last known type, before the flags below sort the command
    // into one of the known kinds.
    if (type > QLX_COMMAND_STS) {
        ShowErrorMessage(page, 200, 1, "QLX_SyncWebSrv::EditCommand: Invalid command type - %lu",
                         static_cast<unsigned long>(type));
        return 1;
    }
    // These two flags select fields in both halves: realTime adds the two check boxes and hides
    // the Triggers button, and remote adds the destination host.
    const bool realTime = type == QLX_COMMAND_RTF || type == QLX_COMMAND_RTD;
    const bool remote = type == QLX_COMMAND_STS;
    const unsigned long id = cmd->GetId();

    if (data->IsGet()) {
        if (!page->OpenPage("Edit File Synchronization Command"))
            return 0;
        ShowHeader(data);
        page->AddString("<div style='margin-top: 100px;' class='caption'>%s</div>", "Edit File Synchronization Command");
        page->AddString("<form method='POST' action='edit_command?sid=%s&cid=%lu'>", sid.c_str(), id);
        page->AddString("<table border=0 padding=0 cellpadding=0 cellspacing=0 class='command'>");
        page->AddString("<tr><td style='padding-top: 10px'>Command Name:</td>");
        page->AddString("<td style='padding-top: 10px'><input type='text' class='command_entry' name='command_name' "
                        "maxlength='%lu' value='%s' readonly='readonly'></td></tr>",
                        128ul, QLX_EscHtml(cmd->GetName()).c_str());
        page->AddString("<tr><td>Command Type:</td>");
        page->AddString("<td><input type='text' class='command_entry' maxlength='%lu' value='%s' "
                        "readonly='readonly'></td></tr>",
                        256ul, QLX_EscHtml(QLX_GetSyncCommandTypeName(type)).c_str());
        page->AddString("<tr><td>Source Directory:</td>");
        page->AddString("<td><input type='text' class='command_entry' name='source_dir' maxlength='%lu' "
                        "value='%s'></td></tr>",
                        4096ul, QLX_EscHtml(cmd->GetSourceDirectory()).c_str());
        page->AddString("<tr><td>Dest Directory:</td>");
        page->AddString("<td><input type='text' class='command_entry' name='dest_dir' maxlength='%lu' "
                        "value='%s'></td></tr>",
                        4096ul, QLX_EscHtml(cmd->GetDestDirectory()).c_str());
        if (remote) {
            page->AddString("<tr><td>Dest Host Name:</td>");
            page->AddString("<td><input type='text' class='command_entry' name='dest_host' maxlength='%lu' "
                            "value='%s'></td></tr>",
                            4096ul, QLX_EscHtml(cmd->GetDestHostName()).c_str());
        }
        // Commands of type RTF get no mode row, and the POST half does not look for the field
        // either. The other types are offered all modes, starting from 0.
        if (type != QLX_COMMAND_RTF) {
            page->AddString("<tr><td>File Sync Mode:</td><td><select class='command_select' name='sync_mode'>");
            ShowSyncModes(page, cmd->GetSyncMode(), 0);
            page->AddString("</select></td></tr>");
            page->AddString("<tr><td></td><td class='mode_hint'>%s<br>%s</td></tr>",
                            QLX_EscHtml(QLX_GetSyncModeHint(3)).c_str(),
                            QLX_EscHtml(QLX_GetSyncModeHint(4)).c_str());
        }
        if (realTime) {
            page->AddString("<tr><td>Auto Start Mode:</td>");
            page->AddString("<td><input type='checkbox' class='cenable' name='auto_start'%s>Automatically Start "
                            "Command When Computer Starts</td></tr>",
                            cmd->GetAutoStart() ? " checked" : "");
            page->AddString("<tr><td>Initial File Sync:</td>");
            page->AddString("<td><input type='checkbox' class='cenable' name='initial_sync'%s>Enable Initial "
                            "Synchronization of Existing Files</td></tr>",
                            cmd->GetInitialSync() ? " checked" : "");
        }
        page->AddString("</table>");
        page->AddString("<div class='toolbar'>");
        page->AddString("<input type='button' value='Advanced' onClick=\"window.location = "
                        "'edit_command_advanced?sid=%s&cid=%lu';\">",
                        sid.c_str(), id);
        // Real-time commands get no Triggers button; they have the auto start box above instead.
        if (!realTime)
            page->AddString("<input type='button' value='Triggers' onClick=\"window.location = "
                            "'command_triggers?sid=%s&cid=%lu';\">",
                            sid.c_str(), id);
        page->AddString("<input type='button' value='Rules' onClick=\"window.location = "
                        "'edit_command_rules?sid=%s&cid=%lu';\">",
                        sid.c_str(), id);
        page->AddString("<input style='margin-right: 40px;' type='button' value='Options' onClick=\"window.location "
                        "= 'edit_command_options?sid=%s&cid=%lu';\">",
                        sid.c_str(), id);
        page->AddString("<input type=submit value='Save'>");
        page->AddString("<input type='button' value='Cancel' onClick=\"window.location = 'status?sid=%s';\">",
                        sid.c_str());
        page->AddString("</div>");
        page->AddString("</form>");
        ShowFooter(data);
        return 1;
    }

    // The name row is read-only: a posted name is required but never renames.
    char name[256];
    char dir[4096];
    if (!GetPostText(data, "command_name", name, sizeof(name))) {
        ShowErrorMessage(page, 200, 1, "Command name is missing.");
        return 1;
    }
    // Every field is read before any is applied: a refused form changes nothing.
    char destDir[4096];
    char host[256] = {};
    if (!GetPostText(data, "source_dir", dir, sizeof(dir))) {
        ShowErrorMessage(page, 200, 1, "Source directory is missing.");
        return 1;
    }
    if (!GetPostText(data, "dest_dir", destDir, sizeof(destDir))) {
        ShowErrorMessage(page, 200, 1, "Destination directory is missing.");
        return 1;
    }
    // The host is demanded only where the form showed it. For other types the buffer stays empty
    // and is not applied.
    if (remote && !GetPostText(data, "dest_host", host, sizeof(host))) {
        ShowErrorMessage(page, 200, 1, "Destination host name is missing.");
        return 1;
    }
    // There are three outcomes: below 0 is an unusable value and refuses the form, 1 means a mode
    // from 0 to 4 was read, and 0 leaves the stored mode as it is. Type RTF stays at 0 without
    // asking.
    std::uint32_t mode = 0;
    int gotMode = 0;
    if (type != QLX_COMMAND_RTF) {
        gotMode = request->GetPostNumber("sync_mode", 0u, 4u, &mode);
        if (gotMode < 0) {
            ShowErrorMessage(page, 200, 1, "Invalid sync mode - %s",
                             QLX_EscHtml(request->GetPostText("sync_mode")).c_str());
            return 1;
        }
    }
    // Opened after the last check that can refuse the form and before the first setter, so all the
    // edits below fall within one change and one save.
    QLX_ConfigChange change(m_UserConfig);
    cmd->SetSourceDirectory(dir);
    cmd->SetDestDirectory(destDir);
    if (remote)
        cmd->SetDestHostName(host);
    if (gotMode == 1)
        cmd->SetSyncMode(mode);
    // Browsers send nothing for a cleared box, so absence has to be taken as off. That is why this
    // runs only for the types whose form has the boxes; for others, each save would switch both
    // settings off.
    if (realTime) {
        cmd->SetAutoStart(IsCheckBoxSelected(request->GetPostData(), "auto_start"));
        cmd->SetInitialSync(IsCheckBoxSelected(request->GetPostData(), "initial_sync"));
    }
    // The setters above work on the command object, so the list is touched separately, before
    // Save.
    m_UserConfig->GetCommandList()->Touch();
    if (!change.Save()) {
        ShowErrorMessage(page, 200, 1, "Cannot save configuration file.");
        return 1;
    }
    std::string target = "status?sid=" + sid;
    page->RedirectTo(target.c_str());
    return 1;
}

// The command is looked up for GET and POST alike, so an unknown or running command is turned away
// before the question is even shown. Those facts are a snapshot: the command may be started
// between the question and the answer, so the result of Delete is checked for ACTIVE again.
int QLX_SyncWebSrv::DeleteCommand(tagQLX_SYNC_WEB_REQUEST *data)
{
    QLX_HttpPage *page = data->Page;
    const std::string &sid = data->SidUrl;
    const std::uint32_t cid = data->Cid;
    const QLX_CommandService::Facts f = m_Commands->Look(QLX_CommandService::Target::WithId(cid));
    if (!f.Found) {
        ShowErrorMessage(page, 200, 1, "Invalid command ID - %lu", static_cast<unsigned long>(cid));
        return 1;
    }
    const std::string &name = f.Name;
    if (f.IsRunning()) {
        ShowErrorMessage(page, 200, 1, "%s - Command is Active<br>Stop the command and try again.",
                         QLX_EscHtml(name).c_str());
        return 1;
    }
    if (data->IsGet()) {
        if (!page->OpenPage("Delete Command"))
            return 0;
        ShowHeader(data);
        QLX_WebConfirm ask;
        // The id travels in the form address, so the confirming POST comes back to the same
        // command.
        ask.Action = "delete_command?sid=" + sid + "&cid=" + std::to_string(cid);
        ask.Notice = "<p>Delete Command - <b>" + QLX_EscHtml(name) + "</b></p>";
        ask.Question = "Are you sure you would like to delete the command?";
        QLX_WebForms::AddConfirm(page, ask);
        ShowFooter(data);
        return 1;
    }
    // The callback lets the service have this server's own copy of the command dropped as part of
    // the delete, by the id the service passes.
    const QLX_CommandService::Result r = m_Commands->Delete(
        QLX_CommandService::Target::WithId(cid), 0, QLX_TASK_CONTROL_WAIT,
        [this](std::uint32_t id) { DropCommandCopy(id); });
    // Only DONE goes on to the status page. The name in its report comes from the earlier lookup,
    // which is still valid after the command itself is gone.
    switch (r.Code) {
    case QLX_CommandService::DONE:
        CMDS_REPORT(3, "Delete Command: %s", name.c_str());
        break;
    case QLX_CommandService::NO_REQUEST:
        return 1;
    case QLX_CommandService::TASK_FAILED:
        ShowErrorMessage(page, 200, 1, "Cannot Delete Task - %ld", static_cast<long>(cid));
        return 1;
    case QLX_CommandService::ACTIVE:
        ShowErrorMessage(page, 200, 1, "%s - Command is Active<br>Stop the command and try again.",
                         QLX_EscHtml(name).c_str());
        return 1;
    case QLX_CommandService::SAVE_FAILED:
        ShowErrorMessage(page, 200, 1, "Cannot save configuration file.");
        return 1;
    default:
        // Gone or changed while the task was deleted.
        return 0;
    }
    std::string target = "status?sid=" + sid;
    page->RedirectTo(target.c_str());
    return 1;
}
