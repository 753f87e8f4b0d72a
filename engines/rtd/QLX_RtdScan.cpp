#include "engines/rtd/QLX_RtdScan.h"

#include <cerrno>
#include <cinttypes>

#include "common/files/QLX_FileSys.h"
#include "common/base/QLX_Report.h"
#include "common/rules/QLX_SearchRuleList.h"
#include "common/model/QLX_SyncCommand.h"
#include "common/base/QLX_Time.h"
#include "engines/QLX_SyncCompare.h"
#include "engines/QLX_SyncRecord.h"
#include "engines/QLX_SyncWorker.h"
#include "engines/QLX_FsdListing.h"
#include "engines/rtd/QLX_RtdManager.h"
#include "engines/rtd/QLX_RtdScanManager.h"
#include "platform/PlatDir.h"
#include "platform/PlatErrors.h"

int QLX_RtdScan::Init(std::uint32_t id, std::uint32_t levels, const char *source, const char *dest)
{
    QLX_REPORT_FUNC report = QLX_GetReportFunction("QLX_RtdScan", __LINE__);
    if (!source || !*source) {
        report(QLX_LEVEL_ERROR, "QLX_RtdScan::Init: source directory is empty");
        return 0;
    }
    if (!dest || !*dest) {
        report(QLX_LEVEL_ERROR, "QLX_RtdScan::Init: dest directory is empty");
        return 0;
    }
    m_Id = id;
    m_Levels = levels;
    m_Source = source;
    m_Dest = dest;
    m_Created = QLX_GetAbsTime();
    return 1;
}

int QLX_RtdScan::DoProcess(QLX_RtdScanManager *manager, std::uint32_t *code)
{
    m_Manager = manager;
    QLX_RtdManager *engine = manager->GetEngine();
    QLX_SyncCommand *command = manager->GetCommand();
    m_Mode = command->GetSyncMode();
    if (m_Mode > 4) {
        // Refused before anything is queued.
        QLX_GetReportFunction("QLX_RtdScan", __LINE__)(
            QLX_LEVEL_ERROR, "QLX_RtdScan::DoProcess: unsupported sync mode - %" PRIu32, m_Mode);
        *code = CBL_ERR_UNUSABLE;
        return 0;
    }
    m_RulesActive = engine->HasRules();
    // Below the destination root a link is an item of its own (its
    // directory's comparison deals with it): a pair under one would
    // compare, and copy back, what lies elsewhere.
    char parent[4096];
    std::uint32_t err = 0;
    if (QLX_GetDirName(m_Dest.c_str(), parent, sizeof parent) &&
        QLX_SyncWorker::CheckDestDir(command, parent, &err) == -1) {
        engine->RecordItemOnce("Cannot Parse Directory", m_Dest.c_str(), "", err);
        *code = err;
        return 0;
    }
    // A source directory that cannot be examined is not missing.
    int source = engine->ExamineDir(m_Source.c_str(), &err);
    if (source < 0) {
        engine->AddProcessError(command, "Cannot Parse Directory", m_Source.c_str(), err, 0);
        *code = err;
        return 0;
    }
    if (!source) {
        if (m_Mode == 3)
            return SyncMissingSource(code);
        if (m_Mode == 4)
            return engine->CopyDir(m_Dest.c_str(), m_Source.c_str(), m_Levels, code);
        return 1;
    }
    if (!engine->IsDirItem(m_Dest.c_str()))
        return engine->CopyDir(m_Source.c_str(), m_Dest.c_str(), m_Levels, code);
    return CompareDirs(code);
}

int QLX_RtdScan::SyncMissingSource(std::uint32_t *code)
{
    // The source deleted the directory only when the record knows it; then
    // what is unchanged since goes, and what is new or changed there goes
    // back to the source.
    QLX_RtdManager *engine = m_Manager->GetEngine();
    const QLX_SyncRecord *record = engine->GetRecord();
    if (!record || !record->HasDir(m_Dest.c_str()))
        return engine->CopyDir(m_Dest.c_str(), m_Source.c_str(), m_Levels, code);
    // Not examinable is neither gone nor a file: nothing is decided on it.
    std::uint32_t err = 0;
    int dest = engine->ExamineDir(m_Dest.c_str(), &err);
    if (dest < 0) {
        engine->AddProcessError(m_Manager->GetCommand(), "Cannot Parse Directory", m_Dest.c_str(), err, 0);
        *code = err;
        return 0;
    }
    if (!dest)
        return 1;
    auto list = [](const char *dir, QLX_FsdListing *listing) {
        std::uint32_t ignored = 0;
        return QLX_RtdManager::ParseDir(dir, listing, &ignored);
    };
    if (record->IsTreeInStep(m_Dest.c_str(), list))
        return engine->DeleteDir(m_Dest.c_str(), code);
    return CompareDirs(code, true);
}

int QLX_RtdScan::EnsureSourceDir(std::uint32_t *code)
{
    if (!m_SourceMissing || m_Manager->GetCommand()->GetPreviewMode() || PlatIsDir(m_Source.c_str()))
        return 1;
    std::uint32_t err = 0;
    if (PlatMakeDirs(m_Source.c_str(), 0777, &err) || PlatIsDir(m_Source.c_str()))
        return 1;
    m_Manager->GetEngine()->AddProcessError(m_Manager->GetCommand(), "Cannot Create Source Directory",
                                            m_Source.c_str(), err, 0);
    *code = err;
    return 0;
}

int QLX_RtdScan::CompareDirs(std::uint32_t *code, bool sourceMissing)
{
    QLX_FsdListing src, dst;
    m_SourceMissing = sourceMissing;
    QLX_RtdManager *engine = m_Manager->GetEngine();
    // Nothing is compared on half a pair: a side that cannot be listed is
    // an error of the run (unless it is gone meanwhile) and changes nothing.
    QLX_SyncCommand *command = m_Manager->GetCommand();
    auto list = [&](const std::string &dir, const char *treeRoot, QLX_FsdListing *listing) {
        if (treeRoot == command->GetSourceDirectory()
                ? engine->ParseSourceDir(dir.c_str(), listing, code, "QLX_RtdScan")
                : QLX_RtdManager::ParseDir(dir.c_str(), listing, code, "QLX_RtdScan", treeRoot))
            return true;
        if (!QLX_SyncWorker::IsGoneCode(*code))
            engine->AddProcessError(m_Manager->GetCommand(), "Cannot Parse Directory", dir.c_str(), *code, 0);
        return false;
    };
    if ((!sourceMissing && !list(m_Source, command->GetSourceDirectory(), &src)) ||
        !list(m_Dest, command->GetDestDirectory(), &dst))
        return 0;
    // A two-way source root emptied since the last run is more likely an
    // unmounted disk than a deletion of everything: nothing is touched.
    if (m_Mode == 3 && !sourceMissing && engine->IsSourceRoot(m_Source.c_str()) && engine->GetRecord() &&
        engine->GetRecord()->IsSourceRootEmptied(src, dst)) {
        engine->AddProcessError(m_Manager->GetCommand(), "Source Directory Is Empty", m_Source.c_str(),
                                PlatErrorFromErrno(ENODATA), 0);
        *code = PlatErrorFromErrno(ENODATA);
        return 0;
    }
    // The pair itself; the actions queued below set it again after they write.
    QLX_SyncWorker::CopyDirMetaData(engine, m_Manager->GetCommand(), engine->GetDirMetaDataFlags(),
                                    m_Source.c_str(), m_Dest.c_str());
    return SyncSourceDirs(src, dst, code) && SyncDestDirs(src, dst, code) && SyncSourceFiles(src, dst, code) &&
           SyncDestFiles(src, dst, code);
}

int QLX_RtdScan::Paths(const std::string &name)
{
    return QLX_SyncWorker::BuildFullName(m_Source.c_str(), name.c_str(), m_SourcePath, sizeof m_SourcePath) &&
           QLX_SyncWorker::BuildFullName(m_Dest.c_str(), name.c_str(), m_DestPath, sizeof m_DestPath);
}

int QLX_RtdScan::SyncSourceDirs(const QLX_FsdListing &src, const QLX_FsdListing &dst, std::uint32_t *code)
{
    QLX_RtdManager *engine = m_Manager->GetEngine();
    for (const QLX_FsdEntry &e : src.GetDirs()) {
        if (!Paths(e.Name)) {
            // Its copy cannot be named: it never arrives.
            engine->RecordItemOnce("Directory Path Too Long", m_Source.c_str(), e.Name, CBL_ERR_DIR_PATH_TOO_LONG);
            continue;
        }
        if (engine->IsDirExcluded(m_SourcePath) || engine->IsDirExcluded(m_DestPath))
            continue;
        if (dst.FindDir(e.Name)) {
            engine->NoteInStep(m_DestPath, QLX_KIND_DIR, 0, 0, false);
            // A change of a subdirectory's own metadata is reported to this level.
            QLX_SyncWorker::CopyDirMetaData(engine, m_Manager->GetCommand(), engine->GetDirMetaDataFlags(),
                                            m_SourcePath, m_DestPath);
            continue;
        }
        if (dst.FindFile(e.Name) && !ResolveConflict())
            continue;
        if (!engine->CopyDir(m_SourcePath, m_DestPath, m_Levels, code))
            return 0;
    }
    return 1;
}

int QLX_RtdScan::ResolveConflict()
{
    // Modes 0 and 1 make the destination follow the source: the copy
    // replaces the item of the other kind (QLX_RtdWorker). Elsewhere neither
    // side may be overwritten by the other's kind.
    if (m_Mode <= 1)
        return 1;
    m_Manager->GetEngine()->AddProcessError(m_Manager->GetCommand(), "File And Directory With The Same Name",
                                            m_SourcePath, PlatErrorFromErrno(EEXIST), 0);
    return 0;
}

int QLX_RtdScan::SyncSourceFiles(const QLX_FsdListing &src, const QLX_FsdListing &dst, std::uint32_t *code)
{
    QLX_RtdManager *engine = m_Manager->GetEngine();
    for (const QLX_FsdEntry &e : src.GetFiles()) {
        if (m_RulesActive && !m_Manager->MatchRules(m_Source.c_str(), e))
            continue;
        if (!Paths(e.Name)) {
            engine->RecordItemOnce("File Path Too Long", m_Source.c_str(), e.Name, CBL_ERR_FILE_PATH_TOO_LONG);
            continue;
        }
        if (dst.FindDir(e.Name)) {
            if (ResolveConflict() && !engine->CopyFile(m_SourcePath, m_DestPath, e.Size, code))
                return 0;
            continue;
        }
        const QLX_FsdEntry *d = dst.FindFile(e.Name);
        if (!d) {
            if (!engine->CopyFile(m_SourcePath, m_DestPath, e.Size, code))
                return 0;
            continue;
        }
        // Two-way, the record first tells a change of one side only.
        QLX_FilePairDecision pair = QLX_DecideFilePair(m_Mode, e, *d, engine->GetRecord(), m_DestPath);
        // A destination marked by an interrupted block-level copy is
        // repaired from the source and never copied back, in any mode.
        if (d->Incomplete && pair != QLX_PAIR_UNSUPPORTED)
            pair = QLX_PAIR_COPY;
        // A source an interrupted copy back left incomplete: the destination mends it.
        else if (e.Incomplete && pair != QLX_PAIR_UNSUPPORTED && (m_Mode == 3 || m_Mode == 4))
            pair = QLX_PAIR_COPY_BACK;
        switch (pair) {
        case QLX_PAIR_COPY:
            if (!engine->CopyFile(m_SourcePath, m_DestPath, e.Size, code))
                return 0;
            break;
        case QLX_PAIR_COPY_BACK:
            if (!engine->CopyFile(m_DestPath, m_SourcePath, d->Size, code))
                return 0;
            break;
        case QLX_PAIR_UNSUPPORTED:
            QLX_GetReportFunction("QLX_RtdScan", __LINE__)(
                QLX_LEVEL_ERROR, "QLX_RtdScan::SyncSourceFiles: unsupported sync mode - %" PRIu32, m_Mode);
            *code = CBL_ERR_UNUSABLE;
            return 0;
        default:
            // A file and a link left as they are (two-way) are not in step.
            if (e.Kind == d->Kind)
                engine->NoteInStep(m_DestPath, d->Kind, d->Size, d->MtimeNs, false);
            // Unchanged content: a change of mode, owner, ACL or attributes
            // (the monitor reports it for this directory) still has to arrive.
            QLX_SyncWorker::SyncFileMetaData(engine, m_Manager->GetCommand(), engine->GetFileMetaDataFlags(), m_Mode,
                                             m_SourcePath, m_DestPath, e, *d);
            break;
        }
    }
    return 1;
}

int QLX_RtdScan::SyncDestDirs(const QLX_FsdListing &src, const QLX_FsdListing &dst, std::uint32_t *code)
{
    // Accumulating into the destination: what only the destination has stays.
    if (m_Mode == 2)
        return 1;
    QLX_RtdManager *engine = m_Manager->GetEngine();
    for (const QLX_FsdEntry &e : dst.GetDirs()) {
        // A source item of the same name, of either kind: the source side's
        // steps deal with it.
        if (src.FindDir(e.Name) || src.FindFile(e.Name))
            continue;
        if (!Paths(e.Name)) {
            // Neither copied back nor deleted: its pair cannot be named.
            engine->RecordItemOnce("Directory Path Too Long", m_Dest.c_str(), e.Name, CBL_ERR_DIR_PATH_TOO_LONG);
            continue;
        }
        if (engine->IsDirExcluded(m_SourcePath) || engine->IsDirExcluded(m_DestPath))
            continue;
        int ok = 1;
        if (m_Mode == 4)
            ok = engine->CopyDir(m_DestPath, m_SourcePath, m_Levels, code);
        else if (m_Mode != 3)
            ok = engine->DeleteDir(m_DestPath, code);
        else if (engine->GetRecord() && engine->GetRecord()->HasDir(m_DestPath))
            // Known from the last run: its own comparison (source gone) decides.
            ok = m_Manager->ScanDirectory(m_SourcePath, m_DestPath, m_Levels);
        else
            ok = EnsureSourceDir(code) && engine->CopyDir(m_DestPath, m_SourcePath, m_Levels, code);
        if (!ok)
            return 0;
    }
    return 1;
}

int QLX_RtdScan::SyncDestFiles(const QLX_FsdListing &src, const QLX_FsdListing &dst, std::uint32_t *code)
{
    if (m_Mode == 2)
        return 1;
    QLX_RtdManager *engine = m_Manager->GetEngine();
    for (const QLX_FsdEntry &e : dst.GetFiles()) {
        if (m_RulesActive && !m_Manager->MatchRules(m_Dest.c_str(), e))
            continue;
        if (src.FindFile(e.Name) || src.FindDir(e.Name))
            continue;
        if (!Paths(e.Name)) {
            engine->RecordItemOnce("File Path Too Long", m_Dest.c_str(), e.Name, CBL_ERR_FILE_PATH_TOO_LONG);
            continue;
        }
        int ok = 1;
        if (m_Mode == 4 && !e.Incomplete) {
            ok = engine->CopyFile(m_DestPath, m_SourcePath, e.Size, code);
        } else if (m_Mode < 3) {
            ok = engine->DeleteFile(m_DestPath, e.Size, code);
        } else {
            const QLX_SyncRecord *record = engine->GetRecord();
            QLX_SyncRecord::DestOnly what = record && m_Mode == 3 ? record->DecideDestOnlyFile(m_DestPath, e)
                                        : e.Incomplete ? QLX_SyncRecord::DEST_ONLY_KEEP
                                                         : QLX_SyncRecord::DEST_ONLY_COPY_BACK;
            if (what == QLX_SyncRecord::DEST_ONLY_KEEP)
                // Its content is neither version: it must not reach the source.
                engine->AddProcessError(m_Manager->GetCommand(), "Incomplete File Not Copied Back", m_DestPath,
                                        PlatErrorFromErrno(EIO), 0);
            else if (what == QLX_SyncRecord::DEST_ONLY_DELETE)
                ok = engine->DeleteFile(m_DestPath, e.Size, code);
            else
                ok = EnsureSourceDir(code) && engine->CopyFile(m_DestPath, m_SourcePath, e.Size, code);
        }
        if (!ok)
            return 0;
    }
    return 1;
}
