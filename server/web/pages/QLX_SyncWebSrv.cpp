/*
 * Routes each browser request to a page handler and decides how large a body the request may send.
 * InitCommands must fill m_Pages before requests arrive, because both the admission step and the
 * dispatcher search it. For a POST, AdmitRequest looks at the URL alone and sets the body limits;
 * ProcessRequest then parses the same URL again, checks the session if the row asks for one, and
 * hands over to RunPage, which calls the handler through a member pointer. Sessions are not
 * stored: an id is recomputed from the current login, the day and the controller's key, then
 * compared. The last functions are helpers that the pages share.
 */
#include "server/web/pages/QLX_SyncWebSrv.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "common/base/QLX_Report.h"
#include "common/base/QLX_String.h"
#include "common/base/QLX_StringList.h"
#include "common/base/QLX_System.h"
#include "common/base/QLX_Time.h"
#include "common/config/QLX_ConfigRoot.h"
#include "common/config/QLX_DefaultLogin.h"
#include "common/config/QLX_OrvConfig.h"
#include "common/config/QLX_SyncConfigUser.h"
#include "common/files/QLX_FileSys.h"
#include "common/model/QLX_ConfigLockGuard.h"
#include "common/model/QLX_SyncCommand.h"
#include "common/model/QLX_SyncCommandList.h"
#include "common/model/QLX_RunState.h"
#include "platform/PlatCrypto.h"
#include "platform/PlatHttp.h"
#include "platform/PlatHttpBody.h"
#include "server/QLX_CobalithCtrl.h"
#include "server/QLX_SyncTaskManager.h"
#include "server/web/http/QLX_WebEscape.h"

namespace {

// A macro rather than a function, so that __LINE__ gives the line of the report and not the line
// of a helper.
#define WEB_REPORT QLX_GetReportFunction("QLX_SyncWebSrv", __LINE__)

// A row of the constant table below. InitCommands copies it into a heap entry of m_Pages, and the
// dispatcher reads that entry, not this row.
struct PageRow {
    const char *Name;
    QLX_SYNC_WEB_HANDLER Handler;
    std::uint32_t Methods;
};

// Short names that keep the method column of the table narrow.
const std::uint32_t GET = QLX_WEB_TAKES_GET;
const std::uint32_t BOTH = QLX_WEB_TAKES_BOTH;

// The page table, in the dispatcher's search order. Every page but the
// first needs a session. A page that shows only, or acts from a link,
// takes GET; a page with a form takes both.
const PageRow kPages[] = {
    {"login", &QLX_SyncWebSrv::Login, BOTH},
    {"status", &QLX_SyncWebSrv::ShowStatus, GET},
    {"get_status", &QLX_SyncWebSrv::GetStatus, GET},
    {"command", &QLX_SyncWebSrv::ShowCommandStatus, GET},
    {"command_status", &QLX_SyncWebSrv::GetCommandStatus, GET},
    {"command_errors", &QLX_SyncWebSrv::ShowCommandErrors, GET},
    {"save_sync_errors", &QLX_SyncWebSrv::SaveSyncErrors, GET},
    {"sync_history", &QLX_SyncWebSrv::ShowSyncHistory, BOTH},
    {"view_statistics", &QLX_SyncWebSrv::ViewStatistics, BOTH},
    {"save_statistics", &QLX_SyncWebSrv::SaveStatistics, BOTH},
    {"start_command", &QLX_SyncWebSrv::StartCommand, GET},
    {"stop_command", &QLX_SyncWebSrv::StopCommand, BOTH},
    {"start_all", &QLX_SyncWebSrv::StartAllCommands, BOTH},
    {"stop_all", &QLX_SyncWebSrv::StopAllCommands, BOTH},
    {"add_command", &QLX_SyncWebSrv::AddCommand, BOTH},
    {"edit_command", &QLX_SyncWebSrv::EditCommand, BOTH},
    {"edit_command_advanced", &QLX_SyncWebSrv::EditCommandAdvanced, BOTH},
    {"edit_command_options", &QLX_SyncWebSrv::EditCommandOptions, BOTH},
    {"edit_command_rules", &QLX_SyncWebSrv::EditCommandRules, BOTH},
    {"add_command_rule", &QLX_SyncWebSrv::AddCommandRule, BOTH},
    {"edit_command_rule", &QLX_SyncWebSrv::EditCommandRule, BOTH},
    {"delete_command_rule", &QLX_SyncWebSrv::DeleteCommandRule, GET},
    {"rule_select_category", &QLX_SyncWebSrv::CommandRuleSelectCategory, BOTH},
    {"plugin_get_categories", &QLX_SyncWebSrv::PluginGetCategories, GET},
    {"rule_select_attributes", &QLX_SyncWebSrv::CommandRuleSelectAttributes, BOTH},
    {"rule_select_exif_tag", &QLX_SyncWebSrv::CommandRuleSelectExifTag, BOTH},
    {"command_triggers", &QLX_SyncWebSrv::ShowCommandTriggers, GET},
    {"get_command_triggers", &QLX_SyncWebSrv::GetCommandTriggers, GET},
    {"command_add_trigger", &QLX_SyncWebSrv::CommandAddTrigger, BOTH},
    {"command_edit_trigger", &QLX_SyncWebSrv::CommandEditTrigger, BOTH},
    {"command_enable_triggers", &QLX_SyncWebSrv::CommandEnableTriggers, GET},
    {"command_disable_triggers", &QLX_SyncWebSrv::CommandDisableTriggers, GET},
    {"command_delete_trigger", &QLX_SyncWebSrv::CommandDeleteTrigger, BOTH},
    {"command_delete_triggers", &QLX_SyncWebSrv::CommandDeleteTriggers, BOTH},
    {"delete_command", &QLX_SyncWebSrv::DeleteCommand, BOTH},
    {"settings", &QLX_SyncWebSrv::ShowSettings, GET},
    {"backup_configuration", &QLX_SyncWebSrv::BackupConfiguration, GET},
    {"restore_configuration", &QLX_SyncWebSrv::RestoreConfiguration, BOTH},
    {"about", &QLX_SyncWebSrv::ShowAbout, GET},
    {"set_oem_info", &QLX_SyncWebSrv::SetOemInfo, BOTH},
    {"setup_error_logs", &QLX_SyncWebSrv::SetupErrorLogs, BOTH},
    {"setup_ports", &QLX_SyncWebSrv::SetupPorts, BOTH},
    {"setup_login", &QLX_SyncWebSrv::SetupLogin, BOTH},
    {"setup_smtp", &QLX_SyncWebSrv::SetupSmtp, BOTH},
    {"test_smtp", &QLX_SyncWebSrv::TestSmtp, BOTH},
    {"restart_server", &QLX_SyncWebSrv::RestartServer, BOTH},
    {"message_console", &QLX_SyncWebSrv::ShowMessageConsole, GET},
    {"save_message_log", &QLX_SyncWebSrv::SaveMessageLog, GET},
    {"clear_message_log", &QLX_SyncWebSrv::ClearMessageLog, GET},
    {"help", &QLX_SyncWebSrv::ShowHelp, GET},
};

// Tested in two places with the same meaning: a URL of 256 bytes passes, while one of 257 keeps
// the small body limits in AdmitRequest and gets a 0 from ProcessRequest. Change both uses
// together.
const std::uint32_t kMaxUrl = 256;
// Bodies: before a session; a page's form (two directory fields of 4096
// characters, percent-encoded, and the rest); a backup upload.
const std::uint64_t kSmallBody = 8u << 10;
// 49152 bytes. Percent-encoding turns one byte into three, so two full 4096-byte fields take 2 *
// 4096 * 3 = 24576 bytes, which leaves the other half for the remaining fields.
const std::uint64_t kFormBody = 48u << 10;
const std::uint64_t kBackupBody = 64u << 20;

// Query pairs into "UrlParams": runs between '&', split at the first '=',
// the value ending at a further '='; pairs with an empty name or value are
// skipped. Values stay as sent.
void ParseQuery(const std::string &query, QLX_ConfigObj *params)
{
    // The bound is <= because pos moves to one past the '&'. After the last pair amp equals the
    // size, so pos becomes size + 1 and the loop ends. An empty query makes one pass with an empty
    // pair, which is skipped.
    std::size_t pos = 0;
    while (pos <= query.size()) {
        std::size_t amp = query.find('&', pos);
        if (amp == std::string::npos)
            amp = query.size();
        std::string pair = query.substr(pos, amp - pos);
        pos = amp + 1;
        // An '=' at position 0 means an empty name, so "=5" is skipped just like "abc", which has
        // no '=' at all.
        std::size_t eq = pair.find('=');
        if (eq == std::string::npos || eq == 0)
            continue;
        std::string name = pair.substr(0, eq);
        std::string value = pair.substr(eq + 1);
        // For "a=b=c" the value is first "b=c" and is then cut to "b". For "a==c" it is cut to
        // nothing, and the pair is skipped below.
        std::size_t eq2 = value.find('=');
        if (eq2 != std::string::npos)
            value.erase(eq2);
        if (value.empty())
            continue;
        if (name.size() > 255)
            name.resize(255);
        // 255 bytes and the terminating zero fill a 256-byte buffer, such as the one AdmitRequest
        // reads the sid into.
        if (value.size() > 255)
            value.resize(255);
        params->AddField(name.c_str(), value.c_str());
    }
}

} // namespace

// A null controller still gives a complete object, with null members and the valid flag at 0.
// InitCommands and the request path use these pointers without testing them, so check the flag
// before going on.
QLX_SyncWebSrv::QLX_SyncWebSrv(QLX_CobalithCtrl *controller)
    : m_Controller(controller),
      m_ProductConfig(controller ? controller->GetProductConfig() : nullptr),
      m_UserConfig(controller ? controller->GetUserConfig() : nullptr),
      m_TaskManager(controller ? controller->GetTaskManager() : nullptr),
      m_Commands(controller ? controller->GetCommandService() : nullptr),
      m_Params(controller ? controller->GetParams() : nullptr)
{
    QLX_StrCopy(m_StyleSheet, "resources/cobalith.css", sizeof(m_StyleSheet));
    m_HostName[0] = 0;
    // The base class's verdict is read before SetValid replaces it, so a failure there is not
    // lost.
    int ok = QLX_HttpServer::IsValid() && controller != nullptr;
    SetValid(ok ? 1 : 0);
}

QLX_SyncWebSrv::~QLX_SyncWebSrv()
{
    // Handlers use the members: every one has returned before they go.
    if (GetThreadStatus() == QLX_RUN_ACTIVE)
        StopAll();
    // The entries come from calloc in AddWebCommand and are therefore released with free, before
    // the list that points to them is cleared.
    for (auto *item = m_Pages.GetHead(); item; item = item->GetNext())
        std::free(item->GetItem());
    m_Pages.Clear();
    // The list holds the rule-editing copies by pointer, and copies still left at shutdown are
    // destroyed here.
    for (auto *item = m_CommandCopies.GetHead(); item; item = item->GetNext())
        QLX_Destroy(reinterpret_cast<QLX_Object *>(item->GetItem()));
    m_CommandCopies.Clear();
}

// Stops at the first row that cannot be entered and returns 0, with the earlier rows still in the
// table. Login has to stay the first row, since ProcessRequest answers "/" with the head of the
// list, and it is also the one row entered without a session requirement.
int QLX_SyncWebSrv::InitCommands()
{
    QLX_GetHostName(m_HostName, sizeof(m_HostName));
    QLX_StrToUpper(m_HostName);
    AddServerName(m_ProductConfig->GetWebServerName());
    for (const PageRow &row : kPages)
        if (!AddWebCommand(row.Name, row.Handler, std::strcmp(row.Name, "login") == 0 ? 0 : 1, row.Methods))
            return 0;
    return 1;
}

// Names are compared exactly here, while the dispatcher lower-cases the URL's segment before its
// search. A name with an upper-case letter would be accepted but could not be reached.
int QLX_SyncWebSrv::AddWebCommand(const char *name, QLX_SYNC_WEB_HANDLER handler, std::uint32_t sessionRequired,
                                  std::uint32_t methods)
{
    if (name) {
        for (auto *item = m_Pages.GetHead(); item; item = item->GetNext()) {
            if (std::strcmp(item->GetItem()->Name, name) == 0) {
                WEB_REPORT(5, "Duplicate command name - %s", name);
                return 0;
            }
        }
    }
    auto *entry = static_cast<tagQLX_SYNC_WEB_CMD *>(std::calloc(1, sizeof(tagQLX_SYNC_WEB_CMD)));
    if (!entry) {
        WEB_REPORT(5, "Cannot alloc command - %s", name ? name : "");
        return 0;
    }
    QLX_StrCopy(entry->Name, name, sizeof(entry->Name));
    entry->Handler = handler;
    entry->SessionRequired = sessionRequired;
    entry->Methods = methods;
    // From here on the list refers to the entry, and the destructor frees it. If the insert fails,
    // the entry still belongs to this function and has to be freed here.
    if (!m_Pages.AddItemToTail(entry, entry->Name)) {
        WEB_REPORT(5, "Cannot add command (%s) to the list", entry->Name);
        std::free(entry);
        return 0;
    }
    return 1;
}

// Reads the sid from the URL parameters, so ParseQuery must have run first. On 0 the error page is
// already written and the caller just ends the request; on 1 data->Sid holds the id that RunPage
// escapes into SidUrl.
int QLX_SyncWebSrv::CheckRequestSession(tagQLX_HTTP_WEB_DATA *data)
{
    QLX_HttpPage *page = data->Response->GetPage();
    data->UrlParams->GetField("sid", data->Sid, sizeof(data->Sid));
    if (!data->Sid[0]) {
        ShowErrorMessage(page, 200, 1, "Session ID is missing.");
        return 0;
    }
    if (!IsSessionUsable(data->Sid, data->Request)) {
        // Sessions end with the server process: after a restart the way
        // on is a new login, not back.
        ShowErrorMessage(page, 200, 0, "Session ID is invalid.");
        page->AddString("<div class='login_link'><a class='login_link' href='/'>Log in again</a></div>");
        // The message above was asked for without a close button, so that this one can follow the
        // login link.
        page->AddString("<input style='margin-top: 20px;' type='button' value='Close' onClick=\"history.go(-1);\">");
        page->AddString("</center>");
        return 0;
    }
    data->SessionValid = 1;
    return 1;
}

// Needs today's id first. With a changed login that is enough; with the shipped login the client
// must also be on loopback and pass the same refusal test by address and peer uid. AdmitRequest
// and CheckRequestSession both ask here, so the body limits and the page agree on who has a
// session.
int QLX_SyncWebSrv::IsSessionUsable(const char *sid, QLX_HttpRequest *request)
{
    // Whoever may not log in with the shipped login may not use its session
    // either: a leaked sid is no way around the login's rule.
    if (!CheckSessionId(sid))
        return 0;
    if (!IsShippedLogin())
        return 1;
    return request->IsClientLoopback() && !QLX_IsShippedLoginRefused(QLX_DEFAULT_LOGIN_USER, QLX_DEFAULT_LOGIN_PASSWORD,
                                                                      request->GetClientAddress(),
                                                                      request->GetPeerUid())
               ? 1
               : 0;
}

// Starts from the tightest limits and widens them once the page and the session are known, so each
// early return leaves the small form in force. The decision lies in *limit; the result is 0 on
// every path. Login keeps the small form because its row requires no session.
unsigned QLX_SyncWebSrv::AdmitRequest(QLX_HttpRequest *head, PlatHttpBodyLimit *limit)
{
    // Before a session: the login form, a few short fields.
    limit->MaxBytes = limit->MaxMemoryBytes = kSmallBody;
    limit->MaxFields = 32;
    limit->DeadlineSec = 20;
    // Only a page's POST takes a form: the polls and pages stay cheap.
    if (head->GetMethod() != QLX_HTTP_POST)
        return 0;
    const std::string url = head->GetUrl();
    if (url.size() > kMaxUrl)
        return 0;
    std::size_t q = url.find('?');
    std::string path = url.substr(0, q);
    std::size_t start = !path.empty() && path[0] == '/' ? 1 : 0;
    // The segment must be cut and lower-cased the same way as in ProcessRequest, or the limits
    // would be chosen for another page than the one that runs. "/Edit_Command/x?cid=3" gives
    // "edit_command" in both.
    std::string segment = path.substr(start, path.find('/', start) == std::string::npos
                                                 ? std::string::npos
                                                 : path.find('/', start) - start);
    for (char &ch : segment)
        if (ch >= 'A' && ch <= 'Z')
            ch = static_cast<char>(ch - 'A' + 'a');
    // No break is needed: AddWebCommand refuses duplicate names, so at most one entry matches.
    tagQLX_SYNC_WEB_CMD *entry = nullptr;
    for (auto *item = m_Pages.GetHead(); item; item = item->GetNext())
        if (segment == item->GetItem()->Name)
            entry = item->GetItem();
    // The null test has to come first, as the next two read the entry. Without a '?' there can be
    // no sid, so the session check is not tried.
    if (!entry || !entry->SessionRequired || !(entry->Methods & QLX_WEB_TAKES_POST) || q == std::string::npos)
        return 0;
    QLX_ConfigObj params("UrlParams");
    char sid[256] = "";
    ParseQuery(url.substr(q + 1), &params);
    if (!params.GetField("sid", sid, sizeof(sid)) || !IsSessionUsable(sid, head))
        return 0;
    if (segment == "restore_configuration") {
        // When the uploads directory cannot be made, FileDir is not set and the small limits stay,
        // so a large body is not admitted without a place to stream it to.
        std::string dir = GetUploadsDirectory();
        if (!dir.empty()) {
            limit->FileDir = dir;
            limit->MaxBytes = kBackupBody;
            // The total may reach 64 MiB, but the share held in memory stays at 48 KiB.
            limit->MaxMemoryBytes = kFormBody;
            limit->MaxFields = 16;
            // A full 64 MiB within 600 seconds needs about 109 KiB per second, so a slower link
            // may not finish the largest upload.
            limit->DeadlineSec = 600;
        }
        return 0;
    }
    // Ordinary forms are held wholly in memory, hence the same number for both limits.
    limit->MaxBytes = limit->MaxMemoryBytes = kFormBody;
    limit->MaxFields = 512;
    limit->DeadlineSec = 60;
    return 0;
}

// Returns 0, with no page written, for unusable parameters, a URL that is too long or an unknown
// page name. Malformed URLs get an error page and 1. The request context lives on this stack
// frame, so a handler must not keep a pointer to it.
int QLX_SyncWebSrv::ProcessRequest(QLX_HttpRequest *request, QLX_HttpResponse *response)
{
    QLX_ConfigObj params("UrlParams");
    tagQLX_SYNC_WEB_REQUEST data;
    data.Request = request;
    data.Response = response;
    data.UrlParams = &params;
    data.SessionValid = 0;
    // Pages that run without the session check, such as login, thus see an empty Sid and get an
    // empty SidUrl.
    data.Sid[0] = 0;
    if (!params.IsValid() || request->GetUrlLength() > kMaxUrl)
        return 0;

    response->SetReplyKind(QLX_HTTP_REPLY_PAGE);
    QLX_HttpPage *page = response->GetPage();
    std::string title = std::string(m_ProductConfig->GetProductName()) + " @ " + m_HostName;
    page->SetTitle(title.c_str());
    page->SetCssFile(m_StyleSheet);

    const std::string url = request->GetUrl();
    // Matches the bare "/" alone. "/?x=1" goes on to the parsing below, ends with an empty segment
    // and gets the error page.
    if (url == "/")
        return RunPage(m_Pages.GetHead()->GetItem(), &data);

    std::size_t q = url.find('?');
    std::string path = url.substr(0, q);
    // Happens for an empty URL or one that begins with '?'.
    if (path.empty()) {
        ShowErrorMessage(page, 200, 1, "Invalid HTTP Request - %s", QLX_EscHtml(url).c_str());
        return 1;
    }
    if (q != std::string::npos)
        ParseQuery(url.substr(q + 1), &params);

    // The leading slash is optional. "/reports/a.txt" splits into "reports" and "/a.txt", so the
    // rest keeps its slash; without a second slash the rest is empty.
    std::size_t start = path[0] == '/' ? 1 : 0;
    std::size_t slash = path.find('/', start);
    std::string segment = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    std::string rest = slash == std::string::npos ? std::string() : path.substr(slash);
    if (segment.empty()) {
        ShowErrorMessage(page, 200, 1, "Invalid HTTP Request - %s", QLX_EscHtml(url).c_str());
        return 1;
    }
    for (char &ch : segment)
        if (ch >= 'A' && ch <= 'Z')
            ch = static_cast<char>(ch - 'A' + 'a');

    // This name and the two after it are matched before the page table, so a page entered under
    // one of them would not be reached.
    if (segment == "resources")
        return SendResourceFile(&data, rest.c_str());
    if (segment == "favicon.ico")
        return SendResourceFile(&data, segment.c_str());
    if (segment == "reports")
        return SendReportFile(&data, rest.c_str());

    tagQLX_SYNC_WEB_CMD *entry = nullptr;
    for (auto *item = m_Pages.GetHead(); item; item = item->GetNext()) {
        if (segment == item->GetItem()->Name) {
            entry = item->GetItem();
            break;
        }
    }
    if (!entry)
        return 0;
    // The check has written its own error page, so the request counts as answered. It runs before
    // the method test in RunPage: a wrong method without a session gets the session error, not the
    // empty reply.
    if (entry->SessionRequired && !CheckRequestSession(&data))
        return 1;
    return RunPage(entry, &data);
}

// Completes the context that the handlers rely on, then calls the row's handler and passes its
// result on.
int QLX_SyncWebSrv::RunPage(const tagQLX_SYNC_WEB_CMD *entry, tagQLX_SYNC_WEB_REQUEST *data)
{
    // A method the row does not take (HEAD is read as GET) gets an empty
    // reply, whatever the page.
    const std::uint32_t method = data->Request->GetMethod();
    // The range test also protects the shift, since shifting a 32-bit value by 32 or more is
    // undefined.
    if (method > QLX_HTTP_POST || !(entry->Methods & (1u << method)))
        return 1;
    data->Entry = entry;
    data->Page = data->Response->GetPage();
    data->Method = method;
    data->SidUrl = QLX_EscUrl(data->Sid);
    // Cid is 0 both for an absent "cid" and for one that is not a number; HasCid lets a handler
    // tell the two apart.
    data->HasCid = data->UrlParams->IsFieldExists("cid") ? 1 : 0;
    data->Cid = GetUrlCid(data);
    return (this->*(entry->Handler))(data);
}

// The id is the HMAC-SHA256, under the controller's session key, of user name, password and date,
// written as lower-case hex. Nothing is stored per client: all logins of one day share an id, and
// it changes when the date, the name or the password does.
int QLX_SyncWebSrv::BuildSessionId(char *sid, std::uint32_t size)
{
    // 32 bytes of MAC make 64 hex digits, and the terminating zero brings the least size to 65.
    if (!sid || size < 2 * PLAT_SHA256_LEN + 1)
        return 0;
    tagQLX_DATE date;
    QLX_GetCurrentDate(&date);
    char day[16];
    // Fixed widths keep the text unambiguous: 5 March 2024 gives "20240305".
    std::snprintf(day, sizeof(day), "%.4u%.2u%.2u", unsigned(date.Year), unsigned(date.Month), unsigned(date.Day));
    std::string text;
    {
        // Name and password are read under one lock, so a concurrent login change cannot mix an
        // old name with a new password. The block releases the lock before the hash is computed.
        QLX_ConfigLockGuard hold(m_UserConfig->GetConfigLock());
        text = m_UserConfig->GetServerUserName();
        // The zero byte separates the parts: without it "ab" with "c" and "a" with "bc" would give
        // the same text. It is appended as a character, because the string literal "\0" would add
        // nothing.
        text += '\0';
        text += m_UserConfig->GetServerPassword();
    }
    text += '\0';
    text += day;
    unsigned char mac[PLAT_SHA256_LEN];
    PlatHmacSha256(m_Controller->GetSessionKey(), QLX_SESSION_KEY_LEN, text.data(), text.size(), mac);
    std::string hex = PlatHexLower(mac, sizeof(mac));
    QLX_StrCopy(sid, hex.c_str(), size);
    // The credentials should not linger in freed memory.
    std::fill(text.begin(), text.end(), '\0');
    return 1;
}

// Builds today's id afresh for each call, so an id handed out yesterday fails once the date has
// changed.
int QLX_SyncWebSrv::CheckSessionId(const char *sid)
{
    char current[256];
    if (!sid || !BuildSessionId(current, sizeof(current)))
        return 0;
    // The comparison reads n bytes of both texts, so a shorter sid has to be turned away first.
    std::size_t n = std::strlen(current);
    if (std::strlen(sid) != n)
        return 0;
    return PlatConstTimeEqual(sid, current, n) ? 1 : 0;
}

// Both parts must match: changing either the name or the password ends the loopback restriction.
// The lock is held until the comparisons are done, as they read the configuration's own strings.
int QLX_SyncWebSrv::IsShippedLogin()
{
    QLX_ConfigLockGuard hold(m_UserConfig->GetConfigLock());
    return std::strcmp(m_UserConfig->GetServerUserName(), QLX_DEFAULT_LOGIN_USER) == 0 &&
           std::strcmp(m_UserConfig->GetServerPassword(), QLX_DEFAULT_LOGIN_PASSWORD) == 0;
}

std::uint32_t QLX_SyncWebSrv::GetUrlCid(tagQLX_HTTP_WEB_DATA *data)
{
    std::uint32_t cid = 0;
    if (!data->UrlParams->GetField("cid", &cid))
        return 0;
    return cid;
}

// A missing or non-numeric "cid" arrives here as 0 and is looked up like any other id. On null the
// error page is already written, so the caller should return without adding its own.
QLX_SyncCommand *QLX_SyncWebSrv::GetUrlCommand(tagQLX_SYNC_WEB_REQUEST *data, const char *invalid)
{
    QLX_SyncCommand *cmd = nullptr;
    if (!m_UserConfig->GetCommandList()->GetCommand(data->Cid, &cmd) || !cmd) {
        ShowErrorMessage(data->Page, 200, 1, "%s - %lu", invalid, static_cast<unsigned long>(data->Cid));
        return nullptr;
    }
    return cmd;
}

// The buffer is emptied first, so it holds "" after each 0. That result does not tell an absent
// field from an over-long one.
int QLX_SyncWebSrv::GetPostText(tagQLX_HTTP_WEB_DATA *data, const char *name, char *buffer, std::uint32_t size)
{
    buffer[0] = 0;
    QLX_Field *f = data->Request->GetPostData()->GetFieldList()->GetListItem(name);
    if (!f || f->IsConfigObj() || !f->GetValue() || !f->GetValue()[0])
        return 0;
    // With a size of 16, a text of 15 bytes is taken and one of 16 is refused, which leaves room
    // for the terminating zero.
    if (std::strlen(f->GetValue()) >= size)
        return 0;
    QLX_StrCopy(buffer, f->GetValue(), size);
    return 1;
}

std::string QLX_SyncWebSrv::GetDownloadsDirectory()
{
    return GetStateDirectory("downloads");
}

std::string QLX_SyncWebSrv::GetUploadsDirectory()
{
    return GetStateDirectory("uploads");
}

// Shared by the downloads and uploads directories. The path is looked up on each call, so a
// directory removed while the server runs is made again at the next use.
std::string QLX_SyncWebSrv::GetStateDirectory(const char *name)
{
    std::string dir = QLX_GetStatePath(name);
    if (dir.empty())
        return dir;
    if (!QLX_IsPathExists(dir.c_str())) {
        std::uint32_t err = 0;
        if (!QLX_CreateDirectoryTree(dir.c_str(), 0700, &err)) {
            WEB_REPORT(5, "Cannot create directory - %s: error %" PRIu32, dir.c_str(), err);
            return std::string();
        }
    }
    return dir;
}

// The name is tested before it is joined to the directory, with null ruled out first. The error
// code from the save is not passed on: the caller learns just that it failed.
int QLX_SyncWebSrv::SaveDownload(const char *name, const QLX_StringList *lines)
{
    std::string dir = GetDownloadsDirectory();
    if (dir.empty() || !name || !PlatHttpIsPlainName(name) || !lines)
        return 0;
    std::string path = dir + "/" + name;
    std::uint32_t err = 0;
    return lines->SaveToFile(path.c_str(), &err);
}
