// Sync trigger pages: the list, the one form of the five types, enable and
// disable all, delete one or all, and the "get_command_triggers" feed.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/base/QLX_StringList.h"
#include "common/base/QLX_Time.h"
#include "common/config/QLX_SyncConfigUser.h"
#include "common/model/QLX_ConfigLockGuard.h"
#include "common/model/QLX_ParseTrigger.h"
#include "common/model/QLX_SyncCommand.h"
#include "common/model/QLX_SyncCommandList.h"
#include "common/model/QLX_SyncTrigger.h"
#include "common/model/QLX_SyncTriggerList.h"
#include "server/web/pages/QLX_SyncWebSrv.h"
#include "server/web/http/QLX_WebEscape.h"
#include "server/web/pages/QLX_WebForms.h"

namespace {

// Serves the pages and the XML feed for the sync triggers of one command, named by the request's
// cid. A handler takes the configuration lock, finds the command and, where needed, one trigger,
// and holds the lock while it uses them. ShowTriggerForm writes the fields that UpdateSyncTrigger
// reads back, so names, unit values and type numbers must agree in both. Add, edit and the two
// deletes draw a page on GET and change the list on other methods; enable and disable change it at
// once. A completed change ends with Touch on the command list, then a redirect to the trigger
// list.
const char kNotSupported[] = "Sync triggers are not supported for this command type.";

// The text of a plain posted field; null when absent (or a group).
const char *Posted(QLX_ConfigObj *post, const char *name)
{
    QLX_Field *field = nullptr;
    // A group has no single text to hand back, so it is treated like an absent field.
    if (!post->GetFieldByName(name, &field) || !field || field->IsConfigObj())
        return nullptr;
    // A present field without a value gives "" and not null, so after one null test a caller can
    // read the first character.
    return field->GetValue() ? field->GetValue() : "";
}

// A decimal number read from the start of text after blanks, as the
// utility reads its numbers; false for no digits or more than 32 bits (a
// huge number is refused, never wrapped into a small one).
bool ReadNumber(const char *text, std::uint32_t *out)
{
    // Posted gives null for an absent field, so the two calls can be nested without a test between
    // them. On any failure out keeps its old value.
    if (!text)
        return false;
    while (*text == ' ')
        text++;
    if (*text < '0' || *text > '9')
        return false;
    std::uint64_t v = 0;
    for (; *text >= '0' && *text <= '9'; text++) {
        // The sum is 64 bits wide and is tested after each digit, so it cannot overflow: v is at
        // most 4294967295 when the next digit multiplies it by 10. "4294967295" is accepted,
        // "4294967296" fails on its last digit.
        v = v * 10 + static_cast<std::uint64_t>(*text - '0');
        if (v > 0xFFFFFFFFull)
            return false;
    }
    *out = static_cast<std::uint32_t>(v);
    // Reading stops at the first character that is not a digit, and what follows is not looked at.
    // A caller that must refuse trailing text tests for it itself, as ParseDays does.
    return true;
}

// Day lists: numbers low..high split at ','; written back joined by ','.
bool ParseDays(const char *text, std::uint32_t high, std::string *out)
{
    std::string days;
    std::string all = text;
    std::size_t pos = 0;
    // The test is <= so that a comma at the very end still yields one more, empty token: "1," has
    // size 2, pos becomes 2, and the empty token is refused. Without a final comma pos becomes
    // size + 1 and the loop ends.
    while (pos <= all.size()) {
        std::size_t end = all.find(',', pos);
        if (end == std::string::npos)
            end = all.size();
        std::string token = all.substr(pos, end - pos);
        pos = end + 1;
        // Trailing blanks of a token are allowed ("1, 2 ,3").
        while (!token.empty() && token.back() == ' ')
            token.pop_back();
        std::uint32_t day = 0;
        std::size_t digits = token.find_first_not_of(' ');
        // ReadNumber alone would take "2x" or "1 2" as a number, so the rest of the token is
        // searched for anything but digits. A token of blanks only, as in "1, ,3", is refused
        // first. With high 7, both "0" and "8" fail the range test.
        if (digits == std::string::npos || !ReadNumber(token.c_str(), &day) ||
            token.find_first_not_of("0123456789", digits) != std::string::npos || day < 1 || day > high)
            return false;
        if (!days.empty())
            days += ',';
        // The number is written back, not the token, so blanks and leading zeros go: "01, 3 ,3"
        // becomes "1,3,3". Order and repeats stay as typed.
        days += std::to_string(day);
    }
    *out = days;
    return true;
}

} // namespace

// Reads the form into trigger; 1 when it was updated, 0 after writing the
// error page (the trigger unchanged then).
int QLX_SyncWebSrv::UpdateSyncTrigger(tagQLX_SYNC_WEB_REQUEST *data, QLX_SyncCommand *, QLX_SyncTrigger *trigger)
{
    QLX_HttpPage *page = data->Page;
    QLX_ConfigObj *post = data->Request->GetPostData();
    // The handler passes a trigger that may already be in the live list, so the caller must hold
    // the configuration lock. On 0 the error page is already written and the caller just returns.
    std::uint32_t type = 0;
    if (!ReadNumber(Posted(post, "trigger_type"), &type)) {
        ShowErrorMessage(page, 200, 1, "Cannot access trigger type post data field.");
        return 0;
    }
    // The type is unsigned, so only the upper end needs a test. The accepted numbers, 0 to
    // QLX_TRIGGER_SINGLE, are the same ones the form offers as options.
    if (type > QLX_TRIGGER_SINGLE) {
        ShowErrorMessage(page, 200, 1, "QLX_SyncWebSrv::UpdateSyncTrigger: unsupported trigger type - %lu",
                         static_cast<unsigned long>(type));
        return 0;
    }
    // Fields are collected in a copy, and the real trigger is written in one step at the end. An
    // error return halfway, such as a good date followed by a bad time, therefore changes nothing.
    // The copy also starts with the old values, so fields the chosen type does not use are not
    // cleared here.
    QLX_SyncTrigger work(*trigger);
    const char *text = nullptr;
    // A periodic trigger needs only a value and a unit. The other types need a time of day; a
    // single one also needs a date, and weekly and monthly ones also need days. Posted fields that
    // the chosen type does not use are not checked.
    if (type == QLX_TRIGGER_PERIODIC) {
        std::uint32_t value = 0, units = 0;
        text = Posted(post, "time_value");
        if (!text || !*text) {
            ShowErrorMessage(page, 200, 1, "Sync time value is missing.");
            return 0;
        }
        // Both ends are allowed: 1 and 10000 pass, 0 and 10001 do not. Empty text was answered
        // above, so that it gets the "missing" message and not this one.
        if (!ReadNumber(text, &value) || value < 1 || value > 10000) {
            ShowErrorMessage(page, 200, 1, "The specified time value is invalid.");
            return 0;
        }
        if (!ReadNumber(Posted(post, "time_units"), &units)) {
            ShowErrorMessage(page, 200, 1, "Cannot access time units post data field.");
            return 0;
        }
        work.SetTimeValue(value);
        work.SetTimeUnits(units);
    } else {
        if (type == QLX_TRIGGER_SINGLE) {
            text = Posted(post, "sync_date");
            tagQLX_DATE date{};
            if (!text || !*text) {
                ShowErrorMessage(page, 200, 1, "Sync date is missing.");
                return 0;
            }
            if (!QLX_ParseTriggerDate(text, &date)) {
                ShowErrorMessage(page, 200, 1, "The specified sync date is invalid.");
                return 0;
            }
            work.SetDate(&date);
        }
        text = Posted(post, "sync_time");
        tagQLX_TIME time{};
        if (!text || !*text) {
            ShowErrorMessage(page, 200, 1, "Sync time is missing.");
            return 0;
        }
        if (!QLX_ParseTriggerTime(text, &time)) {
            ShowErrorMessage(page, 200, 1, "The specified sync time is invalid.");
            return 0;
        }
        work.SetTime(&time);
        if (type == QLX_TRIGGER_WEEKLY || type == QLX_TRIGGER_MONTHLY) {
            bool weekly = type == QLX_TRIGGER_WEEKLY;
            text = Posted(post, "sync_days");
            std::string days;
            if (!text || !*text) {
                ShowErrorMessage(page, 200, 1, weekly ? "Sync week days are missing." : "Sync month days are missing.");
                return 0;
            }
            // The length test matters because ParseDays keeps repeats. The days 1 to 31 once each
            // take 83 characters with their commas, so only a list with repeated days can reach
            // 256.
            if (!ParseDays(text, weekly ? 7 : 31, &days) || days.size() >= 256) {
                ShowErrorMessage(page, 200, 1,
                                 weekly ? "The specified sync week days are invalid."
                                        : "The specified sync month days are invalid.");
                return 0;
            }
            if (weekly)
                work.SetWeekDays(days.c_str());
            else
                work.SetMonthDays(days.c_str());
        }
        // This test waits until here because it needs the date and the time together, and both are
        // in work only now.
        if (type == QLX_TRIGGER_SINGLE) {
            // Both sides in local time: the date and time typed are local.
            tagQLX_DATE today{};
            tagQLX_TIME now{};
            QLX_GetCurrentDate(&today);
            QLX_GetCurrentTime(&now);
            // Only an earlier moment is refused; one equal to the current moment passes.
            if (QLX_CalcAbsTime(work.GetDate(), work.GetTime()) < QLX_CalcAbsTime(&today, &now)) {
                ShowErrorMessage(page, 200, 1, "The specified sync date is in the past.");
                return 0;
            }
        }
    }
    work.SetType(type);
    // Browsers do not send a check box that is not ticked, so a missing field is a normal "off"
    // and not an error.
    work.SetEnabled(IsCheckBoxSelected(post, "tenable"));
    trigger->SetContent(&work);
    return 1;
}

// Writes only the table of inputs; the caller opens the form tag before it and ends the form
// through AddFormEnd. The rows for all types are written whatever type is set, because the type
// can be changed in the browser without loading the page again. The trigger is only read, so a
// fresh local one serves for adding.
int QLX_SyncWebSrv::ShowTriggerForm(tagQLX_SYNC_WEB_REQUEST *data, QLX_SyncCommand *, QLX_SyncTrigger *trigger)
{
    QLX_HttpPage *page = data->Page;
    page->AddString("<table border=0 padding=0 cellpadding=0 cellspacing=0 class='trigger' id='trigger_table'>");
    page->AddString("<tr><td style='padding-top: 10px;' width='120'><input type='checkbox' name='tenable' "
                    "class='tenable'%s>Enable Trigger:</td>",
                    trigger->IsEnabled() ? " checked" : "");
    page->AddString("<td style='padding-top: 10px;'>");
    page->AddString("<select class='trigger_select' name='trigger_type' id='trigger_type' "
                    "onChange=\"triggerTypeChanged();\">");
    // The option values are the type numbers themselves, posted back as trigger_type. A new type
    // must keep the range from 0 to QLX_TRIGGER_SINGLE without gaps, since this loop and the check
    // in UpdateSyncTrigger both rely on it.
    for (std::uint32_t t = 0; t <= QLX_TRIGGER_SINGLE; t++)
        page->AddString("<option value='%lu'%s>%s</option>", static_cast<unsigned long>(t),
                        t == trigger->GetType() ? " selected" : "", QLX_EscHtml(QLX_GetSyncTriggerTypeName(t)).c_str());
    page->AddString("</select></td></tr>");
    page->AddString("<tr><td>Sync Every:</td><td>");
    page->AddString("<input type='text' name='time_value' style='width: 134px;' value='%lu'>",
                    static_cast<unsigned long>(trigger->GetTimeValue()));
    // Wide enough for "Minutes" beside the arrow of the box.
    page->AddString("<select name='time_units' style='min-width: 110px; margin-left: 6px;'>");
    // The values 0 and 1 are posted as time_units and stored as they come, so they must stay equal
    // to QLX_TRIGGER_MINUTES and QLX_TRIGGER_HOURS.
    page->AddString("<option value='%lu'%s>Minutes</option>", 0ul,
                    trigger->GetTimeUnits() == QLX_TRIGGER_MINUTES ? " selected" : "");
    page->AddString("<option value='%lu'%s>Hours</option>", 1ul,
                    trigger->GetTimeUnits() == QLX_TRIGGER_HOURS ? " selected" : "");
    page->AddString("</select></td></tr>");
    // One buffer serves the date and then the time; each text is escaped and added to the page
    // before the next one overwrites it.
    char text[256];
    trigger->BuildDateString(text, sizeof text);
    page->AddString("<tr><td>Sync Date:</td><td><input type='text' name='sync_date' class='trigger_entry' "
                    "value='%s'> <span class='trigger_hint'>YYYY/MM/DD</span></td></tr>",
                    QLX_EscHtml(text).c_str());
    trigger->BuildTimeString(text, sizeof text);
    page->AddString("<tr><td>Sync Time:</td><td><input type='text' name='sync_time' class='trigger_entry' "
                    "value='%s'> <span class='trigger_hint'>HH:MM</span></td></tr>",
                    QLX_EscHtml(text).c_str());
    // Week days and month days share the one sync_days input, so the trigger's type decides which
    // list fills it. For the other types it starts empty.
    const char *days = trigger->GetType() == QLX_TRIGGER_WEEKLY    ? trigger->GetWeekDays()
                       : trigger->GetType() == QLX_TRIGGER_MONTHLY ? trigger->GetMonthDays()
                                                                   : "";
    page->AddString("<tr><td>Sync Days:</td><td><input type='text' name='sync_days' class='trigger_entry' "
                    "value='%s'> <span class='trigger_hint' id='sync_days_hint'></span></td></tr>",
                    QLX_EscHtml(days).c_str());
    page->AddString("</table>");
    return 1;
}

// Draws the list page of one command. It returns 1 once a page was written, error pages included,
// and 0 when the page cannot be opened. It does not use FindTriggerCommand, because a command
// without a trigger list still gets the full page here, with the message inside it and the toolbar
// below.
int QLX_SyncWebSrv::ShowCommandTriggers(tagQLX_SYNC_WEB_REQUEST *data)
{
    QLX_HttpPage *page = data->Page;
    const std::string &sid = data->SidUrl;
    const char *s = sid.c_str();
    if (!data->HasCid) {
        ShowErrorMessage(page, 200, 1, "QLX_SyncWebSrv::ShowCommandTriggers: Command ID is missing");
        return 1;
    }
    // Held until the method returns, since cmd, list and the triggers walked below are pointers
    // into the shared configuration.
    QLX_ConfigLockGuard hold(m_UserConfig->GetConfigLock());
    QLX_SyncCommand *cmd = GetUrlCommand(data, "QLX_SyncWebSrv::ShowCommandTriggers: invalid command id");
    if (!cmd)
        return 1;
    // Kept as unsigned long because it is passed to %lu in variable argument lists, where the type
    // must match the format exactly. The casts on the other ids have the same reason.
    const unsigned long id = cmd->GetId();
    QLX_SyncTriggerList *list = cmd->GetSyncTriggers();
    // The scripts and the onload call are set before OpenPage, and only when there is at least one
    // row whose status could be updated.
    if (list && list->Count()) {
        page->AddScript("resources/feed.js", "text/javascript");
        page->AddScript("resources/triggers.js", "text/javascript");
        char tags[128];
        // The fixed text takes 32 characters, so even a 20-digit id fits well within the buffer.
        std::snprintf(tags, sizeof tags, "onload=\"updateTriggersStatus(%lu);\"", id);
        page->SetBodyTags(tags);
    }
    if (!page->OpenPage("Sync Command Triggers"))
        return 0;
    ShowHeader(data);
    std::string title = std::string(cmd->GetName()) + " - Sync Command Triggers";
    page->AddString("<div style='margin-top: 100px;' class='caption' id='triggers_status' tstatus='%lu'>%s</div>",
                    static_cast<unsigned long>(list ? list->GetStatusId() : 0), QLX_EscHtml(title).c_str());
    if (!list) {
        ShowErrorMessage(page, 20, 0, "%s", kNotSupported);
        page->AddString("</center>");
    } else if (!list->Count()) {
        ShowInfoMessage(page, 20, 0, "No sync triggers configured.");
        page->AddString("</center>");
    } else {
        tagQLX_DATE today{};
        tagQLX_TIME now{};
        // The task manager's reckoning: local date and time, absolute time.
        const std::uint64_t abs = QLX_GetCurrentDateTime(&today, &now);
        page->AddString("<table border=0 padding=0 cellpadding=0 cellspacing=0 class='triggers' id='triggers_table'>");
        page->AddString("<tr><th width=28 style='padding-right: 0px;'></th><th width=332>Description</th>"
                        "<th>Status</th><th width=80>Tools</th></tr>");
        const std::uint32_t count = list->Count();
        std::uint32_t row = 0;
        for (auto *item = list->GetHead(); item; item = item->GetNext(), row++) {
            QLX_SyncTrigger *t = item->GetItem();
            // The class marks the row's place: a single row gets "flr"; with three rows they get
            // "fr", "nr" and "lr". The count cannot change during the walk, because the lock is
            // held.
            const char *cls = count == 1 ? "flr" : row == 0 ? "fr" : row + 1 == count ? "lr" : "nr";
            const std::uint32_t type = t->GetType();
            const char *icon = type == QLX_TRIGGER_WEEKLY || type == QLX_TRIGGER_MONTHLY || type == QLX_TRIGGER_SINGLE
                                   ? "date_16px.png"
                                   : "time_16px.png";
            char descr[256], status[256];
            t->BuildDescription(descr, sizeof descr);
            t->BuildStatusString(list, &today, &now, abs, status, sizeof status);
            // The tid attribute carries the same id that the feed of GetCommandTriggers puts on
            // its trigger elements, so a row and its status can be matched by id and not by
            // position.
            page->AddString("<tr class='%s' tid='%lu'><td style='padding-right: 0px;'><center><img align=top "
                            "src='resources/%s'></center></td><td>%s</td><td>%s</td><td>",
                            cls, static_cast<unsigned long>(t->GetId()), icon, QLX_EscHtml(descr).c_str(),
                            QLX_EscHtml(status).c_str());
            page->AddString("<a href='command_edit_trigger?sid=%s&cid=%lu&tid=%lu'><img align=top "
                            "src='resources/options_16px.png'></a>",
                            s, id, static_cast<unsigned long>(t->GetId()));
            page->AddString("<a href='command_delete_trigger?sid=%s&cid=%lu&tid=%lu'><img align=top "
                            "src='resources/delete_16px.png'></a>",
                            s, id, static_cast<unsigned long>(t->GetId()));
            page->AddString("</td></tr>");
        }
        page->AddString("</table>");
    }
    page->AddString("<div class='toolbar'>");
    page->AddString("<input type='button' value='Add Trigger' onClick=\"window.location = "
                    "'command_add_trigger?sid=%s&cid=%lu';\">",
                    s, id);
    page->AddString("<input type='button' value='Enable All' onClick=\"window.location = "
                    "'command_enable_triggers?sid=%s&cid=%lu';\">",
                    s, id);
    page->AddString("<input type='button' value='Disable All' onClick=\"window.location = "
                    "'command_disable_triggers?sid=%s&cid=%lu';\">",
                    s, id);
    page->AddString("<input type='button' value='Delete All' onClick=\"window.location = "
                    "'command_delete_triggers?sid=%s&cid=%lu';\">",
                    s, id);
    page->AddString("<input type='button' value='Close' onClick=\"window.location = 'edit_command?sid=%s&cid=%lu';\">",
                    s, id);
    page->AddString("</div>");
    ShowFooter(data);
    return 1;
}

// Answers with XML and not a page, so failures write no error page: a missing cid, an unknown
// command or one without a trigger list just returns 0.
int QLX_SyncWebSrv::GetCommandTriggers(tagQLX_SYNC_WEB_REQUEST *data)
{
    QLX_HttpResponse *response = data->Response;
    if (!data->HasCid)
        return 0;
    const std::uint32_t cid = data->Cid;
    QLX_StringList lines;
    char stime[256];
    QLX_GetDateTimeStringEx(stime, sizeof stime, "-", ":");
    tagQLX_DATE today{};
    tagQLX_TIME now{};
    // The clock is read once, before the loop, so that all status texts in one reply are worked
    // out against the same moment.
    const std::uint64_t abs = QLX_GetCurrentDateTime(&today, &now);
    {
        // The block limits the lock to the reading of the configuration. The lines hold finished
        // text by its end, so the reply is filled in after the lock is released.
        QLX_ConfigLockGuard hold(m_UserConfig->GetConfigLock());
        QLX_SyncCommand *cmd = nullptr;
        if (!m_UserConfig->GetCommandList()->GetCommand(cid, &cmd) || !cmd || !cmd->GetSyncTriggers())
            return 0;
        QLX_SyncTriggerList *list = cmd->GetSyncTriggers();
        // The count and the status id are read under the same lock as the rows, so the head of the
        // reply agrees with the elements after it. The list page writes the same status id into
        // its caption as tstatus.
        lines.AddStringEx("<triggers stime='%s' tcount='%lu' tstatus='%lu'>", QLX_EscXml(stime).c_str(),
                          static_cast<unsigned long>(list->Count()), static_cast<unsigned long>(list->GetStatusId()));
        for (auto *item = list->GetHead(); item; item = item->GetNext()) {
            char status[256];
            item->GetItem()->BuildStatusString(list, &today, &now, abs, status, sizeof status);
            lines.AddStringEx("<trigger id='%lu'>%s</trigger>", static_cast<unsigned long>(item->GetItem()->GetId()),
                              QLX_EscXml(status).c_str());
        }
        lines.AddString("</triggers>");
    }
    response->SetReplyKind(QLX_HTTP_REPLY_DATA);
    response->GetData()->SetContentType("text/xml");
    response->SetXmlFlag(1);
    return response->GetData()->SetData(&lines);
}

// The command of "cid" with a trigger list, or null after the error page
// (texts: the page's "missing" and "invalid id" messages). REQUIRES the
// configuration lock.
QLX_SyncCommand *QLX_SyncWebSrv::FindTriggerCommand(tagQLX_SYNC_WEB_REQUEST *data, const char *missing,
                                                    const char *invalid)
{
    QLX_HttpPage *page = data->Page;
    if (!data->HasCid) {
        // The message goes through "%s", so a percent sign in it would be printed and not read as
        // a format.
        ShowErrorMessage(page, 200, 1, "%s", missing);
        return nullptr;
    }
    QLX_SyncCommand *cmd = GetUrlCommand(data, invalid);
    if (!cmd)
        return nullptr;
    // Callers use GetSyncTriggers() without a test of their own, which is valid only because a
    // command without a list is turned away here.
    if (!cmd->GetSyncTriggers()) {
        ShowErrorMessage(page, 200, 1, "%s", kNotSupported);
        return nullptr;
    }
    return cmd;
}

// The trigger of "tid" in cmd's list, or null after the error page.
QLX_SyncTrigger *QLX_SyncWebSrv::FindTrigger(tagQLX_SYNC_WEB_REQUEST *data, QLX_SyncCommand *cmd, const char *missing,
                                             const char *invalid)
{
    QLX_HttpPage *page = data->Page;
    // Tested apart from the lookup, so that a missing tid gets its own message and is not reported
    // as an invalid id 0.
    if (!data->UrlParams->IsFieldExists("tid")) {
        ShowErrorMessage(page, 200, 1, "%s", missing);
        return nullptr;
    }
    std::uint32_t tid = 0;
    data->UrlParams->GetField("tid", &tid);
    QLX_SyncTrigger *trigger = nullptr;
    // The list of cmd is used without a null test, so cmd must come from FindTriggerCommand. The
    // search covers only this command's list. The trigger returned belongs to that list and may be
    // used only while the caller holds the configuration lock.
    if (!cmd->GetSyncTriggers()->GetTrigger(tid, &trigger) || !trigger) {
        ShowErrorMessage(page, 200, 1, "%s - %lu", invalid, static_cast<unsigned long>(tid));
        return nullptr;
    }
    return trigger;
}

namespace {

// The trigger list of a command, where the trigger forms go back to.
std::string TriggersPage(const std::string &sid, unsigned long cid)
{
    return "command_triggers?sid=" + sid + "&cid=" + std::to_string(cid);
}

// Called last by the handlers that change something, so the browser ends on the list and a reload
// there does not repeat the posted change.
void RedirectToList(QLX_HttpPage *page, const std::string &sid, unsigned long cid)
{
    page->RedirectTo(TriggersPage(sid, cid).c_str());
}

} // namespace

// GET draws an empty form and any other method adds the trigger, both at the same address. The
// posted values go through a local trigger first, so that bad input or a duplicate is found before
// the list gets a new entry.
int QLX_SyncWebSrv::CommandAddTrigger(tagQLX_SYNC_WEB_REQUEST *data)
{
    QLX_HttpPage *page = data->Page;
    const std::string &sid = data->SidUrl;
    QLX_ConfigLockGuard hold(m_UserConfig->GetConfigLock());
    QLX_SyncCommand *cmd = FindTriggerCommand(data, "QLX_SyncWebSrv::CommandAddTrigger: Command ID is missing",
                                              "QLX_SyncWebSrv::CommandAddTrigger: invalid command id");
    if (!cmd)
        return 1;
    const unsigned long id = cmd->GetId();
    QLX_SyncTrigger work;
    if (data->IsGet()) {
        // The form starts with the current date and time, so the user sees valid text in the
        // expected layout to edit.
        tagQLX_DATE today{};
        tagQLX_TIME now{};
        QLX_GetCurrentDate(&today);
        QLX_GetCurrentTime(&now);
        work.SetDate(&today);
        work.SetTime(&now);
        page->AddScript("resources/trigger.js", "text/javascript");
        page->SetBodyTags("onload=\"updateTriggerControls();\"");
        if (!page->OpenPage("Add Sync Trigger"))
            return 0;
        ShowHeader(data);
        page->AddString("<div style='margin-top: 100px;' class='caption'>%s</div>", "Add Sync Trigger");
        page->AddString("<form method='POST' action='command_add_trigger?sid=%s&cid=%lu'>", sid.c_str(), id);
        ShowTriggerForm(data, cmd, &work);
        QLX_WebForms::AddFormEnd(page, "Add", TriggersPage(sid, id));
        ShowFooter(data);
        return 1;
    }
    if (!UpdateSyncTrigger(data, cmd, &work))
        return 1;
    QLX_SyncTriggerList *list = cmd->GetSyncTriggers();
    char signature[256];
    // The signature is the key for finding an equal trigger, so it is built only after
    // UpdateSyncTrigger has filled work.
    if (!work.BuildSignature(signature, sizeof signature)) {
        ShowErrorMessage(page, 200, 1, "Cannot build sync trigger signature.");
        return 1;
    }
    QLX_SyncTrigger *same = nullptr;
    // A duplicate is reported as information and the list stays as it was. This must come before
    // AddTrigger, or the search would run over a list that already holds the new entry.
    if (list->GetTrigger(signature, &same) && same) {
        char descr[256];
        work.BuildDescription(descr, sizeof descr);
        ShowInfoMessage(page, 200, 1, "%s - sync trigger already exists.", QLX_EscHtml(descr).c_str());
        return 1;
    }
    QLX_SyncTrigger *added = nullptr;
    if (!list->AddTrigger(work.GetType(), &added) || !added) {
        ShowErrorMessage(page, 200, 1, "Cannot add new sync trigger object.");
        return 1;
    }
    const std::uint32_t newId = added->GetId();
    // The list gives the new trigger its id, while work still has the one it was created with.
    // Setting it first means that work and the stored trigger agree on the id when the content is
    // handed over.
    work.SetId(newId);
    if (!added->SetContent(&work)) {
        ShowErrorMessage(page, 200, 1, "Cannot update new sync trigger object.");
        return 1;
    }
    // Reset runs after the content is stored, so it sees the list with the finished trigger, and
    // Touch follows on the command list that holds the command.
    list->Reset();
    m_UserConfig->GetCommandList()->Touch();
    RedirectToList(page, sid, id);
    return 1;
}

// Works like adding, but on a trigger that exists: both the GET and the POST look it up again by
// cid and tid. No pointer is kept between the two requests, so a trigger deleted in the meantime
// leads to the invalid id page.
int QLX_SyncWebSrv::CommandEditTrigger(tagQLX_SYNC_WEB_REQUEST *data)
{
    QLX_HttpPage *page = data->Page;
    const std::string &sid = data->SidUrl;
    QLX_ConfigLockGuard hold(m_UserConfig->GetConfigLock());
    QLX_SyncCommand *cmd = FindTriggerCommand(data, "QLX_SyncWebSrv::CommandEditTrigger: command ID is missing",
                                              "QLX_SyncWebSrv::CommandEditTrigger: invalid command id");
    if (!cmd)
        return 1;
    QLX_SyncTrigger *trigger = FindTrigger(data, cmd, "QLX_SyncWebSrv::CommandEditTrigger: trigger ID is missing",
                                           "QLX_SyncWebSrv::CommandEditTrigger: invalid trigger id");
    if (!trigger)
        return 1;
    const unsigned long id = cmd->GetId();
    if (data->IsGet()) {
        page->AddScript("resources/trigger.js", "text/javascript");
        page->SetBodyTags("onload=\"updateTriggerControls();\"");
        if (!page->OpenPage("Edit Sync Trigger"))
            return 0;
        ShowHeader(data);
        page->AddString("<div style='margin-top: 100px;' class='caption'>%s</div>", "Edit Sync Trigger");
        // The action repeats the tid, because the POST has no other way to know which trigger is
        // edited.
        page->AddString("<form method='POST' action='command_edit_trigger?sid=%s&cid=%lu&tid=%lu'>", sid.c_str(), id,
                        static_cast<unsigned long>(trigger->GetId()));
        ShowTriggerForm(data, cmd, trigger);
        QLX_WebForms::AddFormEnd(page, "Save", TriggersPage(sid, id));
        ShowFooter(data);
        return 1;
    }
    // Writes straight into the trigger of the live list, under the lock. On 0 that trigger still
    // has its old content, so Reset and Touch are skipped.
    if (!UpdateSyncTrigger(data, cmd, trigger))
        return 1;
    cmd->GetSyncTriggers()->Reset();
    m_UserConfig->GetCommandList()->Touch();
    RedirectToList(page, sid, id);
    return 1;
}

// Has no GET branch and asks nothing: the toolbar button opens this address and the change is made
// at once. The redirect then replaces the page, so a reload shows the list and does not run the
// command again.
int QLX_SyncWebSrv::CommandEnableTriggers(tagQLX_SYNC_WEB_REQUEST *data)
{
    const std::string &sid = data->SidUrl;
    QLX_ConfigLockGuard hold(m_UserConfig->GetConfigLock());
    QLX_SyncCommand *cmd = FindTriggerCommand(data, "QLX_SyncWebSrv::CommandEnableTriggers: command ID is missing",
                                              "QLX_SyncWebSrv::CommandEnableTriggers: invalid command id");
    if (!cmd)
        return 1;
    cmd->GetSyncTriggers()->EnableAll();
    m_UserConfig->GetCommandList()->Touch();
    RedirectToList(data->Page, sid, cmd->GetId());
    return 1;
}

// The counterpart of CommandEnableTriggers, with the same steps and the same return values; only
// the call on the list differs.
int QLX_SyncWebSrv::CommandDisableTriggers(tagQLX_SYNC_WEB_REQUEST *data)
{
    const std::string &sid = data->SidUrl;
    QLX_ConfigLockGuard hold(m_UserConfig->GetConfigLock());
    QLX_SyncCommand *cmd = FindTriggerCommand(data, "QLX_SyncWebSrv::CommandEnableTriggers: command ID is missing",
                                              "QLX_SyncWebSrv::CommandEnableTriggers: invalid command id");
    if (!cmd)
        return 1;
    cmd->GetSyncTriggers()->DisableAll();
    m_UserConfig->GetCommandList()->Touch();
    RedirectToList(data->Page, sid, cmd->GetId());
    return 1;
}

// GET shows a question and deletes nothing; the delete runs only for another method at the same
// address. The trigger is looked up before the question too, so an unknown tid is reported at once
// and not after the user has confirmed.
int QLX_SyncWebSrv::CommandDeleteTrigger(tagQLX_SYNC_WEB_REQUEST *data)
{
    QLX_HttpPage *page = data->Page;
    const std::string &sid = data->SidUrl;
    QLX_ConfigLockGuard hold(m_UserConfig->GetConfigLock());
    QLX_SyncCommand *cmd = FindTriggerCommand(data, "QLX_SyncWebSrv::CommandDeleteTrigger: command ID is missing",
                                              "QLX_SyncWebSrv::CommandDeleteTrigger: invalid command id");
    if (!cmd)
        return 1;
    QLX_SyncTrigger *trigger = FindTrigger(data, cmd, "QLX_SyncWebSrv::CommandDeleteTrigger: trigger ID is missing",
                                           "QLX_SyncWebSrv::CommandDeleteTrigger: invalid trigger id");
    if (!trigger)
        return 1;
    const unsigned long id = cmd->GetId();
    // The id is taken as a plain number while the trigger exists. It serves the action address and
    // the delete call, and the trigger pointer is not used after DeleteTrigger.
    const unsigned long tid = trigger->GetId();
    if (data->IsGet()) {
        if (!page->OpenPage("Delete Sync Trigger"))
            return 0;
        ShowHeader(data);
        QLX_WebConfirm ask;
        ask.Title = "Delete Sync Trigger";
        ask.Action = "command_delete_trigger?sid=" + sid + "&cid=" + std::to_string(id) +
                     "&tid=" + std::to_string(tid);
        ask.Top = 20;
        ask.Question = "Are you sure you would like to delete the sync trigger?";
        ask.Yes = "Delete";
        ask.No = "Cancel";
        QLX_WebForms::AddConfirm(page, ask);
        ShowFooter(data);
        return 1;
    }
    cmd->GetSyncTriggers()->DeleteTrigger(static_cast<std::uint32_t>(tid));
    m_UserConfig->GetCommandList()->Touch();
    RedirectToList(page, sid, id);
    return 1;
}

// Follows the same two steps as deleting one trigger, but needs only the cid. An empty list is not
// treated as a special case: the question is shown and ClearAll is called all the same.
int QLX_SyncWebSrv::CommandDeleteTriggers(tagQLX_SYNC_WEB_REQUEST *data)
{
    QLX_HttpPage *page = data->Page;
    const std::string &sid = data->SidUrl;
    QLX_ConfigLockGuard hold(m_UserConfig->GetConfigLock());
    QLX_SyncCommand *cmd = FindTriggerCommand(data, "QLX_SyncWebSrv::CommandDeleteTriggers: command ID is missing",
                                              "QLX_SyncWebSrv::CommandDeleteTriggers: invalid command id");
    if (!cmd)
        return 1;
    const unsigned long id = cmd->GetId();
    if (data->IsGet()) {
        if (!page->OpenPage("Delete All Sync Triggers"))
            return 0;
        ShowHeader(data);
        QLX_WebConfirm ask;
        ask.Title = "Delete All Sync Triggers";
        ask.Action = "command_delete_triggers?sid=" + sid + "&cid=" + std::to_string(id);
        ask.Top = 20;
        ask.Question = "Are you sure you would like to delete all sync triggers?";
        ask.Yes = "Delete";
        ask.No = "Cancel";
        QLX_WebForms::AddConfirm(page, ask);
        ShowFooter(data);
        return 1;
    }
    // Empties the list but leaves the command and its list object in place, so the redirect leads
    // to the page with "No sync triggers configured."
    cmd->GetSyncTriggers()->ClearAll();
    m_UserConfig->GetCommandList()->Touch();
    RedirectToList(page, sid, id);
    return 1;
}
