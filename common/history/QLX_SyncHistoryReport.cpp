/*
 * Gathers sync history into plain commands and runs, then writes them out in one of five formats.
 * AddHistory and AddCommand copy the figures through AddCommandData into m_Commands, so they come
 * first; a report built before them has no commands. Build hands HTML, text, CSV and XML to a
 * builder each, while PDF goes from SaveToFile to BuildPdf and PdfWriter. HTML, text and PDF share
 * the tables of BuildTables with formatted sizes, whereas CSV and XML read m_Commands themselves
 * and give plain numbers. Builders let std::bad_alloc through, and the public methods around them
 * turn it into a 0 result.
 */
#include "common/history/QLX_SyncHistoryReport.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <cstdio>
#include <new>
#include <pango/pangocairo.h>
#include <pugixml.hpp>
#include <sstream>

#include "common/config/QLX_OrvConfig.h"
#include "common/base/QLX_StringList.h"
#include "common/model/QLX_SyncCommand.h"
#include "common/model/QLX_SyncCommandList.h"
#include "common/config/QLX_SyncConfigUser.h"
#include "common/history/QLX_SyncHistory.h"
#include "common/base/QLX_System.h"
#include "common/base/QLX_Time.h"
#include "platform/PlatFile.h"
#include "platform/PlatLibrary.h"

namespace {

// The text is copied into the returned string before the local buffer goes out of scope; Duration
// and Rate work the same way.
std::string Size(std::uint64_t bytes)
{
    char buf[64];
    return QLX_FormatSize(bytes, buf, sizeof buf);
}

std::string Duration(std::uint64_t ms)
{
    char buf[64];
    return QLX_FormatTime(ms, buf, sizeof buf);
}

std::string Num(std::uint64_t v)
{
    return std::to_string(v);
}

// Two decimals, rounded: 12.346 gives "12.35".
std::string Rate(double v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    return buf;
}

// Control characters have no place in report texts (and none in XML 1.0).
std::string Clean(const char *text)
{
    // Null becomes an empty text, so callers can pass a getter's result without testing it.
    std::string out = text ? text : "";
    // The unsigned cast keeps bytes from 0x80 up, which UTF-8 text needs: as a signed char they
    // would be negative and count as below 0x20. Line ends become '?' as well, so a name cannot
    // split a table row.
    for (char &c : out)
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t')
            c = '?';
    return out;
}

// Works in one pass over the source, so the ampersand of an entity just added is not escaped
// again: a<b&c gives a&lt;b&amp;c.
std::string HtmlEscape(const std::string &s)
{
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c; break;
        }
    }
    return out;
}

// A field without a comma, quote or line end is returned unchanged. Otherwise it is wrapped in
// quotes and inner quotes are doubled: a"b becomes "a""b".
std::string CsvField(const std::string &s)
{
    if (s.find_first_of(",\"\r\n") == std::string::npos)
        return s;
    std::string out = "\"";
    for (char c : s) {
        if (c == '"')
            out += '"';
        out += c;
    }
    return out + "\"";
}

// Cuts at LF and drops a CR before it, so the CRLF ends of the CSV do not reach the list. Empty
// lines are kept, but a final line end adds no extra one: "a\n\nb\n" gives "a", "" and "b". A
// failed AddString clears *ok and the loop goes on; *ok is not set to 1 here, so the caller must
// do that first.
void SplitLines(const std::string &text, QLX_StringList *lines, int *ok)
{
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::size_t len = end - start;
        if (len && text[start + len - 1] == '\r')
            len--;
        if (!lines->AddString(text.substr(start, len).c_str()))
            *ok = 0;
        start = end + 1;
    }
}

// ---- PDF drawing ----

constexpr double kPageW = 841.89; // A4 landscape, points
// With the margin of 36, content ends at 595.28 - 36 = 559.28 and has 841.89 - 72 = 769.89 points
// of width.
constexpr double kPageH = 595.28;
constexpr double kMargin = 36;
constexpr double kPad = 3;

// Cairo calls this from C code whenever it has PDF bytes ready. An exception must not pass through
// those C frames, so running out of memory is returned as a status, which cairo keeps as the
// surface's error and PdfWriter::Ok then sees.
cairo_status_t AppendToString(void *closure, const unsigned char *data, unsigned int length)
{
    try {
        static_cast<std::string *>(closure)->append(reinterpret_cast<const char *>(data), length);
    } catch (const std::bad_alloc &) {
        return CAIRO_STATUS_NO_MEMORY;
    }
    return CAIRO_STATUS_SUCCESS;
}

// The PDF libraries (pango over cairo) are opened with the first PDF
// report: the programs that link this library mostly make none, and loading
// them and their dependencies costs each start more than the rest together.
#define CBL_PDF_FUNCTIONS(X) \
    X(cairo_create) X(cairo_destroy) X(cairo_fill) X(cairo_move_to) \
    X(cairo_pdf_surface_create_for_stream) X(cairo_rectangle) X(cairo_set_line_width) \
    X(cairo_set_source_rgb) X(cairo_show_page) X(cairo_status) X(cairo_stroke) \
    X(cairo_surface_destroy) X(cairo_surface_finish) X(cairo_surface_status) X(g_object_unref) \
    X(pango_cairo_create_layout) X(pango_cairo_show_layout) X(pango_font_description_free) \
    X(pango_font_description_from_string) X(pango_layout_get_size) \
    X(pango_layout_set_font_description) X(pango_layout_set_text) X(pango_layout_set_width) \
    X(pango_layout_set_wrap)

// Function pointers named like the library functions they stand for. They may be called only when
// Ok is true, which BuildPdf tests before it makes a PdfWriter.
struct PdfApi {
    PLAT_LIBRARY_MEMBERS(CBL_PDF_FUNCTIONS)
    bool Ok = false;
};

// Every function is looked up in pangocairo, which brings pango, cairo and
// gobject with it.
const PdfApi &Pdf()
{
    // A function-local static is set up once, even with several threads calling. A failed load is
    // remembered too: later PDF reports in this process return 0 without another try.
    static const PdfApi api = [] {
        PdfApi a;
        a.Ok = PLAT_LIBRARY_BIND(CBL_PDF_FUNCTIONS, a, CBL_SONAME_PANGOCAIRO);
        return a;
    }();
    return api;
}

// Lays out paragraphs and tables from top to bottom, with m_Y as the next free position and new
// pages started as needed. Use it in this order: construct, check Ok, add content, call Finish
// once, check Ok again. The string given to the constructor receives the bytes and must outlive
// the object.
class PdfWriter {
public:
    explicit PdfWriter(std::string *out)
    {
        // Cairo's create functions return an object in an error state rather than null, so the
        // following calls can go ahead and Ok reports the failure afterwards.
        m_Surface = Pdf().cairo_pdf_surface_create_for_stream(AppendToString, out, kPageW, kPageH);
        m_Cr = Pdf().cairo_create(m_Surface);
        m_Layout = Pdf().pango_cairo_create_layout(m_Cr);
        m_Y = kMargin;
    }
    ~PdfWriter()
    {
        // Released in reverse order of creation: the layout was made from the context, and the
        // context draws on the surface. g_object_unref does not accept null, hence the test.
        if (m_Layout)
            Pdf().g_object_unref(m_Layout);
        Pdf().cairo_destroy(m_Cr);
        Pdf().cairo_surface_destroy(m_Surface);
    }
    bool Ok() const
    {
        // Cairo errors are sticky, so one check after many drawing calls still shows that one of
        // them failed.
        return Pdf().cairo_surface_status(m_Surface) == CAIRO_STATUS_SUCCESS &&
               Pdf().cairo_status(m_Cr) == CAIRO_STATUS_SUCCESS && m_Layout;
    }

    // One paragraph across the page.
    void Paragraph(const std::string &text, const char *font, double gapAfter)
    {
        // Measured with the same width that Draw uses below, so that the height reserved matches
        // the lines drawn.
        double h = Measure(text, font, kPageW - 2 * kMargin, nullptr);
        if (m_Y + h > kPageH - kMargin)
            NewPage();
        Draw(text, font, kMargin, m_Y, kPageW - 2 * kMargin);
        m_Y += h + gapAfter;
    }

    // Measures every cell first, settles the column widths, then draws row by row. A row that does
    // not fit above the bottom margin starts a new page, where the header is drawn again before
    // it.
    void Table(const std::vector<std::string> &header, const std::vector<std::vector<std::string>> &rows)
    {
        const std::size_t cols = header.size();
        std::vector<double> natural(cols, 0), least(cols, 0), widths(cols, 0);
        for (std::size_t c = 0; c < cols; c++) {
            double w = 0;
            // A width of -1 turns wrapping off, so w is the width the text takes when it is not
            // wrapped.
            Measure(header[c], kBold, -1, &w);
            // A column keeps at least its header (or a readable minimum)
            // and its longest word, so that texts wrap between words.
            double word = std::max(LongestWord(header[c], kBold), 40.0);
            natural[c] = w;
            for (const auto &row : rows) {
                const std::string &cell = c < row.size() ? row[c] : std::string();
                Measure(cell, kCell, -1, &w);
                natural[c] = std::max(natural[c], w);
                word = std::max(word, LongestWord(cell, kCell));
            }
            // Padding on both sides plus one point of slack, so that a text at its natural width
            // is not wrapped through rounding.
            natural[c] += 2 * kPad + 1;
            // A path is one long word: beyond a cap it breaks anywhere
            // rather than squeeze every other column.
            least[c] = std::min(std::min(word, kMaxWordWidth) + 2 * kPad + 1, natural[c]);
        }
        // Too wide: narrow columns keep their width, the wide ones share
        // what is left and their texts wrap inside the cells.
        const double avail = kPageW - 2 * kMargin;
        // When the natural widths are too wide, the room above the least widths is shared in
        // proportion to what each column lacks. With 769.89 available, least widths of 469.89 and
        // natural ones of 1069.89 in total, each column gets 300 / 600 = half its difference:
        // least 47 and natural 247 give 147. The divisor cannot be zero, because that branch needs
        // sumLeast < avail < sumNatural. If even the least widths do not fit, they are scaled down
        // to fill the page.
        double sumNatural = 0, sumLeast = 0;
        for (std::size_t c = 0; c < cols; c++) {
            sumNatural += natural[c];
            sumLeast += least[c];
        }
        for (std::size_t c = 0; c < cols; c++) {
            if (sumNatural <= avail)
                widths[c] = natural[c];
            else if (sumLeast >= avail)
                widths[c] = least[c] * avail / sumLeast;
            else
                widths[c] = least[c] + (natural[c] - least[c]) * (avail - sumLeast) / (sumNatural - sumLeast);
        }
        double headerH = RowHeight(header, widths, kBold);
        // Asks for twice the header's height, so that a header is not left at the foot of a page
        // without room for a row of the same height.
        if (m_Y + headerH * 2 > kPageH - kMargin)
            NewPage();
        Row(header, widths, kBold, headerH, true);
        for (const auto &row : rows) {
            double h = RowHeight(row, widths, kCell);
            if (m_Y + h > kPageH - kMargin) {
                NewPage();
                Row(header, widths, kBold, headerH, true);
            }
            Row(row, widths, kCell, h, false);
        }
        // Gap before the next caption.
        m_Y += 14;
    }

    // Completes the last page, which NewPage has not emitted, and makes cairo write out the rest
    // of the document. The output string is complete only after this, and nothing may be drawn
    // later.
    void Finish()
    {
        Footer();
        Pdf().cairo_show_page(m_Cr);
        Pdf().cairo_surface_finish(m_Surface);
    }

    // Caps a column's least width at 110 + 6 + 1 = 117 points, however long its longest word is.
    static constexpr double kMaxWordWidth = 110.0;
    static constexpr const char *kCell = "DejaVu Sans 8";
    static constexpr const char *kBold = "DejaVu Sans Bold 8";

private:
    // Sets up the shared layout and returns the height in points. Draw relies on the layout
    // keeping this font, width and text, so nothing may measure another text between the two
    // steps.
    double Measure(const std::string &text, const char *font, double width, double *naturalWidth)
    {
        PangoFontDescription *desc = Pdf().pango_font_description_from_string(font);
        Pdf().pango_layout_set_font_description(m_Layout, desc);
        // The layout keeps its own copy of the description, so it can be freed at once.
        Pdf().pango_font_description_free(desc);
        // Breaks between words where possible and inside a word only when the word alone is too
        // wide, as with long paths.
        Pdf().pango_layout_set_wrap(m_Layout, PANGO_WRAP_WORD_CHAR);
        // Pango counts in units of 1/PANGO_SCALE point, so widths are multiplied on the way in and
        // sizes divided on the way out.
        Pdf().pango_layout_set_width(m_Layout, width < 0 ? -1 : static_cast<int>(width * PANGO_SCALE));
        Pdf().pango_layout_set_text(m_Layout, text.c_str(), -1);
        int w = 0, h = 0;
        Pdf().pango_layout_get_size(m_Layout, &w, &h);
        if (naturalWidth)
            *naturalWidth = static_cast<double>(w) / PANGO_SCALE;
        return static_cast<double>(h) / PANGO_SCALE;
    }

    // Width of the widest blank-separated word of text.
    double LongestWord(const std::string &text, const char *font)
    {
        double widest = 0;
        std::size_t start = 0;
        // Runs of blanks give empty pieces, which are skipped; an empty text gives 0.
        while (start < text.size()) {
            std::size_t end = text.find_first_of(" \n", start);
            if (end == std::string::npos)
                end = text.size();
            if (end > start) {
                double w = 0;
                Measure(text.substr(start, end - start), font, -1, &w);
                widest = std::max(widest, w);
            }
            start = end + 1;
        }
        return widest;
    }

    // Measure is called for its effect on the layout, not for its result; y is the top of the
    // text, not its baseline.
    void Draw(const std::string &text, const char *font, double x, double y, double width)
    {
        Measure(text, font, width, nullptr);
        Pdf().cairo_move_to(m_Cr, x, y);
        Pdf().pango_cairo_show_layout(m_Cr, m_Layout);
    }

    // The tallest wrapped cell decides the height. Cells missing at the end of a short row count
    // as empty, as they do in Row.
    double RowHeight(const std::vector<std::string> &cells, const std::vector<double> &widths, const char *font)
    {
        double h = 0;
        for (std::size_t c = 0; c < widths.size(); c++)
            h = std::max(h, Measure(c < cells.size() ? cells[c] : "", font, widths[c] - 2 * kPad, nullptr));
        return h + 2 * kPad;
    }

    // Draws at m_Y and moves it down by h without looking at the page end, so the caller must have
    // made room first. The height h has to come from RowHeight with the same widths and font, or
    // the text and its box will not match.
    void Row(const std::vector<std::string> &cells, const std::vector<double> &widths, const char *font,
             double h, bool shaded)
    {
        double x = kMargin;
        for (std::size_t c = 0; c < widths.size(); c++) {
            if (shaded) {
                // The fill comes first, since a later fill would cover the border and the text.
                Pdf().cairo_set_source_rgb(m_Cr, 0.85, 0.88, 0.93);
                Pdf().cairo_rectangle(m_Cr, x, m_Y, widths[c], h);
                Pdf().cairo_fill(m_Cr);
            }
            Pdf().cairo_set_source_rgb(m_Cr, 0.5, 0.5, 0.5);
            Pdf().cairo_set_line_width(m_Cr, 0.5);
            Pdf().cairo_rectangle(m_Cr, x, m_Y, widths[c], h);
            Pdf().cairo_stroke(m_Cr);
            // Black is also what the next Paragraph draws with, as it sets no colour itself.
            Pdf().cairo_set_source_rgb(m_Cr, 0, 0, 0);
            Draw(c < cells.size() ? cells[c] : "", font, x + kPad, m_Y + kPad, widths[c] - 2 * kPad);
            x += widths[c];
        }
        m_Y += h;
    }

    void Footer()
    {
        Pdf().cairo_set_source_rgb(m_Cr, 0.3, 0.3, 0.3);
        // Sits inside the bottom margin, 10 points below the content limit, so it cannot collide
        // with rows; m_Y is left alone.
        Draw("Page " + std::to_string(m_Page), kCell, kMargin, kPageH - kMargin + 10, kPageW - 2 * kMargin);
        Pdf().cairo_set_source_rgb(m_Cr, 0, 0, 0);
    }

    void NewPage()
    {
        // The footer belongs to the page being closed, so it is drawn before the page is emitted
        // and before m_Page goes up.
        Footer();
        Pdf().cairo_show_page(m_Cr);
        m_Page++;
        m_Y = kMargin;
    }

    cairo_surface_t *m_Surface = nullptr;
    cairo_t *m_Cr = nullptr;
    PangoLayout *m_Layout = nullptr;
    // Distance in points from the top of the page to the next item; it grows downwards.
    double m_Y = 0;
    int m_Page = 1;
};

} // namespace

// The user configuration is kept as a pointer and read by the later Add calls, so it must live at
// least until the last of them. A null or empty title gets the default one.
QLX_SyncHistoryReport::QLX_SyncHistoryReport(QLX_OrvConfig *product, QLX_SyncConfigUser *user, const char *title)
    : m_pProduct(product), m_pUser(user), m_Title(Clean(title && *title ? title : "Sync History Report"))
{
    char now[64], host[256];
    // Taken once here, so that several formats saved from one report carry the same time.
    m_Generated = QLX_GetDateTimeStringEx(now, sizeof now, "-", ":");
    m_ProductLine = product ? Clean(product->GetProductName()) : std::string("Cobalith");
    m_ProductLine += " - ";
    m_ProductLine += Clean(QLX_GetHostName(host, sizeof host));
}

// Appends one command with copies of its figures; the history is not needed after the call. A null
// history gives zero totals and no runs, so the command still appears in the report. Allocation
// failures go up to AddHistory or AddCommand.
void QLX_SyncHistoryReport::AddCommandData(std::uint32_t id, QLX_SyncHistoryCmd *history)
{
    Command c;
    c.Id = id;
    QLX_SyncCommand *command = nullptr;
    if (m_pUser && m_pUser->GetCommandList()->GetCommand(id, &command)) {
        c.Name = Clean(command->GetName());
        c.Type = Clean(command->GetTypeName());
        c.Source = Clean(command->GetSourceDirectory());
        c.Dest = Clean(command->GetDestDirectory());
        c.Host = Clean(command->GetDestHostName());
    } else {
        // Commands without an entry in the configuration are named by number, for example "Command
        // 7", and keep empty type, paths and host.
        c.Name = "Command " + std::to_string(id);
    }
    if (history) {
        c.SyncCount = history->GetSyncCount();
        c.SyncErrors = history->GetSyncErrors();
        c.SyncFiles = history->GetSyncFiles();
        c.SyncSpace = history->GetSyncSpace();
        // Follows the list from its head, which keeps the runs oldest first; the builders depend
        // on that when they take Runs.back() as the last run.
        for (auto *item = history->GetTaskList()->GetHead(); item; item = item->GetNext()) {
            const QLX_SyncHistoryTask *t = item->GetItem();
            Run r;
            char buf[32];
            t->BuildDateString(buf, sizeof buf);
            r.Date = buf;
            t->BuildTimeString(buf, sizeof buf);
            r.Time = buf;
            r.Status = t->GetStatusString();
            r.TaskId = t->GetTaskId();
            r.StatusCode = t->GetTaskStatus();
            r.Errors = t->GetErrorCount();
            r.ProcessMs = t->GetProcessTime();
            r.FilesPerSec = t->GetFilesPerSec();
            r.TotalFiles = t->GetTotalFiles();
            r.TotalSpace = t->GetTotalSpace();
            r.SyncFiles = t->GetSyncFiles();
            r.SyncSpace = t->GetSyncSpace();
            c.Runs.push_back(r);
        }
    }
    m_Commands.push_back(std::move(c));
}

// With commands 3 and 1 configured and histories for 1, 2 and 3, the report lists 3, 1, 2. A null
// history still lists the configured commands. A second call appends again, and after a 0 result
// the commands added so far stay.
int QLX_SyncHistoryReport::AddHistory(QLX_SyncHistory *history)
{
    try {
        std::vector<std::uint32_t> listed;
        if (m_pUser) {
            for (auto *item = m_pUser->GetCommandList()->GetHead(); item; item = item->GetNext()) {
                std::uint32_t id = item->GetItem()->GetId();
                // Reset for each command, so that one without a history does not take over the
                // previous command's.
                QLX_SyncHistoryCmd *h = nullptr;
                if (history)
                    history->GetCommandHistory(id, &h);
                AddCommandData(id, h);
                // Remembered whether or not a history was found; the second loop uses it to leave
                // out commands already added.
                listed.push_back(id);
            }
        }
        for (auto *item = history ? history->GetHead() : nullptr; item; item = item->GetNext()) {
            std::uint32_t id = item->GetItem()->GetCommandId();
            bool known = false;
            for (std::uint32_t l : listed)
                known = known || l == id;
            if (!known)
                AddCommandData(id, item->GetItem());
        }
    } catch (const std::bad_alloc &) {
        return 0;
    }
    return 1;
}

int QLX_SyncHistoryReport::AddCommand(QLX_SyncHistoryCmd *history)
{
    if (!history)
        return 0;
    try {
        AddCommandData(history->GetCommandId(), history);
    } catch (const std::bad_alloc &) {
        return 0;
    }
    return 1;
}

// The summary table always comes first; the detailed mode adds one table per command in the same
// order. Any other mode value gives the summary alone.
std::vector<QLX_SyncHistoryReport::Table> QLX_SyncHistoryReport::BuildTables(std::uint32_t mode) const
{
    std::vector<Table> tables;
    Table summary;
    summary.Caption = "Summary";
    summary.Empty = "No file synchronization commands.";
    summary.Header = {"Command", "Type", "Source", "Destination", "Runs", "Errors",
                      "Sync Files", "Sync Space", "Last Run", "Last Status"};
    for (const Command &c : m_Commands) {
        // Joined as host:path when there is a host, otherwise the bare path.
        std::string dest = c.Host.empty() ? c.Dest : c.Host + ":" + c.Dest;
        std::string last = "-", status = "-";
        if (!c.Runs.empty()) {
            last = c.Runs.back().Date + " " + c.Runs.back().Time;
            status = c.Runs.back().Status;
        }
        // The Runs column is the cumulative sync count, not the number of runs kept. As old runs
        // can be dropped from the history, it may be higher than the number of rows in the
        // command's own table.
        summary.Rows.push_back({c.Name, c.Type, c.Source, dest, Num(c.SyncCount), Num(c.SyncErrors),
                                Num(c.SyncFiles), Size(c.SyncSpace), last, status});
    }
    tables.push_back(std::move(summary));
    if (mode != QLX_REPORT_DETAILED)
        return tables;
    for (const Command &c : m_Commands) {
        Table runs;
        runs.Caption = c.Name;
        runs.Empty = "No runs recorded.";
        runs.Header = {"Date", "Time", "Status", "Errors", "Duration", "Files/s",
                       "Total Files", "Total Space", "Sync Files", "Sync Space"};
        // Walks backwards to show the newest run on top; CSV and XML keep the oldest first.
        for (auto it = c.Runs.rbegin(); it != c.Runs.rend(); ++it)
            runs.Rows.push_back({it->Date, it->Time, it->Status, Num(it->Errors), Duration(it->ProcessMs),
                                 Rate(it->FilesPerSec), Num(it->TotalFiles), Size(it->TotalSpace),
                                 Num(it->SyncFiles), Size(it->SyncSpace)});
        tables.push_back(std::move(runs));
    }
    return tables;
}

// Texts pass through HtmlEscape where they are inserted, so a new field added here needs the same
// call.
std::string QLX_SyncHistoryReport::BuildHtml(std::uint32_t mode) const
{
    std::string out;
    out += "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n";
    out += "<title>" + HtmlEscape(m_Title) + "</title>\n";
    out += "<style>body{font-family:sans-serif;font-size:10pt}table{border-collapse:collapse;margin-bottom:16px}"
           "th,td{border:1px solid #999;padding:2px 6px;text-align:left}th{background:#dde3ee}</style>\n";
    out += "</head>\n<body>\n";
    out += "<h1>" + HtmlEscape(m_Title) + "</h1>\n";
    out += "<p>" + HtmlEscape(m_ProductLine) + "<br>Generated: " + HtmlEscape(m_Generated) + "</p>\n";
    for (const Table &t : BuildTables(mode)) {
        out += "<h2>" + HtmlEscape(t.Caption) + "</h2>\n";
        if (t.Rows.empty()) {
            out += "<p>" + HtmlEscape(t.Empty) + "</p>\n";
            continue;
        }
        out += "<table>\n<tr>";
        for (const std::string &h : t.Header)
            out += "<th>" + HtmlEscape(h) + "</th>";
        out += "</tr>\n";
        for (const auto &row : t.Rows) {
            out += "<tr>";
            for (const std::string &cell : row)
                out += "<td>" + HtmlEscape(cell) + "</td>";
            out += "</tr>\n";
        }
        out += "</table>\n";
    }
    out += "</body>\n</html>\n";
    return out;
}

std::string QLX_SyncHistoryReport::BuildText(std::uint32_t mode) const
{
    std::string out = m_Title + "\n" + std::string(m_Title.size(), '=') + "\n";
    out += m_ProductLine + "\nGenerated: " + m_Generated + "\n";
    for (const Table &t : BuildTables(mode)) {
        out += "\n" + t.Caption + "\n" + std::string(t.Caption.size(), '-') + "\n";
        if (t.Rows.empty()) {
            out += t.Empty + "\n";
            continue;
        }
        // Each column is as wide as its longest cell or its header, whichever is longer.
        std::vector<std::size_t> widths;
        for (const std::string &h : t.Header)
            widths.push_back(h.size());
        for (const auto &row : t.Rows)
            for (std::size_t c = 0; c < row.size() && c < widths.size(); c++)
                widths[c] = std::max(widths[c], row[c].size());
        // Pads each cell but the last to its column width plus two blanks: a 4-byte cell in a
        // column of 7 gets 7 - 4 + 2 = 5. The subtraction cannot wrap below zero, because widths
        // was taken from the same rows.
        auto line = [&](const std::vector<std::string> &cells) {
            std::string l;
            for (std::size_t c = 0; c < widths.size(); c++) {
                const std::string &cell = c < cells.size() ? cells[c] : std::string();
                l += cell;
                if (c + 1 < widths.size())
                    l += std::string(widths[c] - cell.size() + 2, ' ');
            }
            // Empty cells at the end would otherwise leave trailing blanks.
            while (!l.empty() && l.back() == ' ')
                l.pop_back();
            return l + "\n";
        };
        out += line(t.Header);
        // The dashes go through the same lambda as the rows, so they line up with the columns.
        std::vector<std::string> rule;
        for (std::size_t w : widths)
            rule.push_back(std::string(w, '-'));
        out += line(rule);
        for (const auto &row : t.Rows)
            out += line(row);
    }
    return out;
}

// In detailed mode a command without runs leaves no row at all. Sizes are in bytes and durations
// in milliseconds, so that other programs can calculate with them, and the host has its own column
// instead of being joined to the path.
std::string QLX_SyncHistoryReport::BuildCsv(std::uint32_t mode) const
{
    // One table per file: the summary, or every run with its command.
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> rows;
    if (mode == QLX_REPORT_DETAILED) {
        header = {"Command", "Date", "Time", "Status", "Errors", "Duration (ms)", "Files/s",
                  "Total Files", "Total Space", "Sync Files", "Sync Space"};
        for (const Command &c : m_Commands)
            for (const Run &r : c.Runs)
                rows.push_back({c.Name, r.Date, r.Time, r.Status, Num(r.Errors), Num(r.ProcessMs),
                                Rate(r.FilesPerSec), Num(r.TotalFiles), Num(r.TotalSpace), Num(r.SyncFiles),
                                Num(r.SyncSpace)});
    } else {
        header = {"Command", "Type", "Source", "Destination", "Destination Host", "Runs", "Errors",
                  "Sync Files", "Sync Space", "Last Run", "Last Status"};
        for (const Command &c : m_Commands) {
            // Stay empty for a command without runs, where BuildTables puts "-".
            std::string last, status;
            if (!c.Runs.empty()) {
                last = c.Runs.back().Date + " " + c.Runs.back().Time;
                status = c.Runs.back().Status;
            }
            rows.push_back({c.Name, c.Type, c.Source, c.Dest, c.Host, Num(c.SyncCount), Num(c.SyncErrors),
                            Num(c.SyncFiles), Num(c.SyncSpace), last, status});
        }
    }
    std::string out;
    auto line = [&](const std::vector<std::string> &cells) {
        for (std::size_t c = 0; c < cells.size(); c++) {
            if (c)
                out += ',';
            out += CsvField(cells[c]);
        }
        out += "\r\n";
    };
    line(header);
    for (const auto &row : rows)
        line(row);
    return out;
}

// Commands become elements with their totals as attributes, and the detailed mode nests one Run
// element per run. The taskId and statusCode attributes appear in no other format.
std::string QLX_SyncHistoryReport::BuildXml(std::uint32_t mode) const
{
    pugi::xml_document doc;
    pugi::xml_node root = doc.append_child("SyncHistoryReport");
    root.append_attribute("title") = m_Title.c_str();
    root.append_attribute("product") = m_ProductLine.c_str();
    root.append_attribute("generated") = m_Generated.c_str();
    root.append_attribute("mode") = mode == QLX_REPORT_DETAILED ? "detailed" : "summary";
    for (const Command &c : m_Commands) {
        pugi::xml_node cmd = root.append_child("Command");
        cmd.append_attribute("id") = c.Id;
        cmd.append_attribute("name") = c.Name.c_str();
        cmd.append_attribute("type") = c.Type.c_str();
        cmd.append_attribute("source") = c.Source.c_str();
        cmd.append_attribute("destination") = c.Dest.c_str();
        cmd.append_attribute("destinationHost") = c.Host.c_str();
        cmd.append_attribute("syncCount") = c.SyncCount;
        cmd.append_attribute("syncErrors") = c.SyncErrors;
        // The cast selects one fixed pugixml overload, whichever integer type std::uint64_t is on
        // the platform.
        cmd.append_attribute("syncFiles") = static_cast<unsigned long long>(c.SyncFiles);
        cmd.append_attribute("syncSpace") = static_cast<unsigned long long>(c.SyncSpace);
        if (!c.Runs.empty()) {
            // pugixml copies the text on assignment, so the temporary string may go at the end of
            // the statement. Without runs both attributes are left out rather than written empty.
            cmd.append_attribute("lastRun") = (c.Runs.back().Date + " " + c.Runs.back().Time).c_str();
            cmd.append_attribute("lastStatus") = c.Runs.back().Status.c_str();
        }
        if (mode != QLX_REPORT_DETAILED)
            continue;
        for (const Run &r : c.Runs) {
            pugi::xml_node run = cmd.append_child("Run");
            run.append_attribute("date") = r.Date.c_str();
            run.append_attribute("time") = r.Time.c_str();
            run.append_attribute("taskId") = r.TaskId;
            run.append_attribute("status") = r.Status.c_str();
            run.append_attribute("statusCode") = r.StatusCode;
            run.append_attribute("errors") = r.Errors;
            run.append_attribute("processTimeMs") = static_cast<unsigned long long>(r.ProcessMs);
            run.append_attribute("filesPerSec") = Rate(r.FilesPerSec).c_str();
            run.append_attribute("totalFiles") = r.TotalFiles;
            run.append_attribute("totalSpace") = static_cast<unsigned long long>(r.TotalSpace);
            run.append_attribute("syncFiles") = r.SyncFiles;
            run.append_attribute("syncSpace") = static_cast<unsigned long long>(r.SyncSpace);
        }
    }
    std::ostringstream s;
    doc.save(s, "  ", pugi::format_default, pugi::encoding_utf8);
    return s.str();
}

int QLX_SyncHistoryReport::BuildPdf(std::uint32_t mode, std::string &out) const
{
    // Must come before the PdfWriter, whose constructor already calls through the loaded pointers.
    if (!Pdf().Ok)
        return 0;
    PdfWriter pdf(&out);
    if (!pdf.Ok())
        return 0;
    pdf.Paragraph(m_Title, "DejaVu Sans Bold 16", 4);
    pdf.Paragraph(m_ProductLine + "    Generated: " + m_Generated, PdfWriter::kCell, 14);
    for (const Table &t : BuildTables(mode)) {
        pdf.Paragraph(t.Caption, "DejaVu Sans Bold 11", 4);
        if (t.Rows.empty())
            pdf.Paragraph(t.Empty, PdfWriter::kCell, 14);
        else
            pdf.Table(t.Header, t.Rows);
    }
    // Has to run before the check below: writing out the rest of the document can still fail, and
    // out is not complete earlier.
    pdf.Finish();
    return pdf.Ok() && !out.empty();
}

// PDF falls into the default branch and gives 0, as unknown formats do; out is then left as it
// was.
int QLX_SyncHistoryReport::Build(std::uint32_t format, std::uint32_t mode, std::string &out)
{
    try {
        switch (format) {
        case QLX_REPORT_HTML: out = BuildHtml(mode); return 1;
        case QLX_REPORT_TEXT: out = BuildText(mode); return 1;
        case QLX_REPORT_CSV: out = BuildCsv(mode); return 1;
        case QLX_REPORT_XML: out = BuildXml(mode); return 1;
        default: return 0;
        }
    } catch (const std::bad_alloc &) {
        return 0;
    }
}

// Builds the whole report in memory before the path is touched, so a failed build leaves an
// existing file as it is.
int QLX_SyncHistoryReport::SaveToFile(std::uint32_t format, std::uint32_t mode, const char *path,
                                      std::uint32_t *err)
{
    // Lets the code below write through err without testing it again.
    std::uint32_t dummy = 0;
    if (!err)
        err = &dummy;
    *err = 0;
    if (!path || !*path)
        return 0;
    std::string data;
    try {
        // BuildPdf does not catch std::bad_alloc itself, unlike Build, which is why this block
        // needs its own handler.
        if (format == QLX_REPORT_PDF) {
            if (!BuildPdf(mode, data))
                return 0;
        } else if (!Build(format, mode, data)) {
            return 0;
        }
    } catch (const std::bad_alloc &) {
        return 0;
    }
    // Mode 0600 lets only the file's owner read and write the report.
    return PlatWriteFileAtomic(path, data.data(), data.size(), 0600, err) ? 1 : 0;
}

// Nothing is added to lines when the build fails. If adding fails midway the result is 0, and the
// lines added before stay in the list.
int QLX_SyncHistoryReport::SaveToLines(std::uint32_t format, std::uint32_t mode, QLX_StringList *lines)
{
    std::string text;
    if (!lines || format == QLX_REPORT_PDF || !Build(format, mode, text))
        return 0;
    int ok = 1;
    try {
        SplitLines(text, lines, &ok);
    } catch (const std::bad_alloc &) {
        return 0;
    }
    return ok;
}
