#pragma once
#include <cstdint>
#include <string>
#include <vector>

class QLX_OrvConfig;
class QLX_SyncConfigUser;
class QLX_SyncHistory;
class QLX_SyncHistoryCmd;
class QLX_StringList;

// Report formats and modes of the history reports.
enum : std::uint32_t {
    QLX_REPORT_HTML = 0,
    QLX_REPORT_TEXT = 1,
    QLX_REPORT_CSV = 2,
    QLX_REPORT_XML = 5,
    QLX_REPORT_PDF = 6,
};
enum : std::uint32_t {
    QLX_REPORT_SUMMARY = 0,
    QLX_REPORT_DETAILED = 1,
};

// Writes sync history reports. The report is first gathered as plain data
// (commands, their totals and runs), then written in one format:
// HTML (every text escaped), text (aligned columns), CSV (RFC 4180: one
// table, fields quoted when they hold a comma, quote or line end), XML
// (escaped by the writer), PDF (A4 pages drawn with cairo and pango, tables
// with header rows repeated after each page break).
// Only names, paths, host names and counters go into a report; no
// password or key is read. Not shared between threads.
class QLX_SyncHistoryReport {
public:
    // The configurations may be null (command names then read
    // "Command <id>").
    QLX_SyncHistoryReport(QLX_OrvConfig *product, QLX_SyncConfigUser *user, const char *title);
    QLX_SyncHistoryReport(const QLX_SyncHistoryReport &) = delete;
    QLX_SyncHistoryReport &operator=(const QLX_SyncHistoryReport &) = delete;

    // Adds every command of the user configuration's list (in list order,
    // with or without history), then histories of commands no longer
    // listed. 0 when memory runs out.
    int AddHistory(QLX_SyncHistory *history);
    // Adds one command's history. 0 when memory runs out.
    int AddCommand(QLX_SyncHistoryCmd *history);

    // The whole report as one text (not for PDF); 0 for an unknown format.
    int Build(std::uint32_t format, std::uint32_t mode, std::string &out);
    // Writes the report to path (a temporary name in the same directory,
    // then renamed). 1 when written; 0 with nothing left behind otherwise,
    // and *err (may be null) the system's code of a failed write (0 when the
    // report could not be built).
    int SaveToFile(std::uint32_t format, std::uint32_t mode, const char *path, std::uint32_t *err = nullptr);
    // Appends the report's lines (HTML, text, CSV, XML). PDF cannot go into
    // lines: 0.
    int SaveToLines(std::uint32_t format, std::uint32_t mode, QLX_StringList *lines);

    struct Run {
        std::string Date, Time, Status;
        std::uint32_t TaskId = 0, StatusCode = 0, Errors = 0, TotalFiles = 0, SyncFiles = 0;
        std::uint64_t ProcessMs = 0, TotalSpace = 0, SyncSpace = 0;
        double FilesPerSec = 0;
    };
    struct Command {
        std::string Name, Type, Source, Dest, Host;
        std::uint32_t Id = 0, SyncCount = 0, SyncErrors = 0;
        std::uint64_t SyncFiles = 0, SyncSpace = 0;
        std::vector<Run> Runs; // oldest first
    };
    const std::vector<Command> &GetCommands() const { return m_Commands; }

private:
    struct Table {
        std::string Caption;
        std::string Empty; // shown instead of a table without rows
        std::vector<std::string> Header;
        std::vector<std::vector<std::string>> Rows;
    };

    void AddCommandData(std::uint32_t id, QLX_SyncHistoryCmd *history);
    std::vector<Table> BuildTables(std::uint32_t mode) const;
    std::string BuildHtml(std::uint32_t mode) const;
    std::string BuildText(std::uint32_t mode) const;
    std::string BuildCsv(std::uint32_t mode) const;
    std::string BuildXml(std::uint32_t mode) const;
    int BuildPdf(std::uint32_t mode, std::string &out) const;

    QLX_OrvConfig *m_pProduct;
    QLX_SyncConfigUser *m_pUser;
    std::string m_Title;
    std::string m_Generated;
    std::string m_ProductLine;
    std::vector<Command> m_Commands;
};
