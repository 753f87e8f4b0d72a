#pragma once
#include <cstdint>
#include <vector>

#include "common/base/QLX_List.h"
#include "common/threads/QLX_Mutex.h"
#include "common/model/QLX_SyncCommand.h"

class QLX_ConfigObj;
class QLX_SyncConfigUser;

// The commands of a user configuration: items named by command name and
// numbered by command id (ids are never reused while the list lives and the
// next id is above every id in use). Owns its commands. Names are unique and
// compared exactly.
//
// Thread safety: none of its own. Its mutex (GetMutex) is the one recursive
// configuration lock: the server holds it around every read or change of
// commands, triggers, history and settings (QLX_ConfigLockGuard).
// List operations report failure only through their result.
class QLX_SyncCommandList : public QLX_List<QLX_SyncCommand *> {
public:
    explicit QLX_SyncCommandList(QLX_SyncConfigUser *owner = nullptr);
    ~QLX_SyncCommandList() override;

    // Grows by one on every change of the list (add, copy, rename, delete,
    // move, clear, deserialise); clients poll it to notice changes.
    std::uint32_t GetCommandsStatus() const { return m_CommandsStatus; }
    // Callers that change a command in place (SetCommandObj) mark it here.
    void Touch() { ++m_CommandsStatus; }
    QLX_Mutex *GetMutex() { return &m_Mutex; }
    QLX_SyncConfigUser *GetOwner() const { return m_Owner; }
    void SetOwner(QLX_SyncConfigUser *owner) { m_Owner = owner; }

    int IsCommandExists(const char *name) const { return GetListItem(name) != nullptr; }
    int IsCommandExists(std::uint32_t id) const { return GetListItem(id) != nullptr; }
    int GetCommand(const char *name, QLX_SyncCommand **command) const { return GetItem(name, command); }
    int GetCommand(std::uint32_t id, QLX_SyncCommand **command) const { return GetItem(id, command); }

    // 1 when name may be given to a new or renamed command: 1 to 255 bytes,
    // not only blanks, no control characters (bytes below 0x20 and 0x7F).
    static int IsNewNameValid(const char *name);

    // Appends a new command of that name and type (defaults filled in) with
    // the next id, written to *id when id is not null. 0 for a name that
    // IsNewNameValid refuses, a type above 3, or a name that already exists
    // ("Duplicate command name - %s" is the caller's text).
    int AddCommand(const char *name, std::uint32_t type, std::uint32_t *id);
    // Appends command (taking ownership on success) under its own name with
    // the next id (its id is replaced). 0 for a null, nameless or duplicate
    // command; the caller still owns it then.
    int AddCommandObject(QLX_SyncCommand *command);
    // A deep copy of source under newName with the next id (session, last
    // sync and totals start afresh). 0 when source is missing, or newName
    // is refused by IsNewNameValid or exists.
    int CopyCommand(const char *sourceName, const char *newName);
    // 0 when oldName is missing, or newName is refused by IsNewNameValid or
    // exists (renaming to the same name answers 1).
    int RenameCommand(const char *oldName, const char *newName);
    // Deletes the command and its item; 0 when missing.
    int DeleteCommand(const char *name);
    // One place toward the head (tail); 1 without change at the end; 0 when
    // missing.
    int MoveCommandUp(const char *name);
    int MoveCommandDown(const char *name);
    // Deletes every command.
    int ClearAll();

    // Each command as a child object "Command" of obj. 1 for success.
    int Serialize(QLX_ConfigObj *obj) const;
    // Replaces the list with the commands obj holds; 0 and the list
    // unchanged when any command is bad or names repeat.
    int Deserialize(QLX_ConfigObj *obj);
    // The ids of the commands that Deserialize(obj) would remove or change:
    // any setting, directory, rule or trigger schedule, but not the counters
    // a run writes into its command (session id, last sync date and time,
    // totals), which a client's copy may hold older. Into *ids (cleared
    // first); 0 when obj or ids is null or memory ran out.
    int GetChangedCommands(QLX_ConfigObj *obj, std::vector<std::uint32_t> *ids) const;

private:
    std::uint32_t NextCommandId() const;

    QLX_SyncConfigUser *m_Owner = nullptr;
    std::uint32_t m_CommandsStatus = 0;
    QLX_Mutex m_Mutex;
};
