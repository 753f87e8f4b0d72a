#pragma once
#include <cstdint>
#include <string>

#include "common/base/QLX_ConfigObj.h"
#include "common/base/QLX_List.h"
#include "server/web/http/QLX_HttpServer.h"

class QLX_CobalithCtrl;
class QLX_CommandService;
class QLX_OrvConfig;
class QLX_SyncConfigUser;
class QLX_SyncTaskManager;
class QLX_SyncCommand;
class QLX_SyncTrigger;
class QLX_SearchRule;
class QLX_SyncHistoryCmd;
class QLX_StringList;
class QLX_SyncWebSrv;

// The methods a page takes (its method column): a page's GET shows it, its
// POST applies its form.
enum : std::uint32_t {
    QLX_WEB_TAKES_GET = 1u << QLX_HTTP_GET,
    QLX_WEB_TAKES_POST = 1u << QLX_HTTP_POST,
    QLX_WEB_TAKES_BOTH = QLX_WEB_TAKES_GET | QLX_WEB_TAKES_POST,
};

struct tagQLX_SYNC_WEB_CMD;

// What a page handler is given: the core's web data of the request and what
// nearly every page reads first, filled by the dispatcher on its stack for
// one request (valid while the handler runs).
struct tagQLX_SYNC_WEB_REQUEST : tagQLX_HTTP_WEB_DATA {
    const tagQLX_SYNC_WEB_CMD *Entry = nullptr;  // the page's row
    QLX_HttpPage *Page = nullptr;                // the response's page
    std::uint32_t Method = QLX_HTTP_GET;         // a method the row takes
    std::string SidUrl;                          // Sid escaped for links and form targets
    int HasCid = 0;                              // "cid" is in the URL
    std::uint32_t Cid = 0;                       // "cid" as a number; 0 when absent or not a number
    bool IsGet() const { return Method == QLX_HTTP_GET; }
};

// One page-table entry.
typedef int (QLX_SyncWebSrv::*QLX_SYNC_WEB_HANDLER)(tagQLX_SYNC_WEB_REQUEST *data);
struct tagQLX_SYNC_WEB_CMD {
    char Name[256];
    std::uint32_t SessionRequired;
    QLX_SYNC_WEB_HANDLER Handler;
    std::uint32_t Methods;  // QLX_WEB_TAKES_*
};

// The status of one command as the status pages and feeds show it.
struct tagQLX_SYNC_TASK_STATUS {
    std::uint32_t TaskId;
    std::uint32_t Running;
    std::uint32_t Status;
    std::uint32_t TotalFiles;
    std::uint64_t TotalSpace;
    std::uint32_t SyncFiles;
    std::uint64_t SyncSpace;
    std::uint32_t ErrorCount;
    std::uint32_t Pending;
    std::uint64_t ProcessTime;
    char Icon[256];
    char StatusText[256];
    char SpaceText[256];
    char RateText[256];
    char TimeText[256];
};

// The server's browser interface. The controller makes it (valid flag),
// fills its page table (InitCommands) and starts it (StartProcess with the
// web-access port); deleting it stops it.
//
// Page handlers run on the HTTP core's connection threads, concurrently
// with each other, the control agents and the task manager. They hold the
// configuration lock (QLX_ConfigLockGuard on the user configuration) while
// they read or change commands and settings, and find a command with its
// task through the command service (QLX_CommandService::Lookup, which takes
// the configuration lock before the task-manager lock); neither lock is held
// while a page starts, stops or deletes through the service.
//
// Every value a page inserts goes through QLX_EscHtml / QLX_EscUrl /
// QLX_EscXml (server/web/http/QLX_WebEscape.h); formats are program text only.
class QLX_SyncWebSrv : public QLX_HttpServer {
public:
    explicit QLX_SyncWebSrv(QLX_CobalithCtrl *controller);
    ~QLX_SyncWebSrv() override;

    int InitCommands();
    // Enters a page that takes the methods given (QLX_WEB_TAKES_*); 0 for a
    // name already in the table.
    int AddWebCommand(const char *name, QLX_SYNC_WEB_HANDLER handler, std::uint32_t sessionRequired,
                      std::uint32_t methods);
    // A request of a method its page does not take gets an empty reply
    // (result 1) after the session check, before the handler runs: handlers
    // see only the methods of their row.
    int ProcessRequest(QLX_HttpRequest *request, QLX_HttpResponse *response) override;
    // What a request's body may be, known before it is read: a login or a
    // request without a valid session gets a small form, a page with one
    // a form of a few tens of KiB, and only restore_configuration with a
    // valid session a backup-sized upload, streamed to a private file. A
    // POST to a page that takes none keeps the small form.
    unsigned AdmitRequest(QLX_HttpRequest *head, PlatHttpBodyLimit *limit) override;
    // Today's session id of the server's login (64 lower-case hex digits).
    int BuildSessionId(char *sid, std::uint32_t size);
    // 1 when sid is today's id (constant-time comparison).
    int CheckSessionId(const char *sid);
    QLX_List<tagQLX_SYNC_WEB_CMD *> *GetPageTable() { return &m_Pages; }

    // ---- page frame, message pages, downloads ----
    int ShowHeader(tagQLX_HTTP_WEB_DATA *data) override;
    int ShowFooter(tagQLX_HTTP_WEB_DATA *data) override;
    // Format: program text; data arguments escaped by the caller.
    int ShowErrorMessage(QLX_HttpPage *page, long top, int closeButton, const char *format, ...)
        __attribute__((format(printf, 5, 6)));
    int ShowInfoMessage(QLX_HttpPage *page, long top, int closeButton, const char *format, ...)
        __attribute__((format(printf, 5, 6)));
    int SendResourceFile(tagQLX_HTTP_WEB_DATA *data, const char *name);
    int SendReportFile(tagQLX_HTTP_WEB_DATA *data, const char *name);

    // ---- shared helpers for the pages ----
    QLX_CobalithCtrl *GetController() const { return m_Controller; }
    QLX_OrvConfig *GetProductConfig() const { return m_ProductConfig; }
    QLX_SyncConfigUser *GetUserConfig() const { return m_UserConfig; }
    QLX_SyncTaskManager *GetTaskManager() const { return m_TaskManager; }
    // The controller's command service (start, stop, delete, lookups).
    QLX_CommandService *GetCommandService() const { return m_Commands; }
    QLX_ConfigObj *GetParams() const { return m_Params; }
    const char *GetHostName() const { return m_HostName; }
    const char *GetStyleSheet() const { return m_StyleSheet; }
    // "cid" of the URL as a number; 0 when absent or not a number.
    static std::uint32_t GetUrlCid(tagQLX_HTTP_WEB_DATA *data);
    // The command of the URL's "cid", or null after the error page
    // "<invalid> - <cid>". REQUIRES the configuration lock.
    QLX_SyncCommand *GetUrlCommand(tagQLX_SYNC_WEB_REQUEST *data, const char *invalid);
    // Reads a POST text field of at most size-1 bytes; 0 when absent, empty
    // or longer (over-long values are refused, never cut).
    static int GetPostText(tagQLX_HTTP_WEB_DATA *data, const char *name, char *buffer, std::uint32_t size);
    // The private directory for files the pages write for download
    // ("<root>/state/downloads", 0700, made on first use). "" when it cannot
    // be made.
    std::string GetDownloadsDirectory();
    // The private directory the core streams uploads into
    // ("<root>/state/uploads", 0700); "" when it cannot be made.
    std::string GetUploadsDirectory();
    // Writes lines into the downloads directory as name (temporary file and
    // rename, 0600). 1/0.
    int SaveDownload(const char *name, const QLX_StringList *lines);
    // 1 while the server's login is the shipped one (then only loopback
    // clients may log in or use a session).
    int IsShippedLogin();
    // The command copies under rule editing (item id = command id).
    QLX_List<QLX_SyncCommand *> *GetCommandCopies() { return &m_CommandCopies; }

    // ---- login and command pages ----
    int Login(tagQLX_SYNC_WEB_REQUEST *data);
    int AddCommand(tagQLX_SYNC_WEB_REQUEST *data);
    int EditCommand(tagQLX_SYNC_WEB_REQUEST *data);
    int DeleteCommand(tagQLX_SYNC_WEB_REQUEST *data);
    int ShowSyncModes(QLX_HttpPage *page, std::uint32_t mode, std::uint32_t first);

    // ---- status pages and feeds ----
    int ShowStatus(tagQLX_SYNC_WEB_REQUEST *data);
    int GetStatus(tagQLX_SYNC_WEB_REQUEST *data);
    int ShowCommandStatus(tagQLX_SYNC_WEB_REQUEST *data);
    int GetCommandStatus(tagQLX_SYNC_WEB_REQUEST *data);
    // REQUIRES the configuration lock.
    int GetTaskStatus(QLX_SyncCommand *command, tagQLX_SYNC_TASK_STATUS *status);

    // ---- command control and sync error pages ----
    int StartCommand(tagQLX_SYNC_WEB_REQUEST *data);
    int StopCommand(tagQLX_SYNC_WEB_REQUEST *data);
    int StartAllCommands(tagQLX_SYNC_WEB_REQUEST *data);
    int StopAllCommands(tagQLX_SYNC_WEB_REQUEST *data);
    int ShowCommandErrors(tagQLX_SYNC_WEB_REQUEST *data);
    int SaveSyncErrors(tagQLX_SYNC_WEB_REQUEST *data);

    // rule pages
    int EditCommandRules(tagQLX_SYNC_WEB_REQUEST *data);
    int AddCommandRule(tagQLX_SYNC_WEB_REQUEST *data);
    int EditCommandRule(tagQLX_SYNC_WEB_REQUEST *data);
    int DeleteCommandRule(tagQLX_SYNC_WEB_REQUEST *data);
    int CommandRuleSelectCategory(tagQLX_SYNC_WEB_REQUEST *data);
    int PluginGetCategories(tagQLX_SYNC_WEB_REQUEST *data);
    int CommandRuleSelectAttributes(tagQLX_SYNC_WEB_REQUEST *data);
    int CommandRuleSelectExifTag(tagQLX_SYNC_WEB_REQUEST *data);
    int DoEditCommandRule(tagQLX_SYNC_WEB_REQUEST *data, QLX_SyncCommand *copy, int add);
    int RuleSelectNestedRules(tagQLX_SYNC_WEB_REQUEST *data);
    // Drop the rule-editing copy of one command (when the command is deleted)
    // or of all (when a configuration is restored), so that no copy outlives
    // the command it was made from. Take the configuration lock.
    void DropCommandCopy(std::uint32_t cid);
    void DropAllCommandCopies();
    // Helpers of the rule pages; REQUIRE the configuration lock.
    QLX_SyncCommand *GetCommandCopy(std::uint32_t cid);
    bool FindPickerRule(tagQLX_SYNC_WEB_REQUEST *data, QLX_SyncCommand **copy, QLX_SearchRule **rule);
    int RunRulePicker(tagQLX_SYNC_WEB_REQUEST *data, int kind);

    // advanced and options pages
    int EditCommandAdvanced(tagQLX_SYNC_WEB_REQUEST *data);
    int EditCommandOptions(tagQLX_SYNC_WEB_REQUEST *data);

    // trigger pages
    int ShowCommandTriggers(tagQLX_SYNC_WEB_REQUEST *data);
    int GetCommandTriggers(tagQLX_SYNC_WEB_REQUEST *data);
    int CommandAddTrigger(tagQLX_SYNC_WEB_REQUEST *data);
    int CommandEditTrigger(tagQLX_SYNC_WEB_REQUEST *data);
    int CommandEnableTriggers(tagQLX_SYNC_WEB_REQUEST *data);
    int CommandDisableTriggers(tagQLX_SYNC_WEB_REQUEST *data);
    int CommandDeleteTrigger(tagQLX_SYNC_WEB_REQUEST *data);
    int CommandDeleteTriggers(tagQLX_SYNC_WEB_REQUEST *data);
    int ShowTriggerForm(tagQLX_SYNC_WEB_REQUEST *data, QLX_SyncCommand *command, QLX_SyncTrigger *trigger);
    int UpdateSyncTrigger(tagQLX_SYNC_WEB_REQUEST *data, QLX_SyncCommand *command, QLX_SyncTrigger *trigger);
    // The command of "cid" / the trigger of "tid" for a trigger page, or null
    // after the error page with the page's texts ("<invalid> - <id>").
    // REQUIRE the configuration lock.
    QLX_SyncCommand *FindTriggerCommand(tagQLX_SYNC_WEB_REQUEST *data, const char *missing, const char *invalid);
    QLX_SyncTrigger *FindTrigger(tagQLX_SYNC_WEB_REQUEST *data, QLX_SyncCommand *command, const char *missing,
                                 const char *invalid);

    // statistics and history pages
    int ShowSyncHistory(tagQLX_SYNC_WEB_REQUEST *data);
    int ViewStatistics(tagQLX_SYNC_WEB_REQUEST *data);
    int SaveStatistics(tagQLX_SYNC_WEB_REQUEST *data);
    int BuildHistoryChartData(QLX_SyncHistoryCmd *history, std::uint32_t mode, QLX_List<double> *list,
                              double *minimum, double *maximum, double *average);

    // setup pages
    int ShowSettings(tagQLX_SYNC_WEB_REQUEST *data);
    int SetupErrorLogs(tagQLX_SYNC_WEB_REQUEST *data);
    int SetupPorts(tagQLX_SYNC_WEB_REQUEST *data);
    int SetupLogin(tagQLX_SYNC_WEB_REQUEST *data);
    int SetupSmtp(tagQLX_SYNC_WEB_REQUEST *data);
    int TestSmtp(tagQLX_SYNC_WEB_REQUEST *data);
    int RestartServer(tagQLX_SYNC_WEB_REQUEST *data);

    // about, help and console pages
    int ShowAbout(tagQLX_SYNC_WEB_REQUEST *data);
    int SetOemInfo(tagQLX_SYNC_WEB_REQUEST *data);
    int ShowHelp(tagQLX_SYNC_WEB_REQUEST *data);
    int ShowMessageConsole(tagQLX_SYNC_WEB_REQUEST *data);
    int SaveMessageLog(tagQLX_SYNC_WEB_REQUEST *data);
    int ClearMessageLog(tagQLX_SYNC_WEB_REQUEST *data);

    // backup and restore pages
    int BackupConfiguration(tagQLX_SYNC_WEB_REQUEST *data);
    int RestoreConfiguration(tagQLX_SYNC_WEB_REQUEST *data);

private:
    int ShowMessage(QLX_HttpPage *page, int error, long top, int closeButton, const char *text);
    // Step 9 of the dispatcher for a page or download that needs a session:
    // 1 when the request carries today's id; else the error page is written
    // and 0 returned.
    int CheckRequestSession(tagQLX_HTTP_WEB_DATA *data);
    // Step 10: the row's handler with the request's context, for a method
    // the row takes.
    int RunPage(const tagQLX_SYNC_WEB_CMD *entry, tagQLX_SYNC_WEB_REQUEST *data);
    // 1 when sid is today's id and usable by this client (the shipped
    // login's session is good only for the clients that may log in with
    // it: loopback, as root or the server's own account).
    int IsSessionUsable(const char *sid, QLX_HttpRequest *request);
    std::string GetStateDirectory(const char *name);

    QLX_CobalithCtrl *m_Controller;
    QLX_OrvConfig *m_ProductConfig;
    QLX_SyncConfigUser *m_UserConfig;
    QLX_SyncTaskManager *m_TaskManager;
    QLX_CommandService *m_Commands;
    QLX_ConfigObj *m_Params;
    QLX_List<tagQLX_SYNC_WEB_CMD *> m_Pages;
    QLX_List<QLX_SyncCommand *> m_CommandCopies;
    char m_StyleSheet[256] = {0};
    char m_HostName[256] = {0};
};
