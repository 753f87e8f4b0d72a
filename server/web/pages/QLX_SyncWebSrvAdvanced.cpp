// Advanced settings and copy options of a command.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/config/QLX_ConfigChange.h"
#include "common/config/QLX_SyncConfigUser.h"
#include "common/model/QLX_ConfigLockGuard.h"
#include "common/model/QLX_SyncCommand.h"
#include "common/model/QLX_SyncCommandList.h"
#include "server/web/pages/QLX_SyncWebSrv.h"
#include "server/web/http/QLX_WebEscape.h"
#include "server/web/pages/QLX_WebForms.h"

namespace {

// A number read from the start of text (decimal digits after leading
// blanks; none reads as 0). Digits beyond 32 bits give kOutOfRange, so a
// huge value is never taken as the small number it would wrap to.
constexpr std::uint64_t kOutOfRange = 0x100000000ull;

// Expects text that is not null. Reading stops at the first other character and signs are not
// understood: "12abc" gives 12, " 7" gives 7 and "-5" gives 0.
std::uint64_t ReadNumber(const char *text)
{
    while (*text == ' ')
        text++;
    std::uint64_t v = 0;
    for (; *text >= '0' && *text <= '9'; text++) {
        v = v * 10 + static_cast<std::uint64_t>(*text - '0');
        // Checked after each digit, so v is below 2^32 before the next multiplication and cannot
        // overflow 64 bits. 4294967295 is still returned as it is; 4294967296 gives kOutOfRange.
        if (v >= kOutOfRange)
            return kOutOfRange;
    }
    return v;
}

// The text of a plain posted field; null when absent (or a group).
const char *Posted(QLX_ConfigObj *post, const char *name)
{
    QLX_Field *field = nullptr;
    if (!post->GetFieldByName(name, &field) || !field || field->IsConfigObj())
        return nullptr;
    // A field that is there but has no value becomes "", so null is left to mean absent. TakeText
    // and the exclusion list depend on that difference.
    return field->GetValue() ? field->GetValue() : "";
}

// A posted number for a worker count or limit: absent or empty leaves
// *value; outside low..high gives fallback.
void TakeNumber(QLX_ConfigObj *post, const char *name, std::uint64_t low, std::uint64_t high,
                std::uint32_t fallback, std::uint32_t *value)
{
    const char *text = Posted(post, name);
    if (!text || !*text)
        return;
    // There is no clamping to the nearest bound: for 1 to 16 with fallback 1, "20" gives 1, not
    // 16, and "abc" reads as 0 and gives 1 too. The cast keeps the value as long as high fits in
    // 32 bits, as it does in the calls here.
    std::uint64_t v = ReadNumber(text);
    *value = v < low || v > high ? fallback : static_cast<std::uint32_t>(v);
}

// A posted text for a member of size bytes: absent leaves *out alone and
// answers false; a longer text is refused the same way (never cut).
bool TakeText(QLX_ConfigObj *post, const char *name, std::size_t size, std::string *out)
{
    const char *text = Posted(post, name);
    // size counts the terminating zero, so 256 admits at most 255 characters. The callers put the
    // current setting into *out beforehand and ignore the result, so a refused text leaves that
    // setting as it was.
    if (!text || std::strlen(text) >= size)
        return false;
    *out = text;
    return true;
}

// Copy options, in the order of the form.
const std::uint32_t kOptions[] = {
    QLX_COPY_ATTRIBUTES,  QLX_COPY_OWNER,         QLX_COPY_DACL,           QLX_COPY_SACL,
    QLX_COPY_DIR_TIMES,   QLX_COPY_SKIP_SYSTEM,   QLX_COPY_SKIP_HIDDEN,    QLX_COPY_BIT_LEVEL,
    QLX_COPY_VERIFY,      QLX_COPY_VERIFY_BLOCKS, QLX_COPY_COMPRESS_BLOCKS, QLX_COPY_ENCRYPT_BLOCKS,
};

// The bits the options form offers for a type: those that apply to it.
std::uint32_t OfferedBits(std::uint32_t type)
{
    // Gathers the bits of kOptions and keeps those in the type's mask. A bit the mask allows but
    // kOptions lacks is therefore not offered. The same result drives both the drawing and the
    // merge in EditCommandOptions.
    std::uint32_t bits = 0;
    for (std::uint32_t bit : kOptions)
        bits |= bit;
    return bits & QLX_GetCopyMetaDataTypeMask(type);
}

// A row of the advanced form with a number field.
void AddNumberRow(QLX_HttpPage *page, const char *label, const char *name, const char *maxlength,
                  std::uint32_t value)
{
    page->AddString("<tr><td>%s</td><td><input type='text' class='command_option' "
                    "name='%s' maxlength='%s' value='%lu'></td></tr>",
                    label, name, maxlength, static_cast<unsigned long>(value));
}

// A row of the advanced form: a box that enables the text field beside it.
void AddCheckedTextRow(QLX_HttpPage *page, const char *box, const char *onClick, bool checked, const char *label,
                       const char *field, unsigned long maxlength, const char *value)
{
    // The box name serves as both id and name. onClick is a function name without parentheses,
    // which are added here. Only value is escaped, so the other texts must be fixed ones.
    page->AddString("<tr><td><input type='checkbox' id='%s' name='%s' onClick=\"%s();\" class='cenable' %s>%s</td>",
                    box, box, onClick, checked ? "checked" : "", label);
    page->AddString("<td><input type='text' class='command_option' id='%s' name='%s' maxlength='%lu' value='%s'>"
                    "</td></tr>",
                    field, field, maxlength, QLX_EscHtml(value).c_str());
}

// The Save and Cancel buttons that close a command's form; Cancel goes
// back to the command.
void AddSaveCancel(QLX_HttpPage *page, const std::string &sid, unsigned long id)
{
    QLX_WebForms::AddFormEnd(page, "Save", "edit_command?sid=" + sid + "&cid=" + std::to_string(id));
}

} // namespace

// A GET draws the form; any other request checks, applies and saves it. Which fields exist depends
// on the command type, so a change to the rows of the form needs the same change in the part that
// reads them.
int QLX_SyncWebSrv::EditCommandAdvanced(tagQLX_SYNC_WEB_REQUEST *data)
{
    QLX_HttpRequest *request = data->Request;
    QLX_HttpPage *page = data->Page;
    const std::string &sid = data->SidUrl;
    // Taken before the command is looked up and held until the method returns, because cmd is a
    // pointer that both halves go on using to read or change the command.
    QLX_ConfigLockGuard hold(m_UserConfig->GetConfigLock());
    QLX_SyncCommand *cmd = GetUrlCommand(data, "Invalid command ID");
    if (!cmd)
        return 1;
    const std::uint32_t type = cmd->GetType();
    if (type > QLX_COMMAND_STS) {
        ShowErrorMessage(page, 200, 1, "QLX_SyncWebSrv::EditCommandAdvanced: Invalid command type - %lu",
                         static_cast<unsigned long>(type));
        return 1;
    }
    const bool realTime = type == QLX_COMMAND_RTF || type == QLX_COMMAND_RTD;
    const unsigned long id = cmd->GetId();

    if (data->IsGet()) {
        // The onload text calls the same three functions as the check boxes do on a click, so they
        // also run once for the stored state when the page loads.
        page->AddScript("resources/command.js", "text/javascript");
        page->SetBodyTags("onload=\"saveErrorLogsClicked(); sendNotificationsClicked(); "
                          "sendStatusNotificationsClicked();\"");
        std::string caption = std::string(cmd->GetName()) + " - Advanced Options";
        if (!page->OpenPage(caption.c_str()))
            return 0;
        ShowHeader(data);
        page->AddString("<div style='margin-top: 100px;' class='caption'>%s</div>", QLX_EscHtml(caption).c_str());
        page->AddString("<form method='POST' action='edit_command_advanced?sid=%s&cid=%lu'>", sid.c_str(), id);
        page->AddString("<table border=0 padding=0 cellpadding=0 cellspacing=0 class='command' style='width: 580px;'>");
        // Every exclusion is shown, however long the joined text: a form
        // that showed only the leading ones would drop the rest on Save.
        std::string excluded;
        for (auto *item = cmd->GetExcludeDirs()->GetHead(); item; item = item->GetNext()) {
            if (!excluded.empty())
                excluded += ';';
            // A null name adds an empty part. The joined text may then read "a;;b", and the POST
            // side skips the gap and gets back "a" and "b".
            excluded += item->GetName() ? item->GetName() : "";
        }
        // The marker tells an emptied field from an absent one: an empty
        // value may not reach the POST object.
        page->AddString("<input type=hidden name='exclude_dirs_shown' value='1'>");
        page->AddString("<tr><td style='%s'>Exclude Directories:</td>", "padding-top: 10px;");
        page->AddString("<td style='%s'><input type='text' class='command_option' name='exclude_dirs' value='%s'>"
                        "</td></tr>",
                        "padding-top: 10px;", QLX_EscHtml(excluded).c_str());
        if (realTime)
            AddNumberRow(page, "Sync Stream Count:", "stream_count", "2", cmd->GetSyncWorkers());
        if (type == QLX_COMMAND_RTD) {
            AddNumberRow(page, "Sync Pending Time:", "sync_pending_time", "8", cmd->GetSyncPendingTime());
            AddNumberRow(page, "Sync Pending Changes:", "sync_pending_changes", "8", cmd->GetSyncPendingChanges());
        }
        if (realTime) {
            AddNumberRow(page, "Initial Sync Start Limit:", "initial_sync_start", "4",
                         cmd->GetInitialSyncStartLimit());
            AddNumberRow(page, "Initial Sync Stop Limit:", "initial_sync_stop", "4", cmd->GetInitialSyncStopLimit());
        } else {
            AddNumberRow(page, "Scan Stream Count:", "scan_streams", "2", cmd->GetScanWorkers());
            AddNumberRow(page, "Sync Stream Count:", "sync_streams", "2", cmd->GetSyncWorkers());
        }
        AddCheckedTextRow(page, "save_error_logs", "saveErrorLogsClicked", cmd->GetSaveErrorLog(),
                          "Save Error Logs To:", "error_logs_dir", 4095ul, cmd->GetErrorLogDirectory());
        AddCheckedTextRow(page, "send_notifications", "sendNotificationsClicked", cmd->GetSendNotifications(),
                          "Send Error Notifications To:", "email_address", 255ul, cmd->GetDestAddress());
        AddCheckedTextRow(page, "send_status_notifications", "sendStatusNotificationsClicked",
                          cmd->GetSendStatusNotifications(), "Send Status Notifications To:",
                          "status_notifications_address", 255ul, cmd->GetStatusNotificationsAddress());
        page->AddString("<tr><td><input type='checkbox' class='cenable' name='preview_mode'%s>Sync Preview "
                        "Mode:</td>",
                        cmd->GetPreviewMode() ? " checked" : "");
        page->AddString("<td>Execute Command in the Sync Preview Mode</td></tr>");
        page->AddString("</table>");
        AddSaveCancel(page, sid, id);
        ShowFooter(data);
        return 1;
    }

    // POST. The checks come first, so that a refused form changes nothing.
    QLX_ConfigObj *post = request->GetPostData();
    const int saveErrors = IsCheckBoxSelected(post, "save_error_logs");
    const int sendErrors = IsCheckBoxSelected(post, "send_notifications");
    const int sendStatus = IsCheckBoxSelected(post, "send_status_notifications");
    // Preset with the stored texts, so a field that is absent or too long keeps the old one. The
    // checks below look at the resulting text: a ticked box also passes when its text was stored
    // earlier and none was posted.
    std::string errorDir = cmd->GetErrorLogDirectory();
    std::string errorMail = cmd->GetDestAddress();
    std::string statusMail = cmd->GetStatusNotificationsAddress();
    TakeText(post, "error_logs_dir", 4096, &errorDir);
    TakeText(post, "email_address", 256, &errorMail);
    TakeText(post, "status_notifications_address", 256, &statusMail);
    if (saveErrors && errorDir.empty()) {
        ShowErrorMessage(page, 200, 1, "Error logs directory is missing.");
        return 1;
    }
    if (sendErrors && errorMail.empty()) {
        ShowErrorMessage(page, 200, 1, "Error Notifications E-Mail address is missing.");
        return 1;
    }
    if (sendStatus && statusMail.empty()) {
        ShowErrorMessage(page, 200, 1, "Status Notifications E-Mail address is missing.");
        return 1;
    }

    // Created before the first setter and saved after the last one, so it spans the whole set of
    // changes.
    QLX_ConfigChange change(m_UserConfig);
    const char *dirs = Posted(post, "exclude_dirs");
    // The marker without the field means the list was emptied, and "" clears it below. With
    // neither of them posted, dirs stays null and the stored list is untouched.
    if (!dirs && Posted(post, "exclude_dirs_shown"))
        dirs = "";
    if (dirs) {
        cmd->GetExcludeDirs()->Clear();
        std::string all = dirs;
        std::size_t pos = 0;
        // The last part has no ';' behind it, so end becomes the length and pos moves past it,
        // which ends the loop. For "a;;b" pos runs 0, 2, 3, 5: "a" is added, the empty part is
        // skipped, "b" is added. An empty text adds nothing.
        while (pos <= all.size()) {
            std::size_t end = all.find(';', pos);
            if (end == std::string::npos)
                end = all.size();
            if (end > pos)
                cmd->AddExcludeDir(all.substr(pos, end - pos).c_str());
            pos = end + 1;
        }
    }
    std::uint32_t value = 0;
    if (realTime) {
        // Seeded with the current count, because TakeNumber does not touch value when the field is
        // absent or blank. A posted "0" or "17" gives 1.
        value = cmd->GetSyncWorkers();
        TakeNumber(post, "stream_count", 1, 16, 1, &value);
        cmd->SetSyncWorkers(value);
    } else {
        value = cmd->GetScanWorkers();
        TakeNumber(post, "scan_streams", 1, 16, 1, &value);
        cmd->SetScanWorkers(value);
        // value still holds the scan count here, so it must be set again; otherwise an absent
        // sync_streams would copy the scan count into the sync count.
        value = cmd->GetSyncWorkers();
        TakeNumber(post, "sync_streams", 1, 16, 1, &value);
        cmd->SetSyncWorkers(value);
    }
    if (type == QLX_COMMAND_RTD) {
        value = cmd->GetSyncPendingTime();
        // Outside 1 to 100000 the fallback 1000 is used, so "0" gives 1000 rather than 1. The
        // pending changes work the same way: "5" is below 10 and gives 100.
        TakeNumber(post, "sync_pending_time", 1, 100000, 1000, &value);
        cmd->SetSyncPendingTime(value);
        value = cmd->GetSyncPendingChanges();
        TakeNumber(post, "sync_pending_changes", 10, 1000, 100, &value);
        cmd->SetSyncPendingChanges(value);
    }
    if (realTime) {
        // No range of their own; a value beyond 32 bits makes the pair
        // invalid, like a stop limit not above the start limit.
        std::uint64_t start = cmd->GetInitialSyncStartLimit(), stop = cmd->GetInitialSyncStopLimit();
        const char *text = Posted(post, "initial_sync_start");
        if (text && *text)
            start = ReadNumber(text);
        text = Posted(post, "initial_sync_stop");
        if (text && *text)
            stop = ReadNumber(text);
        // Testing stop alone is enough: ReadNumber returns at most kOutOfRange, so a start that
        // large cannot be below a valid stop, and both casts below keep their values. The pair is
        // replaced together: 50 and 20 become 10 and 100. A blank field takes part with its stored
        // value.
        if (stop <= start || stop >= kOutOfRange) {
            start = 10;
            stop = 100;
        }
        cmd->SetInitialSyncStartLimit(static_cast<std::uint32_t>(start));
        cmd->SetInitialSyncStopLimit(static_cast<std::uint32_t>(stop));
    }
    // The directory and the addresses are stored even when their box is off, so the form shows
    // them again when the box is ticked later.
    cmd->SetSaveErrorLog(saveErrors);
    cmd->SetErrorLogDirectory(errorDir.c_str());
    cmd->SetSendNotifications(sendErrors);
    cmd->SetDestAddress(errorMail.c_str());
    cmd->SetSendStatusNotifications(sendStatus);
    cmd->SetStatusNotificationsAddress(statusMail.c_str());
    // A browser does not send an unticked box, so a missing preview_mode has to count as off and
    // not as unchanged.
    cmd->SetPreviewMode(IsCheckBoxSelected(post, "preview_mode"));
    m_UserConfig->GetCommandList()->Touch();
    if (!change.Save()) {
        ShowErrorMessage(page, 200, 1, "Cannot save configuration file.");
        return 1;
    }
    char target[512];
    std::snprintf(target, sizeof(target), "edit_command?sid=%s&cid=%lu", sid.c_str(), id);
    page->RedirectTo(target);
    return 1;
}

// The boxes share the name sync_options and each carries its bit as a decimal number. The POST
// part therefore needs no knowledge of single options; it ORs the posted numbers together.
int QLX_SyncWebSrv::EditCommandOptions(tagQLX_SYNC_WEB_REQUEST *data)
{
    QLX_HttpRequest *request = data->Request;
    QLX_HttpPage *page = data->Page;
    const std::string &sid = data->SidUrl;
    QLX_ConfigLockGuard hold(m_UserConfig->GetConfigLock());
    QLX_SyncCommand *cmd = GetUrlCommand(data, "QLX_SyncWebSrv::EditCommandOptions: Invalid command ID");
    if (!cmd)
        return 1;
    const std::uint32_t type = cmd->GetType();
    if (type > QLX_COMMAND_STS) {
        ShowErrorMessage(page, 200, 1, "QLX_SyncWebSrv::EditCommandOptions: Invalid command type - %lu",
                         static_cast<unsigned long>(type));
        return 1;
    }
    const unsigned long id = cmd->GetId();
    const std::uint32_t offered = OfferedBits(type);

    if (data->IsGet()) {
        std::string caption = std::string(cmd->GetName()) + " - File Sync Options";
        if (!page->OpenPage(caption.c_str()))
            return 0;
        ShowHeader(data);
        page->AddString("<div style='margin-top: 100px;' class='caption'>%s</div>", QLX_EscHtml(caption).c_str());
        page->AddString("<form method='POST' action='edit_command_options?sid=%s&cid=%lu'>", sid.c_str(), id);
        page->AddString("<table border=0 padding=0 cellpadding=0 cellspacing=0 class='command'>");
        bool first = true;
        for (std::uint32_t bit : kOptions) {
            if (!(offered & bit))
                continue;
            // Dereferenced at once, so it must not be null; an option without a remark has to give
            // an empty text, and then no brackets are drawn.
            const char *why = QLX_GetCopyMetaDataNote(bit);
            std::string note = *why ? std::string(" <span class='option_note'>(") + why + ")</span>" : "";
            page->AddString("<tr><td %s><input type='checkbox' class='cenable' name='sync_options' "
                            "value='%lu'%s>%s%s</td></tr>",
                            first ? "style='padding-top: 10px;'" : "", static_cast<unsigned long>(bit),
                            (cmd->GetCopyMetaData() & bit) ? " checked" : "",
                            QLX_EscHtml(QLX_GetCopyMetaDataName(bit)).c_str(), note.c_str());
            // Cleared only after a row was written, so the extra top padding goes to the first
            // option shown, not to the first one in kOptions.
            first = false;
        }
        page->AddString("</table>");
        AddSaveCancel(page, sid, id);
        ShowFooter(data);
        return 1;
    }

    // POST: the boxes give the offered bits; the bits another interface
    // offers stay, and bits that mean nothing for the type go.
    std::uint32_t chosen = 0;
    QLX_Field *field = nullptr;
    auto take = [&](const char *text) {
        // A number that does not fit 32 bits is dropped whole, since its low bits could switch on
        // unrelated options. A missing text counts as 0 and adds no bit.
        std::uint64_t v = text ? ReadNumber(text) : 0;
        if (v < kOutOfRange)
            chosen |= static_cast<std::uint32_t>(v);
    };
    // With no box ticked a browser sends no sync_options at all. chosen then stays 0 and still
    // goes on to the merge, rather than being taken as no change.
    if (request->GetPostData()->GetFieldByName("sync_options", &field) && field) {
        if (!field->IsConfigObj()) {
            take(field->GetValue());
        } else {
            for (std::uint32_t i = 0; i < field->GetFieldCount(); i++) {
                QLX_Field *child = nullptr;
                if (field->GetFieldByIndex(i, &child) && child)
                    take(child->GetValue());
            }
        }
    }
    QLX_ConfigChange change(m_UserConfig);
    // Stored, chosen and offered bits are passed separately, so that a box left unticked (offered,
    // not chosen) can be told from a bit the form did not show (not offered).
    cmd->SetCopyMetaData(QLX_MergeCopyMetaData(cmd->GetCopyMetaData(), chosen, offered, type));
    m_UserConfig->GetCommandList()->Touch();
    if (!change.Save()) {
        ShowErrorMessage(page, 200, 1, "Cannot save configuration file.");
        return 1;
    }
    char target[512];
    std::snprintf(target, sizeof(target), "edit_command?sid=%s&cid=%lu", sid.c_str(), id);
    page->RedirectTo(target);
    return 1;
}
