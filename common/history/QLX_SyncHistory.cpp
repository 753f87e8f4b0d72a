/*
 * Keeps an owning list of command histories and turns it into totals, chart points, stored objects
 * and reports. A finished run enters through Update, which copies the record into a new task, and
 * goes on through AddRun to the history of its command, where it is counted and old runs are
 * dropped. Loading replaces the whole list and relies on the numbered child names that saving
 * writes. The elements are raw pointers, so code that takes one out of the list also destroys it.
 */
#include "common/history/QLX_SyncHistory.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "common/base/QLX_ConfigObj.h"
#include "common/base/QLX_Time.h"
#include "common/model/QLX_SyncCommand.h"
#include "common/model/QLX_SyncCommandList.h"
#include "common/config/QLX_SyncConfigUser.h"
#include "common/history/QLX_SyncHistoryReport.h"

namespace {

// Checked before the loading loop starts, so a damaged count fails at once: 100000 is still
// accepted, 100001 is refused.
constexpr std::uint32_t kMaxStoredCommands = 100000;

} // namespace

QLX_SyncHistory::QLX_SyncHistory() : QLX_List<QLX_SyncHistoryCmd *>(0) {}

QLX_SyncHistory::~QLX_SyncHistory()
{
    ClearAll();
}

// The histories are destroyed while the list items still hold their pointers; clearing the list
// first would lose them.
void QLX_SyncHistory::ClearAll()
{
    for (auto *item = GetHead(); item; item = item->GetNext())
        QLX_Destroy(item->GetItem());
    Clear();
}

QLX_SyncHistoryCmd *QLX_SyncHistory::GetOrAddCommandHistory(std::uint32_t commandId)
{
    QLX_SyncHistoryCmd *history = nullptr;
    if (GetCommandHistory(commandId, &history))
        return history;
    history = new (std::nothrow) QLX_SyncHistoryCmd(commandId);
    // The history becomes the list's property only once it is appended. Until then a failure has
    // to destroy it here.
    if (!history || !AddItemToTail(history, commandId)) {
        QLX_Destroy(history);
        return nullptr;
    }
    return history;
}

// The session id becomes the task id, and the date and time are those of this call, so it belongs
// right after the run ends.
int QLX_SyncHistory::Update(QLX_SyncConfigUser *user, const QLX_SyncRunRecord &run)
{
    QLX_SyncHistoryTask *task = new (std::nothrow) QLX_SyncHistoryTask();
    if (!task)
        return 0;
    tagQLX_DATE date{};
    tagQLX_TIME time{};
    QLX_GetCurrentDate(&date);
    QLX_GetCurrentTime(&time);
    task->SetDate(date);
    task->SetTime(time);
    task->SetTaskId(run.SessionId);
    task->SetTaskStatus(run.Status);
    task->SetErrorCount(run.Errors);
    task->SetProcessTime(run.ProcessTime);
    task->SetFilesPerSec(run.FilesPerSec);
    task->SetTotalFiles(run.TotalFiles);
    task->SetTotalSpace(run.TotalSpace);
    task->SetSyncFiles(run.SyncFiles);
    task->SetSyncSpace(run.SyncSpace);
    return AddRun(user, run.CommandId, task);
}

// Ownership of run passes in with the call. It is destroyed here only when no command history can
// be had; after that AddTask destroys it on its own failure, so a second destroy here would free
// it twice.
int QLX_SyncHistory::AddRun(QLX_SyncConfigUser *user, std::uint32_t commandId, QLX_SyncHistoryTask *run)
{
    if (!run)
        return 0;
    QLX_SyncHistoryCmd *history = GetOrAddCommandHistory(commandId);
    if (!history) {
        QLX_Destroy(run);
        return 0;
    }
    return history->AddTask(run, user ? user->GetCommandHistoryTasks() : 0);
}

int QLX_SyncHistory::DeleteCommand(std::uint32_t commandId)
{
    QLX_SyncHistoryCmd *history = nullptr;
    // Loops because loading does not refuse two entries with the same command id; a single removal
    // could leave the second one behind.
    while (DeleteItem(commandId, &history))
        QLX_Destroy(history);
    return 1;
}

// Counts syncs over each command's whole life, while GetTotalTaskCount counts only runs still
// held. With a limit of 3 and 5 recorded runs of one command, this gives 5 and the other 3.
std::uint32_t QLX_SyncHistory::GetTotalSyncCount() const
{
    std::uint32_t total = 0;
    for (auto *item = GetHead(); item; item = item->GetNext())
        total += item->GetItem()->GetSyncCount();
    return total;
}

std::uint32_t QLX_SyncHistory::GetTotalTaskCount() const
{
    std::uint32_t total = 0;
    for (auto *item = GetHead(); item; item = item->GetNext())
        total += item->GetItem()->GetTaskList()->Count();
    return total;
}

const char *QLX_SyncHistory::GetChartModeDescription(std::uint32_t mode)
{
    static const char *const kModes[] = {
        "Total Number of Sync Operations", "Total Disk Space",         "Total File Count",
        "Synchronized Disk Space",         "Synchronized File Count", "Number of Sync Errors",
    };
    // The mode is unsigned, so this one comparison covers every value outside the table.
    return mode < sizeof kModes / sizeof kModes[0] ? kModes[mode] : "INV";
}

int QLX_SyncHistory::Serialize(QLX_SyncConfigUser *, QLX_ConfigObj *obj)
{
    if (!obj || !obj->AddField("CommandCount", Count()))
        return 0;
    std::uint32_t n = 0;
    for (auto *item = GetHead(); item; item = item->GetNext(), n++) {
        char name[32];
        // Names follow the list position from 0, not the command id, which is stored inside the
        // child. Deserialize asks for the same names, so both formats must change together.
        std::snprintf(name, sizeof name, "Command%u", n);
        QLX_ConfigObj *child = obj->AddConfigObj(name);
        if (!child || !item->GetItem()->Serialize(child))
            return 0;
    }
    return 1;
}

int QLX_SyncHistory::Deserialize(QLX_ConfigObj *obj)
{
    // Emptied before obj is checked, so even a null obj or a missing count leaves no old entries.
    ClearAll();
    std::uint32_t count = 0;
    if (!obj || !obj->GetField("CommandCount", &count) || count > kMaxStoredCommands)
        return 0;
    for (std::uint32_t i = 0; i < count; i++) {
        char name[32];
        std::snprintf(name, sizeof name, "Command%u", i);
        QLX_ConfigObj *child = nullptr;
        QLX_SyncHistoryCmd *history = new (std::nothrow) QLX_SyncHistoryCmd();
        // The order matters: the command id used as item id is known only after the child has been
        // read, and appending comes last so that a failed history is never in the list. It is then
        // destroyed once here, and ClearAll destroys those loaded before it.
        if (!history || !obj->GetField(name, &child) || !history->Deserialize(child) ||
            !AddItemToTail(history, history->GetCommandId())) {
            QLX_Destroy(history);
            ClearAll();
            return 0;
        }
    }
    return 1;
}

int QLX_SyncHistory::BuildChartData(QLX_SyncConfigUser *user, std::uint32_t mode, std::uint32_t maxPoints,
                                    QLX_List<double> *points)
{
    if (!points || mode > 5)
        return 0;
    struct Point {
        std::string Label;
        double Value;
    };
    // Points are gathered here first, so running out of memory while labels are built or sorted
    // leaves the caller's list untouched.
    std::vector<Point> found;
    try {
        for (auto *item = GetHead(); item; item = item->GetNext()) {
            const QLX_SyncHistoryCmd *history = item->GetItem();
            std::uint64_t value = history->GetChartValue(mode);
            if (!value)
                continue;
            QLX_SyncCommand *command = nullptr;
            std::string label;
            if (user && user->GetCommandList()->GetCommand(history->GetCommandId(), &command))
                label = command->GetName();
            else
                label = "Command " + std::to_string(history->GetCommandId());
            found.push_back({label, static_cast<double>(value)});
        }
        // With a limit of 3 and values 5, 1, 4, 2 the sort gives 5, 4, 2, 1; the first two stay
        // and "Other" gets 2 + 1 = 3. A limit of 1 puts everything into "Other". When the points
        // fit, no sorting happens and they keep list order.
        if (maxPoints && found.size() > maxPoints) {
            // The largest keep their own slice; the rest share one.
            std::stable_sort(found.begin(), found.end(),
                             [](const Point &a, const Point &b) { return a.Value > b.Value; });
            double other = 0;
            for (std::size_t i = maxPoints - 1; i < found.size(); i++)
                other += found[i].Value;
            found.resize(maxPoints - 1);
            found.push_back({"Other", other});
        }
    } catch (const std::bad_alloc &) {
        return 0;
    }
    for (const Point &p : found)
        if (!points->AddItemToTail(p.Value, p.Label.c_str()))
            return 0;
    return found.empty() ? 0 : 1;
}

int QLX_SyncHistory::SaveReport(QLX_OrvConfig *product, QLX_SyncConfigUser *user, const char *title,
                                std::uint32_t format, std::uint32_t mode, const char *path, std::uint32_t *err)
{
    // Cleared before the report is built, because a failing AddHistory skips SaveToFile and
    // nothing else would set the code.
    if (err)
        *err = 0;
    QLX_SyncHistoryReport report(product, user, title);
    return report.AddHistory(this) && report.SaveToFile(format, mode, path, err);
}

int QLX_SyncHistory::SaveReport(QLX_OrvConfig *product, QLX_SyncConfigUser *user, const char *title,
                                std::uint32_t format, std::uint32_t mode, QLX_StringList *lines)
{
    QLX_SyncHistoryReport report(product, user, title);
    return report.AddHistory(this) && report.SaveToLines(format, mode, lines);
}

QLX_SyncHistory *QLX_NewSyncHistory()
{
    return new (std::nothrow) QLX_SyncHistory();
}

void QLX_DestroySyncHistory(QLX_SyncHistory *history) { QLX_Destroy(history); }

void QLX_ClearSyncHistory(QLX_SyncHistory *history)
{
    if (history)
        history->ClearAll();
}

// A null history counts as a failed load, just as it counts as a failed save below.
int QLX_LoadSyncHistory(QLX_SyncHistory *history, QLX_ConfigObj *obj)
{
    return history ? history->Deserialize(obj) : 0;
}

int QLX_SaveSyncHistory(QLX_SyncHistory *history, QLX_SyncConfigUser *user, QLX_ConfigObj *obj)
{
    return history ? history->Serialize(user, obj) : 0;
}
