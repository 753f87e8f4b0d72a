/*
 * Keeps a user's commands in list order, owned through plain pointers in the items, and refuses a
 * name or id that is already taken. AddCommand and CopyCommand both end in AddCommandObject, which
 * hands out the id. Each successful change of the list raises the change counter that clients
 * poll. Deserialize reads into a second list and takes its commands over once all of them have
 * proved good, while GetChangedCommands tells beforehand which stored commands such a load would
 * remove or alter.
 */
#include "common/model/QLX_SyncCommandList.h"

#include <cstring>
#include <new>

#include "common/base/QLX_ConfigObj.h"

namespace {

bool NameUsable(const char *name)
{
    // The limit counts bytes, not characters: 255 pass, 256 do not.
    return name && name[0] && std::strlen(name) < 256;
}

// A name a user gives now. Stored names are only held to NameUsable, so a
// profile written before stays readable.
bool NewNameUsable(const char *name)
{
    return QLX_SyncCommandList::IsNewNameValid(name) != 0;
}

// What a run writes into its command; not a change of the job.
bool IsRunField(const char *name)
{
    static const char *const kRunFields[] = {"SessionId", "LastSyncDate", "LastSyncTime", "TotalFiles",
                                             "TotalSpace"};
    for (const char *f : kRunFields)
        if (name && !std::strcmp(name, f))
            return true;
    return false;
}

bool SameJob(const QLX_ConfigObj &a, const QLX_ConfigObj &b)
{
    // Fields are compared by position, so both objects must be written in the same field order.
    // GetChangedCommands sees to that by serialising both sides itself.
    const std::uint32_t n = a.GetFieldCount();
    if (n != b.GetFieldCount())
        return false;
    for (std::uint32_t i = 0; i < n; ++i) {
        QLX_Field *x = nullptr, *y = nullptr;
        if (!a.GetFieldByIndex(i, &x) || !b.GetFieldByIndex(i, &y) || !x || !y)
            return false;
        // A run field is skipped only when both sides have it at the same position; otherwise the
        // two fields go to Compare.
        if (IsRunField(x->GetName()) && y->GetName() && !std::strcmp(x->GetName(), y->GetName()))
            continue;
        if (!x->Compare(y))
            return false;
    }
    return true;
}

} // namespace

int QLX_SyncCommandList::GetChangedCommands(QLX_ConfigObj *obj, std::vector<std::uint32_t> *ids) const
{
    if (!obj || !ids)
        return 0;
    // Memory can run out midway, so after a 0 the vector may hold part of the answer.
    try {
        ids->clear();
        for (const Item *p = GetHead(); p; p = p->GetNext()) {
            const QLX_SyncCommand *stored = p->GetItem();
            // The sent command of the same id, read as Deserialize reads it:
            // over the stored one.
            QLX_ConfigObj *sent = nullptr;
            for (QLX_Field *f = obj->GetFieldList()->GetHead(); f && !sent; f = f->GetNext()) {
                std::uint32_t id = QLX_LIST_NO_ID;
                if (f->IsConfigObj() && static_cast<QLX_ConfigObj *>(f)->GetField("Id", &id) &&
                    id == stored->GetId())
                    sent = static_cast<QLX_ConfigObj *>(f);
            }
            bool same = false;
            // Without a sent match same stays false, so a command the load would drop is reported.
            // Commands that exist only in obj are not, because the outer loop walks the stored
            // ones.
            if (sent) {
                QLX_SyncCommand candidate(stored->GetOwner());
                QLX_ConfigObj before("Command"), after("Command");
                // A step that fails also leaves same false: a command that cannot be compared
                // counts as changed.
                same = candidate.IsValid() && candidate.SetContent(stored) && candidate.Deserialize(sent) &&
                       stored->Serialize(&before) && candidate.Serialize(&after) && SameJob(before, after);
            }
            if (!same)
                ids->push_back(stored->GetId());
        }
        return 1;
    } catch (const std::bad_alloc &) {
        return 0;
    }
}

int QLX_SyncCommandList::IsNewNameValid(const char *name)
{
    if (!NameUsable(name))
        return 0;
    bool blank = true;
    // The bytes are read as unsigned. As signed char, a UTF-8 byte such as 0xC3 would be negative
    // and fall under the 0x20 test.
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p; ++p) {
        if (*p < 0x20 || *p == 0x7F)
            return 0;
        blank = blank && *p == ' ';
    }
    // Two blanks alone are refused, while a blank followed by "a" passes.
    return blank ? 0 : 1;
}

QLX_SyncCommandList::QLX_SyncCommandList(QLX_SyncConfigUser *owner)
    : QLX_List<QLX_SyncCommand *>(1), m_Owner(owner)
{
    m_Valid = m_Mutex.IsValid();
}

QLX_SyncCommandList::~QLX_SyncCommandList()
{
    // The items hold plain pointers, so the commands must be deleted here, before the items go.
    for (Item *p = GetHead(); p; p = p->GetNext())
        delete p->GetItem();
}

std::uint32_t QLX_SyncCommandList::NextCommandId() const
{
    // Starts from the counter and steps over any higher id in use: counter 3 with ids 2 and 7
    // gives 8. With id 7 deleted and the counter at 8 it is still 8.
    std::uint32_t next = GetNextItemId();
    for (Item *p = GetHead(); p; p = p->GetNext())
        if (p->GetId() != QLX_LIST_NO_ID && p->GetId() >= next)
            next = p->GetId() + 1;
    return next;
}

int QLX_SyncCommandList::AddCommandObject(QLX_SyncCommand *command)
{
    if (!command || !NameUsable(command->GetName()) || IsCommandExists(command->GetName()))
        return 0;
    std::uint32_t id = NextCommandId();
    // The ids have run out when the next one would be the value that marks "no id".
    if (id == QLX_LIST_NO_ID)
        return 0;
    // The command is changed only after the list has taken it, so a caller that gets 0 still has
    // it with its old id and owner.
    if (!AddItemToTail(command, command->GetName(), id))
        return 0;
    SetNextItemId(id + 1);
    command->SetId(id);
    command->SetOwner(m_Owner);
    Touch();
    return 1;
}

int QLX_SyncCommandList::AddCommand(const char *name, std::uint32_t type, std::uint32_t *id)
{
    if (!NewNameUsable(name) || type > QLX_COMMAND_STS || IsCommandExists(name))
        return 0;
    QLX_SyncCommand *command = new (std::nothrow) QLX_SyncCommand(m_Owner);
    if (!command)
        return 0;
    command->SetName(name);
    command->SetType(type);
    command->SetCopyMetaData(QLX_COPY_ATTRIBUTES);
    // AddCommandObject takes ownership only when it answers 1, so on failure the command is still
    // ours to delete.
    if (!command->IsValid() || !AddCommandObject(command)) {
        delete command;
        return 0;
    }
    if (id)
        *id = command->GetId();
    return 1;
}

int QLX_SyncCommandList::CopyCommand(const char *sourceName, const char *newName)
{
    QLX_SyncCommand *source = nullptr;
    if (!GetCommand(sourceName, &source) || !NewNameUsable(newName) || IsCommandExists(newName))
        return 0;
    QLX_SyncCommand *copy = source->Clone();
    if (!copy)
        return 0;
    // The new name must be set before AddCommandObject, which files the command under the name it
    // carries and would refuse the source's name as a duplicate.
    copy->SetName(newName);
    copy->SetSessionId(0);
    copy->SetLastSyncDate("");
    copy->SetLastSyncTime("");
    copy->SetTotalFiles(0);
    copy->SetTotalSpace(0);
    if (!AddCommandObject(copy)) {
        delete copy;
        return 0;
    }
    return 1;
}

int QLX_SyncCommandList::RenameCommand(const char *oldName, const char *newName)
{
    QLX_SyncCommand *command = nullptr;
    if (!GetCommand(oldName, &command) || !NewNameUsable(newName))
        return 0;
    // Must come before the duplicate check, which would find the command itself. The change
    // counter stays as it is.
    if (!std::strcmp(oldName, newName))
        return 1;
    // The name is kept twice, in the list item and in the command, and both must change together
    // or lookups and saved data would disagree.
    if (IsCommandExists(newName) || !ChangeItemName(oldName, newName))
        return 0;
    command->SetName(newName);
    Touch();
    return 1;
}

int QLX_SyncCommandList::DeleteCommand(const char *name)
{
    Item *item = GetListItem(name);
    if (!item)
        return 0;
    // Fetched first, because the item is gone after DeleteListItem.
    QLX_SyncCommand *command = item->GetItem();
    DeleteListItem(item);
    delete command;
    Touch();
    return 1;
}

int QLX_SyncCommandList::MoveCommandUp(const char *name)
{
    if (!MoveItemUp(name))
        return 0;
    Touch();
    return 1;
}

int QLX_SyncCommandList::MoveCommandDown(const char *name)
{
    if (!MoveItemDown(name))
        return 0;
    Touch();
    return 1;
}

int QLX_SyncCommandList::ClearAll()
{
    for (Item *p = GetHead(); p; p = p->GetNext())
        delete p->GetItem();
    // Ids are not reused while the list lives: keep the counter.
    std::uint32_t next = GetNextItemId();
    // The items still point to deleted commands until this call, so nothing may read the list in
    // between.
    Clear();
    SetNextItemId(next);
    Touch();
    return 1;
}

int QLX_SyncCommandList::Serialize(QLX_ConfigObj *obj) const
{
    // On failure obj may already hold some of the fields and commands.
    if (!obj || !obj->AddField("NextId", GetNextItemId()))
        return 0;
    for (Item *p = GetHead(); p; p = p->GetNext()) {
        QLX_ConfigObj *child = obj->AddConfigObj("Command");
        if (!child || !p->GetItem()->Serialize(child))
            return 0;
    }
    return 1;
}

int QLX_SyncCommandList::Deserialize(QLX_ConfigObj *obj)
{
    if (!obj)
        return 0;
    // Owns the commands read so far: on a failed load its destructor deletes them, and this list
    // has not been touched.
    QLX_SyncCommandList fresh(m_Owner);
    std::uint32_t nextId = 1;
    int ok = fresh.IsValid();
    for (QLX_Field *f = obj->GetFieldList()->GetHead(); ok && f; f = f->GetNext()) {
        const char *name = f->GetName() ? f->GetName() : "";
        if (!f->IsConfigObj()) {
            // NextId is the only plain field accepted; any other makes the whole load fail.
            ok = !std::strcmp(name, "NextId") && obj->GetField("NextId", &nextId);
            continue;
        }
        QLX_ConfigObj *child = static_cast<QLX_ConfigObj *>(f);
        QLX_SyncCommand *command = new (std::nothrow) QLX_SyncCommand(m_Owner);
        ok = command && command->IsValid() && !std::strcmp(name, "Command");
        // Start from the stored command of that id, so that its triggers
        // keep their firing state.
        std::uint32_t id = QLX_LIST_NO_ID;
        QLX_SyncCommand *old = nullptr;
        if (ok && child->GetField("Id", &id) && GetCommand(id, &old))
            ok = command->SetContent(old);
        ok = ok && command->Deserialize(child);
        // A command keeps its id; ids and names must not repeat.
        ok = ok && NameUsable(command->GetName()) && !fresh.IsCommandExists(command->GetName()) &&
             command->GetId() != QLX_LIST_NO_ID && !fresh.IsCommandExists(command->GetId()) &&
             fresh.AddItemToTail(command, command->GetName(), command->GetId());
        // A command that failed was not added to fresh, so it is deleted here. It may be null,
        // which delete allows.
        if (!ok)
            delete command;
    }
    if (!ok)
        return 0;
    // Move the commands over: the items of fresh are emptied without
    // deleting the commands.
    for (Item *p = GetHead(); p; p = p->GetNext())
        delete p->GetItem();
    Clear();
    for (Item *p = fresh.GetHead(); p; p = p->GetNext())
        AddItemToTail(p->GetItem(), p->GetName(), p->GetId());
    // Without this the destructor of fresh would delete the commands this list now owns.
    fresh.QLX_List<QLX_SyncCommand *>::Clear();
    std::uint32_t next = NextCommandId();
    // A sent NextId of 5 with a highest id of 9 gives at least 10, so a low count cannot hand out
    // an id that is in use.
    SetNextItemId(nextId > next ? nextId : next);
    Touch();
    return 1;
}
