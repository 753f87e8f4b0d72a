#pragma once
#include <cstdint>
#include <cstring>

#include "common/base/QLX_Heap.h"
#include "common/base/QLX_Object.h"
#include "common/base/QLX_Time.h"

// Description of one file. Texts are zero-terminated in fixed arrays.
struct tagQLX_ORV_FILE_INFO {
    char FullName[4096];   // directory and name joined with '/'
    char FileName[256];
    char DirName[4096];
    char FileExt[64];      // extension without the dot; "" for none
    std::uint8_t Signature[256];
    std::uint32_t SigLength; // bytes of Signature in use
    std::uint32_t Reserved;  // cleared with the rest
    std::uint64_t Size;
    tagQLX_FILE_DATE FileDate;
};

// Task types of a file task.
enum : std::uint32_t {
    QLX_FILE_TASK_CANCEL = 0,
    QLX_FILE_TASK_SCAN = 1,
    QLX_FILE_TASK_CRC = 2,
    QLX_FILE_TASK_SIG = 3,
};

// One file carried through a piece of work (scan step, checksum, signature,
// rule match, cancellation): the file and a reference file, directory
// attributes and dates, state, identifiers and error details.
//
// Text setters copy at most the member's size - 1 bytes (a longer text is
// cut, never overflowed). Copying (copy constructor, assignment) copies
// every member; the user data pointer is copied, not what it points to.
// No locking of its own.
class QLX_FileTask : public QLX_Object {
public:
    // A reset task of that type (Reset(taskType)), ids 0. Always valid.
    explicit QLX_FileTask(std::uint32_t taskType = QLX_FILE_TASK_SCAN);
    QLX_FileTask(const QLX_FileTask &other) : QLX_Object() { *this = other; }
    QLX_FileTask &operator=(const QLX_FileTask &other)
    {
        if (this != &other) {
            m_Valid = other.m_Valid;
            m_Task = other.m_Task;
        }
        return *this;
    }
    ~QLX_FileTask() override {}

    // ---- the file description ----
    tagQLX_ORV_FILE_INFO *GetFileInfo() { return &m_Task.File; }
    const tagQLX_ORV_FILE_INFO *GetFileInfo() const { return &m_Task.File; }
    tagQLX_ORV_FILE_INFO *GetRefFileInfo() { return &m_Task.RefFile; }
    const tagQLX_ORV_FILE_INFO *GetRefFileInfo() const { return &m_Task.RefFile; }
    const char *GetFullName() const { return m_Task.File.FullName; }
    void SetFullName(const char *t) { Copy(m_Task.File.FullName, t); }
    const char *GetFileName() const { return m_Task.File.FileName; }
    void SetFileName(const char *t) { Copy(m_Task.File.FileName, t); }
    const char *GetDirName() const { return m_Task.File.DirName; }
    void SetDirName(const char *t) { Copy(m_Task.File.DirName, t); }
    const char *GetFileExt() const { return m_Task.File.FileExt; }
    void SetFileExt(const char *t) { Copy(m_Task.File.FileExt, t); }
    const std::uint8_t *GetSignature() const { return m_Task.File.Signature; }
    std::uint32_t GetSigLength() const { return m_Task.File.SigLength; }
    // Stores length bytes of data (at most 256; more is cut to 256).
    void SetSignature(const void *data, std::uint32_t length) { SetSig(&m_Task.File, data, length); }
    std::uint64_t GetSize() const { return m_Task.File.Size; }
    void SetSize(std::uint64_t size) { m_Task.File.Size = size; }
    tagQLX_FILE_DATE *GetFileDate() { return &m_Task.File.FileDate; }
    const tagQLX_FILE_DATE *GetFileDate() const { return &m_Task.File.FileDate; }
    void SetFileDate(const tagQLX_FILE_DATE *date) { m_Task.File.FileDate = *date; }
    void SetFileDate(const tagQLX_DATE_TIME *first, const tagQLX_DATE_TIME *modification,
                     const tagQLX_DATE_TIME *third)
    {
        m_Task.File.FileDate.Creation = *first;
        m_Task.File.FileDate.Modification = *modification;
        m_Task.File.FileDate.Access = *third;
    }
    // Replaces the modification date and time only.
    void SetModificationDate(const tagQLX_DATE_TIME *dt) { m_Task.File.FileDate.Modification = *dt; }

    // ---- the reference description ----
    const std::uint8_t *GetRefSignature() const { return m_Task.RefFile.Signature; }
    std::uint32_t GetRefSigLength() const { return m_Task.RefFile.SigLength; }
    void SetRefSignature(const void *data, std::uint32_t length) { SetSig(&m_Task.RefFile, data, length); }

    // ---- directory, state and identifiers ----
    std::uint32_t GetDirAttributes() const { return m_Task.DirAttributes; }
    void SetDirAttributes(std::uint32_t v) { m_Task.DirAttributes = v; }
    const tagQLX_FILE_DATE *GetDirDate() const { return &m_Task.DirDate; }
    void SetDirDate(const tagQLX_FILE_DATE *date) { m_Task.DirDate = *date; }
    std::uint32_t GetStatus() const { return m_Task.Status; }
    void SetStatus(std::uint32_t v) { m_Task.Status = v; }
    std::uint32_t GetStatusCode() const { return m_Task.StatusCode; }
    void SetStatusCode(std::uint32_t v) { m_Task.StatusCode = v; }
    std::uint32_t GetTaskType() const { return m_Task.TaskType; }
    void SetTaskType(std::uint32_t v) { m_Task.TaskType = v; }
    std::uint32_t GetScanMode() const { return m_Task.ScanMode; }
    void SetScanMode(std::uint32_t v) { m_Task.ScanMode = v; }
    std::uint32_t GetCrc() const { return m_Task.Crc; }
    void SetCrc(std::uint32_t v) { m_Task.Crc = v; }
    std::uint32_t GetId() const { return m_Task.Id; }
    void SetId(std::uint32_t v) { m_Task.Id = v; }
    std::uint32_t GetWorkerId() const { return m_Task.WorkerId; }
    void SetWorkerId(std::uint32_t v) { m_Task.WorkerId = v; }
    std::uint32_t GetWorkerTaskId() const { return m_Task.WorkerTaskId; }
    void SetWorkerTaskId(std::uint32_t v) { m_Task.WorkerTaskId = v; }
    std::uint32_t GetSessionId() const { return m_Task.SessionId; }
    void SetSessionId(std::uint32_t v) { m_Task.SessionId = v; }
    std::uint32_t GetAttributes() const { return m_Task.Attributes; }
    void SetAttributes(std::uint32_t v) { m_Task.Attributes = v; }
    int IsLastFileInDirectory() const { return m_Task.LastFileInDirectory; }
    void SetLastFileInDirectory(int v) { m_Task.LastFileInDirectory = v; }
    int IsLinkFile() const { return m_Task.LinkFile; }
    void SetLinkFile(int v) { m_Task.LinkFile = v; }
    int IsCompressedFile() const { return m_Task.CompressedFile; }
    void SetCompressedFile(int v) { m_Task.CompressedFile = v; }
    // Caller-owned; the task never frees it.
    void *GetUserData() const { return m_Task.UserData; }
    void SetUserData(void *p) { m_Task.UserData = p; }
    const char *GetScanRoot() const { return m_Task.ScanRoot; }
    void SetScanRoot(const char *t) { Copy(m_Task.ScanRoot, t); }
    int IsDirectScan() const { return m_Task.DirectScan; }
    void SetDirectScan(int v) { m_Task.DirectScan = v; }
    const char *GetDestFileName() const { return m_Task.DestFileName; }
    void SetDestFileName(const char *t) { Copy(m_Task.DestFileName, t); }
    const char *GetSourceSignature() const { return m_Task.SourceSignature; }
    void SetSourceSignature(const char *t) { Copy(m_Task.SourceSignature, t); }
    int IsDestError() const { return m_Task.DestError; }
    void SetDestError(int v) { m_Task.DestError = v; }
    const char *GetErrorObjectName() const { return m_Task.ErrorObjectName; }
    void SetErrorObjectName(const char *t) { Copy(m_Task.ErrorObjectName, t); }
    const char *GetErrorDescription() const { return m_Task.ErrorDescription; }
    void SetErrorDescription(const char *t) { Copy(m_Task.ErrorDescription, t); }
    const char *GetUserName() const { return m_Task.UserName; }
    void SetUserName(const char *t) { Copy(m_Task.UserName, t); }
    std::uint32_t GetActionId() const { return m_Task.ActionId; }
    void SetActionId(std::uint32_t v) { m_Task.ActionId = v; }

    // ---- behaviour ----
    // Clears one description: texts and signature emptied, lengths, spare
    // word, size and the three date-times 0.
    static void ResetFileInfo(tagQLX_ORV_FILE_INFO *info);
    // Ready for reuse: status 10, status code 1, the task type, action id
    // 0xFFFFFFFF, every other state, flag, text and both descriptions
    // cleared; id, worker id, worker task id and session id are kept.
    void Reset(std::uint32_t taskType);
    // "CANCEL", "SCAN", "CRC", "SIG"; "ERR" for any other type.
    const char *GetTaskDescr() const;
    // Fills the extension from the file name: the text after the last '.',
    // none when there is no dot or the only dot starts the name (a hidden
    // file). 1 for success; 0 when it does not fit (the extension is then
    // left empty).
    int ExtractFileExtension();

private:
    template <std::size_t N>
    static void Copy(char (&dest)[N], const char *src) { QLX_CopyText(dest, N, src); }
    static void SetSig(tagQLX_ORV_FILE_INFO *info, const void *data, std::uint32_t length)
    {
        if (length > sizeof info->Signature)
            length = sizeof info->Signature;
        if (!data)
            length = 0;
        info->SigLength = length;
        if (length)
            std::memcpy(info->Signature, data, length);
    }

    struct TaskData {
        tagQLX_ORV_FILE_INFO File;
        tagQLX_ORV_FILE_INFO RefFile;
        std::uint32_t DirAttributes;
        tagQLX_FILE_DATE DirDate;
        std::uint32_t Status;
        std::uint32_t StatusCode;
        std::uint32_t TaskType;
        std::uint32_t ScanMode;
        std::uint32_t Crc;
        std::uint32_t Id;
        std::uint32_t WorkerId;
        std::uint32_t WorkerTaskId;
        std::uint32_t SessionId;
        std::uint32_t Attributes;
        int LastFileInDirectory;
        int LinkFile;
        int CompressedFile;
        void *UserData;
        char ScanRoot[4096];
        int DirectScan;
        char DestFileName[4096];
        char SourceSignature[256];
        int DestError;
        char ErrorObjectName[4096];
        char ErrorDescription[256];
        char UserName[256];
        std::uint32_t ActionId;
    } m_Task;
};
