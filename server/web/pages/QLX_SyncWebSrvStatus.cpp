// Status pages and the XML status feeds the page scripts poll.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/base/QLX_Report.h"
#include "common/base/QLX_String.h"
#include "common/base/QLX_StringList.h"
#include "common/base/QLX_Time.h"
#include "common/config/QLX_OrvConfig.h"
#include "common/config/QLX_SyncConfigUser.h"
#include "common/log/QLX_ProcessLog.h"
#include "common/model/QLX_ConfigLockGuard.h"
#include "common/model/QLX_SyncCommand.h"
#include "common/model/QLX_SyncCommandList.h"
#include "common/model/QLX_SyncTriggerList.h"
#include "common/model/QLX_RunState.h"
#include "engines/QLX_SyncManager.h"
#include "server/QLX_CommandService.h"
#include "server/QLX_SyncTaskManager.h"
#include "server/web/pages/QLX_SyncWebSrv.h"
#include "server/web/http/QLX_WebEscape.h"

namespace {

// Reports live command state in two forms: HTML pages for the first view and XML feeds with the
// same values for later refreshes. The list page and its feed copy one row per command while the
// locks are held and write their output afterwards; the single-command page and its feed work
// under the config lock. Both routes fill their values through one status method, which merges the
// running task, its engine's counters, the recorded history and the command's triggers. Because of
// that, a change to the status method shows up in a page and its feed alike.
#define STATUS_REPORT QLX_GetReportFunction("QLX_SyncWebSrv", __LINE__)

// Returns the path with "resources/" in front, ready for an img source or the feed's icon
// attribute. Statuses without a case of their own get the idle icon, and that includes a paused
// run.
const char *StatusIcon(std::uint32_t status)
{
    switch (status) {
    case QLX_RUN_FAILED:
    case QLX_RUN_ABORTED: return "resources/error_16px.png";
    case QLX_RUN_COMPLETED: return "resources/ready_16px.png";
    case QLX_RUN_ACTIVE: return "resources/active_16px.png";
    case QLX_RUN_PENDING: return "resources/pending_16px.png";
    case QLX_RUN_CANCELED:
    case QLX_RUN_COMPLETED_WITH_ERRORS: return "resources/warning_16px.png";
    default: return "resources/idle_16px.png";
    }
}

// Same rule as for other tables: the single row is tested first, as it is both first and last, and
// the caller names the class for rows in between. With 3 rows and "nr" the result is "fr", "nr",
// "lr".
const char *RowClass(std::uint32_t index, std::uint32_t count, const char *middle)
{
    if (count == 1)
        return "flr";
    if (index == 0)
        return "fr";
    if (index + 1 == count)
        return "lr";
    return middle;
}

void Copy(char *dst, const char *src)
{
    // The size is fixed at 256, so dst must point to a buffer of at least that many bytes. It is
    // meant for the text fields of the status structure and not for smaller buffers.
    QLX_StrCopy(dst, src, 256);
}

// One command as the list pages show it, taken under the locks; the page is
// written after they are released, so pollers do not queue on them.
struct CommandRow {
    // Everything in a row is held by value, the name included, so it remains usable after the
    // locks are released even if the command is then edited or deleted.
    std::uint32_t Id;
    std::uint32_t Type;
    std::string Name;
    tagQLX_SYNC_TASK_STATUS St;
};

// Every command's row under the locks; returns the list's commands status.
std::uint32_t TakeRows(QLX_SyncWebSrv *server, QLX_CommandService *commands, std::vector<CommandRow> *rows)
{
    // The guard lives until the function returns, so all rows and the overall status belong to the
    // same moment. GetTaskStatus opens another Lookup while this one is held, so Lookup has to
    // allow nesting within one thread.
    QLX_CommandService::Lookup hold(commands);
    QLX_SyncCommandList *list = hold.GetCommandList();
    rows->reserve(list->Count());
    for (auto *item = list->GetHead(); item; item = item->GetNext()) {
        QLX_SyncCommand *cmd = item->GetItem();
        if (!cmd)
            continue;
        // The row is added first and its status is then filled in place, which avoids copying the
        // large structure again. Null entries are skipped, so callers must use the size of rows,
        // not the list's count, when they number the rows.
        rows->push_back(CommandRow{cmd->GetId(), cmd->GetType(), cmd->GetName(), {}});
        server->GetTaskStatus(cmd, &rows->back().St);
    }
    return list->GetCommandsStatus();
}

} // namespace

// Starts from "nothing known" values and overwrites what it can find out. With a task, status and
// counters come from the task and its engine; without one, the status comes from the recorded
// history and the counters stay 0. A trigger text may replace the status text at the end. The
// caller must keep the command alive, normally by holding the config lock or a Lookup.
int QLX_SyncWebSrv::GetTaskStatus(QLX_SyncCommand *command, tagQLX_SYNC_TASK_STATUS *st)
{
    // Clearing raw bytes works only as long as the structure is plain data; a std::string member
    // would be destroyed by it. It also sets all counters and the Running flag to 0 for the cases
    // below that do not fill them.
    std::memset(st, 0, sizeof(*st));
    // All bits set marks "no task", and the status feed sends it as tid='4294967295'. A task ID of
    // 0 can therefore still be told apart from a missing task.
    st->TaskId = 0xFFFFFFFFu;
    st->Status = 10;
    Copy(st->StatusText, "Idle");
    Copy(st->Icon, "resources/idle_16px.png");
    // The three "NA" texts remain for a command without a task. Once a task exists, space and time
    // are formatted from the counters, even when these are 0, and only the rate can stay "NA".
    Copy(st->SpaceText, "NA");
    Copy(st->RateText, "NA");
    Copy(st->TimeText, "NA");
    {
        // The task and its engine are used through pointers, so the Lookup must cover all reads
        // from them. The block ends before the triggers are read, since those belong to the
        // command and not to the task.
        QLX_CommandService::Lookup tasks(m_Commands);
        QLX_SyncTask *task = tasks.FindTask(command->GetId());
        if (task) {
            st->TaskId = task->GetTaskId();
            st->Status = task->GetStatus();
            // A paused run counts as running. That keeps the stop link on the status page and
            // prevents the trigger text from replacing its status.
            st->Running = (st->Status == QLX_RUN_ACTIVE || st->Status == QLX_RUN_PAUSED) ? 1 : 0;
            Copy(st->StatusText, QLX_GetTaskStatusName(st->Status));
            QLX_SyncManager *engine = task->GetEngine();
            // A task can be present without an engine. Its counters then keep the zeros from the
            // start, and the texts below are formatted from those.
            if (engine) {
                st->TotalFiles = engine->GetTotalFiles();
                st->TotalSpace = engine->GetTotalSpace();
                st->SyncFiles = engine->GetSyncFiles();
                st->SyncSpace = engine->GetSyncSpace();
                st->ErrorCount = engine->GetProcessLog()->GetErrorCount();
                st->ProcessTime = engine->GetProcessTime();
                st->Pending = engine->GetPendingCount();
            }
            QLX_FormatSize(st->SyncSpace, st->SpaceText, sizeof(st->SpaceText));
            QLX_FormatTime(st->ProcessTime, st->TimeText, sizeof(st->TimeText));
            // Process time is in milliseconds, so 500 files in 4000 ms give 500 / 4.0 = "125.00
            // Files/Sec". The test on time avoids a division by zero, and with no files or no
            // space counted the rate stays "NA".
            if (st->ProcessTime && st->TotalFiles && st->TotalSpace) {
                double rate = static_cast<double>(st->TotalFiles) / (static_cast<double>(st->ProcessTime) / 1000.0);
                std::snprintf(st->RateText, sizeof(st->RateText), "%.2f Files/Sec", rate);
            }
            Copy(st->Icon, StatusIcon(st->Status));
        } else {
            // Not run since the start: a failure the history recorded
            // still shows.
            st->Status = tasks.GetShownStatus(command->GetId());
            Copy(st->StatusText, QLX_GetTaskStatusName(st->Status));
            Copy(st->Icon, StatusIcon(st->Status));
        }
    }
    // If the command is not running and has at least one enabled trigger, the text describes the
    // triggers. Status and icon are left alone, so a failed last run still shows its error icon
    // beside the trigger text.
    QLX_SyncTriggerList *triggers = command->GetSyncTriggers();
    if (!st->Running && triggers && triggers->GetEnabledTriggerCount())
        triggers->BuildStatusString(st->StatusText, sizeof(st->StatusText));
    return 1;
}

// Writes the command list as it stands now; the script started by onload then refreshes it. The
// rows are taken after the page has been opened and before the first cell is written, so no lock
// is held while the markup is produced.
int QLX_SyncWebSrv::ShowStatus(tagQLX_SYNC_WEB_REQUEST *data)
{
    QLX_HttpPage *page = data->Page;
    const std::string &sid = data->SidUrl;
    const char *s = sid.c_str();
    page->AddScript("resources/feed.js", "text/javascript");
    page->AddScript("resources/status.js", "text/javascript");
    page->SetBodyTags("onload=\"scheduleStatusUpdate();\"");
    if (!page->OpenPage("Status"))
        return 0;
    ShowHeader(data);
    std::vector<CommandRow> rows;
    std::uint32_t commandsStatus = TakeRows(this, m_Commands, &rows);
    // The caption carries the overall status and session ID as attributes, where the page script
    // can read them. GetStatus sends its cstatus from the same source, so the two values are
    // comparable. The session ID is escaped for HTML here, whereas links use the form prepared for
    // URLs.
    page->AddString("<div style='margin-top: 100px;' class='caption' id='commands_status' cstatus='%lu' "
                    "sid='%s'>%s Status</div>",
                    static_cast<unsigned long>(commandsStatus), QLX_EscHtml(data->Sid).c_str(),
                    QLX_EscHtml(m_ProductConfig->GetProductName()).c_str());
    const std::uint32_t count = static_cast<std::uint32_t>(rows.size());
    if (!count) {
        ShowInfoMessage(page, 20, 0, "No file synchronization commands configured.");
        page->AddString("</center>");
    } else {
        // The headings form a table of their own, separate from the rows in the div below, so the
        // two tables share no column widths.
        page->AddString("<table border=0 padding=0 cellpadding=0 cellspacing=0 class='commands_header'>");
        page->AddString("<tr><th style='padding: 0px;' width=28></th><th>Command</th><th width=148>Type</th><th "
                        "width=120>Status</th><th width=120>Space</th><th width=100>Files</th><th "
                        "width=80>Errors</th><th width=80>Tools</th></tr>");
        page->AddString("</table>");
        page->AddString("<div class='commands'>");
        page->AddString("<table border=0 padding=0 cellpadding=0 cellspacing=0 class='commands' id='commands_table'>");
        for (std::uint32_t index = 0; index < count; ++index) {
            const CommandRow &row = rows[index];
            const tagQLX_SYNC_TASK_STATUS &st = row.St;
            const char *cls = RowClass(index, count, "nr");
            // Widths are written on the first row only, as one row is enough to set the columns of
            // an HTML table. The other rows get empty strings in the same places of the format,
            // which keeps the argument list the same for all of them.
            const bool first = index == 0;
            const char *w28 = first ? " width=28" : "";
            const char *w148 = first ? " width=148" : "";
            const char *w120 = first ? " width=120" : "";
            const char *w100 = first ? " width=100" : "";
            const char *w80 = first ? " width=80" : "";
            const char *w64 = first ? " width=64" : "";
            char shortName[256];
            // The name is shortened before it is escaped. The other way round, the cut could fall
            // inside an entity such as "&amp;" and leave broken text in the page.
            QLX_BuildShortName(row.Name.c_str(), 40, shortName, sizeof(shortName));
            const unsigned long id = row.Id;
            char nameCell[1024];
            std::snprintf(nameCell, sizeof(nameCell), "<a class='nf' href='command?sid=%s&cid=%lu'>%s</a>", s, id,
                          QLX_EscHtml(shortName).c_str());
            // Each row carries its command ID in the cid attribute, and the link below has an id
            // made from it, for example "ctrl_7" for command 7. This ties a row to the element
            // with the same ID in the feed.
            page->AddString("<tr cid='%lu' class='%s'><td style='text-align: center;'%s><img align=top "
                            "src='%s'></td><td>%s</td><td%s>%s</td><td%s>%s</td><td%s>%s</td><td%s>%lu</td><td%s>"
                            "%lu</td><td%s>",
                            id, cls, w28, st.Icon, nameCell, w148, QLX_GetSyncCommandTypeName(row.Type), w120,
                            QLX_EscHtml(st.StatusText).c_str(), w120, QLX_EscHtml(st.SpaceText).c_str(), w100,
                            static_cast<unsigned long>(st.SyncFiles), w80, static_cast<unsigned long>(st.ErrorCount),
                            w64);
            // One link serves both purposes, so its address and picture must change together: a
            // running or paused command offers stop, any other offers start.
            if (st.Running)
                page->AddString("<a class='nf' href='stop_command?sid=%s&cid=%lu' id='ctrl_%lu'><img "
                                "title='Start/Stop Command' align=top src='resources/stop_16px.png'></a>",
                                s, id, id);
            else
                page->AddString("<a class='nf' href='start_command?sid=%s&cid=%lu' id='ctrl_%lu'><img "
                                "title='Start/Stop Command' align=top src='resources/start_16px.png'></a>",
                                s, id, id);
            page->AddString("<a class='nf' href='edit_command?sid=%s&cid=%lu'><img title='Edit Command' align=top "
                            "src='resources/options_16px.png'></a>",
                            s, id);
            page->AddString("<a class='nf' href='delete_command?sid=%s&cid=%lu'><img title='Delete Command' "
                            "align=top src='resources/delete_16px.png'></a>",
                            s, id);
            page->AddString("</td></tr>");
        }
        page->AddString("</table>");
        page->AddString("</div>");
    }
    page->AddString("<div class='toolbar'>");
    page->AddString("<input type='button' value='Add Command' onClick=\"window.location = 'add_command?sid=%s';\">", s);
    page->AddString("<input type='button' value='View Statistics' onClick=\"window.location = "
                    "'view_statistics?sid=%s';\">",
                    s);
    // Start All and Stop All would have nothing to act on without commands, so they appear only
    // with a filled list. Adding a command stays possible in either case.
    if (count) {
        page->AddString("<input type='button' value='Start All' onClick=\"window.location = 'start_all?sid=%s';\">",
                        s);
        page->AddString("<input type='button' value='Stop All' onClick=\"window.location = 'stop_all?sid=%s';\">", s);
    }
    page->AddString("</div>");
    ShowFooter(data);
    return 1;
}

// Feed for the list page: one root element with the server time, the command count and the overall
// status, then one element per command with the status text as its content. An empty list gives a
// valid document with ccount='0' and no children.
int QLX_SyncWebSrv::GetStatus(tagQLX_SYNC_WEB_REQUEST *data)
{
    QLX_HttpResponse *response = data->Response;
    QLX_StringList lines;
    char now[256];
    QLX_GetDateTimeStringEx(now, sizeof(now), "-", ":");
    std::vector<CommandRow> rows;
    std::uint32_t commandsStatus = TakeRows(this, m_Commands, &rows);
    // ccount comes from the copied rows, so it matches the number of command elements that follow
    // even if the configuration changes in the meantime.
    lines.AddStringEx("<commands stime='%s' ccount='%lu' cstatus='%lu'>", QLX_EscXml(now).c_str(),
                      static_cast<unsigned long>(rows.size()), static_cast<unsigned long>(commandsStatus));
    for (const CommandRow &row : rows) {
        const tagQLX_SYNC_TASK_STATUS &st = row.St;
        // Values that are text are XML escaped, since a quote or '<' in a command name would
        // otherwise break the document for the reader. Numbers are written as they are.
        lines.AddStringEx("<command id='%lu' name='%s' tid='%lu' tstatus='%lu' icon='%s' space='%s' files='%lu' "
                          "errors='%lu'>%s</command>",
                          static_cast<unsigned long>(row.Id), QLX_EscXml(row.Name.c_str()).c_str(),
                          static_cast<unsigned long>(st.TaskId), static_cast<unsigned long>(st.Status),
                          QLX_EscXml(st.Icon).c_str(), QLX_EscXml(st.SpaceText).c_str(),
                          static_cast<unsigned long>(st.SyncFiles), static_cast<unsigned long>(st.ErrorCount),
                          QLX_EscXml(st.StatusText).c_str());
    }
    lines.AddString("</commands>");
    // The reply is switched from a page to raw data, typed as XML and then filled. The method's
    // result is that of SetData, so a failure there reaches the caller.
    response->SetReplyKind(QLX_HTTP_REPLY_DATA);
    response->GetData()->SetContentType("text/xml");
    response->SetXmlFlag(1);
    return response->GetData()->SetData(&lines);
}

int QLX_SyncWebSrv::ShowCommandStatus(tagQLX_SYNC_WEB_REQUEST *data)
{
    QLX_HttpPage *page = data->Page;
    const std::string &sid = data->SidUrl;
    const char *s = sid.c_str();
    // Kept until the method returns because cmd points into the configuration and its name and ID
    // are still read while the page is written. GetTaskStatus takes its Lookup inside this lock,
    // so the order on this path is config lock first, then Lookup.
    QLX_ConfigLockGuard hold(m_UserConfig->GetConfigLock());
    QLX_SyncCommand *cmd = GetUrlCommand(data, "QLX_SyncWebSrv::ShowCommandStatus: Invalid command ID");
    if (!cmd)
        return 1;
    const std::uint32_t type = cmd->GetType();
    // Only these four types have a layout here. The check comes before OpenPage so that the error
    // message can be a page of its own.
    if (type != QLX_COMMAND_RTF && type != QLX_COMMAND_RTD && type != QLX_COMMAND_FSD && type != QLX_COMMAND_STS) {
        ShowErrorMessage(page, 200, 1, "QLX_SyncWebSrv::ShowCommandStatus: Invalid command type - %lu",
                         static_cast<unsigned long>(type));
        return 1;
    }
    // Splits the types into two layouts. Real-time commands show what has been synchronized and
    // what is still pending; the others also show totals, because their runs cover a countable set
    // of files.
    const bool realTime = type == QLX_COMMAND_RTF || type == QLX_COMMAND_RTD;
    tagQLX_SYNC_TASK_STATUS st;
    GetTaskStatus(cmd, &st);
    page->AddScript("resources/feed.js", "text/javascript");
    page->AddScript("resources/command_status.js", "text/javascript");
    page->SetBodyTags("onload=\"scheduleCommandStatusUpdate();\"");
    if (!page->OpenPage(cmd->GetName()))
        return 0;
    ShowHeader(data);
    char shortName[256];
    QLX_BuildShortName(cmd->GetName(), 40, shortName, sizeof(shortName));
    const unsigned long id = cmd->GetId();
    page->AddString("<table border=0 padding=0 cellpadding=0 cellspacing=0 class='command_status' sid='%s'>",
                    QLX_EscHtml(data->Sid).c_str());
    page->AddString("<tr><th colspan=2>%s</th></tr>", QLX_EscHtml(shortName).c_str());
    page->AddString("<tr><td>");
    // The layout names the cells the page script refreshes.
    page->AddString("<table id='command' border=0 padding=0 cellpadding=0 cellspacing=0 width=100%c "
                    "class='command_status_data' cid='%lu' layout='%s'>",
                    '%', id, realTime ? "realtime" : "periodic");
    page->AddString("<tr><td>");
    page->AddString("<table id='status' border=0 padding=0 cellpadding=0 cellspacing=0 width=100%c>", '%');
    page->AddString("<tr><td width=116>Status:</td><td id='cs_status'>%s</td></tr>", QLX_EscHtml(st.StatusText).c_str());
    char total[256];
    QLX_FormatSize(st.TotalSpace, total, sizeof(total));
    // The cell ids are "cs_" plus the attribute names used by GetCommandStatus: cs_files,
    // cs_space, cs_errors and cs_pops here, and cs_tfiles, cs_tspace, cs_sfiles and cs_sspace in
    // the other branch. Renaming one side means renaming the other and checking the page script.
    if (realTime) {
        page->AddString("<tr><td>Sync Files:</td><td id='cs_files'>%lu</td></tr>",
                        static_cast<unsigned long>(st.SyncFiles));
        page->AddString("<tr><td>Sync Space:</td><td id='cs_space'>%s</td></tr>", QLX_EscHtml(st.SpaceText).c_str());
        page->AddString("<tr><td>Error Count:</td><td id='cs_errors'>%lu</td></tr>",
                        static_cast<unsigned long>(st.ErrorCount));
        page->AddString("<tr><td>Pending Files:</td><td id='cs_pops'>%lu</td></tr>",
                        static_cast<unsigned long>(st.Pending));
    } else {
        page->AddString("<tr><td>Total Files:</td><td id='cs_tfiles'>%lu</td></tr>",
                        static_cast<unsigned long>(st.TotalFiles));
        page->AddString("<tr><td>Total Space:</td><td id='cs_tspace'>%s</td></tr>", QLX_EscHtml(total).c_str());
        page->AddString("<tr><td>Sync Files:</td><td id='cs_sfiles'>%lu</td></tr>",
                        static_cast<unsigned long>(st.SyncFiles));
        page->AddString("<tr><td>Sync Space:</td><td id='cs_sspace'>%s</td></tr>", QLX_EscHtml(st.SpaceText).c_str());
        page->AddString("<tr><td>Error Count:</td><td id='cs_errors'>%lu</td></tr>",
                        static_cast<unsigned long>(st.ErrorCount));
    }
    // Time and performance exist in both layouts under the same ids, so they stand outside the
    // branch. Both show "NA" until the command has a task.
    page->AddString("<tr><td>Process Time:</td><td id='cs_ptime'>%s</td></tr>", QLX_EscHtml(st.TimeText).c_str());
    page->AddString("<tr><td>Performance:</td><td id='cs_perf'>%s</td></tr>", QLX_EscHtml(st.RateText).c_str());
    page->AddString("</table>");
    page->AddString("</td>");
    // Only an active or a pending task gets an animated picture. Paused, finished, failed and idle
    // commands share the still one, so the status text has to tell them apart.
    const char *picture = st.Status == QLX_RUN_ACTIVE    ? "pulse_64px.gif"
                          : st.Status == QLX_RUN_PENDING ? "pending_64px.gif"
                                                         : "cobalith_64px.png";
    page->AddString("<td width=100><center><img id='cs_picture' src='resources/%s'></center></td>", picture);
    page->AddString("</tr></table>");
    page->AddString("</td></tr></table>");
    page->AddString("<div class='toolbar'>");
    // Start and Stop are both present whatever the state is, unlike the single link on the list
    // page. The buttons therefore need no update when the status changes.
    page->AddString("<input type='button' value='Start' onClick=\"window.location = 'start_command?sid=%s&cid=%lu';\">",
                    s, id);
    page->AddString("<input type='button' value='Stop' onClick=\"window.location = 'stop_command?sid=%s&cid=%lu';\">",
                    s, id);
    page->AddString("<input type='button' value='Errors' onClick=\"window.location = "
                    "'command_errors?sid=%s&cid=%lu';\">",
                    s, id);
    page->AddString("<input type='button' value='History' onClick=\"window.location = "
                    "'sync_history?sid=%s&cid=%lu';\">",
                    s, id);
    page->AddString("<input type='button' value='Close' onClick=\"window.location = 'status?sid=%s';\">", s);
    page->AddString("</div>");
    ShowFooter(data);
    return 1;
}

// Feed for the single-command page: finds the command, fills its status and writes one element
// whose attributes depend on the command type. An unknown ID is reported and answered with 0,
// without any reply data being set.
int QLX_SyncWebSrv::GetCommandStatus(tagQLX_SYNC_WEB_REQUEST *data)
{
    QLX_HttpResponse *response = data->Response;
    const std::uint32_t cid = data->Cid;
    QLX_StringList lines;
    char now[256];
    QLX_GetDateTimeStringEx(now, sizeof(now), "-", ":");
    {
        // The scope covers the lookup of the command and the formatting of the line, because both
        // use cmd. By the closing brace all values are plain text in lines, so the reply is set up
        // without the lock.
        QLX_ConfigLockGuard hold(m_UserConfig->GetConfigLock());
        QLX_SyncCommand *cmd = nullptr;
        if (!m_UserConfig->GetCommandList()->GetCommand(cid, &cmd) || !cmd) {
            STATUS_REPORT(5, "QLX_SyncWebSrv::GetCommandStatus: Invalid command ID - %lu",
                          static_cast<unsigned long>(cid));
            return 0;
        }
        const std::uint32_t type = cmd->GetType();
        if (type > QLX_COMMAND_STS) {
            STATUS_REPORT(5, "QLX_SyncWebSrv::GetCommandStatus: Invalid command type - %lu",
                          static_cast<unsigned long>(type));
            return 1;
        }
        tagQLX_SYNC_TASK_STATUS st;
        GetTaskStatus(cmd, &st);
        // This test must agree with realTime in ShowCommandStatus: the page names its layout once,
        // and the attributes sent here have to fit the cells that layout created.
        if (type == QLX_COMMAND_RTF || type == QLX_COMMAND_RTD) {
            // Space and files here are the synchronized amounts, since this element carries no
            // totals. pops is the number of pending items, shown on the page as "Pending Files".
            lines.AddStringEx("<command stime='%s' id='%lu' tstatus='%lu' space='%s' files='%lu' errors='%lu' "
                              "ptime='%s' perf='%s' pops='%lu'>%s</command>",
                              QLX_EscXml(now).c_str(), static_cast<unsigned long>(cmd->GetId()),
                              static_cast<unsigned long>(st.Status), QLX_EscXml(st.SpaceText).c_str(),
                              static_cast<unsigned long>(st.SyncFiles), static_cast<unsigned long>(st.ErrorCount),
                              QLX_EscXml(st.TimeText).c_str(), QLX_EscXml(st.RateText).c_str(),
                              static_cast<unsigned long>(st.Pending), QLX_EscXml(st.StatusText).c_str());
        } else {
            // The status structure has ready text for synchronized space only, so the total is
            // formatted here. As a result tspace reads as a size of 0 for a command without a
            // task, while sspace reads "NA".
            char total[256];
            QLX_FormatSize(st.TotalSpace, total, sizeof(total));
            lines.AddStringEx("<command stime='%s' id='%lu' tstatus='%lu' tspace='%s' tfiles='%lu' sspace='%s' "
                              "sfiles='%lu' errors='%lu' ptime='%s' perf='%s'>%s</command>",
                              QLX_EscXml(now).c_str(), static_cast<unsigned long>(cmd->GetId()),
                              static_cast<unsigned long>(st.Status), QLX_EscXml(total).c_str(),
                              static_cast<unsigned long>(st.TotalFiles), QLX_EscXml(st.SpaceText).c_str(),
                              static_cast<unsigned long>(st.SyncFiles), static_cast<unsigned long>(st.ErrorCount),
                              QLX_EscXml(st.TimeText).c_str(), QLX_EscXml(st.RateText).c_str(),
                              QLX_EscXml(st.StatusText).c_str());
        }
    }
    response->SetReplyKind(QLX_HTTP_REPLY_DATA);
    response->GetData()->SetContentType("text/xml");
    response->SetXmlFlag(1);
    return response->GetData()->SetData(&lines);
}
