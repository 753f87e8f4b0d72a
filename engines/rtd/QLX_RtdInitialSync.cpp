/*
 * Walks the source tree of a directory command on a thread of its own and passes directories that
 * differ from their destination to the scan manager; it copies nothing itself. Init puts the root
 * on a task stack, StartProcess launches the thread, and ThreadFunc pops one directory at a time
 * for ProcessDir, which lists it, pushes its subdirectories and compares its files. The stack has
 * no lock, so other threads may touch it just while the walking thread is not running. The atomic
 * added and processed counts tell the engine when the walk is over.
 */
#include "engines/rtd/QLX_RtdInitialSync.h"

#include <cstring>

#include "common/files/QLX_FileSys.h"
#include "common/base/QLX_Report.h"
#include "common/model/QLX_SyncCommand.h"
#include "common/model/QLX_RunState.h"
#include "engines/QLX_SyncWorker.h"
#include "engines/QLX_FsdListing.h"
#include "engines/rtd/QLX_RtdManager.h"
#include "engines/rtd/QLX_RtdScanManager.h"
#include "platform/PlatDir.h"
#include "platform/PlatErrors.h"

QLX_RtdInitialSync::QLX_RtdInitialSync(QLX_OrvConfig *productConfig, QLX_SyncConfigUser *userConfig)
    : m_ProductConfig(productConfig), m_UserConfig(userConfig)
{
    m_Valid = 1;
}

QLX_RtdInitialSync::~QLX_RtdInitialSync()
{
    Unlock("QLX_RtdInitialSync");
    ClearAll();
}

int QLX_RtdInitialSync::Init(QLX_RtdManager *engine)
{
    QLX_REPORT_FUNC report = QLX_GetReportFunction("QLX_RtdInitialSync", __LINE__);
    if (m_State.load() == QLX_RUN_ACTIVE) {
        report(QLX_LEVEL_ERROR, "QLX_RtdInitialSync::Init: already running");
        return 0;
    }
    // Has to come before AddScanDir: it empties the task stack and zeroes the counts, and would
    // wipe out the root task.
    ClearAll();
    m_State.store(QLX_RUN_IDLE);
    m_Engine = engine;
    m_Command = engine->GetSyncCommand();
    m_ScanManager = engine->GetScanManager();
    if (!QLX_NormalizePath(m_Command->GetSourceDirectory(), m_Root, sizeof m_Root, 1))
        m_Root[0] = 0;
    // BuildDestName needs this length to tell the root from the part below it; for the root
    // /data/src it is 9.
    m_RootLength = (std::uint32_t)std::strlen(m_Root);
    std::uint32_t code = 0;
    if (!m_Root[0] || !AddScanDir(m_Root, 0, &code)) {
        report(QLX_LEVEL_ERROR, "QLX_RtdInitialSync::Init: cannot add source directory scan task");
        return 0;
    }
    if (!m_ExcludeDirs.SetExcludeDirs(*m_Command->GetExcludeDirs())) {
        report(QLX_LEVEL_ERROR, "QLX_RtdInitialSync::Init: cannot init exclude directories");
        return 0;
    }
    m_RulesActive = engine->HasRules();
    return 1;
}

int QLX_RtdInitialSync::StartProcess()
{
    if (m_State.load() == QLX_RUN_ACTIVE) {
        QLX_GetReportFunction("QLX_RtdInitialSync", __LINE__)(QLX_LEVEL_ERROR,
                                                              "QLX_RtdInitialSync::StartProcess: already running");
        return 0;
    }
    m_State.store(QLX_RUN_ACTIVE);
    if (!Lock("QLX_RtdInitialSync::StartProcess")) {
        m_State.store(QLX_RUN_FAILED);
        return 0;
    }
    return 1;
}

int QLX_RtdInitialSync::StopProcess()
{
    if (m_State.load() != QLX_RUN_ACTIVE)
        return 1;
    // Joins the thread before ClearAll empties the task stack, which the thread uses without a
    // lock.
    Unlock("QLX_RtdInitialSync::StopProcess");
    ClearAll();
    m_State.store(QLX_RUN_COMPLETED);
    return 1;
}

int QLX_RtdInitialSync::ClearAll()
{
    m_Tasks.clear();
    m_ExcludeDirs.ClearAll();
    m_Root[0] = 0;
    m_RootLength = 0;
    // With both counts at 0, IsComplete answers 0 again, so it has to be asked before StopProcess
    // and not after it.
    m_Added.store(0);
    m_Processed.store(0);
    return 1;
}

int QLX_RtdInitialSync::AddScanDir(const char *path, std::uint32_t level, std::uint32_t *code)
{
    try {
        m_Tasks.emplace_back(path, level);
    } catch (const std::bad_alloc &) {
        QLX_GetReportFunction("QLX_RtdInitialSync", __LINE__)(
            QLX_LEVEL_ERROR, "QLX_RtdInitialSync::AddScanDir: cannot add dir to the task list.");
        *code = CBL_ERR_QUEUE_DIR_TASK;
        return 0;
    }
    // Counted after the push has succeeded; a count without a task could never be matched by the
    // processed count.
    m_Added.fetch_add(1);
    return 1;
}

void QLX_RtdInitialSync::Throttle()
{
    QLX_Event *stop = GetStopEvent();
    // Two limits keep the walk from flickering on and off. With a stop limit of 1000 and a start
    // limit of 200, it halts at 1001 pending and goes on at 199.
    if (m_Engine->GetPendingWork() <= m_Command->GetInitialSyncStopLimit())
        return;
    stop->Wait(100);
    // A start limit of 0 means: go on once nothing is pending.
    std::uint32_t start = m_Command->GetInitialSyncStartLimit();
    // The count is unsigned, so a comparison with 0 would hold for good and the loop below would
    // end on a stop alone.
    if (start == 0)
        start = 1;
    while (stop->Wait(0) != QLX_WAIT_OK && m_Engine->GetPendingWork() >= start)
        stop->Wait(100);
}

std::uint32_t QLX_RtdInitialSync::ThreadFunc()
{
    QLX_Event *stop = GetStopEvent();
    while (stop->Wait(0) != QLX_WAIT_OK) {
        // An empty stack does not end the thread; it idles until the engine sees IsComplete and
        // calls StopProcess.
        if (m_Tasks.empty()) {
            stop->Wait(100);
            continue;
        }
        if (!m_Engine->WaitWhilePaused(stop))
            continue;
        // Moved out before the pop, because ProcessDir pushes onto the same vector and could
        // invalidate a reference into it.
        std::pair<std::string, std::uint32_t> task = std::move(m_Tasks.back());
        m_Tasks.pop_back();
        std::uint32_t code = 0;
        ProcessDir(task.first, task.second, &code);  // failures skip the directory only
        // Failed directories count too, otherwise the processed count would never catch up with
        // the added one.
        m_Processed.fetch_add(1);
        Throttle();
    }
    return 1;
}

// Queues the whole tree below path for comparison. Callers return right after it, as one hand-on
// makes further checks of the same directory pointless.
int QLX_RtdInitialSync::HandOn(const std::string &path)
{
    char dest[4096];
    if (!m_Engine->BuildDestName(path.c_str(), m_RootLength, dest))
        return 0;
    return m_ScanManager->ScanDirectory(path.c_str(), dest, 0xFFFFFFFF);
}

int QLX_RtdInitialSync::ProcessDir(const std::string &path, std::uint32_t level, std::uint32_t *code)
{
    QLX_FsdListing listing;
    if (!m_Engine->ParseSourceDir(path.c_str(), &listing, code, "QLX_RtdInitialSync")) {
        // Gone meanwhile is no error; unreadable, its changes never arrive.
        if (!QLX_SyncWorker::IsGoneCode(*code))
            m_Engine->RecordItemOnce("Cannot Parse Directory", path.c_str(), "", *code);
        return 0;
    }
    // The destination is compared file by file, not listed: its leftovers
    // of interrupted copies are looked for here.
    char destDir[4096];
    // Two-way: an item only the destination has is one the comparison must
    // see too (kept and copied back, or deleted by the record).
    bool destOnly = false;
    if (m_Engine->BuildDestName(path.c_str(), m_RootLength, destDir)) {
        if (m_Command->GetSyncMode() >= 3) {
            QLX_FsdListing dest;
            std::uint32_t err = 0;
            if (dest.Parse(destDir, &err, "QLX_RtdInitialSync", m_Command->GetDestDirectory())) {
                // Compares names alone. A name that is a file on one side and a directory on the
                // other is not destination-only; the kind checks in ProcessSubDirs and
                // IsDestChanged deal with it.
                for (const auto *list : {&dest.GetDirs(), &dest.GetFiles()})
                    for (const QLX_FsdEntry &e : *list)
                        destOnly = destOnly || (!listing.FindDir(e.Name) && !listing.FindFile(e.Name));
            }
        } else {
            QLX_FsdListing::RemoveLeftovers(destDir, "QLX_RtdInitialSync", m_Command->GetDestDirectory());
        }
    }
    bool hasDirs = !listing.GetDirs().empty();
    if (m_LoopCheck && hasDirs && level >= m_LoopCheckLevel && IsRecursiveDir(path)) {
        *code = CBL_ERR_DIR_LOOP;
        return 0;
    }
    if (hasDirs) {
        std::uint32_t missing = 0;
        if (!ProcessSubDirs(path, listing, level, &missing, code))
            return 0;
        // The files are not compared in this case, since the scan of this directory covers them.
        // Subdirectories that exist on both sides are already on the stack and are still walked.
        if (missing || destOnly)
            return HandOn(path);
    }
    if (destOnly)
        return HandOn(path);
    if (!listing.GetFiles().empty())
        return ProcessFiles(path, listing, code);
    return 1;
}

int QLX_RtdInitialSync::ProcessSubDirs(const std::string &path, const QLX_FsdListing &listing,
                                       std::uint32_t level, std::uint32_t *missing, std::uint32_t *code)
{
    char sub[4096], dest[4096];
    for (const QLX_FsdEntry &e : listing.GetDirs()) {
        // Too long to name: the comparison records it.
        if (!QLX_SyncWorker::BuildFullName(path.c_str(), e.Name.c_str(), sub, sizeof sub)) {
            ++*missing;
            continue;
        }
        if (m_ExcludeDirs.IsDirExcluded(sub))
            continue;
        // A sub-directory missing at the destination is copied whole with
        // the pair handed on for this one; walked as well, its tree would
        // be copied (and its faults recorded) twice. One whose copy cannot
        // be named counts as missing too: the comparison records it.
        if (!m_Engine->BuildDestName(sub, m_RootLength, dest) || !PlatIsDir(dest)) {
            ++*missing;
        } else {
            // Parents need no note here: the walk is top down, and each directory below the root
            // was noted before it was pushed.
            m_Engine->NoteInStep(dest, QLX_KIND_DIR, 0, 0, false);
            if (!AddScanDir(sub, level + 1, code))
                return 0;
        }
        if (GetStopEvent()->Wait(0) == QLX_WAIT_OK) {
            *code = CBL_ERR_STOP_REQUESTED;
            return 0;
        }
    }
    return 1;
}

int QLX_RtdInitialSync::ProcessFiles(const std::string &path, const QLX_FsdListing &listing, std::uint32_t *code)
{
    char file[4096], dest[4096];
    for (const QLX_FsdEntry &e : listing.GetFiles()) {
        if (!QLX_SyncWorker::BuildFullName(path.c_str(), e.Name.c_str(), file, sizeof file))
            return HandOn(path);
        if (m_RulesActive && !m_Engine->MatchRules(path.c_str(), e, GetStopEvent()))
            continue;
        // The first difference settles it, so the remaining files are left to the scan. Those
        // before it have already been noted as in step.
        if (!m_Engine->BuildDestName(file, m_RootLength, dest) || IsDestChanged(e, dest))
            return HandOn(path);
        m_Engine->NoteInStep(dest, e.Kind, e.Size, e.MtimeNs, false);
        if (GetStopEvent()->Wait(0) == QLX_WAIT_OK) {
            *code = CBL_ERR_STOP_REQUESTED;
            return 0;
        }
    }
    return 1;
}

int QLX_RtdInitialSync::IsDestChanged(const QLX_FsdEntry &entry, const char *destPath) const
{
    PlatStat st;
    std::uint32_t err = 0;
    // A destination that cannot be examined counts as changed, whatever the reason, so the scan
    // gets to decide.
    if (!PlatLstat(destPath, &st, &err))
        return 1;
    // Of the same kind, and measured as the listing measures: a link counts
    // 0 bytes, so an unchanged link leaves its directory alone.
    bool link = entry.Kind == QLX_KIND_LINK;
    if (st.Kind != (link ? PLAT_KIND_LINK : PLAT_KIND_FILE) || (link ? 0 : st.Size) != entry.Size)
        return 1;
    // Both times go through the same GetMtimeMs conversion, so a difference too small to survive
    // it does not count as a change.
    QLX_FsdEntry dest;
    dest.MtimeNs = st.MtimeNs;
    return dest.GetMtimeMs() != entry.GetMtimeMs();
}

// Counts how often the last component occurs in the whole path, adjacent or not. For /a/x/b/x/x
// the last x counts 1, the next makes 2, b is passed over and the first x makes 3, which is a
// loop.
int QLX_RtdInitialSync::IsRecursiveDir(const std::string &path) const
{
    std::size_t end = path.size();
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return 0;
    std::string last = path.substr(slash + 1);
    std::uint32_t count = 1;
    end = slash;
    // Stops at a leading slash, where end is 0 and end - 1 would wrap around.
    while (end != std::string::npos && end > 0) {
        std::size_t prev = path.rfind('/', end - 1);
        std::size_t begin = prev == std::string::npos ? 0 : prev + 1;
        if (path.compare(begin, end - begin, last) == 0 && ++count >= m_LoopRepeatCount)
            return 1;
        if (prev == std::string::npos)
            break;
        end = prev;
    }
    return 0;
}
