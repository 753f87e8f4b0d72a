/*
 * Carries out queued real-time changes on the destination, one action at a time on its own thread.
 * ThreadFunc draws an action from the action manager shared by the engine's workers,
 * ExecuteSyncAction runs it through RunAction and then renews the metadata of the parent
 * directories, and the outcome decides whether the action is released or postponed. Single files
 * go through the copier; a renamed or late directory is brought in step by SyncTree, which also
 * deletes what the source no longer has. Stopping works through the thread's stop event, which the
 * copier shares.
 */
#include "engines/rtf/QLX_RtfWorker.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "common/files/QLX_FileSys.h"
#include "common/base/QLX_Report.h"
#include "common/model/QLX_SyncCommand.h"
#include "common/config/QLX_SyncConfigUser.h"
#include "common/model/QLX_RunState.h"
#include "engines/QLX_FsdListing.h"
#include "engines/rtf/QLX_RtfAction.h"
#include "engines/rtf/QLX_RtfActionManager.h"
#include "engines/rtf/QLX_RtfManager.h"
#include "platform/PlatDir.h"
#include "platform/PlatErrors.h"

namespace {

// Upper bound for one idle wait, so that the loop in ThreadFunc gets back to its stop check at
// least this often while the queue is empty.
constexpr std::uint32_t kStopCheckMs = 100;

}  // namespace

// The command is read from the manager in the initializer list, so the manager must already hold
// one. m_Copier is built from m_Preview and therefore has to stay declared after it in the class.
QLX_RtfWorker::QLX_RtfWorker(QLX_OrvConfig *productConfig, QLX_SyncConfigUser *userConfig,
                             QLX_RtfManager *manager)
    : m_ProductConfig(productConfig), m_UserConfig(userConfig), m_Manager(manager),
      m_Command(manager->GetSyncCommand()), m_Actions(manager->GetActionManager()),
      m_Preview(manager->GetSyncCommand()->GetPreviewMode() ? 1 : 0),
      m_DebugLevel(manager->GetDebugLevel()),
      m_Copier(manager, manager->GetSyncCommand(), this, "QLX_RtfWorker", m_Preview,
               manager->GetSyncCommand()->GetCopyMetaData())
{
    // The copier gets the same event that StopAll sets, so a stop request is visible to it in the
    // middle of a copy as well as to the loop.
    m_Copier.SetStopEvent(GetStopEvent());
    m_Copier.SetRetryOnBusy(1);
    // Directories are counted by RunAction and DoRename through AddTotalDir; a count by the copier
    // would come on top of that.
    m_Copier.SetCountCreatedDirs(0);
    m_Valid = m_Copier.InitBuffers() ? 1 : 0;
}

QLX_RtfWorker::~QLX_RtfWorker()
{
    // The thread has to end before the copy buffers are released, because a running copy still
    // uses them. StopAll acts only in the active state, so Unlock is called here whatever the
    // state is.
    StopAll();
    Unlock("QLX_RtfWorker");
    m_Copier.ReleaseBuffers();
}

int QLX_RtfWorker::StartProcess()
{
    // Only the active state is refused. After a failed start the state is failed, and the call may
    // be made again.
    if (m_State == QLX_RUN_ACTIVE) {
        QLX_GetReportFunction("QLX_RtfWorker", __LINE__)(QLX_LEVEL_ERROR,
                                                         "QLX_RtfWorker::StartProcess: already running");
        return 0;
    }
    m_State = QLX_RUN_ACTIVE;
    if (!Lock("QLX_RtfWorker::StartProcess")) {
        m_State = QLX_RUN_FAILED;
        return 0;
    }
    return 1;
}

int QLX_RtfWorker::StopAll()
{
    if (m_State == QLX_RUN_ACTIVE) {
        // The event is set before the wake-up: a worker woken from WaitForWork then finds it set
        // at the head of its loop. The other way round it could go back to waiting once more.
        GetStopEvent()->Set();
        m_Actions->Wake();
        Unlock("QLX_RtfWorker::StopAll");
    }
    return 1;
}

int QLX_RtfWorker::IsStopped() { return GetStopEvent()->Wait(0) == QLX_WAIT_OK; }

// Called by the copier for the files it writes, which is why DoCopyFile and SyncTree add nothing
// to the file totals themselves.
void QLX_RtfWorker::OnFileSynced(std::uint64_t bytes) { m_Manager->AddTotalFile(bytes); }

std::uint32_t QLX_RtfWorker::ThreadFunc()
{
    std::uint32_t timeout = 0;
    while (!IsStopped()) {
        // Paused: actions stay queued, where newer changes still coalesce.
        if (!m_Manager->WaitWhilePaused(GetStopEvent()))
            continue;
        QLX_RtfAction *action = nullptr;
        std::uint64_t generation = 0;
        // The generation belongs to the moment the queue had nothing to give. Handing it to
        // WaitForWork lets a change made between the two calls be noticed instead of slept
        // through.
        if (!m_Actions->GetAction(&action, &timeout, &generation)) {
            // An add or a release ends the wait at once.
            m_Actions->WaitForWork(generation, std::min(timeout, kStopCheckMs));
            continue;
        }
        int retry = 0;
        std::uint32_t code = 0;
        int done = ExecuteSyncAction(action, &retry, &code);
        // Success and final failure both release the action. Only a failure marked for retry goes
        // on to the count: with a limit of 3, an action whose RetryCount is 3 is given up now, one
        // with 2 is postponed.
        if (done || !retry) {
            m_Actions->ReleaseAction(action, done);
        } else if (action->RetryCount >= m_UserConfig->GetMaxRetryCount()) {
            // Giving up is never silent.
            m_Manager->AddProcessError(m_Command, "Cannot Open File", action->SourcePath.c_str(), code, 0);
            m_Actions->ReleaseAction(action, 0);
        } else if (!m_Actions->PostponeAction(action, code)) {
            m_Actions->ReleaseAction(action, 0);
        }
    }
    return 1;
}

int QLX_RtfWorker::ValidateDestDirectory(QLX_RtfAction *action)
{
    std::uint32_t code = 0;
    return m_Copier.ValidateDirectory(action->DestPath.c_str(), &code);
}

int QLX_RtfWorker::DoCopyFile(QLX_RtfAction *action, int *retry, std::uint32_t *code)
{
    int ok = m_Copier.DoCopyFile(action->SourcePath.c_str(), action->DestPath.c_str(), action->Size, code);
    // RunAction has already set *retry to 0, so it becomes 1 only when the copier marks this
    // failure as worth repeating.
    if (!ok && m_Copier.GetRetry())
        *retry = 1;
    return ok;
}

// Pairs both listings by name, recurses into directories, copies files that differ and finally
// removes the destination entries without a partner. A failed item only clears ok and its siblings
// are still handled; a stop or an unreadable source directory ends the level at once. It writes
// and deletes without looking at m_Preview, so DoRename must return before calling it in preview
// mode.
int QLX_RtfWorker::SyncTree(const char *source, const char *dest, std::uint32_t *code)
{
    if (!PlatIsDir(dest)) {
        if (!m_Copier.ValidateDirectory(dest, code))
            return 0;
        // Another worker may create the directory between the check above and this call, so
        // finding it there already counts as success.
        if (!m_Copier.CreateDestDir(dest, code) && *code != CBL_ERR_DIR_EXISTS) {
            m_Manager->AddProcessError(m_Command, "Cannot Create Directory", dest, *code, 0);
            return 0;
        }
    }
    // Not into (or through) a link below the root: what it leads to is
    // not the destination's, and its extras would be deleted.
    std::string bad;
    std::uint32_t err = 0;
    if (QLX_SyncWorker::CheckDestDir(m_Command, dest, &err, &bad) == -1) {
        m_Manager->AddProcessError(m_Command, "Cannot Create Directory", bad.c_str(), err, 0);
        *code = err;
        return 0;
    }
    std::vector<PlatDirEntry> from, to;
    err = 0;
    // Both failure branches must return before the removal loop: with an empty source list every
    // destination entry would look left over and be deleted.
    if (!m_Manager->GetSourceTree()->ListDir(m_Command->GetSourceDirectory(), source, from, &err)) {
        if (QLX_SyncWorker::IsGoneCode(err))
            return 1;  // gone again: its removal follows
        // Nothing in it can arrive.
        m_Manager->RecordLostItem(source, "Cannot Parse Directory", err);
        *code = err;
        return 0;
    }
    QLX_FsdListing::ListSwept(dest, to, &err, "QLX_RtfWorker", m_Command->GetDestDirectory());
    // The map points into the vector to, which must not change while the map is in use.
    std::map<std::string, const PlatDirEntry *> there;
    for (const PlatDirEntry &e : to)
        there[e.Name] = &e;
    int ok = 1;
    for (const PlatDirEntry &e : from) {
        if (IsStopped())
            return 0;
        std::string s = PlatPathJoin(source, e.Name);
        std::string d = PlatPathJoin(dest, e.Name);
        auto it = there.find(e.Name);
        const PlatDirEntry *other = it == there.end() ? nullptr : it->second;
        // The partner is taken out before the skip and exclusion checks. A skipped or excluded
        // source item thus keeps its copy in the destination, as the removal loop no longer sees
        // it.
        if (other)
            there.erase(it);
        if (m_Manager->IsSkipped(e.Name.c_str()))
            continue;
        if (e.Stat.Kind == PLAT_KIND_DIR) {
            if (m_Manager->IsDirExcluded(s.c_str()))
                continue;
            // A file or link standing where a directory belongs is deleted first. The recursion
            // runs when nothing is there, when a directory is there, or once the deletion has
            // worked; after a failed deletion this subtree is left out.
            if (other && other->Stat.Kind != PLAT_KIND_DIR &&
                !QLX_SyncWorker::DeleteDestFile(m_Command, d.c_str(), code))
                ok = 0;
            else
                ok &= SyncTree(s.c_str(), d.c_str(), code);
            continue;
        }
        // Kind, size and time must all agree for the file to be left alone; a difference of one
        // nanosecond in the time is enough for a copy.
        if (other && other->Stat.Kind == e.Stat.Kind && other->Stat.Size == e.Stat.Size &&
            other->Stat.MtimeNs == e.Stat.MtimeNs)
            continue;
        if (other && other->Stat.Kind == PLAT_KIND_DIR && !QLX_SyncWorker::RemoveDestTree(m_Command, d.c_str(), code)) {
            ok = 0;
            continue;
        }
        ok &= m_Copier.DoCopyFile(s.c_str(), d.c_str(), e.Stat.Size, code);
    }
    // Left over in the destination: no longer in the source.
    for (const auto &[name, e] : there) {
        // Names covered by the skip options are left alone here too, even when the source has no
        // such item.
        if (m_Manager->IsSkipped(name.c_str()))
            continue;
        std::string d = PlatPathJoin(dest, name);
        if (e->Stat.Kind == PLAT_KIND_DIR ? QLX_SyncWorker::RemoveDestTree(m_Command, d.c_str(), code)
                                          : QLX_SyncWorker::DeleteDestFile(m_Command, d.c_str(), code))
            continue;
        ok = 0;
    }
    // Content first: every item written moved the directory's times.
    if (!m_Copier.CopyDirMetaData(source, dest))
        ok = 0;
    return ok;
}

int QLX_RtfWorker::ExamineSourceDir(const char *path, std::uint32_t *code)
{
    std::uint32_t err = 0;
    int state = QLX_SyncWorker::ExamineDir(path, false, &err);
    if (state < 0) {
        // Not examinable is not gone: what it holds does not arrive.
        m_Manager->RecordLostItem(path, "Cannot Parse Directory", err);
        *code = err;
    }
    return state;
}

// Moves entry by entry. If from holds a and b while to holds only b, a is renamed across, the old
// b is deleted, and from is removed at the end. Two directories of one name are merged by
// recursion. The first failure ends the merge with the remaining entries still under the old name;
// DoRename records the error.
int QLX_RtfWorker::MergeDir(const char *from, const char *to, std::uint32_t *code)
{
    std::vector<PlatDirEntry> entries;
    if (!PlatListDir(from, entries, code, true))
        return 0;
    for (const PlatDirEntry &e : entries) {
        std::string f = PlatPathJoin(from, e.Name);
        std::string t = PlatPathJoin(to, e.Name);
        bool fromDir = e.Stat.Kind == PLAT_KIND_DIR;
        int ok;
        if (!PlatExists(t.c_str()))
            ok = QLX_SyncWorker::RenameDest(m_Command, f.c_str(), t.c_str(), code);
        else if (fromDir && PlatIsDir(t.c_str()))
            ok = MergeDir(f.c_str(), t.c_str(), code);
        else  // what is at the new name is newer
            ok = fromDir ? QLX_SyncWorker::RemoveDestTree(m_Command, f.c_str(), code)
                         : QLX_SyncWorker::DeleteDestFile(m_Command, f.c_str(), code);
        if (!ok)
            return 0;
    }
    return QLX_SyncWorker::RemoveDestDir(m_Command, from, code);
}

// Both SourcePath and DestPath lie in the destination here: the old and the new name. ItemPath is
// the item in the source, used to copy what a plain rename cannot supply.
int QLX_RtfWorker::DoRename(QLX_RtfAction *action, int dir, std::uint32_t *code)
{
    const char *from = action->SourcePath.c_str();
    const char *to = action->DestPath.c_str();
    const char *failText = dir ? "Cannot Rename Directory" : "Cannot Rename File";
    // The old name is not reached through a link either.
    int state = m_Copier.CheckDestForChange(from, failText, code);
    if (state < 0)
        return 0;
    // A state of 0 from the check counts as absent without asking the file system again.
    int present = state && (dir ? QLX_IsPathExists(from) : QLX_IsFileExists(from));
    if (!present) {
        // The old item never reached the destination (it changed name before
        // it was copied): bring the item over under its new name instead.
        const char *item = action->ItemPath.c_str();
        if (!item[0] || m_Preview)
            return 1;
        if (dir) {
            int state = ExamineSourceDir(item, code);
            // A directory is synced, one that is gone or no longer a directory needs nothing more,
            // and one that cannot be examined fails; ExamineSourceDir has recorded that already.
            return state > 0 ? SyncTree(item, to, code) : state == 0 ? 1 : 0;
        }
        return m_Copier.DoCopyFile(item, to, action->Size, code);
    }
    if (m_Preview) {
        if (dir)
            m_Manager->AddTotalDir();
        else
            m_Manager->AddTotalFile(0);
        return 1;
    }
    if (!m_Copier.ValidateDirectory(to, code))
        return 0;
    // A rename cannot replace a directory that has content, so two existing directories are merged
    // instead.
    if (dir && PlatIsDir(to) && PlatIsDir(from)) {
        // Work that followed the directory to its new name got there first.
        if (!MergeDir(from, to, code)) {
            m_Manager->AddProcessError(m_Command, "Cannot Rename Directory", from, *code, 0);
            return 0;
        }
    } else if (!QLX_SyncWorker::RenameDest(m_Command, from, to, code)) {
        m_Manager->AddProcessError(m_Command, failText, from, *code, 0);
        return 0;
    }
    if (dir) {
        m_Manager->AddTotalDir();
        // Changes made inside the directory before it moved could not be
        // followed (their items had gone): bring the moved tree in step.
        if (action->ItemPath.size()) {
            int state = ExamineSourceDir(action->ItemPath.c_str(), code);
            // With state 0 the source item is gone or is no directory any more, and the finished
            // rename stands as the result.
            if (state)
                return state > 0 ? SyncTree(action->ItemPath.c_str(), to, code) : 0;
        }
    } else {
        m_Manager->AddTotalFile(0);
    }
    return 1;
}

int QLX_RtfWorker::ExecuteSyncAction(QLX_RtfAction *action, int *retry, std::uint32_t *code)
{
    // What the copier remembers about a directory is dropped on both sides of the action, since
    // other workers may change the tree in between.
    m_Copier.ForgetKnownDir();
    int ok = RunAction(action, retry, code);
    m_Copier.ForgetKnownDir();
    // Every writer of a directory sets its times after its own write, so
    // the last change to it is such a setting, whatever the workers' order.
    if (*code != CBL_ERR_STOP_REQUESTED) {
        // A rename alters two directories: moving /d/a/x to /d/b/x touches /d/a as well as /d/b,
        // so both get their metadata renewed.
        if (action->IsRename())
            QLX_SyncWorker::CopyParentDirMetaData(m_Manager, m_Command, action->SourcePath.c_str());
        QLX_SyncWorker::CopyParentDirMetaData(m_Manager, m_Command, action->DestPath.c_str());
    }
    return ok;
}

int QLX_RtfWorker::RunAction(QLX_RtfAction *action, int *retry, std::uint32_t *code)
{
    *retry = 0;
    const char *dest = action->DestPath.c_str();
    switch (action->Type) {
    case QLX_RTF_COPY_FILE:
        return DoCopyFile(action, retry, code);
    case QLX_RTF_RENAME_FILE:
        return DoRename(action, 0, code);
    case QLX_RTF_RENAME_DIR:
        return DoRename(action, 1, code);
    case QLX_RTF_DELETE_FILE: {
        // Never through a link below the root: that would delete outside.
        int state = m_Copier.CheckDestForChange(dest, "Cannot Delete File", code);
        if (state < 0)
            return 0;
        // Nothing to delete means the goal is reached: the action succeeds but is not counted.
        if (!state || !QLX_IsFileExists(dest))
            return 1;
        if (!m_Preview && !QLX_SyncWorker::DeleteDestFile(m_Command, dest, code)) {
            m_Manager->AddProcessError(m_Command, "Cannot Delete File", dest, *code, 0);
            return 0;
        }
        m_Manager->AddTotalFile(0);
        return 1;
    }
    case QLX_RTF_CREATE_DIR:
        if (!m_Preview) {
            if (!ValidateDestDirectory(action))
                return 0;
            if (!m_Copier.CreateDestDir(dest, code)) {
                if (*code != CBL_ERR_DIR_EXISTS) {
                    m_Manager->AddProcessError(m_Command, "Cannot Create Directory", dest, *code, 0);
                    return 0;
                }
                // One that was there already may hold what a crash left
                // (a link of its name is not followed).
                if (PlatIsDir(dest))
                    QLX_FsdListing::RemoveLeftovers(dest, "QLX_RtfWorker", m_Command->GetDestDirectory());
            }
            char source[4096];
            // Maps the destination path back to its source directory. When that gives no name, the
            // directory is kept without its metadata and the action still succeeds.
            if (m_Manager->BuildSourceDirName(dest, source))
                m_Copier.CopyDirMetaData(source, dest);
        }
        m_Manager->AddTotalDir();
        return 1;
    case QLX_RTF_DELETE_DIR: {
        int state = m_Copier.CheckDestForChange(dest, "Cannot Delete Directory", code);
        if (state < 0)
            return 0;
        if (!state || !QLX_IsPathExists(dest))
            return 1;
        // In preview the removal is passed over and the directory is still counted below, so the
        // totals show what a real run would do.
        if (!m_Preview && !QLX_SyncWorker::RemoveDestTree(m_Command, dest, code)) {
            m_Manager->AddProcessError(m_Command, "Cannot Delete Directory", dest, *code, 0);
            return 0;
        }
        m_Manager->AddTotalDir();
        return 1;
    }
    // An unknown type counts as done, so ThreadFunc releases it without a retry.
    default:
        return 1;
    }
}
