// Command control (start, stop, start all, stop all) and the sync error pages.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/base/QLX_Report.h"
#include "common/base/QLX_StringList.h"
#include "common/config/QLX_OrvConfig.h"
#include "common/config/QLX_SyncConfigUser.h"
#include "common/log/QLX_ProcessLog.h"
#include "common/log/QLX_ProcessOp.h"
#include "common/model/QLX_ConfigLockGuard.h"
#include "common/model/QLX_SyncCommand.h"
#include "common/model/QLX_SyncCommandList.h"
#include "engines/QLX_SyncManager.h"
#include "server/QLX_CommandService.h"
#include "server/QLX_SyncTaskManager.h"
#include "server/web/pages/QLX_SyncWebSrv.h"
#include "server/web/http/QLX_WebEscape.h"
#include "server/web/pages/QLX_WebForms.h"

namespace {

// Starts and stops sync commands, one or all, and shows or exports the errors of a run. Control
// requests go through the command service, and its result code picks the answer: a redirect on
// success or when there was nothing to do, a message page otherwise. Stopping, and starting all,
// first ask for confirmation on GET and act on POST. The error pages read the process log of the
// command's engine through a service lookup, so they have something to show only while a task with
// an engine exists.
#define CTRL_PAGE_REPORT QLX_GetReportFunction("QLX_SyncWebSrv", __LINE__)

// The command's name and, when the server knows it, why the start was
// refused; escaped for the page.
std::string StartRefusal(const QLX_CommandService::Result &r)
{
    // The parts are joined first and escaped once at the end, so both are covered. Name "Docs"
    // with reason "disk full" gives "Docs - disk full"; without a reason the name stands alone,
    // with no dangling dash.
    std::string text = r.Name;
    if (!r.Reason.empty())
        text += " - " + r.Reason;
    return QLX_EscHtml(text);
}

} // namespace

// Success leads to the command's own page, while a command the service left unchanged leads back
// to the status page. No lookup is done beforehand, because the result carries the name and id
// needed afterwards.
int QLX_SyncWebSrv::StartCommand(tagQLX_SYNC_WEB_REQUEST *data)
{
    QLX_HttpPage *page = data->Page;
    const std::string &sid = data->SidUrl;
    const std::string back = "status?sid=" + sid;
    const std::uint32_t cid = data->Cid;
    // The web's debug flag is always 0; a paused run is left as it is.
    const QLX_CommandService::Result r =
        m_Commands->Start(QLX_CommandService::Target::WithId(cid), 0, 0, false);
    switch (r.Code) {
    case QLX_CommandService::NOT_FOUND:
        ShowErrorMessage(page, 200, 1, "QLX_SyncWebSrv::StartCommand: Invalid command ID - %lu",
                         static_cast<unsigned long>(cid));
        return 1;
    case QLX_CommandService::UNCHANGED:
        page->RedirectTo(back.c_str());
        return 1;
    case QLX_CommandService::NO_REQUEST:
        ShowErrorMessage(page, 200, 1, "QLX_SyncWebSrv::StartCommand: Cannot get task data for command - %lu",
                         static_cast<unsigned long>(cid));
        return 1;
    case QLX_CommandService::DONE:
        break;
    // Any other code is a refused start. AddMessage is used directly so that the message can lead
    // back to the status page and carry the reason.
    default:
        AddMessage(page, 200, "error_message", back.c_str(), "Cannot Start Command - %s",
                   StartRefusal(r).c_str());
        return 1;
    }
    CTRL_PAGE_REPORT(3, "%s - Start Command", r.Name.c_str());
    char target[512];
    std::snprintf(target, sizeof(target), "command?sid=%s&cid=%lu", sid.c_str(), static_cast<unsigned long>(r.CommandId));
    page->RedirectTo(target);
    return 1;
}

// The command is looked up first, and the facts are kept for the question, the messages and the
// final redirect. The run can end between that lookup and the stop, so the service's answer is
// checked again.
int QLX_SyncWebSrv::StopCommand(tagQLX_SYNC_WEB_REQUEST *data)
{
    QLX_HttpPage *page = data->Page;
    const std::string &sid = data->SidUrl;
    const std::string back = "status?sid=" + sid;
    const std::uint32_t cid = data->Cid;
    const QLX_CommandService::Facts f = m_Commands->Look(QLX_CommandService::Target::WithId(cid));
    if (!f.Found) {
        ShowErrorMessage(page, 200, 1, "QLX_SyncWebSrv::StopCommand: Invalid command ID - %lu",
                         static_cast<unsigned long>(cid));
        return 1;
    }
    // Nothing to stop is not treated as an error. It holds for GET too, so no question is asked
    // about an idle command.
    if (!f.IsRunning()) {
        page->RedirectTo(back.c_str());
        return 1;
    }
    if (data->IsGet()) {
        if (!page->OpenPage("Stop Command"))
            return 0;
        ShowHeader(data);
        QLX_WebConfirm ask;
        ask.Action = "stop_command?sid=" + sid + "&cid=" + std::to_string(f.Id);
        ask.Notice = "<p><b>" + QLX_EscHtml(f.Name) + "</b> - Command is Active</p>";
        ask.Question = "Are you sure you would like to stop the command?";
        QLX_WebForms::AddConfirm(page, ask);
        ShowFooter(data);
        return 1;
    }
    // The web waits as long for a stop as for a start.
    const QLX_CommandService::Result r =
        m_Commands->Stop(QLX_CommandService::Target::WithId(f.Id), 0, QLX_TASK_START_WAIT);
    if (r.Code == QLX_CommandService::NO_REQUEST) {
        ShowErrorMessage(page, 200, 1, "QLX_SyncWebSrv::StopCommand: Cannot get task data for command - %lu",
                         static_cast<unsigned long>(cid));
        return 1;
    }
    if (r.Code == QLX_CommandService::UNCHANGED) {
        // The run ended by itself since the question was asked.
        page->RedirectTo(back.c_str());
        return 1;
    }
    // The codes with an answer of their own are handled above, so whatever else is not DONE means
    // that the stop failed.
    if (r.Code != QLX_CommandService::DONE) {
        ShowErrorMessage(page, 200, 1, "Cannot Stop Command - %s", QLX_EscHtml(f.Name).c_str());
        return 1;
    }
    CTRL_PAGE_REPORT(3, "%s - Stop Command", f.Name.c_str());
    char target[512];
    std::snprintf(target, sizeof(target), "command?sid=%s&cid=%lu", sid.c_str(), static_cast<unsigned long>(f.Id));
    page->RedirectTo(target);
    return 1;
}

// Works in two steps: collect the ids, then start the commands one after another in list order.
// The first real failure ends the run with a message, and the commands started before it are not
// stopped again. With ids 1, 2 and 3, if 2 fails, 1 has been started and 3 is not tried.
int QLX_SyncWebSrv::StartAllCommands(tagQLX_SYNC_WEB_REQUEST *data)
{
    QLX_HttpPage *page = data->Page;
    const std::string &sid = data->SidUrl;
    const std::string back = "status?sid=" + sid;
    if (data->IsGet()) {
        if (!page->OpenPage("Start All Commands"))
            return 0;
        ShowHeader(data);
        QLX_WebConfirm ask;
        ask.Action = "start_all?sid=" + sid;
        ask.Question = "Are you sure you would like to start all commands?";
        QLX_WebForms::AddConfirm(page, ask);
        ShowFooter(data);
        return 1;
    }
    // Ids are copied out instead of command pointers, since the lock is released before the
    // starts. A number stays usable even if its command is deleted in the meantime, and the lock
    // is not held here while the service works.
    std::vector<std::uint32_t> ids;
    {
        QLX_ConfigLockGuard hold(m_UserConfig->GetConfigLock());
        for (auto *item = m_UserConfig->GetCommandList()->GetHead(); item; item = item->GetNext())
            if (item->GetItem())
                ids.push_back(item->GetItem()->GetId());
    }
    for (std::uint32_t id : ids) {
        const QLX_CommandService::Result r = m_Commands->Start(QLX_CommandService::Target::WithId(id), 0, 0, false);
        // A command deleted since the ids were collected, or one the service left as it was, does
        // not count as a failure, so the remaining ones still get their turn.
        if (r.Code == QLX_CommandService::NOT_FOUND || r.Code == QLX_CommandService::UNCHANGED)
            continue;
        if (r.Code == QLX_CommandService::NO_REQUEST) {
            ShowErrorMessage(page, 200, 1, "QLX_SyncWebSrv::StartAllCommands: Cannot get task data");
            return 1;
        }
        if (r.Code != QLX_CommandService::DONE) {
            AddMessage(page, 200, "error_message", back.c_str(), "Cannot Start Command - %s",
                       StartRefusal(r).c_str());
            return 1;
        }
        CTRL_PAGE_REPORT(3, "%s - Start Command", r.Name.c_str());
    }
    page->RedirectTo(back.c_str());
    return 1;
}

// Unlike starting all, this is a single call to the service, with the same wait as a single stop.
// There is one result for the whole set, so the message cannot name the command that failed.
int QLX_SyncWebSrv::StopAllCommands(tagQLX_SYNC_WEB_REQUEST *data)
{
    QLX_HttpPage *page = data->Page;
    const std::string &sid = data->SidUrl;
    const std::string back = "status?sid=" + sid;
    if (data->IsGet()) {
        if (!page->OpenPage("Stop All Tasks"))
            return 0;
        ShowHeader(data);
        QLX_WebConfirm ask;
        ask.Action = "stop_all?sid=" + sid;
        ask.Notice = "<p><b>Warning</b>: All active commands will be stopped.</p>";
        ask.Question = "Are you sure you would like to stop all commands?";
        QLX_WebForms::AddConfirm(page, ask);
        ShowFooter(data);
        return 1;
    }
    const QLX_CommandService::Result r = m_Commands->StopAll(0, QLX_TASK_START_WAIT);
    if (!r.Ok()) {
        ShowErrorMessage(page, 200, 1,
                         r.Code == QLX_CommandService::NO_REQUEST ? "Cannot get task data" : "Cannot stop sync commands");
        return 1;
    }
    CTRL_PAGE_REPORT(3, "Stop All Commands");
    page->RedirectTo(back.c_str());
    return 1;
}

// Each way of having nothing to list is answered before the page is opened: unknown command, no
// running engine, and an empty log. Only then are the fixed header table and the table of errors
// written.
int QLX_SyncWebSrv::ShowCommandErrors(tagQLX_SYNC_WEB_REQUEST *data)
{
    QLX_HttpPage *page = data->Page;
    const std::string &sid = data->SidUrl;
    const std::uint32_t cid = data->Cid;
    // The lookup object is kept to the end of the method, because the command, task and log
    // pointers used below are all obtained through it.
    QLX_CommandService::Lookup look(m_Commands, QLX_CommandService::Target::WithId(cid));
    QLX_SyncCommand *cmd = look.GetCommand();
    if (!cmd) {
        ShowErrorMessage(page, 200, 1, "Invalid command ID - %lu", static_cast<unsigned long>(cid));
        return 1;
    }
    const std::string name = QLX_EscHtml(cmd->GetName());
    QLX_SyncTask *task = look.GetTask();
    // A task can exist without an engine, and the log belongs to the engine, so both are tested
    // before it is reached.
    if (!task || !task->GetEngine()) {
        ShowInfoMessage(page, 200, 1, "%s - Command is Not Active", name.c_str());
        return 1;
    }
    QLX_ProcessLog *log = task->GetEngine()->GetProcessLog();
    if (!log->GetErrorCount()) {
        ShowInfoMessage(page, 200, 1, "No file synchronization errors to display.");
        return 1;
    }
    if (!page->OpenPage(cmd->GetName()))
        return 0;
    ShowHeader(data);
    page->AddString("<div style='margin-top: 100px;' class='caption'>File Synchronization Errors</div>");
    page->AddString("<table border=0 padding=0 cellpadding=0 cellspacing=0 class='sync_errors_header'>");
    page->AddString("<tr><th style='padding: 0px;' width=28></th><th width='100'>Date</th><th width='80'>Time</th><th "
                    "width=350>Description</th><th>Name</th></tr>");
    page->AddString("</table>");
    page->AddString("<div class='sync_errors'>");
    page->AddString("<table border=0 padding=0 cellpadding=0 cellspacing=0 class='sync_errors'>");
    // Locked for the whole walk, so the operations cannot change under it and the count stays true
    // for the last-row test. There is no return between here and Unlock; one added later would
    // have to unlock first.
    log->Lock();
    QLX_List<QLX_ProcessOp *> *ops = log->GetOperationList();
    const std::uint32_t count = ops->Count();
    std::uint32_t index = 0;
    for (auto *item = ops->GetHead(); item; item = item->GetNext(), ++index) {
        QLX_ProcessOp *op = item->GetItem();
        if (!op)
            continue;
        // The class tells the style sheet where the row stands. One row gets "flr"; three rows get
        // "fr", "mr" and "lr". The single-row test must come first, or that row would be taken for
        // a plain first row.
        const char *cls = count == 1 ? "flr" : index == 0 ? "fr" : index + 1 == count ? "lr" : "mr";
        // Column widths are set on the first row only, which is enough for the table. They repeat
        // the 28, 100, 80 and 350 of the separate header table, so the two must be changed
        // together to stay aligned.
        const bool first = index == 0;
        page->AddString("<tr class='%s'><td style='text-align: center;'%s><img align=top "
                        "src='resources/error_16px.png'></td><td%s>%s</td><td%s>%s</td><td%s>%s</td><td>%s</td></tr>",
                        cls, first ? " width=28" : "", first ? " width=100" : "", QLX_EscHtml(op->GetDate()).c_str(),
                        first ? " width=80" : "", QLX_EscHtml(op->GetTime()).c_str(), first ? " width=350" : "",
                        QLX_EscHtml(op->GetDescription()).c_str(), QLX_EscHtml(op->GetName()).c_str());
    }
    log->Unlock();
    page->AddString("</table>");
    page->AddString("</div>");
    page->AddString("<div class='toolbar'>");
    page->AddString("<input type='button' value='Save' onClick=\"window.location = 'save_sync_errors?sid=%s&cid=%lu';\">",
                    sid.c_str(), static_cast<unsigned long>(cid));
    page->AddString("<input type='button' value='Close' onClick=\"history.go(-1);\">");
    page->AddString("</div>");
    ShowFooter(data);
    return 1;
}

// Copies the report into a string list, writes that to a text file, and answers with a link to it.
int QLX_SyncWebSrv::SaveSyncErrors(tagQLX_SYNC_WEB_REQUEST *data)
{
    QLX_HttpPage *page = data->Page;
    const std::uint32_t cid = data->Cid;
    // Declared outside the block so that it outlives the lookup: the lines are gathered while the
    // lookup exists, and the file is written after it has been released.
    QLX_StringList lines;
    {
        QLX_CommandService::Lookup look(m_Commands, QLX_CommandService::Target::WithId(cid));
        if (!look.GetCommand()) {
            ShowErrorMessage(page, 200, 1, "Invalid command ID - %lu", static_cast<unsigned long>(cid));
            return 1;
        }
        // Without an engine there is no log, and this gets the same answer as an empty log. The
        // page therefore does not tell an idle command from a run without errors.
        QLX_ProcessLog *log = look.GetEngine() ? look.GetEngine()->GetProcessLog() : nullptr;
        if (!log || !log->GetErrorCount()) {
            ShowInfoMessage(page, 200, 1, "No file synchronization errors to save.");
            return 1;
        }
        if (!log->ExportTextReport(&lines)) {
            ShowErrorMessage(page, 200, 1, "Cannot save sync errors log file.");
            return 1;
        }
    }
    // Written into the private downloads directory; the link stays a
    // resource address, served there with the session id.
    std::string file = std::string(m_ProductConfig->GetReportFilePrefix()) + "_errors.txt";
    if (!SaveDownload(file.c_str(), &lines)) {
        ShowErrorMessage(page, 200, 1, "Cannot save sync errors log file.");
        return 1;
    }
    // The file name is escaped as a URL part first, and the finished link is then escaped as HTML
    // for the attribute it is placed in.
    const std::string link = "resources/" + QLX_EscUrl(file.c_str()) + "?sid=" + data->SidUrl;
    ShowInfoMessage(page, 200, 1, "Download the errors log file: <a href='%s'>%s</a>", QLX_EscHtml(link).c_str(),
                    QLX_EscHtml(file).c_str());
    return 1;
}
