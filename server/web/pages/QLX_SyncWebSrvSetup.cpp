// Setup pages: the settings menu, error limits with logs and notifications,
// ports, login, SMTP with its test, and the restart confirmation. The forms
// change the user configuration in memory; the server saves it at its stop.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/base/QLX_SmtpClient.h"
#include "common/base/QLX_String.h"
#include "common/config/QLX_OrvConfig.h"
#include "common/config/QLX_SyncConfigUser.h"
#include "common/model/QLX_ConfigLockGuard.h"
#include "server/QLX_CobalithCtrl.h"
#include "server/web/pages/QLX_SyncWebSrv.h"
#include "server/web/http/QLX_WebEscape.h"
#include "server/web/pages/QLX_WebForms.h"

namespace {

// Time-outs of the SMTP test: a page must not hang for minutes.
constexpr std::uint32_t kSmtpTestConnectMs = 10000;
constexpr std::uint32_t kSmtpTestTotalMs = 20000;

// A plain POST field: 1 and its value when present (possibly empty).
int PostValue(tagQLX_HTTP_WEB_DATA *data, const char *name, std::string *value)
{
    // Looks the field up by name in the parsed POST body. Only the 1 or 0 returned tells a field
    // sent empty from one not sent, as *value is left untouched on 0.
    QLX_Field *f = data->Request->GetPostData()->GetFieldList()->GetListItem(name);
    // A field that holds a configuration object counts as absent, so callers handle it as if the
    // form had not sent it.
    if (!f || f->IsConfigObj())
        return 0;
    *value = f->GetValue() ? f->GetValue() : "";
    return 1;
}

// A check box: on only when its value is exactly "on".
int CheckBox(tagQLX_HTTP_WEB_DATA *data, const char *name)
{
    // Browsers leave an unticked box out of the POST altogether, so absent has to mean off. As a
    // result, a request that lacks the field switches the setting off rather than keeping it.
    std::string v;
    return PostValue(data, name, &v) && v == "on" ? 1 : 0;
}

// The error limits of the setup form: each one applied when present and
// not empty; the whole form is refused (nothing changes) when one of them
// is not a number in range.
struct ErrorLimit {
    // POST field name; it must match the input name written by the GET branch of SetupErrorLogs.
    const char *Name;
    // Wording for the refusal message, put after "Invalid", so it starts in lower case.
    const char *Label;
    // Upper bound handed to GetPostNumber; the lower bound is 0 for every limit, and
    // SetupErrorLogs decides later what a zero becomes.
    std::uint32_t High;
    // Stays 0 for an absent or empty field, which tells the caller to keep the stored setting;
    // Value means something only when this is 1.
    int Present = 0;
    std::uint32_t Value = 0;
};

// 1 when every limit present is a number in range (their values then set);
// else the refusal is shown and 0 returned.
int ReadErrorLimits(QLX_SyncWebSrv *web, tagQLX_HTTP_WEB_DATA *data, ErrorLimit *limits, std::size_t count)
{
    // Stops at the first bad limit. Earlier entries may already be marked present by then, which
    // does no harm because the caller returns without applying any of them.
    for (std::size_t i = 0; i < count; ++i) {
        ErrorLimit &l = limits[i];
        std::string text = data->Request->GetPostText(l.Name);
        if (text.empty())
            continue;  // absent, or present and empty: the stored value stays
        // Anything but 1 is a refusal here: the empty and absent cases were passed over above, so
        // what remains is text that did not give a number within the bounds.
        if (data->Request->GetPostNumber(l.Name, 0u, l.High, &l.Value) != 1) {
            web->ShowErrorMessage(data->Response->GetPage(), 200, 1, "Invalid %s - %s", l.Label,
                                  QLX_EscHtml(text).c_str());
            return 0;
        }
        l.Present = 1;
    }
    return 1;
}

// A port field: -1 absent, 0 refused (empty, not a number, above 65535),
// 1 with *port.
int PostPort(tagQLX_HTTP_WEB_DATA *data, const char *name, std::uint32_t *port, std::string *text)
{
    // Absence is reported apart from a bad value so that callers can keep the stored port when the
    // form did not send one.
    if (!PostValue(data, name, text))
        return -1;
    // The digits-only test matters because strtoull would accept leading spaces and signs, and
    // would wrap "-1" to a huge number. Ten digits give at most 9999999999, which fits 64 bits, so
    // the conversion below cannot overflow.
    if (text->empty() || text->size() > 10 || text->find_first_not_of("0123456789") != std::string::npos)
        return 0;
    unsigned long long v = std::strtoull(text->c_str(), nullptr, 10);
    // The range is tested on the wide value, before it is narrowed: "70000" is refused here, while
    // "65535" and "0000000080" (port 80) pass.
    if (v > 65535)
        return 0;
    *port = static_cast<std::uint32_t>(v);
    // Port 0 also returns 1. Callers read it as a request for the default: 80 for web access, 25
    // for SMTP, and the product's own port for control.
    return 1;
}

// Opens the form, an outer dialog table with its title row, and an inner table left open for the
// caller's rows. Each call must be paired with FormEnd. The texts go into the HTML as they are, so
// pass literals or escaped text, and a session id already escaped for a URL.
void FormStart(QLX_HttpPage *page, const char *action, const std::string &sid, const char *title, const char *width,
               bool noAutocomplete)
{
    // The session id travels in the action's query string, so the POST reaches the same page
    // within the same session.
    page->AddString("<form method='POST' action='%s?sid=%s'%s>", action, sid.c_str(),
                    noAutocomplete ? " autocomplete='off'" : "");
    page->AddString("<table border=0 padding=0 cellpadding=0 cellspacing=0 class='dialog' style='margin-top: 100px; "
                    "width: %s;'>",
                    width);
    page->AddString("<tr><th>%s</th></tr>", title);
    page->AddString("<tr><td><table border=0 padding=0 cellpadding=0 cellspacing=0 class='dialog_data'>");
}

// Closes the inner table, the cell and row around it and the outer table, in the reverse order of
// FormStart, then lets AddFormEnd finish the form with a "Save" button.
void FormEnd(QLX_HttpPage *page)
{
    page->AddString("</table></td></tr></table>");
    QLX_WebForms::AddFormEnd(page, "Save", "");
}

// Appends the id without escaping it, so callers pass SidUrl or a value already run through
// QLX_EscUrl. The target must not have a query of its own, because the "?" is added here.
void RedirectWithSid(QLX_HttpPage *page, const char *target, const std::string &sid)
{
    std::string url = std::string(target) + "?sid=" + sid;
    page->RedirectTo(url.c_str());
}

// A yes/no question posted to action; "No" goes back to the settings.
void AskYesNo(QLX_HttpPage *page, const char *action, const std::string &sid, const char *cls, const std::string &first,
              const char *question)
{
    // Only fills in the question and leaves the drawing to AddConfirm. The caller opens the page
    // and writes header and footer around it.
    QLX_WebConfirm ask;
    ask.Action = std::string(action) + "?sid=" + sid;
    ask.Class = cls;
    // The first text is inserted as HTML, which lets RestartServer pass bold markup; any variable
    // part of it must therefore be escaped by the caller.
    ask.Notice = "<p>" + first + "</p>";
    ask.Question = question;
    ask.NoTarget = "settings?sid=" + sid;
    ask.Centered = true;
    QLX_WebForms::AddConfirm(page, ask);
}

// One line of the settings menu. Text is written to the page as HTML. Page and Icon are null for
// the separator, so they may be used only after the separator test.
struct MenuEntry {
    const char *Text;
    const char *Page;
    const char *Icon;
};

} // namespace

// Draws the menu as a table of two lists side by side, followed by a toolbar for backup, restore
// and closing. Each link carries the session id, since the target pages get it from the address.
int QLX_SyncWebSrv::ShowSettings(tagQLX_SYNC_WEB_REQUEST *data)
{
    QLX_HttpPage *page = data->Page;
    const std::string &sid = data->SidUrl;
    // Escaped once here and reused in both the caption and the "About" entry, which are written
    // without further escaping.
    const std::string product = QLX_EscHtml(m_ProductConfig->GetProductName());
    // Must stay a named variable: the table below keeps a pointer to its characters, which have to
    // outlive the loop that prints them.
    const std::string about = "About " + product;
    // The order here is the layout. The three entries before the dashes fill the left column and
    // the three after them the right one.
    const MenuEntry entries[] = {
        {"Logs and Notifications", "setup_error_logs", "actions_16px.png"},
        {"View Message Console", "message_console", "console_16px.png"},
        {about.c_str(), "about", "cobalith_16px.png"},
        {"----------------------", nullptr, nullptr},
        {"Configure Server Login", "setup_login", "login_16px.png"},
        {"Configure Server Ports", "setup_ports", "ports_16px.png"},
        {"Configure E-Mail Server", "setup_smtp", "email_16px.png"},
    };
    if (!page->OpenPage("Settings"))
        return 0;
    ShowHeader(data);
    page->AddString("<div class='caption' style='margin-top: 100px;'>%s Settings</div>", product.c_str());
    page->AddString("<table border=0 padding=0 cellpadding=0 cellspacing=0 class='settings'>");
    page->AddString("<tr><td><ul class='settings'>");
    for (const MenuEntry &e : entries) {
        // A leading dash marks the separator: it ends the first list and its cell and starts the
        // second. The continue is needed because Page and Icon are null here, and it also means
        // that no real entry may begin with a dash.
        if (e.Text[0] == '-') {
            page->AddString("</ul></td><td><ul class='settings'>");
            continue;
        }
        page->AddString("<li><img align=top src='resources/%s'><a href='%s?sid=%s'>%s</a></li>", e.Icon, e.Page,
                        sid.c_str(), e.Text);
    }
    page->AddString("</ul></td></tr>");
    page->AddString("</table>");
    page->AddString("<div class='toolbar'>");
    page->AddString("<input type='button' value='Backup' onClick=\"window.location = "
                    "'backup_configuration?sid=%s';\">",
                    sid.c_str());
    page->AddString("<input type='button' value='Restore' onClick=\"window.location = "
                    "'restore_configuration?sid=%s';\">",
                    sid.c_str());
    page->AddString("<input type='button' value='Close' onClick=\"window.location = 'status?sid=%s';\">",
                    sid.c_str());
    page->AddString("</div>");
    ShowFooter(data);
    return 1;
}

// A GET draws the form from the configuration; any other method applies the posted one. It returns
// 1 for a refused form too, since the refusal page is the answer, and 0 only when the page cannot
// be opened.
int QLX_SyncWebSrv::SetupErrorLogs(tagQLX_SYNC_WEB_REQUEST *data)
{
    QLX_HttpPage *page = data->Page;
    const std::string &sid = data->SidUrl;
    QLX_SyncConfigUser *user = m_UserConfig;

    if (data->IsGet()) {
        // Held for the whole drawing of the form, so that the values shown belong together and do
        // not change halfway through under another thread that takes the same lock.
        QLX_ConfigLockGuard hold(user->GetConfigLock());
        if (!page->OpenPage("Setup Error Logs and Notifications"))
            return 0;
        ShowHeader(data);
        FormStart(page, "setup_error_logs", sid, "Setup Error Logs and Notifications", "520px", false);
        const struct {
            const char *Label;
            const char *Name;
            std::uint32_t Value;
        } limits[] = {
            {"Max Command Errors:", "max_total_errors", user->GetMaxTotalErrors()},
            {"Max Consecutive Errors:", "max_cons_errors", user->GetMaxConsErrors()},
            {"Max Error Retry Count:", "max_retry_count", user->GetMaxRetryCount()},
            {"Initial Retry Delay (Sec):", "def_retry_delay", user->GetDefRetryDelay()},
        };
        // Eight characters is just enough for 99999999, the upper bound the POST branch sets for
        // these four fields.
        for (const auto &l : limits)
            page->AddString("<tr><td>%s</td><td><input type='text' class='error_logs_number' name='%s' "
                            "maxlength='%lu' value='%lu'></td></tr>",
                            l.Label, l.Name, 8ul, static_cast<unsigned long>(l.Value));
        // Pairs each check box with its text field, so one loop can draw three rows of the same
        // shape. Max is only the browser's entry limit; the POST branch checks lengths against its
        // own table.
        const struct {
            const char *Label;
            const char *Box;
            int On;
            const char *Field;
            std::string Value;
            unsigned long Max;
        } texts[] = {
            {"Save Errors Logs To:", "save_error_logs", user->GetSaveErrorLogs(), "error_logs_dir",
             QLX_EscHtml(user->GetErrorLogsDirectory()), 4096},
            {"Send Error Notifications To:", "send_notifications", user->GetSendNotifications(), "email_address",
             QLX_EscHtml(user->GetNotificationsAddress()), 128},
            {"Send Status Notifications To:", "send_status_notifications", user->GetSendStatusNotifications(),
             "status_notifications_address", QLX_EscHtml(user->GetStatusNotificationsAddress()), 128},
        };
        for (const auto &t : texts)
            page->AddString("<tr><td><input type='checkbox' name='%s'%s>%s</td><td><input type='text' "
                            "class='error_logs_entry' name='%s' maxlength='%lu' value='%s'></td></tr>",
                            t.Box, t.On ? " checked" : "", t.Label, t.Field, t.Max, t.Value.c_str());
        page->AddString("<tr><td><input type='checkbox' name='send_status_reports' id='send_status_reports'%s>"
                        "Send Status Reports:</td><td>",
                        user->GetSendStatusReports() ? " checked" : "");
        page->AddString("<select class='error_logs_select' name='send_reports_interval' id='send_reports_interval'>");
        const std::uint32_t hours[] = {1, 2, 4, 8, 12, 24};
        // An option is marked only when it equals the stored interval. With a stored value outside
        // this list, such as 5, none is marked and a browser then preselects the first, "Every
        // Hour". The string built for the label lives until AddString returns, so its pointer
        // stays valid during the call.
        for (std::uint32_t h : hours)
            page->AddString("<option value='%lu'%s>%s</option>", static_cast<unsigned long>(h),
                            h == user->GetStatusReportsInterval() ? " selected" : "",
                            h == 1 ? "Every Hour"
                                   : (std::string("Every ") + std::to_string(h) + " Hours").c_str());
        page->AddString("</select></td></tr>");
        FormEnd(page);
        ShowFooter(data);
        return 1;
    }

    // Numbers first: a refused one changes nothing.
    ErrorLimit limits[] = {
        {"send_reports_interval", "status reports interval", 24},
        {"max_total_errors", "max command errors", 99999999},
        {"max_cons_errors", "max consecutive errors", 99999999},
        {"max_retry_count", "max error retry count", 99999999},
        {"def_retry_delay", "initial retry delay", 99999999},
    };
    // Runs before the lock is taken and before any setter. The results are picked up further down
    // by position, limits[0] to limits[4], so reordering the table means changing those indexes as
    // well.
    if (!ReadErrorLimits(this, data, limits, sizeof limits / sizeof limits[0]))
        return 1;
    // A text longer than the configuration keeps would be stored cut short:
    // refused before anything is applied.
    const struct {
        const char *Name;
        std::size_t Max;  // characters kept
        const char *TooLong;
    } texts[] = {
        {"error_logs_dir", 4095, "Error logs directory is too long."},
        {"email_address", 255, "Error notifications E-Mail address is too long."},
        {"status_notifications_address", 255, "Status notifications E-Mail address is too long."},
    };
    std::string text;
    for (const auto &t : texts) {
        // An absent field skips the length test, and its stored text is kept below as well. A text
        // of exactly Max characters is still accepted.
        if (PostValue(data, t.Name, &text) && text.size() > t.Max) {
            ShowErrorMessage(page, 200, 1, "%s", t.TooLong);
            return 1;
        }
    }
    // Taken only now because the checks above read nothing but the request. From here on the
    // stored values are both changed and read back, which has to happen under one lock.
    QLX_ConfigLockGuard hold(user->GetConfigLock());
    user->SetSaveErrorLogs(CheckBox(data, "save_error_logs"));
    if (PostValue(data, "error_logs_dir", &text))
        user->SetErrorLogsDirectory(text.c_str());
    // Looks at the stored directory rather than the posted one, so a ticked box with no directory
    // field in the request passes when a directory is already configured.
    if (user->GetSaveErrorLogs() && !user->GetErrorLogsDirectory()[0]) {
        ShowErrorMessage(page, 200, 1, "Error logs directory is missing.");
        return 1;
    }
    user->SetSendNotifications(CheckBox(data, "send_notifications"));
    if (PostValue(data, "email_address", &text))
        user->SetNotificationsAddress(text.c_str());
    // Same rule as for the directory: the address that counts is the one now in the configuration,
    // whether it came with this form or was there before.
    if (user->GetSendNotifications() && !user->GetNotificationsAddress()[0]) {
        ShowErrorMessage(page, 200, 1, "Error notifications E-Mail address is missing.");
        return 1;
    }
    user->SetSendStatusNotifications(CheckBox(data, "send_status_notifications"));
    if (PostValue(data, "status_notifications_address", &text))
        user->SetStatusNotificationsAddress(text.c_str());
    if (user->GetSendStatusNotifications() && !user->GetStatusNotificationsAddress()[0]) {
        ShowErrorMessage(page, 200, 1, "Status notifications E-Mail address is missing.");
        return 1;
    }
    user->SetSendStatusReports(CheckBox(data, "send_status_reports"));
    std::uint32_t n = 0;
    if (limits[0].Present)
        user->SetStatusReportsInterval(limits[0].Value);
    // Zero is not stored as a limit: it selects the default, here 1000000. The assignment inside
    // the condition copies the posted value to n and tests it in one step, so 50 stays 50.
    if (limits[1].Present)
        user->SetMaxTotalErrors((n = limits[1].Value) ? n : 1000000);
    // Here, and for the retry count below, a zero becomes 100.
    if (limits[2].Present)
        user->SetMaxConsErrors((n = limits[2].Value) ? n : 100);
    if (limits[3].Present)
        user->SetMaxRetryCount((n = limits[3].Value) ? n : 100);
    // The delay is raised to at least 1 second and then cut to the configured maximum. With a
    // maximum of 600, for example, 0 is stored as 1, 30 as 30 and 900 as 600.
    if (limits[4].Present) {
        n = limits[4].Value;
        if (!n)
            n = 1;
        if (n > user->GetMaxRetryDelay())
            n = user->GetMaxRetryDelay();
        user->SetDefRetryDelay(n);
    }
    RedirectWithSid(page, "settings", sid);
    return 1;
}

// A GET shows the configured ports beside the ones in use; a POST stores new ones and leads on to
// the restart question. Storing them does not touch the ports the server is listening on.
int QLX_SyncWebSrv::SetupPorts(tagQLX_SYNC_WEB_REQUEST *data)
{
    QLX_HttpPage *page = data->Page;
    const std::string &sid = data->SidUrl;
    QLX_SyncConfigUser *user = m_UserConfig;

    if (data->IsGet()) {
        // Covers both check boxes and both ports, so the form shows a matching set.
        QLX_ConfigLockGuard hold(user->GetConfigLock());
        if (!page->OpenPage("Setup Server Ports"))
            return 0;
        ShowHeader(data);
        FormStart(page, "setup_ports", sid, "Setup Server Ports", "420px", false);
        page->AddString("<tr><td><input type='checkbox' name='use_control_port'%s>Use Custom Control Port:</td>"
                        "<td><input type='text' class='port' name='control_port' maxlength='%lu' value='%lu'></td></tr>",
                        user->GetUseCustomControlPort() ? " checked" : "", 6ul,
                        static_cast<unsigned long>(user->GetServerControlPort()));
        page->AddString("<tr><td><input type='checkbox' name='use_web_access_port'%s>Use Custom Web Access Port:</td>"
                        "<td><input type='text' class='port' name='web_access_port' maxlength='%lu' value='%lu'></td>"
                        "</tr>",
                        user->GetUseCustomWebAccessPort() ? " checked" : "", 6ul,
                        static_cast<unsigned long>(user->GetWebAccessPort()));
        // The ports the server listens on now may differ: its command line
        // overrides these settings, and a changed port takes a restart.
        page->AddString("<tr><td colspan=2 class='ports_note'><div>In use: control port %lu, web access port %lu. "
                        "Ports given on the server's command line (-control_port, -web_access_port) override "
                        "these settings; a changed port takes effect when the server restarts.</div></td></tr>",
                        static_cast<unsigned long>(m_Controller->GetControlPort()),
                        static_cast<unsigned long>(GetPort()));
        FormEnd(page);
        ShowFooter(data);
        return 1;
    }

    // Both ports are checked before either is stored: a 16-bit field would
    // quietly turn a larger number into another port.
    std::uint32_t control = 0, web = 0;
    // Keep the text as typed, since the refusal messages quote it and the numbers are not set when
    // PostPort refuses.
    std::string controlText, webText;
    // A result of -1 passes both refusal tests below and also fails the "== 1" tests further down,
    // so an absent field leaves its stored port alone.
    int haveControl = PostPort(data, "control_port", &control, &controlText);
    int haveWeb = PostPort(data, "web_access_port", &web, &webText);
    if (haveControl == 0) {
        ShowErrorMessage(page, 200, 1, "Invalid control port - %s", QLX_EscHtml(controlText).c_str());
        return 1;
    }
    if (haveWeb == 0) {
        ShowErrorMessage(page, 200, 1, "Invalid web access port - %s", QLX_EscHtml(webText).c_str());
        return 1;
    }
    {
        // The block ends the lock before the redirect is written; the two ports and their check
        // boxes change together inside it.
        QLX_ConfigLockGuard hold(user->GetConfigLock());
        // The box and the number are stored independently: unticking it keeps the port number for
        // later use.
        user->SetUseCustomControlPort(CheckBox(data, "use_control_port"));
        // A posted 0 asks for the product's standard control port, looked up by product type. The
        // cast cannot lose digits because PostPort has already refused values above 65535.
        if (haveControl == 1)
            user->SetServerControlPort(static_cast<std::uint16_t>(
                control ? control : QLX_GetServerControlPort(m_ProductConfig->GetProductType())));
        user->SetUseCustomWebAccessPort(CheckBox(data, "use_web_access_port"));
        // A posted 0 becomes 80, the usual HTTP port; 8080 is stored as it is.
        if (haveWeb == 1)
            user->SetWebAccessPort(static_cast<std::uint16_t>(web ? web : 80));
    }
    // Goes to the restart question instead of the settings menu, because the new ports are used
    // only after a restart. The redirect arrives there as a GET, so it asks and does not restart
    // by itself.
    RedirectWithSid(page, "restart_server", sid);
    return 1;
}

// Replaces the login used for this web interface. The form comes up empty and does not show the
// current name, and all three fields have to pass their checks before anything is stored.
int QLX_SyncWebSrv::SetupLogin(tagQLX_SYNC_WEB_REQUEST *data)
{
    QLX_HttpPage *page = data->Page;
    const std::string &sid = data->SidUrl;

    if (data->IsGet()) {
        if (!page->OpenPage("Setup User Name and Password"))
            return 0;
        ShowHeader(data);
        FormStart(page, "setup_login", sid, "Setup User Name and Password", "420px", true);
        page->AddString("<tr><td>User Name:</td><td><input type='text' class='entry' name='username' "
                        "maxlength='%lu' value=''></td></tr>",
                        32ul);
        page->AddString("<tr><td>Password:</td><td><input type='password' class='entry' name='password' "
                        "maxlength='%lu' value=''></td></tr>",
                        32ul);
        page->AddString("<tr><td>Confirm Password:</td><td><input type='password' class='entry' name='cpassword' "
                        "maxlength='%lu' value=''></td></tr>",
                        32ul);
        FormEnd(page);
        ShowFooter(data);
        return 1;
    }

    // Each buffer holds up to 255 characters and the terminating zero, well above the 32 that the
    // form lets a browser enter.
    char name[256], password[256], confirm[256];
    if (!GetPostText(data, "username", name, sizeof name)) {
        ShowErrorMessage(page, 200, 1, "User name is missing.");
        return 1;
    }
    if (!GetPostText(data, "password", password, sizeof password)) {
        ShowErrorMessage(page, 200, 1, "Password is missing.");
        return 1;
    }
    if (!GetPostText(data, "cpassword", confirm, sizeof confirm)) {
        ShowErrorMessage(page, 200, 1, "Password confirmation is missing.");
        return 1;
    }
    // Compares byte by byte, so upper and lower case count as different and "Abc" does not confirm
    // "abc".
    if (std::strcmp(password, confirm) != 0) {
        ShowErrorMessage(page, 200, 1, "The specified passwords do not match.");
        return 1;
    }
    {
        // Name and password change under one lock, so that code reading them under the same lock
        // cannot meet the new name with the old password.
        QLX_ConfigLockGuard hold(m_UserConfig->GetConfigLock());
        m_UserConfig->SetServerUserName(name);
        m_UserConfig->SetServerPassword(password);
    }
    // The old id no longer matches: the redirect carries the new one.
    BuildSessionId(data->Sid, sizeof data->Sid);
    // The local sid still refers to the URL form of the old id, so it cannot be used here; the
    // rebuilt id is escaped afresh for the address.
    RedirectWithSid(page, "settings", QLX_EscUrl(data->Sid));
    return 1;
}

// A GET draws the form; a POST checks every field, merges the posted values with the stored ones
// and saves the result. When e-mail is enabled afterwards, it offers the connection test,
// otherwise it returns to the settings menu.
int QLX_SyncWebSrv::SetupSmtp(tagQLX_SYNC_WEB_REQUEST *data)
{
    QLX_HttpRequest *request = data->Request;
    QLX_HttpPage *page = data->Page;
    const std::string &sid = data->SidUrl;
    QLX_SyncConfigUser *user = m_UserConfig;

    if (data->IsGet()) {
        QLX_ConfigLockGuard hold(user->GetConfigLock());
        if (!page->OpenPage("Setup SMTP E-Mail Server"))
            return 0;
        ShowHeader(data);
        FormStart(page, "setup_smtp", sid, "Setup SMTP E-Mail Server", "568px", true);
        page->AddString("<tr><td><input type='checkbox' name='smtp_enable'%s>Enable SMTP Server:</td><td><input "
                        "type='text' class='smtp_server' name='smtp_server' maxlength='%lu' value='%s'> Port: <input "
                        "type='text' class='smtp_port' name='smtp_port' maxlength='%lu' value='%lu'></td></tr>",
                        user->GetEnableEmail() ? " checked" : "", 32ul, QLX_EscHtml(user->GetEmailServer()).c_str(),
                        5ul, static_cast<unsigned long>(user->GetEmailServerPort()));
        // The stored password is not written into the page. Since the POST branch refuses an empty
        // password field, saving this form in a browser means typing the password again.
        page->AddString("<tr><td><input type='checkbox' name='smtp_login' %s>E-Mail User Name:</td><td><input "
                        "type='text' class='smtp_server' name='smtp_user' maxlength='%lu' value='%s'> Password: "
                        "<input type='password' class='smtp_port' name='smtp_password' maxlength='%lu' "
                        "value=''></td></tr>",
                        user->GetEmailLogin() ? "checked" : "", 32ul, QLX_EscHtml(user->GetEmailAccount()).c_str(),
                        32ul);
        page->AddString("<tr><td><input type='checkbox' name='smtp_secure_connect' %s>Use Secure Connect:</td><td>",
                        user->GetEmailSecureConnect() ? "checked" : "");
        page->AddString("<select style='width: 356px;' name='smtp_connect_mode'>");
        const char *const modes[] = {"If Available, Use Secure TLS Connection", "Use Secure TLS Connection",
                                     "Use Secure SSL Connection"};
        // The loop index is at once the position in modes, the option value and the number stored.
        // A further mode needs a new text, a higher loop bound and a higher upper bound in the
        // GetPostNumber call of the POST branch.
        for (std::uint32_t m = 0; m < 3; ++m)
            page->AddString("<option value='%lu'%s>%s</option>", static_cast<unsigned long>(m),
                            m == user->GetEmailConnectMode() ? " selected" : "", modes[m]);
        page->AddString("</select></td></tr>");
        page->AddString("<tr><td>Source E-Mail Address:</td><td><input type='text' class='smtp_address' "
                        "name='smtp_email_address' maxlength='%lu' value='%s'></td></tr>",
                        64ul, QLX_EscHtml(user->GetEmailAddress()).c_str());
        FormEnd(page);
        ShowFooter(data);
        return 1;
    }

    // Every field is read and checked first: a refused form changes nothing.
    std::string server, account, password, address, text;
    // Present but empty is refused, while absent means "keep the stored server". The account,
    // password and source address below follow the same rule.
    const int haveServer = PostValue(data, "smtp_server", &server);
    if (haveServer && server.empty()) {
        ShowErrorMessage(page, 200, 1, "The SMTP server host name is missing.");
        return 1;
    }
    std::uint32_t port = 0;
    int havePort = PostPort(data, "smtp_port", &port, &text);
    if (havePort == 0) {
        // PostPort gives 0 for both an empty and a malformed port, so the text it returned decides
        // which message is shown.
        if (text.empty())
            ShowErrorMessage(page, 200, 1, "The SMTP server port number is missing.");
        else
            ShowErrorMessage(page, 200, 1, "Invalid SMTP server port - %s", QLX_EscHtml(text).c_str());
        return 1;
    }
    const int haveAccount = PostValue(data, "smtp_user", &account);
    if (haveAccount && account.empty()) {
        ShowErrorMessage(page, 200, 1, "The SMTP user name is missing.");
        return 1;
    }
    const int havePassword = PostValue(data, "smtp_password", &password);
    if (havePassword && password.empty()) {
        ShowErrorMessage(page, 200, 1, "The SMTP user password is missing.");
        return 1;
    }
    std::uint32_t mode = 0;
    // Three outcomes matter: a negative result is refused, 1 is stored further down, and otherwise
    // the configured mode stays.
    const int haveMode = request->GetPostNumber("smtp_connect_mode", 0u, 2u, &mode);
    if (haveMode < 0) {
        ShowErrorMessage(page, 200, 1, "Invalid SMTP connect mode - %s",
                         QLX_EscHtml(request->GetPostText("smtp_connect_mode")).c_str());
        return 1;
    }
    const int haveAddress = PostValue(data, "smtp_email_address", &address);
    if (haveAddress && address.empty()) {
        ShowErrorMessage(page, 200, 1, "The source E-Mail address is missing.");
        return 1;
    }
    // Copied out of the configuration under the lock, so the choice of the next page can be made
    // after the lock is released.
    int enabled = 0;
    {
        QLX_ConfigLockGuard hold(user->GetConfigLock());
        // The new values are settled as copies before any setter runs, so the password lookup and
        // the setters work with the same server, port and account.
        const std::string newServer = haveServer ? server : std::string(user->GetEmailServer());
        // Three cases: a posted 587 is used as it is, a posted 0 becomes 25, and an absent field
        // keeps the configured port.
        const std::uint32_t newPort = havePort == 1 ? (port ? port : 25) : user->GetEmailServerPort();
        const std::string newAccount = haveAccount ? account : std::string(user->GetEmailAccount());
        // The stored password stays only for the same server and account.
        char secret[256];
        // Must come before the setters: it relates the new server, port and account to the stored
        // ones, and after the setters they would always match. The password passed is empty only
        // when the field was absent, because an empty field was refused above.
        user->GetEmailPasswordFor(newServer.c_str(), newPort, newAccount.c_str(), password.c_str(), secret,
                                  sizeof secret);
        user->SetEnableEmail(CheckBox(data, "smtp_enable"));
        user->SetEmailServer(newServer.c_str());
        user->SetEmailServerPort(static_cast<std::uint16_t>(newPort));
        user->SetEmailLogin(CheckBox(data, "smtp_login"));
        user->SetEmailAccount(newAccount.c_str());
        user->SetEmailPassword(secret);
        // Clears the local copy of the password once the configuration has taken it over.
        std::memset(secret, 0, sizeof secret);
        user->SetEmailSecureConnect(CheckBox(data, "smtp_secure_connect"));
        if (haveMode == 1)
            user->SetEmailConnectMode(mode);
        if (haveAddress)
            user->SetEmailAddress(address.c_str());
        enabled = user->GetEnableEmail();
    }
    // With e-mail switched off there is nothing to test, as TestSmtp would only answer that the
    // server is disabled.
    if (!enabled) {
        RedirectWithSid(page, "settings", sid);
        return 1;
    }
    if (!page->OpenPage("Test E-Mail Server"))
        return 0;
    ShowHeader(data);
    // The settings are already stored at this point. "No" merely skips the test and returns to the
    // menu; it does not undo the change.
    AskYesNo(page, "test_smtp", sid, "info_message", "SMTP Server Configuration Updated",
             "Would you like to test the SMTP server now?");
    ShowFooter(data);
    return 1;
}

// Tests the stored SMTP settings, not values from the request, so the form has to be saved first.
// The page waits for the outcome and then reports success or failure.
int QLX_SyncWebSrv::TestSmtp(tagQLX_SYNC_WEB_REQUEST *data)
{
    QLX_HttpPage *page = data->Page;
    const std::string &sid = data->SidUrl;
    std::string server, account, password;
    std::uint16_t port = 25;
    std::uint32_t login = 0, secure = 0, mode = 0;
    int enabled = 0;
    {
        // Everything the test needs is copied inside this block. The lock is released before the
        // connection starts, so a slow mail server does not block others waiting for the
        // configuration.
        QLX_ConfigLockGuard hold(m_UserConfig->GetConfigLock());
        enabled = m_UserConfig->GetEnableEmail();
        server = m_UserConfig->GetEmailServer();
        port = m_UserConfig->GetEmailServerPort();
        account = m_UserConfig->GetEmailAccount();
        password = m_UserConfig->GetEmailPassword();
        login = m_UserConfig->GetEmailLogin() ? 1 : 0;
        secure = m_UserConfig->GetEmailSecureConnect() ? 1 : 0;
        mode = m_UserConfig->GetEmailConnectMode();
    }
    if (!enabled) {
        ShowErrorMessage(page, 200, 1, "The SMTP server is disabled.");
        return 1;
    }
    int ok = 0;
    {
        // A whole SMTP session that ends with NOOP: nothing is ever sent.
        QLX_SmtpClient smtp;
        // Set before Connect, so that the limits already apply to the connection attempt.
        smtp.SetTimeouts(kSmtpTestConnectMs, kSmtpTestTotalMs);
        // Noop runs only after a successful Connect, and both must succeed. It checks that the
        // server still answers commands once the session is set up. The block also ends the
        // client's life before the result page is written.
        ok = smtp.Connect(server.c_str(), port, account.c_str(), password.c_str(), login, secure, mode) && smtp.Noop();
    }
    if (ok)
        ShowInfoMessage(page, 200, 0, "Successfully connected to the specified SMTP server.");
    else
        ShowErrorMessage(page, 200, 0, "Unable to connect to the specified SMTP server.");
    // The two messages above pass 0 where the others in these pages pass 1, and the page goes on
    // after them with this button and the closing center tag.
    page->AddString("<input style='margin-top: 20px;' type='button' value='Close' onClick=\"window.location = "
                    "'settings?sid=%s';\">",
                    sid.c_str());
    page->AddString("</center>");
    return 1;
}

// A GET only asks the question, and its "Yes" posts back to this same address. Opening or
// reloading the page therefore cannot trigger a restart; only the POST does.
int QLX_SyncWebSrv::RestartServer(tagQLX_SYNC_WEB_REQUEST *data)
{
    QLX_HttpPage *page = data->Page;
    const std::string &sid = data->SidUrl;
    if (!data->IsGet()) {
        // Only records the request with the controller, which leaves this call free to answer the
        // browser with a redirect.
        m_Controller->SetRestartRequest(1);
        RedirectWithSid(page, "settings", sid);
        return 1;
    }
    if (!page->OpenPage("Restart"))
        return 0;
    ShowHeader(data);
    // The notice contains markup of its own and is inserted as HTML, so the product name has to be
    // escaped here.
    AskYesNo(page, "restart_server", sid, "error_message",
             "<b>Warning</b>: " + QLX_EscHtml(m_ProductConfig->GetProductName()) + " should be restarted.",
             "Would you like to restart the server now?");
    ShowFooter(data);
    return 1;
}
