// Run logs and notifications after a run: sync log blocks and rotation,
// error logs, and mail against a real SMTP server on loopback.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "TaskManagerFixture.h"
#include "common/base/QLX_SmtpClient.h"
#include "common/base/QLX_Time.h"
#include "platform/PlatFile.h"
#include "server/QLX_Mailer.h"

namespace cbltest {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so a missing log fails the text checks of
// the caller instead of ending the test here.
std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Moves on by one character after each hit, so overlapping hits count too: "aa" is found twice in
// "aaa".
int CountOf(const std::string &text, const std::string &what)
{
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Gives the bare names of the entries directly in the directory, sorted, with subdirectories
// included but not searched.
std::set<std::string> Names(const std::string &dir)
{
    std::set<std::string> out;
    for (const auto &e : fs::directory_iterator(dir))
        out.insert(e.path().filename().string());
    return out;
}

// An old file with a modification time days in the past.
void OldFile(const std::string &path, int daysAgo)
{
    // The unnamed stream is closed at the end of this statement, before the time is set. A stream
    // still open could write its data later and make the file new again.
    std::ofstream(path) << "old\n";
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(24 * daysAgo));
}

// Gives the date in the form the log names use, such as 2020-01-04, so tests can build the name of
// the current day's log.
std::string Today()
{
    char date[32];
    QLX_GetDateStringEx(date, sizeof date, "-");
    return date;
}

// Sends sync logs and error logs of every command to one directory, which lets the tests check
// that the two kinds, and the files of different commands, are kept apart.
class RunLogTest : public TaskManagerTest {
protected:
    void SetUp() override
    {
        TaskManagerTest::SetUp();
        m_Logs = m_Home.Path() + "/logs";
        // Has to be made here: a missing log directory is reported by the task manager and not
        // created.
        fs::create_directory(m_Logs);
        // The task manager's thread reads these settings as well, so they are changed under the
        // configuration lock. The guard lets go at the end of SetUp, before a test posts a
        // command.
        QLX_ConfigLockGuard config(m_User->GetConfigLock());
        m_User->SetSaveSyncLogs(1);
        m_User->SetSyncLogsDirectory(m_Logs.c_str());
        m_User->SetSaveErrorLogs(1);
        m_User->SetErrorLogsDirectory(m_Logs.c_str());
    }
    // One finished run of the command (user stop), errors from Fake().
    void OneRun(std::uint32_t id)
    {
        // A failed ASSERT leaves this helper but not the calling test, whose own checks then fail
        // on the missing log.
        ASSERT_EQ(Run(QLX_TASK_CMD_START, id), 1);
        ASSERT_EQ(Run(QLX_TASK_CMD_STOP, id), 1);
    }
    std::string m_Logs;
};

TEST_F(RunLogTest, TwoRunsOnOneDayAppendTwoBlocks)
{
    std::uint32_t id = AddCommand("Daily", 0);
    OneRun(id);
    Fake().ErrorsPerRun = 2;
    Fake().StopStatus = QLX_PROCESS_RUNNING;  // real-time run with errors: 22
    OneRun(id);
    std::string log = ReadFile(m_Logs + "/Daily Log " + Today() + ".txt");
    // Each block opens with "--- " and the date. Two of them in one file show that the second run
    // appended and did not replace the first block.
    EXPECT_EQ(CountOf(log, "--- " + Today() + " "), 2) << log;
    EXPECT_EQ(CountOf(log, "Sync Command:   Daily\n"), 2) << log;
    // The second run ends with status 22, whose text is also "Ready", so the two blocks are told
    // apart by their error counts below.
    EXPECT_EQ(CountOf(log, "Task Status:    Ready\n"), 2) << log;
    EXPECT_EQ(CountOf(log, "Total Files:    7\n"), 2) << log;
    EXPECT_EQ(CountOf(log, "Sync Errors:    0\n"), 1) << log;
    EXPECT_EQ(CountOf(log, "Sync Errors:    2\n"), 1) << log;
    for (const char *label : {"Sync Time:", "Total Space:", "Sync Files:", "Sync Space:"})
        EXPECT_EQ(CountOf(log, label), 2) << label;
    // Only the run with errors left an error log.
    int errorLogs = 0;
    // rfind with position 0 tests whether the name starts with the prefix, and each hit adds 1.
    for (const auto &name : Names(m_Logs))
        errorLogs += name.rfind("Daily Errors ", 0) == 0;
    EXPECT_EQ(errorLogs, 1);
}

TEST_F(RunLogTest, TwoWayRunListsEveryDeletion)
{
    std::uint32_t twoWay = AddCommand("Both Ways", 2), oneWay = AddCommand("One Way", 2);
    {
        // Mode 3 makes this command the two-way one; the other keeps the mode AddCommand gave it.
        // The lock is released before the runs are posted.
        QLX_ConfigLockGuard config(m_User->GetConfigLock());
        Command(twoWay)->SetSyncMode(3);
    }
    Fake().DeletionsPerRun = 3;
    OneRun(twoWay);
    OneRun(oneWay);
    Fake().DeletionsPerRun = 0;
    std::string log = ReadFile(m_Logs + "/Both Ways Log " + Today() + ".txt");
    // Three deletions make two files, gone0 and gone1, and one directory, gone2, which is listed
    // with a slash at its end.
    EXPECT_EQ(CountOf(log, "Deleted Files:  2\n"), 1) << log;
    EXPECT_EQ(CountOf(log, "Deleted Dirs:   1\n"), 1) << log;
    for (const char *line : {"Deleted:        /dst/gone0\n", "Deleted:        /dst/gone1\n",
                             "Deleted:        /dst/gone2/\n"})
        EXPECT_EQ(CountOf(log, line), 1) << line << log;
    // A one-way run's log stays as it was.
    EXPECT_EQ(CountOf(ReadFile(m_Logs + "/One Way Log " + Today() + ".txt"), "Deleted"), 0);
}

TEST_F(RunLogTest, RotationKeepsTheNewestTenOfThisCommandOnly)
{
    std::uint32_t id = AddCommand("A", 2);
    // This command's files start with "A Log " as well, so a loose match for the sync logs of "A"
    // would catch them.
    AddCommand("A Log", 2);
    // Twelve old files and the one from the run make 13 of each kind. Keeping ten leaves the new
    // file and days 04 to 12, so days 01 to 03 go.
    for (int day = 1; day <= 12; ++day) {
        char name[64];
        std::snprintf(name, sizeof name, "A Log 2020-01-%02d.txt", day);
        // Day 1 is 99 days old and day 12 is 88, so order by name and order by modification time
        // agree.
        OldFile(m_Logs + "/" + name, 100 - day);
        std::snprintf(name, sizeof name, "A Errors 2020-01-%02d 120000.txt", day);
        OldFile(m_Logs + "/" + name, 100 - day);
    }
    // Files of other commands or of no command, with similar names.
    const std::vector<std::string> others = {
        "A Log Log 2020-01-01.txt", "A Log Errors 2020-01-01 120000.txt", "AB Log 2020-01-01.txt",
        "A Log 2020-01-01.txt.bak", "A Log notes.txt",  "A Errors 2020-01-01.txt",
    };
    // At 200 days these are older than any file of "A", so a rotation that took them for its own
    // would delete them first.
    for (const auto &o : others)
        OldFile(m_Logs + "/" + o, 200);

    // One error makes the run write an error log too, so both kinds are rotated by the same run.
    Fake().ErrorsPerRun = 1;
    OneRun(id);
    auto names = Names(m_Logs);
    int syncLogs = 0, errorLogs = 0;
    for (const auto &n : names) {
        // The length check leaves out names such as "A Log 2020-01-01.txt.bak", which begin the
        // same way.
        if (n.rfind("A Log 20", 0) == 0 && n.size() == std::string("A Log 2020-01-01.txt").size())
            ++syncLogs;
        // The date starts at position 9, so the search finds the space between date and time. "A
        // Errors 2020-01-01.txt" has no time and is not counted.
        if (n.rfind("A Errors 20", 0) == 0 && n.find(' ', 9) != std::string::npos && n != "A Errors 2020-01-01.txt")
            ++errorLogs;
    }
    EXPECT_EQ(syncLogs, 10);
    EXPECT_EQ(errorLogs, 10);
    EXPECT_TRUE(names.count("A Log " + Today() + ".txt"));
    EXPECT_FALSE(names.count("A Log 2020-01-01.txt")) << "the oldest go first";
    EXPECT_FALSE(names.count("A Log 2020-01-03.txt"));
    EXPECT_TRUE(names.count("A Log 2020-01-04.txt"));
    for (const auto &o : others)
        EXPECT_TRUE(names.count(o)) << o;
}

TEST_F(RunLogTest, ErrorLogsInOneSecondKeepBoth)
{
    std::uint32_t id = AddCommand("Twice", 2);
    Fake().ErrorsPerRun = 3;
    OneRun(id);
    QLX_SyncTask *task = nullptr;
    {
        // Guards the search in the task list. The pointer is used after the guard has gone, which
        // relies on the finished task staying in the list; nothing in this test deletes it.
        QLX_SyncTaskManager::TaskListGuard hold(m_Tm);
        task = m_Tm->FindTask(id);
    }
    // Same run saved twice at once: the second gets a file of its own.
    EXPECT_EQ(m_Tm->SaveErrorLog(task, m_Logs.c_str()), 1);
    EXPECT_EQ(m_Tm->SaveErrorLog(task, m_Logs.c_str()), 1);
    int errorLogs = 0;
    for (const auto &n : Names(m_Logs)) {
        if (n.rfind("Twice Errors ", 0) == 0) {
            ++errorLogs;
            EXPECT_NE(ReadFile(m_Logs + "/" + n).find("/src/file"), std::string::npos) << n;
        }
    }
    // One log from the run itself and two from the direct calls.
    EXPECT_EQ(errorLogs, 3);
}

TEST_F(RunLogTest, NamesAndDirectories)
{
    // A name that is no safe file name still logs inside the directory.
    std::uint32_t id = AddCommand("../up/and away", 2);
    OneRun(id);
    // The leading dot and both slashes become "_", while the second dot and the space stay:
    // "../up/and away" turns into "_._up_and away". The lambda lists the directory and runs only
    // when the check fails.
    EXPECT_TRUE(fs::exists(m_Logs + "/_._up_and away Log " + Today() + ".txt")) << [&] {
        std::string all;
        for (const auto &n : Names(m_Logs))
            all += n + "\n";
        return all;
    }();
    // This is where "../up" would lead from the log directory if the name were used as it is.
    EXPECT_FALSE(fs::exists(m_Home.Path() + "/up"));

    // The command's own directory wins; an empty one falls back.
    std::string own = m_Home.Path() + "/own";
    fs::create_directory(own);
    std::uint32_t a = AddCommand("Own", 2), b = AddCommand("Empty", 2);
    {
        QLX_ConfigLockGuard config(m_User->GetConfigLock());
        Command(a)->SetSaveSyncLog(1);
        Command(a)->SetSyncLogDirectory(own.c_str());
        Command(b)->SetSaveSyncLog(1);
        // Saving is on for this command but its directory is empty, so its log has to go to the
        // user's directory.
        Command(b)->SetSyncLogDirectory("");
    }
    OneRun(a);
    OneRun(b);
    EXPECT_TRUE(fs::exists(own + "/Own Log " + Today() + ".txt"));
    EXPECT_FALSE(fs::exists(m_Logs + "/Own Log " + Today() + ".txt"));
    EXPECT_TRUE(fs::exists(m_Logs + "/Empty Log " + Today() + ".txt"));

    // A missing sync log directory is reported, not created.
    {
        QLX_ConfigLockGuard config(m_User->GetConfigLock());
        m_User->SetSyncLogsDirectory((m_Home.Path() + "/missing").c_str());
    }
    // "Empty" has no directory of its own, so it now falls back to the missing one.
    OneRun(b);
    EXPECT_TRUE(m_Reports.Has("Unable to save sync tasks log file."));
    EXPECT_FALSE(fs::exists(m_Home.Path() + "/missing"));
}

TEST_F(RunLogTest, FailedStartStillLogsItsBlock)
{
    std::uint32_t id = AddCommand("NoGo", 2);
    Fake().StartOk = 0;
    // The answer is 0 because the engine refused, yet a run was begun, so its block is in the log
    // with the status "Error".
    EXPECT_EQ(Run(QLX_TASK_CMD_START, id), 0);
    std::string log = ReadFile(m_Logs + "/NoGo Log " + Today() + ".txt");
    EXPECT_NE(log.find("Task Status:    Error\n"), std::string::npos) << log;
}

// A full disk: each write puts down a few bytes of its data, then fails.
thread_local bool t_InPartialWrite = false;
// Stands for a disk that fills up in the middle of a write. The flag lets the hook's own write
// pass: without it, that write would come back into the hook again and again. It is kept per
// thread, so a write on another thread still fails.
int PartialThenNoSpace(int fd, std::size_t len)
{
    if (t_InPartialWrite)
        return 0;
    t_InPartialWrite = true;
    // Writes at most the seven characters of the text and never more than the caller asked for.
    PlatWriteFull(fd, "--- cut", len < 7 ? len : 7, nullptr);
    t_InPartialWrite = false;
    return ENOSPC;
}

TEST_F(RunLogTest, LogThatCannotBeWrittenLeavesNoPartOfIt)
{
    std::uint32_t kept = AddCommand("Kept", 2), fresh = AddCommand("Fresh", 2);
    OneRun(kept);
    const std::string keptLog = m_Logs + "/Kept Log " + Today() + ".txt";
    // The content after one good run is what the failed run must leave behind, byte for byte.
    const std::string before = ReadFile(keptLog);
    ASSERT_NE(before.find("Sync Command:   Kept\n"), std::string::npos);

    // With errors, both runs try to write an error log as well as a sync log, so both kinds meet
    // the full disk.
    Fake().ErrorsPerRun = 2;
    PlatSetWriteFaultHook(PartialThenNoSpace);
    OneRun(kept);
    OneRun(fresh);
    PlatSetWriteFaultHook(nullptr);

    // The day's log is as the last whole block left it; a new one is not made.
    EXPECT_EQ(ReadFile(keptLog), before);
    EXPECT_FALSE(fs::exists(m_Logs + "/Fresh Log " + Today() + ".txt"));
    // The first good run had no errors, so any error log found here would be a remainder of a
    // failed write.
    for (const auto &n : Names(m_Logs))
        EXPECT_EQ(n.find(" Errors "), std::string::npos) << n;
    EXPECT_NE(m_Reports.All().find("Cannot write sync tasks log file: " + keptLog), std::string::npos)
        << m_Reports.All();
    EXPECT_NE(m_Reports.All().find("Cannot save error log file"), std::string::npos) << m_Reports.All();

    // Room again: the next run appends after the last whole block.
    OneRun(kept);
    std::string after = ReadFile(keptLog);
    // The old content must still be the start of the file, so the new block was added behind it.
    EXPECT_EQ(after.compare(0, before.size(), before), 0);
    // Three runs but two blocks: the run on the full disk has none, and the check below looks for
    // the bytes the hook put down.
    EXPECT_EQ(CountOf(after, "--- " + Today() + " "), 2) << after;
    EXPECT_EQ(CountOf(after, "--- cut"), 0) << after;
}

// ---- mail ----

// The SMTP helper process, ended by its id.
class SmtpServer {
public:
    // Starts the helper in the background and learns its process id and port through files in the
    // directory. The shell returns at once, with the id already written. The port file comes
    // later, so the constructor waits up to 15 seconds for it before reading.
    SmtpServer(const std::string &mode, const std::string &dir) : m_Dir(dir)
    {
        std::string script = std::string(CBL_SOURCE_DIR) + "/tests/server/smtp_sink.py";
        std::string cmd = "/usr/bin/python3 '" + script + "' " + mode + " '" + dir + "' >'" + dir +
                          "/log' 2>&1 & echo $! >'" + dir + "/pid'";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        m_Pid = std::atoi(ReadFile(dir + "/pid").c_str());
        EXPECT_TRUE(WaitFor([&] { return fs::exists(dir + "/port"); }, 15000)) << ReadFile(dir + "/log");
        m_Port = std::atoi(ReadFile(dir + "/port").c_str());
    }
    ~SmtpServer()
    {
        // An unreadable id file gives 0, and "kill 0" would signal the test's own process group,
        // so such an id is skipped.
        if (m_Pid > 0)
            std::system(("kill " + std::to_string(m_Pid) + " 2>/dev/null").c_str());
    }
    int Port() const { return m_Port; }
    // Reads the directory anew on each call, so tests can poll it until a mail arrives. The other
    // files there, such as log, pid and port, do not end in ".eml" and are passed over.
    std::vector<std::string> Mails() const
    {
        std::vector<std::string> out;
        for (const auto &n : Names(m_Dir))
            if (n.size() > 4 && n.substr(n.size() - 4) == ".eml")
                out.push_back(ReadFile(m_Dir + "/" + n));
        return out;
    }

private:
    std::string m_Dir;
    int m_Pid = 0;
    int m_Port = 0;
};

class MailTest : public TaskManagerTest {
protected:
    // Sets up a plain connection without login and turns on the error notifications. Status
    // notifications are left alone, as the first part of the next test needs them off.
    void UseSmtp(int port)
    {
        QLX_ConfigLockGuard config(m_User->GetConfigLock());
        m_User->SetEnableEmail(1);
        m_User->SetEmailServer("127.0.0.1");
        m_User->SetEmailServerPort(static_cast<std::uint16_t>(port));
        m_User->SetEmailAddress("cobalith@example.test");
        m_User->SetEmailLogin(0);
        m_User->SetEmailSecureConnect(0);
        m_User->SetEmailConnectMode(0);
        m_User->SetSendNotifications(1);
        m_User->SetNotificationsAddress("ops@example.test");
    }
    // Looks for the whole subject line up to its end, with either line ending, so a longer subject
    // that begins the same way does not match.
    bool HasSubject(const std::vector<std::string> &mails, const std::string &subject)
    {
        for (const auto &m : mails)
            if (m.find("Subject: " + subject + "\r\n") != std::string::npos ||
                m.find("Subject: " + subject + "\n") != std::string::npos)
                return true;
        return false;
    }
    // A member of the fixture, so the directory outlives the SmtpServer that each test makes as a
    // local and that uses it until it is stopped.
    TempDir m_SmtpDir;
};

TEST_F(MailTest, ErrorAndStatusNotifications)
{
    SmtpServer smtp("store", m_SmtpDir.Path());
    UseSmtp(smtp.Port());
    std::uint32_t clean = AddCommand("Clean", 2), faulty = AddCommand("Faulty", 2);

    // No errors, no status mail asked for: nothing is sent.
    ASSERT_EQ(Run(QLX_TASK_CMD_START, clean), 1);
    // Ends the run from the engine's side, without a stop command, so the task manager has to
    // notice the end by itself.
    Engine(clean)->End(QLX_PROCESS_COMPLETED);
    ASSERT_TRUE(WaitFor([&] { return TaskStatus(clean) == QLX_TASK_COMPLETED; }));

    Fake().ErrorsPerRun = 2;
    ASSERT_EQ(Run(QLX_TASK_CMD_START, faulty), 1);
    Engine(faulty)->End(QLX_PROCESS_IDLE);  // ended neither completed nor failed: 22
    ASSERT_TRUE(WaitFor([&] { return TaskStatus(faulty) == QLX_TASK_COMPLETED_WITH_ERRORS; }));
    // Exactly one mail after two runs also shows that the clean run before sent none.
    ASSERT_TRUE(WaitFor([&] { return smtp.Mails().size() == 1; }, 20000)) << m_Reports.All();
    auto mails = smtp.Mails();
    EXPECT_TRUE(HasSubject(mails, "Cobalith Notification: Faulty Completed With Errors")) << mails[0];
    EXPECT_NE(mails[0].find("/src/file"), std::string::npos) << "the body is the run's error list";
    EXPECT_NE(mails[0].find("ops@example.test"), std::string::npos);

    // With status notifications on, every run sends one.
    {
        QLX_ConfigLockGuard config(m_User->GetConfigLock());
        m_User->SetSendStatusNotifications(1);
        m_User->SetStatusNotificationsAddress("status@example.test");
    }
    // Without errors the status mail is the only one due, which brings the total to two.
    Fake().ErrorsPerRun = 0;
    ASSERT_EQ(Run(QLX_TASK_CMD_START, clean), 1);
    Engine(clean)->End(QLX_PROCESS_COMPLETED);
    ASSERT_TRUE(WaitFor([&] { return smtp.Mails().size() == 2; }, 20000)) << m_Reports.All();
    EXPECT_TRUE(HasSubject(smtp.Mails(), "Cobalith Command Status Notification: Clean Completed"));
}

TEST_F(MailTest, UnreachableSmtpServerNeverDelaysAStop)
{
    SmtpServer smtp("silent", m_SmtpDir.Path());
    UseSmtp(smtp.Port());
    m_Tm->GetMailer()->SetStopWait(200);
    std::uint32_t id = AddCommand("Hang", 2);
    Fake().ErrorsPerRun = 1;
    // The second run stops while the first run's mail may still be waiting, so a queue that is not
    // empty must not slow the stop either.
    for (int run = 0; run < 2; ++run) {
        ASSERT_EQ(Run(QLX_TASK_CMD_START, id), 1);
        auto before = std::chrono::steady_clock::now();
        EXPECT_EQ(Run(QLX_TASK_CMD_STOP, id, QLX_TASK_CONTROL_WAIT), 1);
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - before);
        EXPECT_LT(ms.count(), 5000) << "run " << run;
    }
    // A mail still pending after both stops shows that they did not wait for delivery.
    EXPECT_GE(m_Tm->GetMailer()->GetPendingCount(), 1u);
}

TEST(QLX_MailerTest, HeaderTextsCannotStartNewLines)
{
    // Carriage return and line feed each become one space, which is why two stand before "Bcc".
    // The text stays, but on the same header line.
    EXPECT_EQ(QLX_MailHeaderText("a\r\nBcc: x@y"), "a  Bcc: x@y");
    EXPECT_EQ(QLX_IsMailAddressSafe("ops@example.test"), 1);
    EXPECT_EQ(QLX_IsMailAddressSafe("ops@example.test\r\nBcc: x@y"), 0);
    EXPECT_EQ(QLX_IsMailAddressSafe(""), 0);
    QLX_Mailer mailer(4, 100, 100);
    auto *mail = new QLX_MailMessage;
    mail->From = "a@b";
    // The line break makes the address unfit, so Post refuses the mail before anything is sent.
    // Nothing here deletes the mail after handing it to Post.
    mail->To = "c@d\nBcc: e@f";
    EXPECT_EQ(mailer.Post(mail), 0);
}

// A notification goes out exactly when the settings test of the mail client
// reaches the server with the same settings ("TLS" of the utility is
// STARTTLS, not TLS from the start). The server offers no TLS at all.
TEST(QLX_MailerTest, MailTakesTheTransportOfTheSettingsTest)
{
    // Declared before the server, so it is destroyed after it: the helper is stopped before its
    // directory goes.
    TempDir dir;
    SmtpServer smtp("store", dir.Path());
    struct Case {
        std::uint32_t secure, mode;
        // Without secure connect the mode makes no difference. With it, mode 0 still reaches a
        // server that has no TLS, while modes 1 and 2 do not.
        int reached;
    } cases[] = {{0, 0, 1}, {0, 2, 1}, {1, 0, 1}, {1, 1, 0}, {1, 2, 0}};
    QLX_Mailer mailer(8, 5000, 10000);
    std::uint32_t sent = 0, failed = 0;
    for (const Case &c : cases) {
        QLX_SmtpClient client;
        client.SetTimeouts(5000, 10000);
        EXPECT_EQ(client.Connect("127.0.0.1", static_cast<std::uint16_t>(smtp.Port()), "", "", 0, c.secure, c.mode),
                  c.reached)
            << "secure " << c.secure << " mode " << c.mode;
        auto *mail = new QLX_MailMessage;
        mail->Server = "127.0.0.1";
        mail->Port = static_cast<std::uint32_t>(smtp.Port());
        mail->SecureConnect = c.secure;
        mail->ConnectMode = c.mode;
        mail->From = "cobalith@example.test";
        mail->To = "ops@example.test";
        mail->Subject = "Transport";
        mail->Body = {"x"};
        ASSERT_EQ(mailer.Post(mail), 1);
        // Counts the expected outcome in one of the two totals; after the five cases sent is 3 and
        // failed is 2.
        ++(c.reached ? sent : failed);
        // Waits until this mail is either sent or failed before the next is posted, so the check
        // of the sent count belongs to this case alone.
        ASSERT_TRUE(WaitFor([&] { return mailer.GetSentCount() + mailer.GetFailedCount() == sent + failed; }, 20000));
        EXPECT_EQ(mailer.GetSentCount(), sent) << "secure " << c.secure << " mode " << c.mode;
    }
    EXPECT_TRUE(WaitFor([&] { return smtp.Mails().size() == sent; }));
}

} // namespace
} // namespace cbltest
