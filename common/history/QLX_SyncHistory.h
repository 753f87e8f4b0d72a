#pragma once
#include <cstdint>

#include "common/base/QLX_List.h"
#include "common/base/QLX_Object.h"
#include "common/history/QLX_SyncHistoryCmd.h"
#include "common/history/QLX_SyncHistoryReport.h"
#include "common/history/QLX_SyncRunRecord.h"

class QLX_ConfigObj;
class QLX_OrvConfig;
class QLX_SyncConfigUser;
class QLX_StringList;

// The sync history of all commands: one QLX_SyncHistoryCmd per command,
// item id = command id. Owns the command histories. No locking of its own:
// the user configuration's owner guards it (the task manager writes it
// after runs, agents and web pages read it).
class QLX_SyncHistory : public QLX_List<QLX_SyncHistoryCmd *> {
public:
    QLX_SyncHistory();
    ~QLX_SyncHistory() override;

    // The history of a command; 1 and *history, or 0.
    int GetCommandHistory(std::uint32_t commandId, QLX_SyncHistoryCmd **history) const
    {
        return GetItem(commandId, history);
    }
    // The history of a command, made empty when there is none; null when
    // memory runs out.
    QLX_SyncHistoryCmd *GetOrAddCommandHistory(std::uint32_t commandId);

    // Records run (its counters, status and errors, ended now) as the
    // newest run of its command, keeping at most the user configuration's
    // command history tasks runs (0 or no configuration: all). 1 or 0.
    int Update(QLX_SyncConfigUser *user, const QLX_SyncRunRecord &run);
    // Records run (made with new; taken over, destroyed on failure) for
    // commandId, as Update does.
    int AddRun(QLX_SyncConfigUser *user, std::uint32_t commandId, QLX_SyncHistoryTask *run);
    // Removes and destroys the history of a command; 1 (also when there
    // was none).
    int DeleteCommand(std::uint32_t commandId);
    // Destroys every command history.
    void ClearAll();

    // The whole history into obj: "CommandCount" and one object "Command<n>"
    // per command history. user may be null. 1 or 0.
    int Serialize(QLX_SyncConfigUser *user, QLX_ConfigObj *obj);
    // Replaces the history by that of obj; 0 on malformed input (history
    // then empty).
    int Deserialize(QLX_ConfigObj *obj);

    // Pie-chart points for mode (see QLX_SyncHistoryCmd::GetChartValue):
    // one item per command with a non-zero value, the command's name as
    // item name (from user's command list; "Command <id>" when unknown) and
    // the value as element, at most maxPoints items (the smallest beyond
    // that summed into "Other"; 0 = no limit). Appends to points; 0 when
    // nothing was added.
    int BuildChartData(QLX_SyncConfigUser *user, std::uint32_t mode, std::uint32_t maxPoints,
                       QLX_List<double> *points);

    // 0 "Total Number of Sync Operations", 1 "Total Disk Space", 2 "Total
    // File Count", 3 "Synchronized Disk Space", 4 "Synchronized File Count",
    // 5 "Number of Sync Errors", else "INV".
    static const char *GetChartModeDescription(std::uint32_t mode);
    // Sum of the sync counts / of the runs held, over every command.
    std::uint32_t GetTotalSyncCount() const;
    std::uint32_t GetTotalTaskCount() const;

    // Status report of every command of user's command list (and of
    // histories of commands no longer listed) titled title. Formats 0 HTML,
    // 1 text, 2 CSV, 5 XML, 6 PDF (file only); mode 0 summary (one line per
    // command), 1 detailed (also every recorded run). Texts are escaped for
    // the format; no password appears. The file is written to a temporary
    // name and renamed. 1 when written; on failure *err (may be null) gets
    // the system's code of the failed write, or 0 when the report itself
    // could not be built.
    int SaveReport(QLX_OrvConfig *product, QLX_SyncConfigUser *user, const char *title,
                   std::uint32_t format, std::uint32_t mode, const char *path, std::uint32_t *err = nullptr);
    int SaveReport(QLX_OrvConfig *product, QLX_SyncConfigUser *user, const char *title,
                   std::uint32_t format, std::uint32_t mode, QLX_StringList *lines);
};
