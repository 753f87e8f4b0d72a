/*
 * Checks the history of synchronization runs: the status and chart figures, the limit on held
 * runs, storing and loading, and the reports. MakeRun builds runs, which go into a command's
 * history directly or through QLX_SyncHistory::AddRun, keyed by command id. The report tests share
 * a fixture with two commands and 72 runs, and search the written files and line lists as plain
 * strings. The PDF test runs pdfinfo, pdftotext and pdftoppm, so these programs must be installed.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <pugixml.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "common/base/QLX_ConfigObj.h"
#include "common/config/QLX_OrvConfig.h"
#include "common/base/QLX_StringList.h"
#include "common/model/QLX_SyncCommand.h"
#include "common/model/QLX_SyncCommandList.h"
#include "common/config/QLX_SyncConfigUser.h"
#include "common/history/QLX_SyncHistory.h"

namespace fs = std::filesystem;

namespace {

// Builds a run at a fixed time in December 2026, where only the day varies. The total file count
// is twice the synchronized one, so a figure read from the wrong field stands out. Callers pass
// the new run to AddTask or AddRun and do not delete it.
QLX_SyncHistoryTask *MakeRun(std::uint32_t status, std::uint32_t errors, std::uint64_t syncSpace,
                             std::uint32_t syncFiles, std::uint64_t totalSpace = 0, std::uint32_t day = 1)
{
    auto *run = new QLX_SyncHistoryTask();
    run->SetDate({2026, 12, static_cast<std::uint16_t>(day), 0});
    run->SetTime({13, 5, 9, 0});
    run->SetTaskStatus(status);
    run->SetErrorCount(errors);
    run->SetSyncSpace(syncSpace);
    run->SetSyncFiles(syncFiles);
    run->SetTotalSpace(totalSpace);
    run->SetTotalFiles(syncFiles * 2);
    run->SetProcessTime(61234);
    run->SetFilesPerSec(12.5);
    return run;
}

std::string ReadAll(const fs::path &p)
{
    // Binary mode keeps the line ends as written, which the CSV check relies on.
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string Joined(QLX_StringList &lines)
{
    std::string out;
    for (auto *item = lines.GetHead(); item; item = item->GetNext())
        out += std::string(item->GetItem()) + "\n";
    return out;
}

// Returns what the command prints to standard output; callers add 2>&1 to see errors as well. The
// exit status is not looked at, and a command that cannot be started gives an empty string, so
// callers have to check the text.
std::string Shell(const std::string &cmd)
{
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return out;
    char buf[512];
    // A line longer than the buffer arrives in pieces, which appending joins again.
    while (std::fgets(buf, sizeof buf, p))
        out += buf;
    pclose(p);
    return out;
}

} // namespace

TEST(SyncHistoryRecords, StatusTextsReportClassesAndChartModes)
{
    // Rep is the coarser class used for reports. Statuses without a text, 14 and 99 here, read
    // "INV" and share class 5 with the failures, while paused, canceled and partly failed runs
    // share class 4 with active ones.
    struct {
        std::uint32_t Status;
        const char *Text;
        std::uint32_t Rep;
    } cases[] = {
        {0, "Failed", 5},   {1, "Completed", 1}, {10, "Idle", 7},       {11, "Active", 4},
        {12, "Paused", 4},  {14, "INV", 5},      {17, "Canceled", 4},   {22, "Completed With Errors", 4},
        {24, "Failed", 5},  {99, "INV", 5},
    };
    for (auto &c : cases) {
        QLX_SyncHistoryTask t;
        t.SetTaskStatus(c.Status);
        EXPECT_STREQ(t.GetStatusString(), c.Text) << c.Status;
        EXPECT_EQ(t.GetRepStatus(), c.Rep) << c.Status;
    }
    EXPECT_STREQ(QLX_SyncHistory::GetChartModeDescription(0), "Total Number of Sync Operations");
    EXPECT_STREQ(QLX_SyncHistory::GetChartModeDescription(5), "Number of Sync Errors");
    // Modes run from 0 to 5, so 6 is the first one without a description.
    EXPECT_STREQ(QLX_SyncHistory::GetChartModeDescription(6), "INV");
}

TEST(SyncHistoryRecords, ChartValuesAverageOverHeldRunsAndReadTheNewest)
{
    QLX_SyncHistoryCmd h(7);
    // Without runs every mode gives 0, so the averages must not divide by the empty count.
    for (std::uint32_t mode = 0; mode <= 6; mode++)
        EXPECT_EQ(h.GetChartValue(mode), 0u) << mode;
    ASSERT_TRUE(h.AddTask(MakeRun(1, 3, 10, 4, 100), 0));
    // The second run is the newest. Modes 1 and 2 read its total space and total files, 5 and 7 *
    // 2 = 14, although the first run has more space.
    ASSERT_TRUE(h.AddTask(MakeRun(22, 4, 15, 7, 5), 0));
    EXPECT_EQ(h.GetChartValue(0), 2u);
    EXPECT_EQ(h.GetChartValue(1), 5u); // newest, not largest
    EXPECT_EQ(h.GetChartValue(2), 14u);
    EXPECT_EQ(h.GetChartValue(3), 12u); // 25 / 2 truncated
    // Modes 4 and 5 average files and errors, also truncated: (4 + 7) / 2 gives 5 and (3 + 4) / 2
    // gives 3.
    EXPECT_EQ(h.GetChartValue(4), 5u);
    EXPECT_EQ(h.GetChartValue(5), 3u);
    EXPECT_EQ(h.GetChartValue(6), 0u);
    // The average divides by the runs held, not by the sync count.
    h.SetSyncCount(10);
    // Dividing by the count of 10 would give 2.
    EXPECT_EQ(h.GetChartValue(3), 12u);
}

TEST(SyncHistoryRecords, RunsBeyondTheLimitDropTheOldestAndKeepTotals)
{
    QLX_OrvConfig product(QLX_PRODUCT_TYPE_COBALITH);
    QLX_SyncConfigUser user(&product);
    // The limit applies to each command separately, so the run of command 9 below does not push
    // out one of command 4.
    user.SetCommandHistoryTasks(2);
    QLX_SyncHistory history;
    ASSERT_TRUE(history.AddRun(&user, 4, MakeRun(1, 0, 100, 1, 0, 1)));
    ASSERT_TRUE(history.AddRun(&user, 4, MakeRun(1, 2, 200, 2, 0, 2)));
    ASSERT_TRUE(history.AddRun(&user, 4, MakeRun(0, 1, 300, 3, 0, 3)));
    ASSERT_TRUE(history.AddRun(&user, 9, MakeRun(1, 0, 1, 1)));
    QLX_SyncHistoryCmd *h = nullptr;
    ASSERT_TRUE(history.GetCommandHistory(4, &h));
    EXPECT_EQ(h->GetTaskList()->Count(), 2u);
    // Runs are held in the order added, oldest at the head. The run of day 1 was dropped, so day 2
    // is now first.
    QLX_SyncHistoryTask *oldest = nullptr;
    h->GetTaskList()->GetHeadItem(&oldest);
    EXPECT_EQ(oldest->GetDate().Day, 2u);
    // The lifetime totals still include the dropped run: errors 0 + 2 + 1 and space 100 + 200 +
    // 300.
    EXPECT_EQ(h->GetSyncCount(), 3u);
    EXPECT_EQ(h->GetSyncErrors(), 3u);
    EXPECT_EQ(h->GetSyncSpace(), 600u);
    // The sync count covers all 3 + 1 runs ever added, the task count only the 2 + 1 still held.
    EXPECT_EQ(history.GetTotalSyncCount(), 4u);
    EXPECT_EQ(history.GetTotalTaskCount(), 3u);

    // Storage keeps runs and lifetime totals apart.
    QLX_ConfigObj obj("History");
    ASSERT_TRUE(history.Serialize(&user, &obj));
    QLX_SyncHistory back;
    ASSERT_TRUE(back.Deserialize(&obj));
    // From here on h points into the loaded history, no longer into the one that was stored.
    ASSERT_TRUE(back.GetCommandHistory(4, &h));
    EXPECT_EQ(h->GetSyncCount(), 3u);
    EXPECT_EQ(h->GetTaskList()->Count(), 2u);
    QLX_SyncHistoryTask *newest = nullptr;
    h->GetTaskList()->GetTailItem(&newest);
    EXPECT_EQ(newest->GetSyncSpace(), 300u);
    EXPECT_EQ(newest->GetProcessTime(), 61234u);
    EXPECT_DOUBLE_EQ(newest->GetFilesPerSec(), 12.5);
    EXPECT_EQ(newest->GetTime().Minute, 5u);

    ASSERT_TRUE(back.DeleteCommand(4));
    EXPECT_FALSE(back.GetCommandHistory(4, &h));
    // Deleting a command that has no history is a success too, so the call can be repeated.
    EXPECT_TRUE(back.DeleteCommand(4));
    // The deleted command takes its lifetime count along, which leaves the one run of command 9.
    EXPECT_EQ(back.GetTotalSyncCount(), 1u);

    // A run whose date does not parse makes the whole history refused.
    QLX_ConfigObj *cmd0 = obj.GetConfigObj("Command0");
    ASSERT_NE(cmd0, nullptr);
    QLX_ConfigObj *task0 = cmd0->GetConfigObj("Task0");
    ASSERT_NE(task0, nullptr);
    QLX_Field *date = nullptr;
    ASSERT_TRUE(task0->GetFieldByName("Date", &date));
    // Besides a month out of range, these hold signs, a blank and a trailing character that a
    // lenient number parser would let through.
    for (const char *bad : {"2026-13-01", "-027-01-02", "+026-01-02", " 2026-1-02", "2026-01-02x"}) {
        date->SetValue(bad);
        EXPECT_FALSE(back.Deserialize(&obj)) << bad;
        // Before the first bad date this history still held command 9. A refused load has to leave
        // it empty, with neither old nor half-loaded commands.
        EXPECT_EQ(back.Count(), 0u) << bad;
    }
}

TEST(SyncHistoryRecords, ChartDataNamesCommandsAndSumsTheRest)
{
    QLX_OrvConfig product(QLX_PRODUCT_TYPE_COBALITH);
    QLX_SyncConfigUser user(&product);
    std::uint32_t a = 0, b = 0, c = 0;
    // AddCommand hands the new id out through its last argument, and the runs below are filed
    // under it.
    ASSERT_TRUE(user.GetCommandList()->AddCommand("Alpha", QLX_COMMAND_FSD, &a));
    ASSERT_TRUE(user.GetCommandList()->AddCommand("Beta", QLX_COMMAND_RTD, &b));
    ASSERT_TRUE(user.GetCommandList()->AddCommand("Gamma", QLX_COMMAND_RTF, &c));
    QLX_SyncHistory history;
    history.AddRun(&user, a, MakeRun(1, 0, 50, 5));
    history.AddRun(&user, b, MakeRun(1, 0, 0, 0));
    history.AddRun(&user, c, MakeRun(1, 0, 30, 3));
    history.AddRun(&user, 77, MakeRun(1, 0, 20, 2)); // command since deleted

    QLX_List<double> points;
    // Mode 3 charts the synchronized space, with at most 52 points. Names come from the user's
    // command list, and an id not found there becomes "Command 77". Beta has the value 0 and gets
    // no point.
    ASSERT_TRUE(history.BuildChartData(&user, 3, 52, &points));
    std::vector<std::pair<std::string, double>> got;
    for (auto *item = points.GetHead(); item; item = item->GetNext())
        got.push_back({item->GetName(), item->GetItem()});
    std::vector<std::pair<std::string, double>> want = {{"Alpha", 50}, {"Gamma", 30}, {"Command 77", 20}};
    EXPECT_EQ(got, want);

    QLX_List<double> two;
    // With room for two points, the last one collects everything after Alpha: 30 + 20 = 50.
    ASSERT_TRUE(history.BuildChartData(&user, 3, 2, &two));
    ASSERT_EQ(two.Count(), 2u);
    EXPECT_STREQ(two.GetItemNameByPos(1), "Other");
    double other = 0;
    two.GetItemByPos(1, &other);
    EXPECT_EQ(other, 50.0);

    QLX_List<double> none;
    // If every value is 0 there is nothing to draw, so the call returns false and adds no points.
    EXPECT_FALSE(history.BuildChartData(&user, 5, 52, &none)); // no errors anywhere
    EXPECT_EQ(none.Count(), 0u);
}

// Gives each report test a directory of its own and a history with two commands. Their names and
// paths contain the characters that HTML, XML and CSV have to escape, and the user carries
// passwords that must not appear in a report.
class SyncHistoryReports : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the final name over the X characters, so this has to be a writable array.
        char tmpl[] = "/tmp/cbl-history-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        m_Dir = tmpl;
        // The three passwords share one prefix, so a single search finds a leak of any of them.
        m_User.SetEmailPassword("S3cretPW-mail");
        m_User.SetServerPassword("S3cretPW-server");
        m_User.SetConnectPassword("S3cretPW-connect");
        std::uint32_t a = 0, b = 0;
        ASSERT_TRUE(m_User.GetCommandList()->AddCommand("<b>x</b>", QLX_COMMAND_FSD, &a));
        ASSERT_TRUE(m_User.GetCommandList()->AddCommand("Nightly", QLX_COMMAND_STS, &b));
        QLX_SyncCommand *cmd = nullptr;
        m_User.GetCommandList()->GetCommand(a, &cmd);
        cmd->SetSourceDirectory("/data/a,\"b\"");
        cmd->SetDestDirectory("/backup/a & b");
        m_User.GetCommandList()->GetCommand(b, &cmd);
        cmd->SetSourceDirectory("/srv/share");
        cmd->SetDestDirectory("/mirror");
        cmd->SetDestHostName("peer.example");
        m_History.AddRun(&m_User, a, MakeRun(1, 0, 1 << 20, 10));
        m_History.AddRun(&m_User, a, MakeRun(22, 2, 2048, 3, 0, 2));
        // Every third run failed, the error counts go from 0 to 3, and the days stay within 1 to
        // 28. With the two runs above this makes 72, which the detailed reports have to show in
        // full, so the default history limit must not be below 70.
        for (std::uint32_t i = 0; i < 70; i++)
            m_History.AddRun(&m_User, b, MakeRun(i % 3 ? 1 : 0, i % 4, 1000ull * i, i, 0, 1 + i % 28));
        m_A = a;
    }
    void TearDown() override
    {
        // The overload with an error code does not throw, so a failed cleanup cannot end the test
        // program.
        std::error_code ec;
        fs::remove_all(m_Dir, ec);
    }

    fs::path m_Dir;
    // Must stay above m_User, which takes its address: members are constructed in this order and
    // destroyed in reverse.
    QLX_OrvConfig m_Product{QLX_PRODUCT_TYPE_COBALITH};
    QLX_SyncConfigUser m_User{&m_Product};
    QLX_SyncHistory m_History;
    std::uint32_t m_A = 0;
};

// Runs each text format in both modes through both SaveReport overloads, one writing a file and
// one filling a line list, and applies the same content checks to both results.
TEST_F(SyncHistoryReports, EveryTextFormatToFileAndLinesEscapesAndHidesSecrets)
{
    struct {
        std::uint32_t Format;
        const char *Ext;
    } formats[] = {{QLX_REPORT_HTML, "html"}, {QLX_REPORT_TEXT, "txt"}, {QLX_REPORT_CSV, "csv"}, {QLX_REPORT_XML, "xml"}};
    for (auto &f : formats) {
        for (std::uint32_t mode : {QLX_REPORT_SUMMARY, QLX_REPORT_DETAILED}) {
            SCOPED_TRACE(std::string(f.Ext) + " mode " + std::to_string(mode));
            fs::path path = m_Dir / ("r" + std::to_string(mode) + "." + f.Ext);
            ASSERT_TRUE(m_History.SaveReport(&m_Product, &m_User, "Status <Report> & Co", f.Format, mode, path.c_str()));
            std::string file = ReadAll(path);
            QLX_StringList lines;
            ASSERT_TRUE(m_History.SaveReport(&m_Product, &m_User, "Status <Report> & Co", f.Format, mode, &lines));
            std::string text = Joined(lines);
            for (const std::string *s : {&file, &text}) {
                EXPECT_EQ(s->find("S3cretPW"), std::string::npos);
                EXPECT_NE(s->find("Nightly"), std::string::npos);
            }
            // Reports list paths and host names, so other users of the machine get no read
            // permission.
            EXPECT_EQ(fs::status(path).permissions() & fs::perms::others_read, fs::perms::none);
            if (f.Format == QLX_REPORT_HTML || f.Format == QLX_REPORT_XML) {
                EXPECT_EQ(file.find("<b>"), std::string::npos);
                // HTML must escape both angle brackets. XML allows a bare ">", so only the opening
                // one is looked for there.
                EXPECT_NE(file.find(f.Format == QLX_REPORT_HTML ? "&lt;b&gt;x&lt;/b&gt;" : "&lt;b"),
                          std::string::npos);
                EXPECT_EQ(file.find("<Report>"), std::string::npos);
            }
            if (f.Format == QLX_REPORT_XML) {
                pugi::xml_document doc;
                // Parsing the report proves it is well formed, and the attributes must decode to
                // exactly the texts that were set.
                ASSERT_TRUE(doc.load_string(file.c_str()));
                pugi::xml_node root = doc.child("SyncHistoryReport");
                EXPECT_STREQ(root.attribute("title").as_string(), "Status <Report> & Co");
                pugi::xml_node first = root.child("Command");
                EXPECT_STREQ(first.attribute("name").as_string(), "<b>x</b>");
                EXPECT_STREQ(first.attribute("source").as_string(), "/data/a,\"b\"");
                std::size_t runs = 0;
                for (pugi::xml_node c : root.children("Command"))
                    runs += std::distance(c.children("Run").begin(), c.children("Run").end());
                // The 2 runs of the first command and the 70 of the second; a summary has no Run
                // elements.
                EXPECT_EQ(runs, mode == QLX_REPORT_DETAILED ? 72u : 0u);
            }
            if (f.Format == QLX_REPORT_CSV) {
                // RFC 4180: CRLF lines, the comma and quote field quoted.
                EXPECT_NE(file.find("\r\n"), std::string::npos);
                // The source path holds a comma and quotes, so it is enclosed in quotes and its
                // own are doubled. The tags and the "&" need no escaping in CSV and stay as they
                // are. A detailed report has 73 lines, a header and one for each of the 72 runs.
                if (mode == QLX_REPORT_SUMMARY)
                    EXPECT_NE(file.find("<b>x</b>,Periodic File Synchronization,\"/data/a,\"\"b\"\"\",/backup/a & b,"), std::string::npos)
                        << file;
                else
                    EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 73);
            }
        }
    }
    // A single command's report (the run notification body).
    QLX_SyncHistoryCmd *h = nullptr;
    ASSERT_TRUE(m_History.GetCommandHistory(m_A, &h));
    QLX_StringList lines;
    // Here the caller supplies the command name, and only that command's runs may appear, so
    // "Nightly" must be absent.
    ASSERT_TRUE(h->SaveReport(&m_Product, &m_User, "<b>x</b>", QLX_REPORT_HTML, &lines));
    std::string body = Joined(lines);
    EXPECT_NE(body.find("Completed With Errors"), std::string::npos);
    EXPECT_EQ(body.find("Nightly"), std::string::npos);
    // A PDF cannot be delivered as text lines, so this overload refuses the format.
    EXPECT_FALSE(h->SaveReport(&m_Product, &m_User, "x", QLX_REPORT_PDF, &lines));
    // The format has to be checked before the file is opened; otherwise a refused call would leave
    // an empty file behind.
    EXPECT_FALSE(m_History.SaveReport(&m_Product, &m_User, "x", 3, 0, (m_Dir / "bad").c_str()));
    EXPECT_FALSE(fs::exists(m_Dir / "bad"));
}

TEST_F(SyncHistoryReports, PdfOpensAndRendersOnSeveralPages)
{
    fs::path pdf = m_Dir / "status.pdf";
    ASSERT_TRUE(m_History.SaveReport(&m_Product, &m_User, "Cobalith Status Report - host", QLX_REPORT_PDF,
                                     QLX_REPORT_DETAILED, pdf.c_str()));
    std::string info = Shell("pdfinfo '" + pdf.string() + "' 2>&1");
    ASSERT_NE(info.find("Pages:"), std::string::npos) << info;
    // Skips the 6 characters of "Pages:"; atoi then passes over the blanks before the number.
    int pages = std::atoi(info.c_str() + info.find("Pages:") + 6);
    EXPECT_GE(pages, 2) << info;
    EXPECT_NE(info.find("841.89 x 595.28"), std::string::npos) << info; // A4 landscape
    std::string text = Shell("pdftotext -layout '" + pdf.string() + "' - 2>&1");
    EXPECT_NE(text.find("<b>x</b>"), std::string::npos);
    EXPECT_NE(text.find("Sync Space"), std::string::npos);
    EXPECT_EQ(text.find("S3cretPW"), std::string::npos);
    std::string png = (m_Dir / "page").string();
    Shell("pdftoppm -png -r 60 -f 1 -l 1 '" + pdf.string() + "' '" + png + "'");
    // pdftoppm pads the page number to the width of the page count, so the name depends on whether
    // there are ten or more pages.
    EXPECT_TRUE(fs::exists(png + "-1.png") || fs::exists(png + "-01.png"));
    // Setting this variable to a path keeps a copy for viewing, since TearDown removes the
    // directory.
    if (const char *keep = std::getenv("CBL_KEEP_REPORT"))
        fs::copy_file(pdf, keep, fs::copy_options::overwrite_existing);

    // Narrow columns wrap between words, never inside one: long paths
    // squeeze the table, the type names must stay whole.
    {
        QLX_OrvConfig product(QLX_PRODUCT_TYPE_COBALITH);
        QLX_SyncConfigUser user(&product);
        QLX_SyncHistory history;
        // Over 300 characters of path for source and destination take up the table width and leave
        // little for the other columns.
        std::string deep = "/srv";
        while (deep.size() < 300)
            deep += "/a-rather-long-directory-name";
        for (std::uint32_t type : {QLX_COMMAND_RTF, QLX_COMMAND_RTD, QLX_COMMAND_FSD, QLX_COMMAND_STS}) {
            std::uint32_t id = 0;
            QLX_SyncCommand *cmd = nullptr;
            ASSERT_TRUE(user.GetCommandList()->AddCommand(
                ("Nightly Synchronization of Share " + std::to_string(type)).c_str(), type, &id));
            user.GetCommandList()->GetCommand(id, &cmd);
            cmd->SetSourceDirectory(deep.c_str());
            cmd->SetDestDirectory((deep + "/copy").c_str());
            history.AddRun(&user, id, MakeRun(22, 2, 2048, 3, 0, 2));
        }
        fs::path squeezed = m_Dir / "squeezed.pdf";
        if (const char *keep = std::getenv("CBL_KEEP_SQUEEZED"))
            squeezed = keep;
        ASSERT_TRUE(history.SaveReport(&product, &user, "t", QLX_REPORT_PDF, QLX_REPORT_SUMMARY, squeezed.c_str()));
        std::string words = Shell("pdftotext '" + squeezed.string() + "' - 2>&1");
        std::size_t at = 0, whole = 0;
        // Searches for the first 10 letters and then compares all 15, so a break after
        // "Synchroniz" is caught.
        while ((at = words.find("Synchroniz", at)) != std::string::npos) {
            EXPECT_EQ(words.compare(at, 15, "Synchronization"), 0) << words.substr(at, 40);
            ++whole;
            at += 10;
        }
        // Each of the four command names contains the word, so fewer matches mean that words were
        // split or rows are missing.
        EXPECT_GE(whole, 4u) << words;
    }

    // A fresh server: no commands, no runs.
    QLX_OrvConfig product(QLX_PRODUCT_TYPE_COBALITH);
    QLX_SyncConfigUser fresh(&product);
    QLX_SyncHistory none;
    fs::path empty = m_Dir / "empty.pdf";
    // An empty history is still a success and gives a readable document with a sentence in place
    // of the table.
    ASSERT_TRUE(none.SaveReport(&product, &fresh, "t", QLX_REPORT_PDF, QLX_REPORT_DETAILED, empty.c_str()));
    EXPECT_NE(Shell("pdftotext '" + empty.string() + "' - 2>&1").find("No file synchronization commands."),
              std::string::npos);

    // Summary mode fits on one page.
    ASSERT_TRUE(m_History.SaveReport(&m_Product, &m_User, "t", QLX_REPORT_PDF, QLX_REPORT_SUMMARY, pdf.c_str()));
    // The summary has replaced the detailed report at the same path, so the page count must be
    // read again. It holds one row for each of the two commands instead of 72 runs.
    info = Shell("pdfinfo '" + pdf.string() + "' 2>&1");
    ASSERT_NE(info.find("Pages:"), std::string::npos) << info;
    EXPECT_EQ(std::atoi(info.c_str() + info.find("Pages:") + 6), 1) << info;
}
