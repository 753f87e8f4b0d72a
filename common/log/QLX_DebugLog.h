#pragma once
#include <cstdint>
#include <mutex>

#include "common/base/QLX_List.h"
#include "common/base/QLX_Object.h"
#include "common/base/QLX_Report.h"

class QLX_ConfigObj;

// The message log: a bounded list of reported messages (tagQLX_ERROR_DESCR
// copies), oldest first; when full, the oldest message is dropped.
//
// Every message added gets an id one above the last one; ids keep growing
// for the life of the object, also across Clear(). A Clear() changes the
// session id, so a reader that remembers (session id, last id) knows to
// start over when the session id differs. The item id of each entry of
// GetMessageList() is the message's id.
//
// Threads: every operation locks the log. Code that walks GetMessageList()
// or keeps a record pointer from GetMessageByPos(pos, tagQLX_ERROR_DESCR **)
// holds Lock()/Unlock() meanwhile (records belong to the log and are freed
// when dropped).
class QLX_DebugLog : public QLX_Object {
public:
    // maxMessages: messages kept (the server 500, the desktop client 1000);
    // 0 is taken as 1.
    explicit QLX_DebugLog(std::uint32_t maxMessages = 500);
    ~QLX_DebugLog() override;

    QLX_List<tagQLX_ERROR_DESCR *> *GetMessageList() { return &m_Messages; }
    std::uint32_t GetMessageCount() const;
    std::uint32_t GetMaxDebugMessage() const;
    // A smaller bound drops the oldest messages at once.
    void SetMaxDebugMessage(std::uint32_t maxMessages);
    // Messages of level 5 (error) added since the last Clear() or
    // SetErrorCount().
    std::uint32_t GetErrorCount() const;
    void SetErrorCount(std::uint32_t count);
    // Id of the newest message ever added (0 before the first).
    std::uint32_t GetLastMessageId() const;
    std::uint32_t GetSessionId() const;
    void SetSessionId(std::uint32_t id);

    // Appends a copy of record (value is reserved; callers pass 0xFFFFFFFF).
    // 0 when record is null or memory ran out (nothing added).
    int AddMessage(const tagQLX_ERROR_DESCR *record, std::uint32_t value);
    // Removes every message; error count 0; new session id; the last id is
    // kept. Always 1.
    int Clear();

    // Copy of the message at position pos (0 = oldest) and, when id is not
    // null, its id. 0 when pos >= GetMessageCount().
    int GetMessageByPos(std::uint32_t pos, tagQLX_ERROR_DESCR *out, std::uint32_t *id = nullptr) const;
    // The record itself (belongs to the log; see Lock()).
    int GetMessageByPos(std::uint32_t pos, tagQLX_ERROR_DESCR **out) const;

    // The text file of the messages, one "<date> <time> <level> <text>"
    // line each, written atomically (mode 0600).
    int SaveTextReport(const char *path);

    // Into obj: fields "SessionId", "LastMessageId", "ErrorCount" (u32),
    // then one child object "Message" per message with fields "Id", "Level"
    // (u32), "Date", "Time", "Text". This form: the messages from position
    // first, at most count of them.
    int Serialize(QLX_ConfigObj *obj, std::uint32_t first, std::uint32_t count);
    // Same form, the messages whose id is above afterId, at most count of
    // them, oldest first (afterId 0: from the oldest held).
    int SerializeAfter(QLX_ConfigObj *obj, std::uint32_t afterId, std::uint32_t count);
    // Replaces the messages, ids, session id, last id and error count with
    // those of an object written by Serialize (client side). 0 when obj is
    // null or memory ran out; the log is then unchanged.
    int Deserialize(const QLX_ConfigObj *obj);

    void Lock() const { m_Mutex.lock(); }
    void Unlock() const { m_Mutex.unlock(); }

private:
    void FreeAll();
    void DropOverflow();
    int SerializeFrom(QLX_ConfigObj *obj, QLX_ListItem<tagQLX_ERROR_DESCR *> *from, std::uint32_t count);

    QLX_List<tagQLX_ERROR_DESCR *> m_Messages;
    std::uint32_t m_MaxDebugMessage;
    std::uint32_t m_ErrorCount = 0;
    std::uint32_t m_LastMessageId = 0;
    std::uint32_t m_SessionId;
    mutable std::recursive_mutex m_Mutex;
};
