#include "engines/QLX_SyncCompare.h"

#include "common/files/QLX_FileSys.h"
#include "common/files/QLX_FileTask.h"
#include "common/rules/QLX_SearchRuleList.h"
#include "common/model/QLX_SyncCommand.h"
#include "common/base/QLX_Time.h"
#include "engines/QLX_SyncRecord.h"

QLX_FilePairDecision QLX_DecideFilePair(std::uint32_t mode, std::int64_t sourceMs, std::int64_t destMs)
{
    if (mode > 4)
        return QLX_PAIR_UNSUPPORTED;
    if (sourceMs == destMs)
        return QLX_PAIR_NOTHING;
    switch (mode) {
    case 0:
        return QLX_PAIR_COPY;
    case 1:
    case 2:
        return sourceMs > destMs ? QLX_PAIR_COPY : QLX_PAIR_NOTHING;
    default:
        return sourceMs > destMs ? QLX_PAIR_COPY : QLX_PAIR_COPY_BACK;
    }
}

QLX_FilePairDecision QLX_DecideFilePair(std::uint32_t mode, const QLX_FsdEntry &source, const QLX_FsdEntry &dest,
                                        const QLX_SyncRecord *record, const char *destPath)
{
    QLX_FilePairDecision pair = QLX_DecideFilePair(mode, source.GetMtimeMs(), dest.GetMtimeMs());
    if (mode == 3 && record && destPath && (pair != QLX_PAIR_NOTHING || source.Kind != dest.Kind)) {
        switch (record->WhichSideChanged(destPath, source, dest)) {
        case QLX_SyncRecord::CHANGE_SOURCE:
            return QLX_PAIR_COPY;
        case QLX_SyncRecord::CHANGE_DEST:
            return QLX_PAIR_COPY_BACK;
        case QLX_SyncRecord::CHANGE_UNKNOWN:
            break;
        }
    }
    // Not in step either, whatever the times say: a file and a link, and two
    // files of one time and different sizes (the copy a power cut left empty,
    // or one cut short with its time already set). The one-way modes mend
    // them from the source; the two-way modes cannot tell the side and leave both.
    if (pair == QLX_PAIR_NOTHING && mode <= 2 &&
        (source.Kind != dest.Kind || (source.Kind == QLX_KIND_FILE && source.GetMtimeMs() == dest.GetMtimeMs() &&
                                      source.Size != dest.Size)))
        return QLX_PAIR_COPY;
    return pair;
}

int QLX_MatchEntryRules(QLX_SyncCommand *command, const char *directory, const QLX_FsdEntry &entry,
                        QLX_Event *stop)
{
    QLX_SearchRuleList *rules = command ? command->GetSearchRules() : nullptr;
    if (!rules || rules->GetRuleCount() == 0)
        return 1;
    char full[4096];
    if (!QLX_BuildPath(directory, entry.Name.c_str(), full, sizeof(full)))
        return 0;
    QLX_FileTask task(1);
    task.SetFullName(full);
    task.SetFileName(entry.Name.c_str());
    task.SetDirName(directory);
    task.SetScanRoot("");
    task.SetScanMode(0);
    task.SetSize(entry.Size);
    task.SetAttributes(entry.Attributes);
    tagQLX_DATE_TIME modified;
    QLX_UnixNsToDateTime(entry.MtimeNs, &modified);
    // The listing holds the modification time only; rules on the access or
    // creation time read them from the item itself, when a local item of that
    // path has the listed time and size (an entry of a remote listing keeps
    // its one time).
    std::uint32_t needs = 0;
    rules->GetFileInfoFlags(&needs);
    tagQLX_FILE_INFO info;
    if ((needs & QLX_RULE_INFO_DATES) && QLX_GetFileInfo(full, 0, &info, nullptr) &&
        info.MtimeNs == entry.MtimeNs && info.Size == entry.Size)
        task.SetFileDate(&info.FileDate.Creation, &modified, &info.FileDate.Access);
    else
        task.SetFileDate(&modified, &modified, &modified);
    task.SetLastFileInDirectory(0);
    task.SetFileExt("");
    task.ExtractFileExtension();
    task.SetStatus(1);
    return rules->Evaluate(&task, stop) ? 1 : 0;
}
