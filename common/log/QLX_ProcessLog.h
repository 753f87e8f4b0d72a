#pragma once
#include <cstdint>
#include <mutex>

#include "common/base/QLX_List.h"
#include "common/base/QLX_Object.h"
#include "common/log/QLX_ProcessOp.h"

class QLX_ConfigObj;
class QLX_StringList;

// A run's error log: a bounded list of QLX_ProcessOp entries, oldest first.
// When the list is full the oldest entry is dropped; the error count goes on
// counting every error added since the last Clear().
//
// Threads: every operation locks the log, so engine threads may add while
// clients read. Code that walks GetOperationList() holds Lock()/Unlock()
// around the walk (the entries belong to the log and may be dropped).
class QLX_ProcessLog : public QLX_Object {
public:
    // maxOperations: entries kept; 0 means QLX_PROCESS_LOG_DEFAULT_MAX.
    static constexpr std::uint32_t QLX_PROCESS_LOG_DEFAULT_MAX = 10000;
    explicit QLX_ProcessLog(std::uint32_t maxOperations = 0);
    ~QLX_ProcessLog() override;

    QLX_List<QLX_ProcessOp *> *GetOperationList() { return &m_Operations; }
    // Errors added since the last Clear() (the entries held, unless some were
    // dropped for the bound).
    std::uint32_t GetErrorCount() const;
    std::uint32_t GetMaxOperation() const;
    // A smaller bound drops the oldest entries at once; 0 is taken as 1.
    void SetMaxOperation(std::uint32_t maxOperations);

    // Appends an entry of that type and name (null or "" for none), the
    // description formatted printf-style, stamped with the current local
    // date and time. 0 when memory ran out (nothing added).
    int AddError(std::uint32_t type, const char *name, const char *format, ...)
        __attribute__((format(printf, 4, 5)));
    // Removes every entry; error count 0. Always 1.
    int Clear();

    // One line per entry, oldest first: "<date> <time> <type> <name> - <description>".
    int ExportTextReport(QLX_StringList *lines);
    // The same lines in a text file at path, written atomically (mode 0600).
    int SaveTextReport(const char *path);
    // Into obj: field "ErrorCount" (u32), then one child object "Operation"
    // per entry with fields "Type" (u32), "Name", "Description", "Date",
    // "Time". 1 for success.
    int Serialize(QLX_ConfigObj *obj);
    // Replaces the entries with those of an object written by Serialize
    // (entries beyond the bound are dropped, oldest first). 0 when obj is
    // null or memory ran out; the log is then unchanged.
    int Deserialize(const QLX_ConfigObj *obj);

    void Lock() const { m_Mutex.lock(); }
    void Unlock() const { m_Mutex.unlock(); }

private:
    void DropOverflow();
    int Append(QLX_ProcessOp *op);

    QLX_List<QLX_ProcessOp *> m_Operations;
    std::uint32_t m_MaxOperation;
    std::uint32_t m_ErrorCount = 0;
    mutable std::recursive_mutex m_Mutex;
};
