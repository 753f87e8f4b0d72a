#include "engines/fsd/QLX_FsdScanWorker.h"

#include <cerrno>
#include <cinttypes>
#include <cstring>

#include "common/files/QLX_FileSys.h"
#include "common/base/QLX_Report.h"
#include "common/threads/QLX_Semaphore.h"
#include "common/model/QLX_SyncCommand.h"
#include "common/model/QLX_RunState.h"
#include "engines/QLX_SyncCompare.h"
#include "engines/QLX_SyncRecord.h"
#include "engines/QLX_SyncWorker.h"
#include "engines/fsd/QLX_FsdManager.h"
#include "platform/PlatDir.h"
#include "platform/PlatErrors.h"

namespace {

// Codes of a pair that ended because the run stops: not run errors.
int IsStopCode(std::uint32_t code)
{
    return code == CBL_ERR_STOPPED_WAITING || code == CBL_ERR_STOP_REQUESTED;
}

}  // namespace

QLX_FsdScanWorker::QLX_FsdScanWorker(QLX_FsdManager *engine)
    : m_Engine(engine), m_Command(engine->GetSyncCommand())
{
    m_Rules = engine->HasRules();
    m_SyncMode = m_Command->GetSyncMode();
    m_SourceRootLength = (std::uint32_t)std::strlen(m_Command->GetSourceDirectory());
    m_SourcePath[0] = m_DestPath[0] = 0;
    m_Valid = 1;
}

QLX_FsdScanWorker::~QLX_FsdScanWorker() { StopProcess(); }

int QLX_FsdScanWorker::StartProcess()
{
    if (m_State == QLX_RUN_ACTIVE) {
        QLX_GetReportFunction("QLX_FsdScanWorker", __LINE__)(
            QLX_LEVEL_ERROR, "QLX_FsdScanWorker::StartProcess: already running");
        return 0;
    }
    m_State = QLX_RUN_ACTIVE;
    if (!Lock("QLX_FsdScanWorker::StartProcess")) {
        m_State = QLX_RUN_FAILED;
        return 0;
    }
    return 1;
}

int QLX_FsdScanWorker::StopProcess()
{
    if (m_State == QLX_RUN_ACTIVE) {
        Unlock(".\\QLX_FsdScanWorker");
        m_State = QLX_RUN_COMPLETED;
    }
    return 1;
}

std::uint32_t QLX_FsdScanWorker::ThreadFunc()
{
    QLX_Event *stop = GetStopEvent();
    char source[4096];
    char dest[4096];
    while (stop->Wait(0) != QLX_WAIT_OK) {
        if (!m_Engine->WaitWhilePaused(stop))
            continue;
        std::uint32_t level = 0;
        if (!m_Engine->GetScanDir(100, source, &level))
            continue;
        std::uint32_t code = 0;
        int ok = 0;
        if (m_Engine->BuildDestName(source, m_SourceRootLength, dest, sizeof(dest)))
            ok = DoProcess(source, dest, level, &code);
        else
            ok = Fail("Cannot Build Destination Path", source, CBL_ERR_DIR_PATH_TOO_LONG, &code);
        m_Engine->ScanDirDone(source, ok, code);
    }
    return 1;
}

int QLX_FsdScanWorker::Fail(const char *text, const char *path, std::uint32_t code,
                            std::uint32_t *codeOut)
{
    if (codeOut)
        *codeOut = code;
    // An unreadable subtree must not pass for a clean run.
    if (!IsStopCode(code))
        m_Engine->AddProcessError(m_Command, text, path, code, 0);
    return 0;
}

int QLX_FsdScanWorker::IsDestPathExists(const char *path, std::uint32_t level, int *exists,
                                        std::uint32_t *code)
{
    // The root may be a link to a directory; below it nothing is followed.
    *exists = level == 0 ? QLX_IsPathExists(path) : PlatIsDir(path);
    return 1;
}

int QLX_FsdScanWorker::ParseDestDir(const char *path, QLX_FsdListing *listing, std::uint32_t *code)
{
    return listing->Parse(path, code, GetReportName(), m_Command->GetDestDirectory());
}

void QLX_FsdScanWorker::SyncFileMetaData(const QLX_FsdEntry &src, const QLX_FsdEntry &dst)
{
    QLX_SyncWorker::SyncFileMetaData(m_Engine, m_Command, m_Engine->GetFileMetaDataFlags(), m_SyncMode,
                                     m_SourcePath, m_DestPath, src, dst);
}

int QLX_FsdScanWorker::DoProcess(const char *source, const char *dest, std::uint32_t level,
                                 std::uint32_t *code)
{
    int sourceExists = level == 0 ? QLX_IsPathExists(source) : PlatIsDir(source);
    if (!sourceExists) {
        // A pair whose source became something else (a link, a file) since
        // it was listed is left alone.
        if (level > 0 && PlatExists(source))
            return 1;
        switch (m_SyncMode) {
        case 0:
        case 1:
        case 2:
            return 1;
        case 3:
            // A missing source root is more likely an unmounted disk than
            // an emptied tree: never delete the whole destination for it.
            if (level == 0)
                return Fail("Source Directory Does Not Exist", source, CBL_ERR_CANNOT_OPEN_NOW,
                            code);
            return SyncMissingSource(source, dest, level, code);
        case 4:
            if (!m_Engine->QueueDecision(QLX_DECIDE_COPY_TREE_BACK, source, dest, 0, code))
                return Fail("Cannot Queue Sync Action", dest, *code, code);
            return 1;
        default:
            return Fail("Unsupported Sync Mode", source, CBL_ERR_UNUSABLE, code);
        }
    }
    int destExists = 0;
    std::uint32_t err = 0;
    if (!IsDestPathExists(dest, level, &destExists, &err))
        return Fail("Cannot Access Destination Directory", dest, err, code);
    if (!destExists) {
        if (!m_Engine->QueueDecision(QLX_DECIDE_COPY_TREE, source, dest, 0, code))
            return Fail("Cannot Queue Sync Action", source, *code, code);
        return 1;
    }
    return DoCompare(source, dest, level, code);
}

int QLX_FsdScanWorker::SyncMissingSource(const char *source, const char *dest, std::uint32_t level,
                                         std::uint32_t *code)
{
    // Two-way: a destination directory whose source is gone. The source
    // deleted it only when the record knows it; then what is unchanged since
    // goes, and what is new or changed there goes back to the source.
    const QLX_SyncRecord *record = m_Engine->GetRecord();
    QLX_SyncDecision decision = QLX_DECIDE_COPY_TREE_BACK;
    if (record && record->HasDir(dest)) {
        int exists = 0;
        std::uint32_t err = 0;
        if (!IsDestPathExists(dest, level, &exists, &err))
            return Fail("Cannot Access Destination Directory", dest, err, code);
        if (!exists)
            return 1;
        auto list = [this](const char *dir, QLX_FsdListing *listing) {
            std::uint32_t ignored = 0;
            return ParseDestDir(dir, listing, &ignored);
        };
        if (!record->IsTreeInStep(dest, list))
            return DoCompare(source, dest, level, code, true);
        decision = QLX_DECIDE_DELETE_DEST_TREE;
    }
    if (!m_Engine->QueueDecision(decision, source, dest, 0, code))
        return Fail("Cannot Queue Sync Action", dest, *code, code);
    return 1;
}

int QLX_FsdScanWorker::DoCompare(const char *source, const char *dest, std::uint32_t level,
                                 std::uint32_t *code, bool sourceMissing)
{
    QLX_FsdListing src;
    QLX_FsdListing dst;
    std::uint32_t err = 0;
    if (!sourceMissing && !src.ParseSource(m_Engine->GetSourceTree(), m_Command->GetSourceDirectory(), source,
                                           &err, GetReportName()))
        return Fail("Cannot Parse Directory", source, err, code);
    if (!ParseDestDir(dest, &dst, &err))
        return Fail("Cannot Parse Directory", dest, err, code);
    // A two-way source root emptied since the last run is more likely an
    // unmounted disk than a deletion of everything: nothing is touched.
    if (m_SyncMode == 3 && level == 0 && !sourceMissing && m_Engine->GetRecord() &&
        m_Engine->GetRecord()->IsSourceRootEmptied(src, dst))
        return Fail("Source Directory Is Empty", source, PlatErrorFromErrno(ENODATA), code);
    m_Source = source;
    m_Dest = dest;
    m_PairActions = 0;
    // One-way modes make the destination directory like the source one;
    // two-way modes leave the metadata of a pair both sides have alone. A
    // pair known to be alike already needs it only when the run writes
    // into the destination directory (which moves its times).
    bool keep = m_SyncMode <= 2;
    bool alike = keep && level > 0 && IsDirMetaAlike(source);
    if (keep && !alike)
        m_Engine->AddDirMetaData(source, dest);
    m_SourceMissing = sourceMissing;
    int ok = SyncSourceDirs(src, dst, level, code) && SyncDestDirs(src, dst, level, code) &&
             SyncSourceFiles(src, dst, code) && SyncDestFiles(src, dst, code);
    if (alike && m_PairActions)
        m_Engine->AddDirMetaData(source, dest);
    return ok;
}

int QLX_FsdScanWorker::BuildPaths(const char *name)
{
    return QLX_SyncWorker::BuildFullName(m_Source, name, m_SourcePath, sizeof(m_SourcePath)) &&
           QLX_SyncWorker::BuildFullName(m_Dest, name, m_DestPath, sizeof(m_DestPath));
}

int QLX_FsdScanWorker::ResolveConflict(const char *sourcePath)
{
    if (m_SyncMode <= 1)
        return 1;
    m_Engine->AddProcessError(m_Command, "File And Directory With The Same Name", sourcePath,
                              PlatErrorFromErrno(EEXIST), 0);
    return 0;
}

int QLX_FsdScanWorker::SyncSourceDirs(const QLX_FsdListing &src, const QLX_FsdListing &dst,
                                      std::uint32_t level, std::uint32_t *code)
{
    for (const QLX_FsdEntry &e : src.GetDirs()) {
        if (m_Engine->IsSkipped(e.Name.c_str()))
            continue;
        if (!BuildPaths(e.Name.c_str()))
            return Fail("Directory Path Too Long", m_Source, CBL_ERR_DIR_PATH_TOO_LONG, code);
        if (m_Engine->IsDirExcluded(m_SourcePath) || m_Engine->IsDirExcluded(m_DestPath))
            continue;
        if (const QLX_FsdEntry *d = dst.FindDir(e.Name)) {
            NoteDirPair(e, *d);
            m_Engine->NoteInStep(m_DestPath, QLX_KIND_DIR, 0, 0, false, QLX_SyncRecord::DEST_SIDE);
            if (!m_Engine->AddScanDir(m_SourcePath, level + 1, code))
                return Fail("Cannot Queue Directory", m_SourcePath, *code, code);
            continue;
        }
        if (dst.FindFile(e.Name) && !ResolveConflict(m_SourcePath))
            continue;
        ++m_PairActions;
        if (!m_Engine->QueueDecision(QLX_DECIDE_COPY_TREE, m_SourcePath, m_DestPath, 0, code))
            return Fail("Cannot Queue Sync Action", m_SourcePath, *code, code);
        m_Engine->AddTotalDirs(1);
    }
    return 1;
}

int QLX_FsdScanWorker::SyncDestDirs(const QLX_FsdListing &src, const QLX_FsdListing &dst,
                                    std::uint32_t level, std::uint32_t *code)
{
    for (const QLX_FsdEntry &e : dst.GetDirs()) {
        if (m_Engine->IsSkipped(e.Name.c_str()))
            continue;
        // Same name on the source side, as a directory or as a file: the
        // source side's steps handle it.
        if (src.FindDir(e.Name) || src.FindFile(e.Name))
            continue;
        if (!BuildPaths(e.Name.c_str()))
            return Fail("Directory Path Too Long", m_Dest, CBL_ERR_DIR_PATH_TOO_LONG, code);
        if (m_Engine->IsDirExcluded(m_SourcePath) || m_Engine->IsDirExcluded(m_DestPath))
            continue;
        QLX_SyncDecision decision;
        if (m_SyncMode == 4)
            decision = QLX_DECIDE_COPY_TREE_BACK;
        else if (m_SyncMode == 2)
            continue;  // accumulate: what only the destination has stays
        else if (m_SyncMode != 3)
            decision = QLX_DECIDE_DELETE_DEST_TREE;
        else if (m_Engine->GetRecord() && m_Engine->GetRecord()->HasDir(m_DestPath)) {
            // Known from the last run: its pair (source gone) decides item by item.
            if (!m_Engine->AddScanDir(m_SourcePath, level + 1, code))
                return Fail("Cannot Queue Directory", m_SourcePath, *code, code);
            continue;
        } else {
            if (!EnsureSourceDir(code))
                return 0;
            decision = QLX_DECIDE_COPY_TREE_BACK;  // new on the destination side
        }
        ++m_PairActions;
        if (!m_Engine->QueueDecision(decision, m_SourcePath, m_DestPath, 0, code))
            return Fail("Cannot Queue Sync Action", m_DestPath, *code, code);
    }
    return 1;
}

int QLX_FsdScanWorker::SyncSourceFiles(const QLX_FsdListing &src, const QLX_FsdListing &dst,
                                       std::uint32_t *code)
{
    for (const QLX_FsdEntry &e : src.GetFiles()) {
        if (m_Engine->IsSkipped(e.Name.c_str()))
            continue;
        if (m_Rules && !m_Engine->MatchRules(m_Source, e))
            continue;
        if (!BuildPaths(e.Name.c_str()))
            return Fail("File Path Too Long", m_Source, CBL_ERR_FILE_PATH_TOO_LONG, code);
        m_Engine->AddTotalFile(e.Size);
        QLX_SyncDecision decision = QLX_DECIDE_COPY_FILE;
        std::uint64_t size = e.Size;
        if (dst.FindDir(e.Name)) {
            if (!ResolveConflict(m_SourcePath))
                continue;
        } else if (const QLX_FsdEntry *d = dst.FindFile(e.Name)) {
            // The modification times, the kind (file or link) and, one-way, a size that differs
            // decide. Two-way, the record first tells a change of one side only.
            QLX_FilePairDecision pair = QLX_DecideFilePair(m_SyncMode, e, *d, m_Engine->GetRecord(), m_DestPath);
            // A destination marked by an interrupted block-level copy is
            // repaired from the source and never copied back, in any mode.
            if (d->Incomplete && pair != QLX_PAIR_UNSUPPORTED)
                pair = QLX_PAIR_COPY;
            // A source an interrupted copy back left incomplete: the destination mends it.
            else if (e.Incomplete && pair != QLX_PAIR_UNSUPPORTED && (m_SyncMode == 3 || m_SyncMode == 4))
                pair = QLX_PAIR_COPY_BACK;
            switch (pair) {
            case QLX_PAIR_NOTHING:
                // A file and a link left as they are (two-way) are not in step.
                if (e.Kind == d->Kind)
                    m_Engine->NoteInStep(m_DestPath, d->Kind, d->Size, d->MtimeNs, false, QLX_SyncRecord::DEST_SIDE);
                // The content is unchanged; a change of mode, owner, ACL or
                // attributes still has to arrive.
                SyncFileMetaData(e, *d);
                continue;
            case QLX_PAIR_COPY:
                break;
            case QLX_PAIR_COPY_BACK:
                decision = QLX_DECIDE_COPY_FILE_BACK;
                size = d->Size;
                break;
            case QLX_PAIR_UNSUPPORTED:
                QLX_GetReportFunction(GetReportName(), __LINE__)(
                    QLX_LEVEL_ERROR, "%s::SyncSourceFiles: unsupported sync mode - %" PRIu32,
                    GetReportName(), m_SyncMode);
                return Fail("Unsupported Sync Mode", m_SourcePath, CBL_ERR_UNUSABLE, code);
            }
        }
        ++m_PairActions;
        if (!m_Engine->QueueDecision(decision, m_SourcePath, m_DestPath, size, code))
            return Fail("Cannot Queue Sync Action", m_SourcePath, *code, code);
    }
    return 1;
}

int QLX_FsdScanWorker::SyncDestFiles(const QLX_FsdListing &src, const QLX_FsdListing &dst,
                                     std::uint32_t *code)
{
    if (m_SyncMode == 2)
        return 1;  // accumulate: what only the destination has stays
    for (const QLX_FsdEntry &e : dst.GetFiles()) {
        if (m_Engine->IsSkipped(e.Name.c_str()))
            continue;
        if (src.FindFile(e.Name) || src.FindDir(e.Name))
            continue;
        if (m_Rules && !m_Engine->MatchRules(m_Dest, e))
            continue;
        if (!BuildPaths(e.Name.c_str()))
            return Fail("File Path Too Long", m_Dest, CBL_ERR_FILE_PATH_TOO_LONG, code);
        QLX_SyncDecision decision =
            m_SyncMode == 4 ? QLX_DECIDE_COPY_FILE_BACK : QLX_DECIDE_DELETE_DEST_FILE;
        if (m_SyncMode >= 3) {
            const QLX_SyncRecord *record = m_Engine->GetRecord();
            QLX_SyncRecord::DestOnly what = record && m_SyncMode == 3 ? record->DecideDestOnlyFile(m_DestPath, e)
                                        : e.Incomplete ? QLX_SyncRecord::DEST_ONLY_KEEP
                                                       : QLX_SyncRecord::DEST_ONLY_COPY_BACK;
            if (what == QLX_SyncRecord::DEST_ONLY_KEEP) {
                // Its content is neither version: it must not reach the source.
                m_Engine->AddProcessError(m_Command, "Incomplete File Not Copied Back", m_DestPath,
                                          PlatErrorFromErrno(EIO), 0);
                continue;
            }
            if (what == QLX_SyncRecord::DEST_ONLY_COPY_BACK) {
                if (!EnsureSourceDir(code))
                    return 0;
                decision = QLX_DECIDE_COPY_FILE_BACK;
            }
        }
        ++m_PairActions;
        if (!m_Engine->QueueDecision(decision, m_SourcePath, m_DestPath, e.Size, code))
            return Fail("Cannot Queue Sync Action", m_DestPath, *code, code);
    }
    return 1;
}

int QLX_FsdScanWorker::EnsureSourceDir(std::uint32_t *code)
{
    // Items go back into a source directory that is gone: make it first (a
    // tree copied back makes only its own top directory).
    if (!m_SourceMissing || m_Command->GetPreviewMode() || PlatIsDir(m_Source))
        return 1;
    std::uint32_t err = 0;
    if (PlatMakeDirs(m_Source, 0777, &err) || PlatIsDir(m_Source)) {
        m_Engine->AddSyncDir();
        return 1;
    }
    return Fail("Cannot Create Source Directory", m_Source, err, code);
}
