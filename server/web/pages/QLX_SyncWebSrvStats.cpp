// Statistics and sync history pages: pie charts over all commands, the
// statistics report, and one command's run history with its line chart.
#include <cfloat>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/base/QLX_Report.h"
#include "common/base/QLX_String.h"
#include "common/base/QLX_Time.h"
#include "common/config/QLX_OrvConfig.h"
#include "common/config/QLX_SyncConfigUser.h"
#include "common/files/QLX_FileSys.h"
#include "common/history/QLX_SyncHistory.h"
#include "common/model/QLX_ConfigLockGuard.h"
#include "server/web/pages/QLX_SyncWebSrv.h"
#include "server/web/http/QLX_WebEscape.h"
#include "common/model/QLX_RunState.h"
#include "server/web/pages/QLX_WebForms.h"

namespace {

// Builds three HTML pages from the stored sync history. The shared path is to read the posted
// fields, fetch history under the config lock, then write markup into the page, with chart points
// placed in hidden tables for the scripts named in the page's onload. The overall statistics page
// gets ready points from the history object, while the single-command page computes its own,
// together with the minimum, maximum and average. The report page shows a form on GET and writes a
// file on POST, then links to it. A handler returns 1 once it has answered, even with an error
// message, and 0 when the page cannot be opened.
#define STATS_REPORT QLX_GetReportFunction("QLX_SyncWebSrv", __LINE__)

const char kStatisticsTitle[] = "File Synchronization Statistics";
const char kSaveTitle[] = "Save File Synchronization Statistics Report";
const char kDefaultReportTitle[] = "File Synchronization Statistics Report";

// The index is the chart mode number that the forms post back, so the order is fixed by the cases
// in BuildHistoryChartData: 1 is total space, 2 total files, 3 synchronized space, 4 synchronized
// files, 5 errors. Moving an entry without moving its case would put the wrong label on a chart.
const char *const kChartModes[] = {
    "Show Total Number of Sync Operations", "Show Total Disk Space",     "Show Total File Count",
    "Show Synchronized Disk Space",        "Show Synchronized File Count", "Show Number of Sync Errors",
};

// Report formats in the order the form offers them.
struct ReportFormat {
    // Value is what the form posts and what SaveReport receives, so it is independent of the
    // position in the table. Extension ends the file name and has no leading dot.
    std::uint32_t Value;
    const char *Text;
    const char *Extension;
};
// No option is marked as selected in the form, so a browser preselects the first entry, PDF.
// Reordering this table therefore changes the default choice, while changing a Value changes what
// SaveReport is asked to write.
const ReportFormat kFormats[] = {
    {6, "PDF Report", "pdf"},   {5, "XML Report", "xml"}, {0, "HTML Report", "html"},
    {1, "Text Report", "txt"},  {2, "CSV Report", "csv"},
};

// This lookup doubles as the check of a posted format: a number that is not in the table, such as
// 4, gives null, and SaveStatistics turns that into an error message before any path is built.
const char *FormatExtension(std::uint32_t format)
{
    for (const ReportFormat &f : kFormats)
        if (f.Value == format)
            return f.Extension;
    return nullptr;
}

// Writes the options from first up to mode 5 and marks the one equal to mode. The statistics page
// starts at 0; the single-command page starts at 1, because mode 0 counts sync operations and has
// no value for an individual run. A mode outside the range leaves every option unmarked.
void ChartModeOptions(QLX_HttpPage *page, std::uint32_t first, std::uint32_t mode)
{
    // The bound must equal the number of entries in kChartModes, since m indexes that array
    // directly.
    for (std::uint32_t m = first; m < 6; ++m)
        page->AddString("<option value='%lu'%s>%s</option>", static_cast<unsigned long>(m),
                        m == mode ? " selected" : "", kChartModes[m]);
}

// A report file name is one plain component: spaces become '_' and so does
// anything else a download name may not hold.
std::string PlainFileName(const std::string &name)
{
    // Works byte by byte on a copy, so the length stays the same and each byte of a multi-byte
    // character becomes its own '_'. For example, "sync_report_web 1/a.pdf" becomes
    // "sync_report_web_1_a.pdf". Replacing '/' matters because the result is appended to the
    // reports directory and must stay a single component.
    std::string out = name;
    for (char &c : out)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
              c == '-' || c == '_'))
            c = '_';
    // The dot is allowed inside the name for the extension, but not in front, so the result cannot
    // be "." or ".." or a hidden file. The empty test guards the index.
    if (!out.empty() && out[0] == '.')
        out[0] = '_';
    return out;
}

std::string SizeText(std::uint64_t bytes)
{
    // The text is formatted into a local buffer and copied into the returned string, so callers
    // can keep the result or use its c_str() within the same expression.
    char text[64];
    return QLX_FormatSize(bytes, text, sizeof text);
}

std::string RunDate(const QLX_SyncHistoryTask *run)
{
    char text[256];
    run->BuildDateString(text, sizeof text);
    return text;
}

std::string RunTime(const QLX_SyncHistoryTask *run)
{
    char text[256];
    run->BuildTimeString(text, sizeof text);
    return text;
}

// Returns a bare file name; the caller puts "resources/" in front. Failed and aborted runs share
// the error icon, canceled runs and runs completed with errors share the warning icon, and any
// other status gets the question icon.
const char *RunIcon(std::uint32_t status)
{
    switch (status) {
    case QLX_RUN_FAILED:
    case QLX_RUN_ABORTED: return "error_16px.png";
    case QLX_RUN_COMPLETED: return "ready_16px.png";
    case QLX_RUN_CANCELED:
    case QLX_RUN_COMPLETED_WITH_ERRORS: return "warning_16px.png";
    default: return "ask_16px.png";
    }
}

// Row class by position: "flr" only row, "fr" first, "lr" last, else "nr".
const char *RowClass(std::uint32_t pos, std::uint32_t count)
{
    // The single row has to be tested first, because it is both first and last. With a count of 4,
    // positions 0 to 3 give "fr", "nr", "nr", "lr".
    if (count == 1)
        return "flr";
    if (pos == 0)
        return "fr";
    if (pos + 1 == count)
        return "lr";
    return "nr";
}

// The date and the time token of a chart label "date time".
void SplitLabel(const char *label, std::string *date, std::string *time)
{
    // The position variable carries over from the first call to the second, so the second token is
    // searched for after the first one. A null label is read as empty text, and a missing token
    // leaves the matching output empty.
    char token[256];
    std::uint32_t pos = 0;
    *date = QLX_GetToken(label ? label : "", &pos, token) ? token : "";
    *time = QLX_GetToken(label ? label : "", &pos, token) ? token : "";
}

} // namespace

// Walks the runs from head to tail and adds one point per run, labelled with its date and time,
// while tracking sum, lowest and highest. The list is emptied first and the three results are set
// to 0, so an empty history returns 1 with zeros. On a return of 0 the list may already hold some
// points, but the three results are still 0. The caller must hold the config lock, because the
// runs are read in place.
int QLX_SyncWebSrv::BuildHistoryChartData(QLX_SyncHistoryCmd *history, std::uint32_t mode, QLX_List<double> *list,
                                          double *minimum, double *maximum, double *average)
{
    *minimum = 0;
    *maximum = 0;
    *average = 0;
    list->Clear();
    // low starts at the largest double so that the first run replaces it whatever its value. That
    // start value cannot leak out, because the results are assigned only if the list got at least
    // one point.
    double sum = 0, low = DBL_MAX, high = 0;
    for (auto *item = history->GetTaskList()->GetHead(); item; item = item->GetNext()) {
        const QLX_SyncHistoryTask *run = item->GetItem();
        if (!run)
            continue;
        // Sizes are converted from bytes to MB, so 5242880 bytes plot as 5.0, while files and
        // errors are plotted as plain counts. ShowSyncHistory picks its unit text by the same mode
        // numbers and has to change along with this switch.
        double value = 0;
        switch (mode) {
        case 1: value = static_cast<double>(run->GetTotalSpace()) / 1048576.0; break;
        case 2: value = run->GetTotalFiles(); break;
        case 3: value = static_cast<double>(run->GetSyncSpace()) / 1048576.0; break;
        case 4: value = run->GetSyncFiles(); break;
        case 5: value = run->GetErrorCount(); break;
        // Mode 0 lands here too, since it has no value for a single run. The mode is checked per
        // run, so with no runs a bad mode goes unnoticed and the result is still 1.
        default:
            STATS_REPORT(5, "QLX_SyncWebSrv::BuildHistoryChartData: invalid chart mode - %lu",
                         static_cast<unsigned long>(mode));
            return 0;
        }
        // SplitLabel takes this label apart again for the From and To cells, so the single space
        // between date and time is part of the contract between the two.
        std::string label = RunDate(run) + " " + RunTime(run);
        if (!list->AddItemToTail(value, label.c_str()))
            return 0;
        sum += value;
        if (value < low)
            low = value;
        if (value > high)
            high = value;
    }
    // Values of 10, 40 and 25 give an average of 25, a minimum of 10 and a maximum of 40. The
    // count test also prevents a division by zero. Null entries add neither to the sum nor to the
    // count.
    if (list->Count()) {
        *average = sum / list->Count();
        *minimum = low;
        *maximum = high;
    }
    return 1;
}

// Collects the pie chart points into a local list inside a short locked block and writes the page
// after the lock is released. GET uses mode 0; a POST comes from the chart mode list on this same
// page, which submits itself when its selection changes.
int QLX_SyncWebSrv::ViewStatistics(tagQLX_SYNC_WEB_REQUEST *data)
{
    QLX_HttpRequest *request = data->Request;
    QLX_HttpPage *page = data->Page;
    const std::string &sid = data->SidUrl;
    std::uint32_t mode = 0;
    // A negative result means the field was sent but is not a usable number. A missing field is
    // not an error here and leaves mode at 0.
    if (!data->IsGet() && request->GetPostNumber("chart_mode", 0u, 0xFFFFFFFFu, &mode) < 0) {
        ShowErrorMessage(page, 200, 1, "Invalid chart mode - %s",
                         QLX_EscHtml(request->GetPostText("chart_mode")).c_str());
        return 1;
    }

    QLX_List<double> points;
    {
        QLX_ConfigLockGuard hold(m_UserConfig->GetConfigLock());
        if (!m_UserConfig->GetCommandList()->Count()) {
            ShowInfoMessage(page, 200, 1, "No file synchronization commands configured.");
            return 1;
        }
        // The order of the tests matters: the pointer is checked first, then the cheap counts, and
        // the points are built only when there is something to count. Any failure ends in the same
        // message, so a chart that could not be built looks like an empty history to the user.
        QLX_SyncHistory *history = m_UserConfig->GetSyncHistory();
        if (!history || !history->Count() || !history->GetTotalSyncCount() || !history->GetTotalTaskCount() ||
            !history->BuildChartData(m_UserConfig, mode, 52, &points)) {
            ShowInfoMessage(page, 200, 1, "No file synchronization statistics to display.");
            return 1;
        }
    }

    // The order of the scripts follows their dependencies: g.raphael extends Raphael, and the pie
    // chart extends g.raphael.
    page->AddScript("resources/raphael-min.js", "text/javascript");
    page->AddScript("resources/g.raphael-min.js", "text/javascript");
    page->AddScript("resources/g.pie-min.js", "text/javascript");
    page->AddScript("resources/view_statistics.js", "text/javascript");
    page->SetBodyTags("onload=\"updatePieCharts();\"");
    if (!page->OpenPage(kStatisticsTitle))
        return 0;
    ShowHeader(data);
    page->AddString("<div style='margin-top: 100px;' class='caption'>%s</div>", kStatisticsTitle);
    page->AddString("<div id='chart'></div>");
    if (points.Count()) {
        // The hidden table hands the points to the script in the browser: one row per slice, with
        // the name in the first cell and the value with two decimals in the second. Names are
        // escaped because they go into the markup as text.
        page->AddString("<table style='display: none;' border=0 padding=0 cellpadding=0 cellspacing=0 id='chart_data'>");
        for (auto *item = points.GetHead(); item; item = item->GetNext())
            page->AddString("<tr><td>%s</td><td>%.2f</td></tr>", QLX_EscHtml(item->GetName()).c_str(),
                            item->GetItem());
        page->AddString("</table>");
    }
    page->AddString("<form method='POST' action='view_statistics?sid=%s'>", sid.c_str());
    page->AddString("<div class='toolbar'>");
    page->AddString("<input type='button' value='Save' onClick=\"window.location = 'save_statistics?sid=%s';\">",
                    sid.c_str());
    page->AddString("<select id='chart_mode' name='chart_mode' class='chart_mode' onChange=\"this.form.submit();\">");
    ChartModeOptions(page, 0, mode);
    page->AddString("</select>");
    page->AddString("<input type='button' value='Close' onClick=\"window.location = 'status?sid=%s';\">",
                    sid.c_str());
    page->AddString("</div>");
    page->AddString("</form>");
    ShowFooter(data);
    return 1;
}

// Both steps use one address: GET shows the form, and POST checks the fields, makes the file name,
// prepares the directory, saves the report and shows a link. All checks are done before the disk
// is touched, so a rejected field leaves no directory or file behind.
int QLX_SyncWebSrv::SaveStatistics(tagQLX_SYNC_WEB_REQUEST *data)
{
    QLX_HttpRequest *request = data->Request;
    QLX_HttpPage *page = data->Page;
    const std::string &sid = data->SidUrl;

    if (data->IsGet()) {
        if (!page->OpenPage(kSaveTitle))
            return 0;
        ShowHeader(data);
        page->AddString("<form method='POST' action='save_statistics?sid=%s'>", sid.c_str());
        page->AddString("<table border=0 padding=0 cellpadding=0 cellspacing=0 class='dialog' style='margin-top: "
                        "100px; width: 520px;'>");
        page->AddString("<tr><th>%s</th></tr>", kSaveTitle);
        page->AddString("<tr><td><table border=0 padding=0 cellpadding=0 cellspacing=0 class='dialog_data'>");
        page->AddString("<tr><td>Report Title:</td>");
        page->AddString("<td><input class='report_title' type='text' name='report_title' maxlength='%lu' "
                        "value='%s'></td></tr>",
                        128ul, kDefaultReportTitle);
        page->AddString("<tr><td>Report Type:</td><td><select class='report_select' name='report_mode'>");
        page->AddString("<option value='0' selected>Summary Report</option>");
        page->AddString("<option value='1'>Detailed Report</option>");
        page->AddString("</select></td></tr>");
        page->AddString("<tr><td>Report Format:</td><td><select class='report_select' name='report_format'>");
        for (const ReportFormat &f : kFormats)
            page->AddString("<option value='%lu'>%s</option>", static_cast<unsigned long>(f.Value), f.Text);
        page->AddString("</select></td></tr>");
        page->AddString("</table></td></tr></table>");
        QLX_WebForms::AddFormEnd(page, "Save", "");
        ShowFooter(data);
        return 1;
    }

    char title[256];
    // A title that cannot be read is replaced with the same default the form offers, so it does
    // not stop the report.
    if (!GetPostText(data, "report_title", title, sizeof title))
        QLX_StrCopy(title, kDefaultReportTitle, sizeof title);
    // The accepted range is 0 to 1, summary or detailed, so a posted 2 is reported as invalid. A
    // missing field keeps 0, the summary, which is also the form's preselected option.
    std::uint32_t mode = 0;
    if (request->GetPostNumber("report_mode", 0u, 1u, &mode) < 0) {
        ShowErrorMessage(page, 200, 0, "Invalid report type - %s",
                         QLX_EscHtml(request->GetPostText("report_mode")).c_str());
        return 1;
    }
    std::uint32_t format = 0;
    // Unlike the report type, a missing format is an error. Format 0 is a real choice, HTML, so
    // falling back to the initial 0 would silently write a report nobody asked for.
    int gotFormat = request->GetPostNumber("report_format", 0u, 0xFFFFFFFFu, &format);
    if (gotFormat == 0) {
        ShowErrorMessage(page, 200, 1, "Cannot get report format post data.");
        return 1;
    }
    if (gotFormat < 0) {
        ShowErrorMessage(page, 200, 0, "Invalid report format - %s",
                         QLX_EscHtml(request->GetPostText("report_format")).c_str());
        return 1;
    }
    const char *ext = FormatExtension(format);
    if (!ext) {
        ShowErrorMessage(page, 200, 0, "Invalid report format - %lu", static_cast<unsigned long>(format));
        return 1;
    }
    // The whole name is cleaned, including the prefix and host name. A prefix "sync", host "web 1"
    // and PDF give "sync_report_web_1.pdf". There is no time or title in it, so two reports in one
    // format on the same host share a name.
    std::string name = PlainFileName(std::string(m_ProductConfig->GetReportFilePrefix()) + "_report_" + m_HostName +
                                     "." + ext);
    // The directory is copied out under the lock so that the file system calls below can run
    // without holding it.
    std::string dir;
    {
        QLX_ConfigLockGuard hold(m_UserConfig->GetConfigLock());
        dir = m_UserConfig->GetReportsDirectory();
    }
    std::uint32_t err = 0;
    // Creation is tried only if the path does not exist yet, and mode 0700 limits a new directory
    // to its owner. An empty setting is refused first; otherwise the path would start at the file
    // system root.
    if (dir.empty() || (!QLX_IsPathExists(dir.c_str()) && !QLX_CreateDirectoryTree(dir.c_str(), 0700, &err))) {
        ShowErrorMessage(page, 200, 1, "Cannot save statistics report file.");
        return 1;
    }
    std::string path = dir + "/" + name;
    int saved = 0;
    {
        // The lock is taken a second time, and the history pointer is fetched under it rather than
        // carried over, because the configuration may have changed while the directory was being
        // prepared. It is held for the whole save, as the report reads the live history.
        QLX_ConfigLockGuard hold(m_UserConfig->GetConfigLock());
        QLX_SyncHistory *history = m_UserConfig->GetSyncHistory();
        saved = history && history->SaveReport(m_ProductConfig, m_UserConfig, title, format, mode, path.c_str());
    }
    if (!saved) {
        ShowErrorMessage(page, 200, 1, "Cannot save statistics report file.");
        return 1;
    }
    if (!page->OpenPage(kSaveTitle))
        return 0;
    ShowHeader(data);
    page->AddString("<table border=0 padding=0 cellpadding=0 cellspacing=0 class='dialog' style='margin-top: "
                    "100px; width: 520px;'>");
    page->AddString("<tr><th>%s</th></tr>", kSaveTitle);
    // The name appears twice with different escaping: URL escaping inside the link address and
    // HTML escaping for the visible text.
    page->AddString("<tr><td style='text-align: center; padding: 20px;'><a href='reports/%s?sid=%s'>%s</a></td></tr>",
                    QLX_EscUrl(name.c_str()).c_str(), sid.c_str(), QLX_EscHtml(name).c_str());
    page->AddString("</table>");
    page->AddString("<div class='toolbar'>");
    page->AddString("<input type='button' value='Close' onClick=\"window.location = 'view_statistics?sid=%s';\">",
                    sid.c_str());
    page->AddString("</div>");
    ShowFooter(data);
    return 1;
}

// Shows totals, an optional line chart and a table of runs for the command in the URL. The chart
// needs at least two runs; with one, only the summary and the table appear, and with a count but
// no stored runs the "Last" cells show "NA".
int QLX_SyncWebSrv::ShowSyncHistory(tagQLX_SYNC_WEB_REQUEST *data)
{
    QLX_HttpRequest *request = data->Request;
    QLX_HttpPage *page = data->Page;
    const std::string &sid = data->SidUrl;
    const std::uint32_t cid = data->Cid;

    // Held until the method returns, unlike on the statistics page, because the command, its
    // history and each run are used through pointers while the markup is being written.
    QLX_ConfigLockGuard hold(m_UserConfig->GetConfigLock());
    QLX_SyncCommand *command = nullptr;
    if (!data->HasCid || !m_UserConfig->GetCommandList()->GetCommand(cid, &command) ||
        !command) {
        ShowErrorMessage(page, 200, 1, "Invalid command ID - %lu", static_cast<unsigned long>(cid));
        return 1;
    }
    // The tests run from left to right, so each pointer is checked before it is used. A command
    // that has not run yet gets an information message instead of an empty page.
    QLX_SyncHistory *all = m_UserConfig->GetSyncHistory();
    QLX_SyncHistoryCmd *history = nullptr;
    if (!all || !all->GetCommandHistory(command->GetId(), &history) || !history || !history->GetSyncCount()) {
        ShowInfoMessage(page, 200, 1, "No file synchronization history to display.");
        return 1;
    }
    // Mode 1, total disk space, is the first one this page offers. It applies on GET and also when
    // a POST lacks the field.
    std::uint32_t mode = 1;
    if (!data->IsGet() && request->GetPostNumber("chart_mode", 0u, 0xFFFFFFFFu, &mode) < 0) {
        ShowErrorMessage(page, 200, 1, "Invalid chart mode - %s",
                         QLX_EscHtml(request->GetPostText("chart_mode")).c_str());
        return 1;
    }

    const QLX_List<QLX_SyncHistoryTask *> *runs = history->GetTaskList();
    const std::uint32_t runCount = runs->Count();
    const bool chart = runCount > 1;
    const unsigned long id = command->GetId();

    QLX_List<double> points;
    double minimum = 0, maximum = 0, average = 0;
    // Building the points before the page is opened lets a failure, such as an unsupported mode,
    // still be answered with a complete message page.
    if (chart && !BuildHistoryChartData(history, mode, &points, &minimum, &maximum, &average)) {
        ShowInfoMessage(page, 200, 1, "Cannot build sync history chart data.");
        return 1;
    }

    if (chart) {
        page->AddScript("resources/flotr2.min.js", "text/javascript");
        page->AddScript("resources/sync_history.js", "text/javascript");
        page->SetBodyTags("onload=\"updateHistoryChart();\"");
    }
    char shortName[256];
    QLX_BuildShortName(command->GetName(), 28, shortName, sizeof shortName);
    std::string title = std::string("Sync History - ") + shortName;
    if (!page->OpenPage(title.c_str()))
        return 0;
    ShowHeader(data);
    page->AddString("<div style='margin-top: 100px;' class='caption'>%s</div>", QLX_EscHtml(title).c_str());

    // The list runs from oldest to newest, so the tail is the latest run. The count is tested
    // first because an empty list has no tail to read from.
    const QLX_SyncHistoryTask *newest = runCount ? runs->GetTail()->GetItem() : nullptr;
    std::string lastDate = newest ? RunDate(newest) + " " + RunTime(newest) : "NA";
    std::string lastFiles = newest ? std::to_string(newest->GetSyncFiles()) : "NA";
    std::string lastSpace = newest ? SizeText(newest->GetSyncSpace()) : "NA";
    std::string lastErrors = newest ? std::to_string(newest->GetErrorCount()) : "NA";
    page->AddString("<table class='history_summary' border=0 margin=0 padding=0 cellpadding=0 cellspacing=0>");
    page->AddString("<tr class='fr'><td width='120'>Total Sync Tasks:</td><td width='80'>%lu</td><td "
                    "width='120'>Last Sync Date:</td><td>%s</td></tr>",
                    static_cast<unsigned long>(history->GetSyncCount()), QLX_EscHtml(lastDate).c_str());
    page->AddString("<tr><td>Total Sync Files:</td><td>%llu</td><td width='120'>Last Sync Files:</td><td>%s</td></tr>",
                    static_cast<unsigned long long>(history->GetSyncFiles()), lastFiles.c_str());
    page->AddString("<tr><td>Total Sync Space:</td><td>%s</td><td width='120'>Last Sync Space:</td><td>%s</td></tr>",
                    SizeText(history->GetSyncSpace()).c_str(), lastSpace.c_str());
    page->AddString("<tr><td>Total Sync Errors:</td><td>%lu</td><td width='120'>Last Sync Errors:</td><td>%s</td></tr>",
                    static_cast<unsigned long>(history->GetSyncErrors()), lastErrors.c_str());
    page->AddString("</table>");

    if (chart) {
        // BuildHistoryChartData has already turned away modes other than 1 to 5, so one of these
        // cases applies whenever the chart is drawn.
        const char *unit = "";
        switch (mode) {
        case 1:
        case 3: unit = "MB"; break;
        case 2:
        case 4: unit = "Files"; break;
        case 5: unit = "Errors"; break;
        }
        std::string fromDate, fromTime, toDate, toTime;
        if (points.Count()) {
            SplitLabel(points.GetHead()->GetName(), &fromDate, &fromTime);
            SplitLabel(points.GetTail()->GetName(), &toDate, &toTime);
        }
        page->AddString("<form method='POST' action='sync_history?sid=%s&cid=%lu'>", sid.c_str(), id);
        page->AddString("<table class='history_chart_mode' border=0 padding=0 cellpadding=0 cellspacing=0>");
        page->AddString("<tr><td>Sync History Chart Mode:</td><td>");
        page->AddString(
            "<select id='chart_mode' name='chart_mode' class='chart_mode' onChange=\"this.form.submit();\">");
        ChartModeOptions(page, 1, mode);
        page->AddString("</select></td></tr></table>");
        page->AddString("</form>");
        page->AddString("<table class='history_chart' border=0 padding=0 cellpadding=0 cellspacing=0><tr>");
        page->AddString("<td valign=top><table class='history_stats' border=0 padding=0 cellpadding=0 cellspacing=0>");
        page->AddString("<tr><th>Statistics</th></tr>");
        page->AddString("<tr><td>Maximum:</td><td>%.0f %s</td></tr>", maximum, unit);
        page->AddString("<tr><td>Minimum:</td><td>%.0f %s</td></tr>", minimum, unit);
        page->AddString("<tr><td>Average:</td><td>%.0f %s</td></tr>", average, unit);
        page->AddString("<tr><td>From:</td><td>%s</td></tr>", QLX_EscHtml(fromTime).c_str());
        page->AddString("<tr><td>Date:</td><td>%s</td></tr>", QLX_EscHtml(fromDate).c_str());
        page->AddString("<tr><td>To:</td><td>%s</td></tr>", QLX_EscHtml(toTime).c_str());
        page->AddString("<tr><td>Date:</td><td>%s</td></tr>", QLX_EscHtml(toDate).c_str());
        page->AddString("</table></td>");
        page->AddString("<td valign=top><div id='history_chart_display'><div id='history_chart'></div></div></td>");
        page->AddString("</tr></table>");
        if (points.Count()) {
            // Pads the axis by 10 on both sides so that the line does not touch the frame and
            // equal values still get a visible range. With values from 100 to 180 the axis runs
            // from 90 to 190 with ticks at 90, 140 and 190; with 4 to 30 the lower end is held at
            // 0, giving 0, 20 and 40.
            double low = minimum - 10;
            if (low < 0)
                low = 0;
            double high = maximum + 10;
            page->AddString("<table style='display: none;' border=0 padding=0 cellpadding=0 cellspacing=0 "
                            "id='yaxis_format' min='%.0f' max='%.0f'>",
                            low, high);
            const double ticks[] = {low, (high - low) * 0.5 + low, high};
            for (double t : ticks)
                page->AddString("<tr><td>%.0f</td><td>%.0f %s</td></tr>", t, t, unit);
            page->AddString("</table>");
            page->AddString(
                "<table style='display: none;' border=0 padding=0 cellpadding=0 cellspacing=0 id='history_chart_data'>");
            // The x value is the point's position, 0 for the oldest run, so runs are evenly spaced
            // regardless of the time between them.
            unsigned long index = 0;
            for (auto *item = points.GetHead(); item; item = item->GetNext())
                page->AddString("<tr><td>%lu</td><td>%.2f</td></tr>", index++, item->GetItem());
            page->AddString("</table>");
        }
    }

    if (runCount) {
        page->AddString("<div style='margin-top: 30px;' class='caption'>%lu Last Sync Task%s</div>",
                        static_cast<unsigned long>(runCount), runCount == 1 ? "" : "s");
        page->AddString("<table class='history_tasks' border=0 padding=0 cellpadding=0 cellspacing=0>");
        page->AddString("<tr><th width='28px' style='padding: 0px;'></th><th width='84px'>Date</th><th "
                        "width='72px'>Time</th>");
        page->AddString("<th width='160px'>Status</th><th width='72px'>Errors</th><th width='180px'>Total</th><th "
                        "width='180px'>Synchronized</th></tr>");
        // The table reads from the tail so that the newest run is on top, opposite to the chart.
        // The position also advances past null entries, which keeps it in step with runCount for
        // RowClass.
        std::uint32_t pos = 0;
        for (auto *item = runs->GetTail(); item; item = item->GetPrev(), ++pos) {
            const QLX_SyncHistoryTask *run = item->GetItem();
            if (!run)
                continue;
            page->AddString("<tr class='%s'><td><center><img align=top src='resources/%s'></center></td><td>%s</td>"
                            "<td>%s</td><td>%s</td><td>%lu</td><td>%lu Files, %s</td><td>%lu Files, %s</td></tr>",
                            RowClass(pos, runCount), RunIcon(run->GetTaskStatus()), RunDate(run).c_str(),
                            RunTime(run).c_str(), run->GetStatusString(),
                            static_cast<unsigned long>(run->GetErrorCount()),
                            static_cast<unsigned long>(run->GetTotalFiles()), SizeText(run->GetTotalSpace()).c_str(),
                            static_cast<unsigned long>(run->GetSyncFiles()), SizeText(run->GetSyncSpace()).c_str());
        }
        page->AddString("</table>");
    }
    page->AddString("<div class='toolbar'>");
    page->AddString("<input type='button' value='Close' onClick=\"window.location = 'command?sid=%s&cid=%lu';\">",
                    sid.c_str(), id);
    page->AddString("</div>");
    ShowFooter(data);
    return 1;
}
