#include "engines/fsd/QLX_FsdSyncWorker.h"

#include <cinttypes>
#include <string>

#include "common/files/QLX_FileSys.h"
#include "common/base/QLX_Report.h"
#include "common/threads/QLX_Semaphore.h"
#include "common/model/QLX_SyncCommand.h"
#include "common/model/QLX_RunState.h"
#include "engines/fsd/QLX_FsdAction.h"
#include "engines/QLX_FsdListing.h"
#include "engines/fsd/QLX_FsdManager.h"
#include "platform/PlatDir.h"
#include "platform/PlatErrors.h"

QLX_FsdSyncWorker::QLX_FsdSyncWorker(QLX_FsdManager *engine)
    : m_Engine(engine), m_Command(engine->GetSyncCommand()),
      m_Copier(engine, engine->GetSyncCommand(), this, "QLX_FsdSyncWorker",
               engine->GetSyncCommand()->GetPreviewMode(),
               engine->GetSyncCommand()->GetCopyMetaData())
{
    m_Copier.SetStopEvent(GetStopEvent());
    m_Valid = m_Copier.InitBuffers() ? 1 : 0;
}

QLX_FsdSyncWorker::~QLX_FsdSyncWorker()
{
    if (m_State == QLX_RUN_ACTIVE)
        StopAll();
    ClearAll();
}

int QLX_FsdSyncWorker::StartProcess()
{
    if (m_State == QLX_RUN_ACTIVE) {
        QLX_GetReportFunction("QLX_FsdSyncWorker", __LINE__)(
            QLX_LEVEL_ERROR, "QLX_FsdSyncWorker::StartProcess: already running");
        return 0;
    }
    m_State = QLX_RUN_ACTIVE;
    if (!Lock("QLX_FsdSyncWorker::StartProcess")) {
        QLX_GetReportFunction("QLX_FsdSyncWorker", __LINE__)(
            QLX_LEVEL_ERROR, "QLX_FsdSyncWorker::StartProcess: Cannot start process thread");
        m_State = QLX_RUN_FAILED;
        return 0;
    }
    return 1;
}

int QLX_FsdSyncWorker::StopAll()
{
    if (m_State == QLX_RUN_ACTIVE)
        Unlock(".\\QLX_FsdSyncWorker");
    return 1;
}

int QLX_FsdSyncWorker::ClearAll()
{
    m_Copier.ReleaseBuffers();
    return 1;
}

void QLX_FsdSyncWorker::OnFileSynced(std::uint64_t bytes) { m_Engine->AddSyncFile(bytes); }

void QLX_FsdSyncWorker::OnDirCreated() { m_Engine->AddSyncDir(); }

void QLX_FsdSyncWorker::OnFileInStep(const char *written, std::uint32_t kind, std::uint64_t size,
                                     std::int64_t mtimeNs)
{
    m_Engine->NoteInStep(written, kind, size, mtimeNs, true);
}

int QLX_FsdSyncWorker::IsStopped() { return GetStopEvent()->Wait(0) == QLX_WAIT_OK; }

std::uint32_t QLX_FsdSyncWorker::ThreadFunc()
{
    while (!IsStopped()) {
        // Paused: the queued actions wait for the resume.
        if (!m_Engine->WaitWhilePaused(GetStopEvent()))
            continue;
        QLX_FsdAction *action = nullptr;
        if (!m_Engine->GetAction(&action, 100))
            continue;
        ExecuteSyncAction(action);
        m_Engine->ReleaseAction(action);
    }
    return 1;
}

int QLX_FsdSyncWorker::ExecuteSyncAction(QLX_FsdAction *action)
{
    std::uint32_t code = 0;
    const char *dest = action->GetDestPath();
    switch (action->GetType()) {
    case QLX_FSD_COPY_DIR:
        return DoCopyDirectory(action->GetSourcePath(), dest, &code);
    case QLX_FSD_DELETE_DIR:
        return DoDeleteDirectory(dest, &code);
    case QLX_FSD_COPY_FILE:
        // A directory of the file's name in the way (queued only where the
        // source side may replace it): delete it, then copy, in one action.
        if (PlatIsDir(dest) && !m_Copier.IsPreview() && !DoDeleteDirectory(dest, &code))
            return 0;
        return m_Copier.DoCopyFile(action->GetSourcePath(), dest, action->GetSize(), &code,
                                   action->IsDestNew());
    case QLX_FSD_DELETE_FILE:
        return DoDeleteFile(dest, action->GetSize(), &code);
    default:
        QLX_GetReportFunction("QLX_FsdSyncWorker", __LINE__)(
            QLX_LEVEL_ERROR, "QLX_FsdSyncWorker::ExecuteSyncAction: invalid sync action type - %" PRIu32,
            action->GetType());
        return 0;
    }
}

int QLX_FsdSyncWorker::DoCopyDirectory(const char *source, const char *dest, std::uint32_t *code)
{
    if (!m_Engine->WaitWhilePaused(GetStopEvent())) {
        if (code)
            *code = CBL_ERR_STOP_REQUESTED;
        return 0;
    }
    std::uint32_t err = 0;
    // A copy back lists the destination side: never through a link there
    // (one swapped in since the scan would bring in what lies outside).
    if (QLX_SyncWorker::CheckDestDir(m_Command, source, &err) == -1) {
        m_Engine->AddProcessError(m_Command, "Cannot Parse Directory", source, err, 0);
        if (code)
            *code = err;
        return 0;
    }
    err = 0;
    int made = 0;  // the directory is this copy's: nothing in it yet
    // Listed first: a source directory that cannot be read is one error and
    // leaves nothing at the destination, so no directory of its mode (000)
    // stands in the way of a later run, which copies it as a new tree.
    QLX_FsdListing listing;
    if (!listing.ParseSource(m_Engine->GetSourceTree(), m_Command->GetSourceDirectory(), source, &err)) {
        m_Engine->AddProcessError(m_Command, "Cannot Parse Directory", source, err, 0);
        if (code)
            *code = err;
        return 0;
    }
    if (m_Copier.IsPreview()) {
        if (!PlatIsDir(dest))
            m_Engine->AddSyncDir();
    } else {
        // A file or link of the directory's name in the way (queued only
        // where the source side may replace it).
        if (PlatExists(dest) && !PlatIsDir(dest)) {
            PlatStat st;
            std::uint64_t size = PlatLstat(dest, &st, nullptr) ? st.Size : 0;
            if (!DoDeleteFile(dest, size, code))
                return 0;
        }
        if (!m_Copier.ValidateDirectory(dest, code))
            return 0;
        if (!PlatIsDir(dest)) {
            err = 0;
            made = m_Copier.CreateDestDir(dest, &err);
            if (!made && err != CBL_ERR_DIR_EXISTS) {
                m_Engine->AddProcessError(m_Command, "Cannot Create Destination Directory", dest,
                                          err, 0);
                if (code)
                    *code = err;
                return 0;
            }
            m_Engine->AddSyncDir();
        }
        // Applied when the run has carried out all its actions, after the
        // content: until then the directory keeps the mode it was made with.
        m_Engine->AddDirMetaData(source, dest);
    }
    // One entry that fails is recorded where it failed and the rest of the
    // tree is still copied; only a stop ends the copy at once.
    int ok = 1;
    char from[4096];
    char to[4096];
    for (const QLX_FsdEntry &e : listing.GetFiles()) {
        if (IsStopped()) {
            if (code)
                *code = CBL_ERR_STOP_REQUESTED;
            return 0;
        }
        if (m_Engine->IsSkipped(e.Name.c_str()))
            continue;
        if (m_Engine->HasRules() && !m_Engine->MatchRules(source, e))
            continue;
        if (!QLX_SyncWorker::BuildFullName(source, e.Name.c_str(), from, sizeof(from)) ||
            !QLX_SyncWorker::BuildFullName(dest, e.Name.c_str(), to, sizeof(to))) {
            m_Engine->AddProcessError(m_Command, "File Path Too Long", source,
                                      CBL_ERR_FILE_PATH_TOO_LONG, 0);
            ok = 0;
            continue;
        }
        m_Engine->AddTotalFile(e.Size);
        // An idle sync thread takes the file when one is waiting; else it is
        // copied here.
        if (!m_Engine->TryCopyFile(from, to, e.Size, made) &&
            !m_Copier.DoCopyFile(from, to, e.Size, code, made))
            ok = 0;
    }
    for (const QLX_FsdEntry &e : listing.GetDirs()) {
        if (IsStopped()) {
            if (code)
                *code = CBL_ERR_STOP_REQUESTED;
            return 0;
        }
        if (m_Engine->IsSkipped(e.Name.c_str()))
            continue;
        if (!QLX_SyncWorker::BuildFullName(source, e.Name.c_str(), from, sizeof(from)) ||
            !QLX_SyncWorker::BuildFullName(dest, e.Name.c_str(), to, sizeof(to))) {
            m_Engine->AddProcessError(m_Command, "Directory Path Too Long", source,
                                      CBL_ERR_DIR_PATH_TOO_LONG, 0);
            ok = 0;
            continue;
        }
        if (m_Engine->IsDirExcluded(from) || m_Engine->IsDirExcluded(to))
            continue;
        m_Engine->AddTotalDirs(1);
        // Hand the sub-tree to an idle sync thread when a record is free.
        if (!m_Engine->TryCopyDir(from, to) && !DoCopyDirectory(from, to, code))
            ok = 0;
    }
    return ok;
}

int QLX_FsdSyncWorker::DoDeleteDirectory(const char *path, std::uint32_t *code)
{
    // Never through a link below the root: that would delete outside.
    int state = m_Copier.CheckDestForChange(path, "Cannot Delete Directory", code);
    if (state < 0)
        return 0;
    if (!state || !PlatExists(path))
        return 1;
    // A link to a directory is removed itself; nothing behind it is touched.
    if (!PlatIsDir(path))
        return DoDeleteFile(path, 0, code);
    std::vector<PlatDirEntry> entries;
    std::uint32_t err = 0;
    // Temporary names too: a leftover one would keep the directory from going.
    if (!PlatListDir(path, entries, &err, true)) {
        m_Engine->AddProcessError(m_Command, "Cannot Parse Directory", path, err, 0);
        if (code)
            *code = err;
        return 0;
    }
    std::string child;
    for (const PlatDirEntry &e : entries) {
        if (e.Stat.Kind == PLAT_KIND_DIR)
            continue;
        child = PlatPathJoin(path, e.Name);
        if (!DoDeleteFile(child.c_str(), e.Stat.Size, code))
            return 0;
    }
    for (const PlatDirEntry &e : entries) {
        if (e.Stat.Kind != PLAT_KIND_DIR)
            continue;
        child = PlatPathJoin(path, e.Name);
        if (!DoDeleteDirectory(child.c_str(), code))
            return 0;
    }
    // Beneath the root: a link swapped in above it since the check fails it.
    if (!m_Copier.IsPreview() && !QLX_SyncWorker::RemoveDestDir(m_Command, path, &err)) {
        m_Engine->AddProcessError(m_Command, "Cannot Delete Directory", path, err, 0);
        if (code)
            *code = err;
        return 0;
    }
    m_Engine->AddSyncDir();
    m_Engine->NoteDeleted(path, 1);
    return 1;
}

int QLX_FsdSyncWorker::DoDeleteFile(const char *path, std::uint64_t size, std::uint32_t *code)
{
    int state = m_Copier.CheckDestForChange(path, "Cannot Delete File", code);
    if (state < 0)
        return 0;
    if (!state || !PlatExists(path))
        return 1;
    std::uint32_t err = 0;
    if (!m_Copier.IsPreview() && !QLX_SyncWorker::DeleteDestFile(m_Command, path, &err)) {
        m_Engine->AddProcessError(m_Command, "Cannot Delete File", path, err, 0);
        if (code)
            *code = err;
        return 0;
    }
    m_Engine->AddSyncFile(size);
    m_Engine->NoteDeleted(path, 0);
    return 1;
}
