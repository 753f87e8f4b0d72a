#include "engines/rtd/QLX_RtdWorker.h"

#include <cerrno>
#include <cinttypes>

#include "common/files/QLX_FileSys.h"
#include "common/base/QLX_Report.h"
#include "common/model/QLX_SyncCommand.h"
#include "common/model/QLX_RunState.h"
#include "engines/QLX_FsdListing.h"
#include "engines/rtd/QLX_RtdAction.h"
#include "engines/rtd/QLX_RtdManager.h"
#include "platform/PlatDir.h"
#include "platform/PlatErrors.h"

namespace {

// A link met among the directories: what the path leads to now is not the
// destination's, and says nothing of whether the item is gone.
bool IsLinkRefusal(std::uint32_t code) { return code == PlatErrorFromErrno(ELOOP); }

}  // namespace

QLX_RtdWorker::QLX_RtdWorker(QLX_RtdManager *engine)
    : m_Engine(engine), m_Command(engine->GetSyncCommand()),
      m_Copier(engine, m_Command, this, "QLX_RtdWorker", m_Command->GetPreviewMode(), m_Command->GetCopyMetaData()),
      m_Preview(m_Command->GetPreviewMode())
{
    m_Copier.SetStopEvent(GetStopEvent());
    m_Copier.SetSourceChangeFollows(1);
    m_Valid = m_Copier.InitBuffers() ? 1 : 0;
}

QLX_RtdWorker::~QLX_RtdWorker()
{
    Unlock("QLX_RtdWorker");
    m_Copier.ReleaseBuffers();
}

int QLX_RtdWorker::StartProcess()
{
    if (m_State == QLX_RUN_ACTIVE) {
        QLX_GetReportFunction("QLX_RtdWorker", __LINE__)(QLX_LEVEL_ERROR,
                                                         "QLX_RtdWorker::StartProcess: already running");
        return 0;
    }
    m_State = QLX_RUN_ACTIVE;
    if (!Lock("QLX_RtdWorker::StartProcess")) {
        m_State = QLX_RUN_FAILED;
        return 0;
    }
    return 1;
}

int QLX_RtdWorker::StopAll()
{
    if (m_State == QLX_RUN_ACTIVE)
        Unlock("QLX_RtdWorker::StopAll");
    return 1;
}

std::uint32_t QLX_RtdWorker::ThreadFunc()
{
    QLX_Event *stop = GetStopEvent();
    while (stop->Wait(0) != QLX_WAIT_OK) {
        // Paused: actions stay queued, where newer changes still coalesce.
        if (!m_Engine->WaitWhilePaused(stop))
            continue;
        QLX_RtdAction *action = nullptr;
        if (!m_Engine->GetAction(&action, 100))
            continue;
        ExecuteSyncAction(action);
        m_Engine->ReleaseAction(action);
    }
    return 1;
}

void QLX_RtdWorker::OnFileSynced(std::uint64_t bytes)
{
    m_Engine->AddTotalFile(bytes);
}

void QLX_RtdWorker::OnDirCreated() { m_Engine->AddTotalDir(); }

void QLX_RtdWorker::OnFileInStep(const char *written, std::uint32_t kind, std::uint64_t size,
                                 std::int64_t mtimeNs)
{
    m_Engine->NoteInStep(written, kind, size, mtimeNs, true);
}

int QLX_RtdWorker::Record(const char *text, const char *path, std::uint32_t code, std::uint32_t *codeOut)
{
    m_Engine->AddProcessError(m_Command, text, path, code, 0);
    *codeOut = code;
    return 0;
}

int QLX_RtdWorker::RecordSourceDir(const char *path, std::uint32_t code, std::uint32_t *codeOut)
{
    m_Engine->RecordItemOnce("Cannot Parse Directory", path, "", code);
    *codeOut = code;
    return 0;
}

int QLX_RtdWorker::ExecuteSyncAction(QLX_RtdAction *action)
{
    m_Copier.ForgetKnownDir();
    std::uint32_t code = 0;
    int ok = 0;
    switch (action->Type) {
    case QLX_RTD_COPY_DIR:
        ok = DoCopyDirectory(action, action->Source, action->Dest, 0, &code);
        break;
    case QLX_RTD_DELETE_DIR:
        ok = DoDeleteDirectory(action->Dest, &code);
        break;
    case QLX_RTD_COPY_FILE:
        ok = CopyFileOver(action->Source, action->Dest, action->Size, &code);
        break;
    case QLX_RTD_DELETE_FILE:
        ok = DoDeleteFile(action->Dest, &code);
        break;
    default:
        QLX_GetReportFunction("QLX_RtdWorker", __LINE__)(
            QLX_LEVEL_ERROR, "QLX_RtdWorker::ExecuteSyncAction: invalid sync action type - %" PRIu32, action->Type);
        return 0;
    }
    m_Copier.ForgetKnownDir();
    // Every writer of a directory sets its times after its own write, so
    // the last change to it is always such a setting, whatever the order
    // of the workers.
    if (code != CBL_ERR_STOP_REQUESTED)
        QLX_SyncWorker::CopyParentDirMetaData(m_Engine, m_Command, action->Dest);
    return ok;
}

int QLX_RtdWorker::DoCopyDirectory(QLX_RtdAction *action, const char *source, const char *dest,
                                   std::uint32_t depth, std::uint32_t *code)
{
    if (GetStopEvent()->Wait(0) == QLX_WAIT_OK) {
        *code = CBL_ERR_STOP_REQUESTED;
        return 0;
    }
    std::uint32_t err = 0;
    // A copy back examines and lists the destination side: never through a
    // link among its directories (a link in its own place is copied as one).
    if (QLX_SyncWorker::CheckDestParents(m_Command, source, &err) == -1)
        return RecordSourceDir(source, err, code);
    err = 0;
    int state = m_Engine->ExamineDir(source, &err);
    // Not examinable is not gone: the destination's copy stays.
    if (state < 0)
        return RecordSourceDir(source, err, code);
    if (!state) {
        // A link (or a file) where a directory was: copied as what it is.
        return CopyFileOver(source, dest, 0, code);
    }
    // Listed first: a source directory that cannot be read is one error and
    // leaves nothing at the destination, where a directory of its mode
    // (000) would stand in the way of the copy that follows once it can be.
    QLX_FsdListing listing;
    if (!m_Engine->ParseSourceDir(source, &listing, &err)) {
        if (QLX_SyncWorker::IsGoneCode(err) && !PlatExists(source))
            return 1;
        return RecordSourceDir(source, err, code);
    }
    if (m_Preview) {
        if (!m_Engine->IsDirItem(dest))
            m_Engine->AddTotalDir();
    } else {
        // A file or link of the directory's name in the way.
        if (ReplacesOtherKind() && PlatExists(dest) && !m_Engine->IsDirItem(dest) && !DoDeleteFile(dest, code))
            return 0;
        if (!m_Copier.ValidateDirectory(dest, code))
            return 0;
        if (!m_Engine->IsDirItem(dest)) {
            if (m_Copier.CreateDestDir(dest, &err))
                m_Engine->AddTotalDir();
            else if (err != CBL_ERR_DIR_EXISTS)  // made meanwhile by another copy: not counted twice
                return Record("Cannot Create Destination Directory", dest, err, code);
        }
    }
    // One item that fails (a file renamed away while the tree is copied)
    // is recorded and the rest of the tree still copied: nothing else would
    // bring it over later. Only a stop ends the copy at once.
    int ok = 1;
    char src[4096], dst[4096];
    for (const QLX_FsdEntry &e : listing.GetFiles()) {
        if (m_Engine->HasRules() && !m_Engine->MatchRules(source, e, GetStopEvent()))
            continue;
        if (!QLX_SyncWorker::BuildFullName(source, e.Name.c_str(), src, sizeof src) ||
            !QLX_SyncWorker::BuildFullName(dest, e.Name.c_str(), dst, sizeof dst)) {
            ok = Record("File Path Too Long", source, CBL_ERR_FILE_PATH_TOO_LONG, code);
            continue;
        }
        // An idle worker takes the file when one is waiting; it sets this
        // directory's metadata again after its write.
        if (m_Engine->TryCopyFile(src, dst, e.Size))
            continue;
        if (!CopyFileOver(src, dst, e.Size, code)) {
            if (*code == CBL_ERR_STOP_REQUESTED)
                return 0;
            ok = 0;
        }
    }
    if (depth >= action->Levels)
        return m_Copier.CopyDirMetaData(source, dest) && ok;
    for (const QLX_FsdEntry &e : listing.GetDirs()) {
        if (!QLX_SyncWorker::BuildFullName(source, e.Name.c_str(), src, sizeof src) ||
            !QLX_SyncWorker::BuildFullName(dest, e.Name.c_str(), dst, sizeof dst)) {
            ok = Record("Directory Path Too Long", source, CBL_ERR_DIR_PATH_TOO_LONG, code);
            continue;
        }
        if (m_Engine->IsDirExcluded(src) || m_Engine->IsDirExcluded(dst))
            continue;
        if (!DoCopyDirectory(action, src, dst, depth + 1, code)) {
            if (*code == CBL_ERR_STOP_REQUESTED)
                return 0;
            ok = 0;
        }
    }
    // Content first: every item written moved the directory's times.
    if (!m_Copier.CopyDirMetaData(source, dest))
        ok = 0;
    return ok;
}

int QLX_RtdWorker::ReplacesOtherKind() const
{
    // Only where the comparison lets the source's item replace the
    // destination's: there every copy goes into the destination tree.
    return !m_Preview && m_Command->GetSyncMode() <= 1;
}

int QLX_RtdWorker::CopyFileOver(const char *source, const char *dest, std::uint64_t size, std::uint32_t *code)
{
    // A directory of the file's name in the way: deleted, then the copy;
    // not for a source that cannot be examined, whose copy would fail.
    if (ReplacesOtherKind() && PlatIsDir(dest)) {
        PlatStat st;
        std::uint32_t err = 0;
        if (!PlatLstat(source, &st, &err) && !QLX_SyncWorker::IsGoneCode(err))
            return Record("Cannot Open File", source, err, code);
        if (!DoDeleteDirectory(dest, code))
            return 0;
    }
    return m_Copier.DoCopyFile(source, dest, size, code);
}

int QLX_RtdWorker::DoDeleteDirectory(const char *directory, std::uint32_t *code)
{
    // Never through a link below the root: that would delete outside.
    int state = m_Copier.CheckDestForChange(directory, "Cannot Delete Directory", code);
    if (state < 0)
        return 0;
    if (!state)
        return 1;
    std::uint32_t err = 0;
    // Not examinable is not gone: it stays, and the run says so.
    int dir = m_Engine->ExamineDir(directory, &err);
    if (dir < 0)
        return Record("Cannot Parse Directory", directory, err, code);
    if (!dir)
        return QLX_IsLinkFile(directory) ? DoDeleteFile(directory, code) : 1;
    QLX_FsdListing listing;
    if (!listing.Parse(directory, &err))
        return PlatExists(directory) ? Record("Cannot Parse Directory", directory, err, code) : 1;
    char path[4096];
    // Links are listed with the files: removed, never followed.
    for (const QLX_FsdEntry &e : listing.GetFiles()) {
        if (!QLX_SyncWorker::BuildFullName(directory, e.Name.c_str(), path, sizeof path))
            return Record("File Path Too Long", directory, CBL_ERR_FILE_PATH_TOO_LONG, code);
        if (!DoDeleteFile(path, code))
            return 0;
    }
    for (const QLX_FsdEntry &e : listing.GetDirs()) {
        if (!QLX_SyncWorker::BuildFullName(directory, e.Name.c_str(), path, sizeof path))
            return Record("Directory Path Too Long", directory, CBL_ERR_DIR_PATH_TOO_LONG, code);
        if (!DoDeleteDirectory(path, code))
            return 0;
    }
    if (!m_Preview) {
        // Temporary copy names are not listed; take the rest of the tree
        // with it (beneath the root: a link swapped in is refused, ELOOP).
        if (!QLX_SyncWorker::RemoveDestTree(m_Command, directory, &err))
            return IsLinkRefusal(err) || PlatExists(directory) ? Record("Cannot Delete Directory", directory, err, code)
                                                               : 1;
    }
    m_Engine->AddTotalDir();
    m_Engine->NoteDeleted(directory, 1);
    return 1;
}

int QLX_RtdWorker::DoDeleteFile(const char *dest, std::uint32_t *code)
{
    int state = m_Copier.CheckDestForChange(dest, "Cannot Delete File", code);
    if (state < 0)
        return 0;
    if (!state || (!QLX_IsFileExists(dest) && !QLX_IsLinkFile(dest)))
        return 1;
    std::uint32_t err = 0;
    if (!m_Preview && !QLX_SyncWorker::DeleteDestFile(m_Command, dest, &err)) {
        // Two comparisons of one directory may both ask for the deletion.
        if (!IsLinkRefusal(err) && !QLX_IsFileExists(dest))
            return 1;
        return Record("Cannot Delete File", dest, err, code);
    }
    m_Engine->AddTotalFile(0);
    m_Engine->NoteDeleted(dest, 0);
    return 1;
}
