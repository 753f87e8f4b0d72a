/*
 * Holds the runs of one command, oldest at the head and newest at the tail, beside totals that go
 * on counting after old runs are dropped. AddTask feeds both; chart values draw on the totals, the
 * newest run or an average of the runs held, depending on the mode. Saving writes totals and runs
 * separately, and loading restores them separately, so the totals cannot be rebuilt from the list.
 */
#include "common/history/QLX_SyncHistoryCmd.h"

#include <cstdio>
#include <new>

#include "common/base/QLX_ConfigObj.h"
#include "common/history/QLX_SyncHistoryReport.h"

namespace {

// Bounds what a stored history may hold per command.
constexpr std::uint32_t kMaxStoredTasks = 100000;

} // namespace

QLX_SyncHistoryCmd::QLX_SyncHistoryCmd(std::uint32_t commandId) : m_CommandId(commandId), m_TaskList(0)
{
    m_Valid = 1;
}

QLX_SyncHistoryCmd::~QLX_SyncHistoryCmd()
{
    Clear();
}

// Destroys the runs and zeroes the totals but keeps the command id, so the object still belongs to
// its command afterwards.
void QLX_SyncHistoryCmd::Clear()
{
    for (auto *item = m_TaskList.GetHead(); item; item = item->GetNext())
        QLX_Destroy(item->GetItem());
    m_TaskList.Clear();
    m_SyncCount = 0;
    m_SyncErrors = 0;
    m_SyncFiles = 0;
    m_SyncSpace = 0;
}

int QLX_SyncHistoryCmd::AddTask(QLX_SyncHistoryTask *run, std::uint32_t maxTasks)
{
    if (!run)
        return 0;
    // The totals are touched only after the append succeeds, so a run that could not be stored is
    // not counted.
    if (!m_TaskList.AddItemToTail(run, run->GetTaskId())) {
        QLX_Destroy(run);
        return 0;
    }
    m_SyncCount++;
    m_SyncErrors += run->GetErrorCount();
    m_SyncFiles += run->GetSyncFiles();
    m_SyncSpace += run->GetSyncSpace();
    // Dropped runs are not subtracted from the totals. A loop is needed because the limit may have
    // been lowered: with 10 runs held and a limit of 4, the new one makes 11 and 7 go. The new run
    // sits at the tail and so survives any non-zero limit.
    while (maxTasks && m_TaskList.Count() > maxTasks) {
        QLX_SyncHistoryTask *oldest = nullptr;
        // The pointer is fetched before its list item goes, since it could not be reached for
        // destruction afterwards.
        m_TaskList.GetHeadItem(&oldest);
        m_TaskList.DeleteHeadItem();
        QLX_Destroy(oldest);
    }
    return 1;
}

// Mode 0 uses the lifetime count, 1 and 2 the newest run, because disk space and file totals
// describe a state and do not add up over runs. Modes 3 to 5 average the runs still held.
std::uint64_t QLX_SyncHistoryCmd::GetChartValue(std::uint32_t mode) const
{
    if (mode == 0)
        return m_SyncCount;
    if (mode > 5)
        return 0;
    QLX_SyncHistoryTask *newest = nullptr;
    if (mode == 1 || mode == 2) {
        if (!m_TaskList.GetTailItem(&newest))
            return 0;
        return mode == 1 ? newest->GetTotalSpace() : newest->GetTotalFiles();
    }
    std::uint32_t runs = m_TaskList.Count();
    // Guards the division below.
    if (!runs)
        return 0;
    std::uint64_t sum = 0;
    for (auto *item = m_TaskList.GetHead(); item; item = item->GetNext()) {
        const QLX_SyncHistoryTask *t = item->GetItem();
        sum += mode == 3 ? t->GetSyncSpace() : mode == 4 ? t->GetSyncFiles() : t->GetErrorCount();
    }
    // The fraction is cut off: sums of 5 and 8 files over two runs give 6. Two errors in three
    // runs give 0, and BuildChartData then leaves the command out.
    return static_cast<std::uint64_t>(static_cast<double>(sum) / static_cast<double>(runs));
}

int QLX_SyncHistoryCmd::Serialize(QLX_ConfigObj *obj)
{
    return Serialize(obj, m_CommandId);
}

// The id written may differ from the command's own, which stays unchanged; this allows the history
// to be stored under another command.
int QLX_SyncHistoryCmd::Serialize(QLX_ConfigObj *obj, std::uint32_t commandId)
{
    if (!obj)
        return 0;
    if (!obj->AddField("CommandId", commandId) || !obj->AddField("SyncCount", m_SyncCount) ||
        !obj->AddField("SyncErrors", m_SyncErrors) || !obj->AddField("SyncFiles", m_SyncFiles) ||
        !obj->AddField("SyncSpace", m_SyncSpace) || !obj->AddField("TaskCount", m_TaskList.Count()))
        return 0;
    std::uint32_t n = 0;
    for (auto *item = m_TaskList.GetHead(); item; item = item->GetNext(), n++) {
        char name[32];
        std::snprintf(name, sizeof name, "Task%u", n);
        QLX_ConfigObj *child = obj->AddConfigObj(name);
        if (!child || !item->GetItem()->Serialize(child))
            return 0;
    }
    return 1;
}

int QLX_SyncHistoryCmd::Deserialize(QLX_ConfigObj *obj)
{
    Clear();
    std::uint32_t id = 0, count = 0, tasks = 0;
    if (!obj || !obj->GetField("CommandId", &id))
        return 0;
    // The result is not checked, unlike that of the command id, so a missing run count does not by
    // itself reject the entry.
    obj->GetField("TaskCount", &tasks);
    if (tasks > kMaxStoredTasks)
        return 0;
    for (std::uint32_t i = 0; i < tasks; i++) {
        char name[32];
        std::snprintf(name, sizeof name, "Task%u", i);
        QLX_ConfigObj *child = nullptr;
        QLX_SyncHistoryTask *run = new (std::nothrow) QLX_SyncHistoryTask();
        // Runs are appended directly and not through AddTask, which would add them to the totals
        // and could trim the list. As the append is the last step, a failed run is outside the
        // list and Clear does not destroy it again.
        if (!run || !obj->GetField(name, &child) || !run->Deserialize(child) ||
            !m_TaskList.AddItemToTail(run, run->GetTaskId())) {
            QLX_Destroy(run);
            Clear();
            return 0;
        }
    }
    // Set only after all runs have loaded, so a failed load keeps the previous id.
    m_CommandId = id;
    // The stored totals are the command's whole life, kept apart from the
    // runs still listed (the oldest may have been dropped).
    obj->GetField("SyncCount", &count);
    m_SyncCount = count;
    obj->GetField("SyncErrors", &m_SyncErrors);
    obj->GetField("SyncFiles", &m_SyncFiles);
    obj->GetField("SyncSpace", &m_SyncSpace);
    return 1;
}

int QLX_SyncHistoryCmd::SaveReport(QLX_OrvConfig *product, QLX_SyncConfigUser *user, const char *title,
                                   std::uint32_t format, const char *path)
{
    QLX_SyncHistoryReport report(product, user, title);
    // The report is always detailed here, while the report of the whole history takes its mode
    // from the caller.
    return report.AddCommand(this) && report.SaveToFile(format, QLX_REPORT_DETAILED, path);
}

int QLX_SyncHistoryCmd::SaveReport(QLX_OrvConfig *product, QLX_SyncConfigUser *user, const char *title,
                                   std::uint32_t format, QLX_StringList *lines)
{
    QLX_SyncHistoryReport report(product, user, title);
    return report.AddCommand(this) && report.SaveToLines(format, QLX_REPORT_DETAILED, lines);
}
