// The web frame in process: page table, dispatcher, session ids and the
// page header, on a controller of a fresh configuration root.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "server/SrvHarness.h"
#include "common/base/QLX_Report.h"
#include "common/config/QLX_SyncConfigUser.h"
#include "common/model/QLX_SyncCommand.h"
#include "common/model/QLX_SyncCommandList.h"
#include "common/model/QLX_SyncTriggerList.h"
#include "common/log/QLX_DebugLog.h"
#include "server/QLX_CobalithCtrl.h"
#include "server/web/pages/QLX_SyncWebSrv.h"
#include "platform/PlatPeer.h"

namespace {

// Gives each test its own controller on a temporary home directory, a web frame on top of it and a
// valid session id in m_Sid. Requests go straight into ProcessRequest, so no socket or port is
// involved.
class WebFrame : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char *old = std::getenv("COBALITH_HOME");
        m_HadOld = old != nullptr;
        // Copied because setenv may invalidate the pointer that getenv returned. The flag is kept
        // apart from the text, since a variable set to an empty string must not be restored as
        // unset.
        m_Old = old ? old : "";
        // Must come before Init, so that the controller starts on the temporary directory and not
        // on the user's own configuration.
        setenv("COBALITH_HOME", m_Home.Path().c_str(), 1);
        char arg0[] = "cblsrv";
        char *argv[] = {arg0, nullptr};
        std::uint32_t status = 0;
        ASSERT_TRUE(m_Ctrl.Init(1, argv, &status)) << status;
        m_Web = new QLX_SyncWebSrv(&m_Ctrl);
        ASSERT_TRUE(m_Web->IsValid());
        ASSERT_TRUE(m_Web->InitCommands());
        ASSERT_TRUE(m_Web->BuildSessionId(m_Sid, sizeof(m_Sid)));
    }
    void TearDown() override
    {
        // The frame was given a pointer to m_Ctrl, so it goes first, while the controller still
        // exists. TearDown also runs after a failed SetUp; m_Web may then be null, which delete
        // accepts.
        delete m_Web;
        if (m_HadOld)
            setenv("COBALITH_HOME", m_Old.c_str(), 1);
        else
            unsetenv("COBALITH_HOME");
    }

    struct Reply {
        // 1 when the request was answered, even if only with an error text or an empty reply; 0
        // when the path names no page.
        int Served;
        std::string Text;     // page document, or raw data
        std::string Redirect;
    };
    // A loopback client runs as this process's user unless peerUid says
    // otherwise (-1: not known).
    static long OwnUid() { return static_cast<long>(PlatGetEffectiveUid()); }
    // By default the request comes from this machine and this process's own account, the client
    // that the shipped login accepts.
    Reply Get(const std::string &url, bool loopback = true, long peerUid = OwnUid())
    {
        return Send(QLX_HTTP_GET, url, loopback, peerUid);
    }
    // Builds a request, runs it through the frame and copies the outcome into strings, because
    // request and response end with this call.
    Reply Send(std::uint32_t method, const std::string &url, bool loopback = true, long peerUid = OwnUid())
    {
        QLX_HttpRequest req;
        req.SetMethod(method);
        req.SetUrl(url);
        req.SetClient(loopback ? "127.0.0.1" : "192.0.2.7", loopback ? 1 : 0);
        // A remote client has no known local account, so peerUid is ignored for it and -1 is
        // passed.
        req.SetPeerUid(loopback ? peerUid : -1);
        QLX_HttpResponse resp;
        Reply r;
        r.Served = m_Web->ProcessRequest(&req, &resp);
        // A reply is either raw data, as a feed sends, or a page document. If it is neither, Text
        // stays empty, which the tests read as a page that was not reached.
        if (resp.GetReplyKind() == QLX_HTTP_REPLY_DATA)
            r.Text = resp.GetData()->GetBytes();
        else if (resp.GetPage()->IsOpen())
            r.Text = resp.GetPage()->GetDocument();
        r.Redirect = resp.GetPage()->GetRedirect();
        return r;
    }
    static bool Has(const Reply &r, const std::string &what) { return r.Text.find(what) != std::string::npos; }

    // Declared before m_Ctrl: members are destroyed in reverse order, so the directory outlives
    // the controller that works in it.
    srvtest::TempDir m_Home;
    std::string m_Old;
    bool m_HadOld = false;
    QLX_CobalithCtrl m_Ctrl;
    QLX_SyncWebSrv *m_Web = nullptr;
    char m_Sid[256] = {0};
};

} // namespace

// Fixes names, order and session flag of the whole table, so a new page needs its name at the
// right place here and a new count.
TEST_F(WebFrame, PageTableInItsOrderAndNoDuplicates)
{
    const char *expected[] = {
        "login", "status", "get_status", "command", "command_status", "command_errors", "save_sync_errors",
        "sync_history", "view_statistics", "save_statistics", "start_command", "stop_command", "start_all",
        "stop_all", "add_command", "edit_command", "edit_command_advanced", "edit_command_options",
        "edit_command_rules", "add_command_rule", "edit_command_rule", "delete_command_rule", "rule_select_category",
        "plugin_get_categories", "rule_select_attributes", "rule_select_exif_tag", "command_triggers",
        "get_command_triggers", "command_add_trigger", "command_edit_trigger", "command_enable_triggers",
        "command_disable_triggers", "command_delete_trigger", "command_delete_triggers", "delete_command",
        "settings", "backup_configuration", "restore_configuration", "about", "set_oem_info", "setup_error_logs",
        "setup_ports", "setup_login", "setup_smtp", "test_smtp", "restart_server", "message_console",
        "save_message_log", "clear_message_log", "help"};
    auto *table = m_Web->GetPageTable();
    // ASSERT, because the loop indexes expected by table row and would read past its end if there
    // were more rows.
    ASSERT_EQ(50u, table->Count());
    std::uint32_t i = 0;
    for (auto *item = table->GetHead(); item; item = item->GetNext(), ++i) {
        EXPECT_STREQ(expected[i], item->GetItem()->Name);
        // Only the first row, login, may be used without a session, as that is where a session is
        // obtained.
        EXPECT_EQ(i == 0 ? 0u : 1u, item->GetItem()->SessionRequired) << expected[i];
    }
    // A name already in the table is refused with 0, and the count shows that nothing was
    // appended.
    EXPECT_EQ(0, m_Web->AddWebCommand("status", &QLX_SyncWebSrv::ShowStatus, 1, QLX_WEB_TAKES_GET));
    EXPECT_EQ(50u, table->Count());
}

// Pins down how a URL is taken apart. The page name ignores case and anything after a further
// slash, so /Status/anything is status. A parameter without '=' is skipped, and a value ends at a
// second '=', so sid=ID=b still yields ID. An empty sid counts as missing, not as invalid. A query
// without a page name is an invalid request, while a bare slash shows the login.
TEST_F(WebFrame, QueryAndSessionRules)
{
    const std::string sid = m_Sid;
    std::string upper = sid;
    for (char &c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The session id, unlike the page name, is compared with case, so its upper-case form is
    // refused. The cast to unsigned char is needed because toupper is undefined for negative
    // values.
    struct Case {
        std::string Url;
        const char *Want;  // text in the reply
    } cases[] = {
        {"/status", "<p>Session ID is missing.</p>"},
        {"/status?sid=", "<p>Session ID is missing.</p>"},
        {"/status?sid=&x=1", "<p>Session ID is missing.</p>"},
        {"/status?sid=" + upper, "<p>Session ID is invalid.</p>"},
        {"/status?sid=" + sid + "=b", "id='commands_status'"},
        {"/status?x&sid=" + sid, "id='commands_status'"},
        {"/Status/anything?sid=" + sid, "id='commands_status'"},
        {"/", "action='login'"},
        {"/LOGIN", "action='login'"},
        {"?sid=1", "<p>Invalid HTTP Request - ?sid=1</p>"},
        {"/?x", "<p>Invalid HTTP Request - /?x</p>"},
    };
    for (const Case &c : cases) {
        Reply r = Get(c.Url);
        EXPECT_EQ(1, r.Served) << c.Url;
        EXPECT_TRUE(Has(r, c.Want)) << c.Url << "\n" << r.Text;
    }
    // The session is valid here, so the 0 is due to the unknown name alone.
    EXPECT_EQ(0, Get("/nothing_here?sid=" + sid).Served);
    // A session of the shipped login is good only for whom it may log in:
    // not elsewhere, nor for another local account or an unknown one.
    const long other = OwnUid() == 0 ? 65534 : OwnUid() + 1;
    EXPECT_TRUE(Has(Get("/status?sid=" + sid, false), "<p>Session ID is invalid.</p>"));
    EXPECT_TRUE(Has(Get("/status?sid=" + sid, true, other), "<p>Session ID is invalid.</p>"));
    EXPECT_TRUE(Has(Get("/status?sid=" + sid, true, -1), "<p>Session ID is invalid.</p>"));
    EXPECT_TRUE(Has(Get("/status?sid=" + sid, true, 0), "id='commands_status'"));
}

// Sets up a command, a disabled trigger and one log message, sends methods that the pages do not
// take, and then checks that all three are as they were. The last part sends permitted methods, to
// show that the empty replies came from the method and not from a bad query.
TEST_F(WebFrame, PagesSeeOnlyTheMethodsOfTheirRow)
{
    QLX_SyncConfigUser *user = m_Ctrl.GetUserConfig();
    std::uint32_t id = 0;
    ASSERT_TRUE(user->GetCommandList()->AddCommand("Kept", 2, &id));
    QLX_SyncCommand *cmd = nullptr;
    ASSERT_TRUE(user->GetCommandList()->GetCommand(id, &cmd));
    QLX_SyncTrigger *trigger = nullptr;
    ASSERT_TRUE(cmd->GetSyncTriggers()->AddTrigger(1, &trigger));
    tagQLX_ERROR_DESCR e = {};
    e.Level = 5;
    std::strcpy(e.Message, "kept");
    ASSERT_TRUE(m_Ctrl.GetDebugLog()->AddMessage(&e, 0xFFFFFFFFu));
    const std::uint32_t tid = trigger->GetId();
    // Disabled, so that a command_enable_triggers that wrongly ran would leave a visible change.
    trigger->SetEnabled(0);
    // Carries the ids of real objects, so a page that did run would find its target and act, not
    // stop at a missing parameter.
    const std::string query = "?sid=" + std::string(m_Sid) + "&cid=" + std::to_string(id) +
                              "&tid=" + std::to_string(tid) + "&rid=R&pid=R";

    // Another method (PUT, DELETE...) reaches no page: an empty reply, and
    // nothing is deleted, stopped or cleared.
    for (auto *item = m_Web->GetPageTable()->GetHead(); item; item = item->GetNext()) {
        const std::string name = item->GetItem()->Name;
        Reply r = Send(QLX_HTTP_OTHER, "/" + name + query);
        // The request counts as served although nothing is sent: the name is known, only the
        // method is not taken.
        EXPECT_EQ(1, r.Served) << name;
        EXPECT_EQ("", r.Text) << name;
        EXPECT_EQ("", r.Redirect) << name;
    }
    EXPECT_EQ(1, Send(QLX_HTTP_OTHER, "/").Served);
    EXPECT_EQ("", Send(QLX_HTTP_OTHER, "/").Text);

    // A POST to a page that only shows or acts from a link does nothing either.
    const char *getOnly[] = {"status", "clear_message_log", "command_enable_triggers", "command_disable_triggers",
                             "start_command"};
    for (const char *name : getOnly) {
        Reply r = Send(QLX_HTTP_POST, std::string("/") + name + query);
        EXPECT_EQ(1, r.Served) << name;
        EXPECT_EQ("", r.Text + r.Redirect) << name;
    }
    // Both are looked up afresh, because the old pointers would dangle if a page had deleted the
    // objects. Starting from null also shows a lookup that sets nothing.
    cmd = nullptr;
    trigger = nullptr;
    ASSERT_TRUE(user->GetCommandList()->GetCommand(id, &cmd) && cmd);
    ASSERT_TRUE(cmd->GetSyncTriggers()->GetTrigger(tid, &trigger) && trigger);
    EXPECT_FALSE(trigger->IsEnabled());
    EXPECT_EQ(1u, m_Ctrl.GetDebugLog()->GetMessageCount());

    // Without a session the session check still answers first.
    EXPECT_TRUE(Has(Send(QLX_HTTP_OTHER, "/delete_command?cid=1"), "<p>Session ID is missing.</p>"));
    // The methods of the row reach the page.
    EXPECT_TRUE(Has(Send(QLX_HTTP_POST, "/login"), "<p>User name is missing.</p>"));
    // A GET only asks for confirmation, so the command survives this request.
    EXPECT_TRUE(Has(Send(QLX_HTTP_GET, "/delete_command" + query), "Are you sure you would like to delete"));
    // Clearing works from a link and answers with a redirect. It has to stay behind the check for
    // one message above, since it empties the log.
    EXPECT_NE("", Send(QLX_HTTP_GET, "/clear_message_log" + query).Redirect);
    EXPECT_EQ(0u, m_Ctrl.GetDebugLog()->GetMessageCount());
}

// The id depends on the login and on a key of the process. The same login gives the same 64
// characters again, and a changed password makes the old id invalid.
TEST_F(WebFrame, SessionIdFollowsTheLogin)
{
    char again[256];
    ASSERT_TRUE(m_Web->BuildSessionId(again, sizeof(again)));
    EXPECT_STREQ(m_Sid, again);
    EXPECT_EQ(64u, std::strlen(m_Sid));
    EXPECT_EQ(1, m_Web->CheckSessionId(m_Sid));
    // Another process has another key: the id cannot be made elsewhere.
    {
        QLX_CobalithCtrl other;
        // User name and password are made equal, so only the key can account for a different id.
        other.GetUserConfig()->SetServerUserName(m_Ctrl.GetUserConfig()->GetServerUserName());
        other.GetUserConfig()->SetServerPassword(m_Ctrl.GetUserConfig()->GetServerPassword());
        // Declared after other, so it is destroyed before the controller it points to.
        QLX_SyncWebSrv web(&other);
        char theirs[256];
        ASSERT_TRUE(web.BuildSessionId(theirs, sizeof(theirs)));
        EXPECT_STRNE(m_Sid, theirs);
    }
    // The old id is refused from here on, even for the local client that was accepted before.
    m_Ctrl.GetUserConfig()->SetServerPassword("another secret");
    EXPECT_EQ(0, m_Web->CheckSessionId(m_Sid));
    EXPECT_TRUE(Has(Get(std::string("/status?sid=") + m_Sid), "<p>Session ID is invalid.</p>"));
    // Not the shipped login any more: other hosts may use a session now.
    ASSERT_TRUE(m_Web->BuildSessionId(again, sizeof(again)));
    // The same kind of remote request was refused in QueryAndSessionRules, where the shipped login
    // was still in place.
    EXPECT_TRUE(Has(Get(std::string("/status?sid=") + again, false), "id='commands_status'"));
}

// The error link appears in the header only once the log holds an error, and its wording follows
// the number: 1 Error, 2 Errors. The login page has no header menu at all.
TEST_F(WebFrame, HeaderNamesTheErrorCount)
{
    const std::string page = std::string("/status?sid=") + m_Sid;
    EXPECT_FALSE(Has(Get(page), "menu_errors"));
    EXPECT_FALSE(Has(Get("/login"), "header_menu"));
    tagQLX_ERROR_DESCR e = {};
    e.Level = 5;
    std::strcpy(e.Message, "first");
    ASSERT_TRUE(m_Ctrl.GetDebugLog()->AddMessage(&e, 0xFFFFFFFFu));
    EXPECT_TRUE(Has(Get(page), ">1 Error</a>"));
    // The same message added twice counts as two errors.
    ASSERT_TRUE(m_Ctrl.GetDebugLog()->AddMessage(&e, 0xFFFFFFFFu));
    EXPECT_TRUE(Has(Get(page), ">2 Errors</a>"));
}

// The command name holds all five characters that need escaping. The feed writes the apostrophe as
// &apos; and the HTML page as &#39;, so the two outputs are checked against different texts.
TEST_F(WebFrame, FeedsEscapeWhatTheyCarry)
{
    QLX_SyncConfigUser *user = m_Ctrl.GetUserConfig();
    std::uint32_t id = 0;
    ASSERT_TRUE(user->GetCommandList()->AddCommand("a<b>'\"&", 2, &id));
    Reply r = Get(std::string("/get_status?sid=") + m_Sid);
    EXPECT_TRUE(Has(r, "name='a&lt;b&gt;&apos;&quot;&amp;'")) << r.Text;
    // The tid is 0xFFFFFFFF printed as an unsigned number; a signed conversion would give -1 and
    // break this match.
    EXPECT_TRUE(Has(r, "tid='4294967295' tstatus='10' icon='resources/idle_16px.png' space='NA' files='0' "
                       "errors='0'>Idle</command>"))
        << r.Text;
    r = Get(std::string("/status?sid=") + m_Sid);
    EXPECT_TRUE(Has(r, "a&lt;b&gt;&#39;&quot;&amp;</a>")) << r.Text;
    // A row that stands alone is first and last at once and has a class of its own. With three
    // commands, further down, the classes are fr, nr and lr.
    EXPECT_TRUE(Has(r, "class='flr'"));

    // Not running, with an enabled trigger: the triggers' text, the run state's icon.
    QLX_SyncCommand *cmd = nullptr;
    ASSERT_TRUE(user->GetCommandList()->GetCommand(id, &cmd));
    QLX_SyncTrigger *trigger = nullptr;
    // A new trigger is enabled from the start, so adding it is enough to turn the text from Idle
    // to Scheduled (1), while the icon stays the idle one.
    ASSERT_TRUE(cmd->GetSyncTriggers()->AddTrigger(1, &trigger));
    r = Get(std::string("/get_status?sid=") + m_Sid);
    EXPECT_TRUE(Has(r, "icon='resources/idle_16px.png' space='NA' files='0' errors='0'>Scheduled (1)</command>"))
        << r.Text;
    // Three rows: first, middle, last.
    ASSERT_TRUE(user->GetCommandList()->AddCommand("second", 0, &id));
    ASSERT_TRUE(user->GetCommandList()->AddCommand("third", 1, &id));
    r = Get(std::string("/status?sid=") + m_Sid);
    EXPECT_TRUE(Has(r, "class='fr'") && Has(r, "class='nr'") && Has(r, "class='lr'")) << r.Text;
}
