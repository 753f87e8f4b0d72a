/*
 * Holds the record of one file task and brings it to a known starting state. The constructor
 * zeroes the whole record and then calls Reset, which can be called again to reuse the object for
 * another task. ExtractFileExtension works on the record itself, so its FileName has to be filled
 * in first.
 */
#include "common/files/QLX_FileTask.h"

#include <cstring>

QLX_FileTask::QLX_FileTask(std::uint32_t taskType)
{
    std::memset(&m_Task, 0, sizeof m_Task);
    Reset(taskType);
    m_Valid = 1;
}

// Empties each text by its first element only; older characters behind it remain and must not be
// read.
void QLX_FileTask::ResetFileInfo(tagQLX_ORV_FILE_INFO *info)
{
    info->FullName[0] = 0;
    info->FileName[0] = 0;
    info->DirName[0] = 0;
    info->FileExt[0] = 0;
    info->Signature[0] = 0;
    info->SigLength = 0;
    info->Reserved = 0;
    info->Size = 0;
    std::memset(&info->FileDate, 0, sizeof info->FileDate);
}

void QLX_FileTask::Reset(std::uint32_t taskType)
{
    TaskData &t = m_Task;
    t.Status = 10;
    t.StatusCode = 1;
    t.TaskType = taskType;
    // The other numbers start at small values, but this one has all bits set, so 0 does not mean
    // "not set" here.
    t.ActionId = 0xFFFFFFFFu;
    t.ScanMode = 0;
    t.Crc = 0;
    t.Attributes = 0;
    t.LastFileInDirectory = 0;
    t.LinkFile = 0;
    t.CompressedFile = 0;
    t.DirectScan = 0;
    t.DestError = 0;
    t.UserData = nullptr;
    t.ScanRoot[0] = 0;
    t.DestFileName[0] = 0;
    t.SourceSignature[0] = 0;
    t.ErrorObjectName[0] = 0;
    t.ErrorDescription[0] = 0;
    t.UserName[0] = 0;
    t.DirAttributes = 0;
    std::memset(&t.DirDate, 0, sizeof t.DirDate);
    ResetFileInfo(&t.File);
    ResetFileInfo(&t.RefFile);
}

const char *QLX_FileTask::GetTaskDescr() const
{
    switch (m_Task.TaskType) {
    case QLX_FILE_TASK_CANCEL:
        return "CANCEL";
    case QLX_FILE_TASK_SCAN:
        return "SCAN";
    case QLX_FILE_TASK_CRC:
        return "CRC";
    case QLX_FILE_TASK_SIG:
        return "SIG";
    default:
        return "ERR";
    }
}

// Fills FileExt from FileName: "a.tar.gz" gives "gz". A name without a dot, or with only a leading
// one, leaves it empty and still counts as success.
int QLX_FileTask::ExtractFileExtension()
{
    char *ext = m_Task.File.FileExt;
    ext[0] = 0;
    const char *name = m_Task.File.FileName;
    const char *dot = std::strrchr(name, '.');
    if (!dot || dot == name)
        return 1;
    // An extension that does not fit is emptied, not left cut off, and the result is 0.
    return QLX_CopyText(ext, sizeof m_Task.File.FileExt, dot + 1) ? 1 : (ext[0] = 0, 0);
}
