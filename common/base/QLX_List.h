#pragma once
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/base/QLX_Heap.h"
#include "common/base/QLX_Object.h"

// The one collection type: a doubly linked list of items, each holding an
// element by value, a 32-bit id (QLX_LIST_NO_ID = none) and an optional
// name copied to the heap.
//
// Ownership: a list owns its items (it creates them in the adds and deletes
// them in the deletes, Clear() and its destructor) and never its elements.
// Deleting an item, clearing or destroying a list leaves every element alone;
// a derived list whose elements must be released releases them itself.
//
// Lookups: ids and names are not unique; every lookup by id, by exact
// case-sensitive name or by 0-based position returns the first match from the
// head. A null name matches nothing; a nameless item matches no name.
// Lookup by QLX_LIST_NO_ID finds the first item without an id.
//
// Failure is reported only through results (1/0, null, QLX_LIST_NO_ID); no
// operation calls the report function. A failed add leaves the list exactly
// as it was (no item, same count, no automatic id consumed).
//
// Item pointers passed in (DeleteListItem, RemoveListItem, AddItemBefore,
// AddItemAfter, MoveItemUp, Insert*'s reference item) must belong to this
// list; the list does not verify this.
//
// Threads: no locking of its own. A list used by several threads needs its
// owner's guard around every operation, lookups included.
//
// Overloads: ids and positions are std::uint32_t, names const char *; pass
// a typed value (not the literal 0) where an id and a name form both exist.

constexpr std::uint32_t QLX_LIST_NO_ID = 0xFFFFFFFFu;

// One entry of the array that SortItemsByName hands to qsort: the item
// (a QLX_ListItem<T> *) and that item's name (null for a nameless item).
struct tagQLX_LIST_SORT_ITEM {
    void *Item;
    const char *Name;
};

// Default comparator of SortItemsByName: arguments point to
// tagQLX_LIST_SORT_ITEM. Names compare bytewise (case-sensitive, as unsigned
// bytes); nameless items sort before named ones.
inline int QLX_ListCompareItemsNames(const void *a, const void *b)
{
    const char *na = static_cast<const tagQLX_LIST_SORT_ITEM *>(a)->Name;
    const char *nb = static_cast<const tagQLX_LIST_SORT_ITEM *>(b)->Name;
    if (!na || !nb)
        return (na ? 1 : 0) - (nb ? 1 : 0);
    return std::strcmp(na, nb);
}

template <class T>
class QLX_ListItem : public QLX_Object {
public:
    // An unlinked item without id. With a name, the item holds a private
    // copy of it ("" gives the empty name, not a nameless item); when that
    // copy cannot be allocated the item is not valid (IsValid() == 0).
    explicit QLX_ListItem(T item, const char *name = nullptr) : m_Item(item)
    {
        if (name) {
            m_pName = QLX_HeapStrDup(name);
            if (!m_pName)
                return;
        }
        m_Valid = 1;
    }
    // Releases the name, never the element.
    ~QLX_ListItem() override { QLX_HeapFree(m_pName); }

    QLX_ListItem *GetNext() const { return m_pNext; }
    QLX_ListItem *GetPrev() const { return m_pPrev; }
    std::uint32_t GetId() const { return m_Id; }
    void SetId(std::uint32_t id) { m_Id = id; }
    T GetItem() const { return m_Item; }
    T *GetItemPtr() { return &m_Item; }
    void SetItem(T item) { m_Item = item; }
    // The item's name; null for a nameless item. Belongs to the item.
    const char *GetName() const { return m_pName; }
    // Replaces the name by a copy of name (null makes the item nameless).
    // Returns 0 when the copy cannot be allocated: the item is then nameless.
    int SetName(const char *name)
    {
        QLX_HeapFree(m_pName);
        m_pName = nullptr;
        if (!name)
            return 1;
        m_pName = QLX_HeapStrDup(name);
        return m_pName ? 1 : 0;
    }
    // Exact, case-sensitive comparison; null or a nameless item never match.
    bool HasName(const char *name) const
    {
        return name && m_pName && m_pName[0] == name[0] &&
               std::strcmp(m_pName, name) == 0;
    }

    QLX_ListItem *m_pNext = nullptr;
    QLX_ListItem *m_pPrev = nullptr;
    std::uint32_t m_Id = QLX_LIST_NO_ID;
    T m_Item;
    char *m_pName = nullptr;
};

template <class T>
class QLX_List : public QLX_Object {
public:
    typedef QLX_ListItem<T> Item;

    explicit QLX_List(std::uint32_t firstId = 0)
        : m_NextItemId(firstId), m_FirstItemId(firstId)
    {
        m_Valid = 1;
    }
    QLX_List(const QLX_List &) = delete;
    QLX_List &operator=(const QLX_List &) = delete;
    // Deletes every item (never an element).
    ~QLX_List() override { Empty(); }

    // Deletes every item; the list is as right after construction (the next
    // automatic id is the first id again). Always 1.
    int Clear()
    {
        Empty();
        return 1;
    }

    // ---- counters and ends ----
    std::uint32_t Count() const { return m_Count; }
    std::uint32_t GetNextItemId() const { return m_NextItemId; }
    // No check against the ids in use.
    void SetNextItemId(std::uint32_t id) { m_NextItemId = id; }
    Item *GetHead() const { return m_pHead; }
    Item *GetTail() const { return m_pTail; }

    // ---- lookups of items (null when nothing matches) ----
    Item *GetListItem(std::uint32_t id) const
    {
        for (Item *p = m_pHead; p; p = p->m_pNext)
            if (p->m_Id == id)
                return p;
        return nullptr;
    }
    Item *GetListItem(const char *name) const
    {
        if (!name)
            return nullptr;
        for (Item *p = m_pHead; p; p = p->m_pNext)
            if (p->HasName(name))
                return p;
        return nullptr;
    }
    Item *GetListItemByPos(std::uint32_t pos) const
    {
        if (pos >= m_Count)
            return nullptr;
        Item *p = m_pHead;
        while (p && pos--)
            p = p->m_pNext;
        return p;
    }

    // ---- lookups of elements: 1 and *out written, or 0 and *out untouched ----
    int GetHeadItem(T *out) const { return CopyOut(m_pHead, out); }
    int GetTailItem(T *out) const { return CopyOut(m_pTail, out); }
    int GetItem(std::uint32_t id, T *out) const { return CopyOut(GetListItem(id), out); }
    int GetItem(const char *name, T *out) const { return CopyOut(GetListItem(name), out); }
    int GetItemByPos(std::uint32_t pos, T *out) const { return CopyOut(GetListItemByPos(pos), out); }

    // ---- ids, positions and names ----
    // Position of the first item with that id; QLX_LIST_NO_ID when none.
    std::uint32_t GetItemPos(std::uint32_t id) const
    {
        std::uint32_t pos = 0;
        for (Item *p = m_pHead; p; p = p->m_pNext, ++pos)
            if (p->m_Id == id)
                return pos;
        return QLX_LIST_NO_ID;
    }
    // Id of the item after (before) the first item with that id;
    // QLX_LIST_NO_ID when no item has the id or it is the tail (head).
    std::uint32_t GetNextItemId(std::uint32_t id) const
    {
        Item *p = GetListItem(id);
        return p && p->m_pNext ? p->m_pNext->m_Id : QLX_LIST_NO_ID;
    }
    std::uint32_t GetPrevItemId(std::uint32_t id) const
    {
        Item *p = GetListItem(id);
        return p && p->m_pPrev ? p->m_pPrev->m_Id : QLX_LIST_NO_ID;
    }
    // Name of the first item with that id ("" for a nameless item), null when
    // no item has the id. The text belongs to the item.
    const char *GetItemNameById(std::uint32_t id) const { return NameOf(GetListItem(id)); }
    const char *GetItemNameByPos(std::uint32_t pos) const { return NameOf(GetListItemByPos(pos)); }
    // Copies the name of the first item with that id into buffer (size bytes,
    // terminator included; a longer name is cut to size-1 bytes). The buffer
    // is emptied first and stays empty for a nameless item. 0 when no item
    // has the id.
    int GetItemName(std::uint32_t id, char *buffer, std::uint32_t size) const
    {
        if (buffer && size)
            buffer[0] = 0;
        Item *p = GetListItem(id);
        if (!p)
            return 0;
        if (p->m_pName)
            QLX_CopyText(buffer, size, p->m_pName);
        return 1;
    }
    // 1 when an item has exactly that name; always 0 for a null or "" name.
    int IsItemValid(const char *name) const
    {
        if (!name || !name[0])
            return 0;
        return GetListItem(name) ? 1 : 0;
    }

    // ---- adds: 1 when added, 0 when not (allocation failure, position
    // beyond count, null reference item); a failed add changes nothing.
    // Id out-arguments are required and written only on success. ----
    int AddItemToHead(T item) { return AddAt(MakeItem(item, nullptr), nullptr, Where::Head); }
    int AddItemToHead(T item, std::uint32_t *id) { return AddAuto(MakeItem(item, nullptr), id, nullptr, Where::Head); }
    int AddItemToHead(T item, std::uint32_t id) { return AddWithId(MakeItem(item, nullptr), id, nullptr, Where::Head); }
    int AddItemToHead(T item, const char *name) { return AddAt(MakeItem(item, name), nullptr, Where::Head); }

    int AddItemToTail(T item) { return AddAt(MakeItem(item, nullptr), nullptr, Where::Tail); }
    int AddItemToTail(T item, std::uint32_t *id) { return AddAuto(MakeItem(item, nullptr), id, nullptr, Where::Tail); }
    int AddItemToTail(T item, std::uint32_t id) { return AddWithId(MakeItem(item, nullptr), id, nullptr, Where::Tail); }
    int AddItemToTail(T item, const char *name) { return AddAt(MakeItem(item, name), nullptr, Where::Tail); }
    int AddItemToTail(T item, const char *name, std::uint32_t *id) { return AddAuto(MakeItem(item, name), id, nullptr, Where::Tail); }
    int AddItemToTail(T item, const char *name, std::uint32_t id) { return AddWithId(MakeItem(item, name), id, nullptr, Where::Tail); }
    // The new item (owned by the list) is written through out when not null.
    int AddItemToTail(T item, const char *name, Item **out)
    {
        Item *p = MakeItem(item, name);
        if (!AddAt(p, nullptr, Where::Tail))
            return 0;
        if (out)
            *out = p;
        return 1;
    }

    // Position 0 adds at the head, position == Count() at the tail; the new
    // item ends at that position. A position beyond Count() fails first.
    int AddItemByPos(T item, std::uint32_t pos)
    {
        if (pos > m_Count)
            return 0;
        return AddAt(MakeItem(item, nullptr), PosRef(pos), Where::Before);
    }
    int AddItemByPos(T item, std::uint32_t pos, std::uint32_t *id)
    {
        if (pos > m_Count)
            return 0;
        return AddAuto(MakeItem(item, nullptr), id, PosRef(pos), Where::Before);
    }
    int AddItemByPos(T item, std::uint32_t pos, std::uint32_t id)
    {
        if (pos > m_Count)
            return 0;
        return AddWithId(MakeItem(item, nullptr), id, PosRef(pos), Where::Before);
    }
    int AddItemByPos(T item, std::uint32_t pos, const char *name)
    {
        if (pos > m_Count)
            return 0;
        return AddAt(MakeItem(item, name), PosRef(pos), Where::Before);
    }
    int AddItemBefore(T item, Item *ref)
    {
        if (!ref)
            return 0;
        return AddAt(MakeItem(item, nullptr), ref, Where::Before);
    }
    int AddItemAfter(T item, Item *ref)
    {
        if (!ref)
            return 0;
        return AddAt(MakeItem(item, nullptr), ref, Where::After);
    }

    // ---- linking an item that is in no list; the list then owns it and
    // keeps its id and name. 0 when either pointer is null. ----
    int InsertItemBefore(Item *item, Item *ref)
    {
        if (!item || !ref)
            return 0;
        LinkBefore(item, ref);
        return 1;
    }
    int InsertItemAfter(Item *item, Item *ref)
    {
        if (!item || !ref)
            return 0;
        LinkAfter(item, ref);
        return 1;
    }

    // ---- deletes (item and name freed, element untouched) and removal ----
    int DeleteListItem(Item *item)
    {
        if (!item)
            return 0;
        Unlink(item);
        item->Destroy();
        return 1;
    }
    int DeleteHeadItem() { return DeleteListItem(m_pHead); }
    int DeleteTailItem() { return DeleteListItem(m_pTail); }
    int DeleteItem(std::uint32_t id) { return DeleteListItem(GetListItem(id)); }
    // Hands the element out through *out before deleting the item.
    int DeleteItem(std::uint32_t id, T *out)
    {
        Item *p = GetListItem(id);
        if (!p)
            return 0;
        *out = p->m_Item;
        return DeleteListItem(p);
    }
    int DeleteItem(const char *name) { return DeleteListItem(GetListItem(name)); }
    int DeleteItemByPos(std::uint32_t pos) { return DeleteListItem(GetListItemByPos(pos)); }
    // Unlinks without deleting; the caller then owns the item (it keeps its
    // stale links until it is linked again).
    int RemoveListItem(Item *item)
    {
        if (!item)
            return 0;
        Unlink(item);
        return 1;
    }

    // ---- reordering: 0 when nothing matches; 1 with no change when the item
    // already is where the move would take it. ----
    int MoveItemUp(Item *item)
    {
        if (!item)
            return 0;
        Item *prev = item->m_pPrev;
        if (prev) {
            Unlink(item);
            LinkBefore(item, prev);
        }
        return 1;
    }
    int MoveItemUp(std::uint32_t id) { return MoveItemUp(GetListItem(id)); }
    int MoveItemUp(const char *name) { return MoveItemUp(GetListItem(name)); }
    int MoveItemDown(std::uint32_t id) { return MoveDown(GetListItem(id)); }
    int MoveItemDown(const char *name) { return MoveDown(GetListItem(name)); }
    int MoveItemToHead(std::uint32_t id) { return MoveToHead(GetListItem(id)); }
    int MoveItemToHead(const char *name) { return MoveToHead(GetListItem(name)); }
    int MoveItemToTail(std::uint32_t id) { return MoveToTail(GetListItem(id)); }
    int MoveItemToTail(const char *name) { return MoveToTail(GetListItem(name)); }

    // ---- renaming and re-numbering (duplicates allowed) ----
    // The first item named oldName gets a copy of newName; 1 with no change
    // when newName is "". 0 when either name is null, no item has oldName or
    // the copy cannot be allocated (the item is then left nameless).
    int ChangeItemName(const char *oldName, const char *newName)
    {
        if (!newName)
            return 0;
        return Rename(GetListItem(oldName), newName);
    }
    int RenameItem(const char *oldName, const char *newName) { return ChangeItemName(oldName, newName); }
    // As ChangeItemName for the first item with that id.
    int SetItemName(std::uint32_t id, const char *newName)
    {
        if (!newName)
            return 0;
        return Rename(GetListItem(id), newName);
    }
    // The first item with that name gets the id; the next automatic id is
    // not touched. 0 for a null name or no match.
    int SetItemId(const char *name, std::uint32_t id)
    {
        Item *p = GetListItem(name);
        if (!p)
            return 0;
        p->m_Id = id;
        return 1;
    }

    // ---- sorting ----
    // Sorts the items with compare (it receives two tagQLX_LIST_SORT_ITEM
    // pointers); the order of equal entries is not fixed. Ids, names,
    // elements and count stay. 1 when sorted or nothing to sort; 0 when the
    // sort array cannot be allocated (the list is then unchanged).
    int SortItemsByName(int (*compare)(const void *, const void *))
    {
        if (m_Count < 2)
            return 1;
        auto *entries = static_cast<tagQLX_LIST_SORT_ITEM *>(
            QLX_HeapAlloc(sizeof(tagQLX_LIST_SORT_ITEM) * m_Count));
        if (!entries)
            return 0;
        std::uint32_t n = 0;
        for (Item *p = m_pHead; p; p = p->m_pNext, ++n) {
            entries[n].Item = p;
            entries[n].Name = p->m_pName;
        }
        std::qsort(entries, n, sizeof(tagQLX_LIST_SORT_ITEM), compare);
        Item *prev = nullptr;
        for (std::uint32_t i = 0; i < n; ++i) {
            Item *p = static_cast<Item *>(entries[i].Item);
            p->m_pPrev = prev;
            p->m_pNext = nullptr;
            if (prev)
                prev->m_pNext = p;
            else
                m_pHead = p;
            prev = p;
        }
        m_pTail = prev;
        QLX_HeapFree(entries);
        return 1;
    }
    int SortItemsByName() { return SortItemsByName(QLX_ListCompareItemsNames); }

protected:
    enum class Where { Head, Tail, Before, After };

    static int CopyOut(const Item *p, T *out)
    {
        if (!p)
            return 0;
        *out = p->m_Item;
        return 1;
    }
    static const char *NameOf(const Item *p)
    {
        if (!p)
            return nullptr;
        return p->m_pName ? p->m_pName : "";
    }
    // A new unlinked item, or null when it (or its name) cannot be had.
    static Item *MakeItem(T item, const char *name)
    {
        Item *p = new (std::nothrow) Item(item, name);
        if (p && !p->IsValid()) {
            delete p;
            p = nullptr;
        }
        return p;
    }
    // Item before which an add at pos links (null = the tail).
    Item *PosRef(std::uint32_t pos) const { return pos == m_Count ? nullptr : GetListItemByPos(pos); }

    // Links a made item; a null ref with Where::Before means the tail.
    int AddAt(Item *p, Item *ref, Where where)
    {
        if (!p)
            return 0;
        switch (where) {
        case Where::Head:
            ref = m_pHead;
            [[fallthrough]];
        case Where::Before:
            if (ref)
                LinkBefore(p, ref);
            else
                LinkTail(p);
            break;
        case Where::Tail:
            LinkTail(p);
            break;
        case Where::After:
            LinkAfter(p, ref);
            break;
        }
        return 1;
    }
    int AddAuto(Item *p, std::uint32_t *id, Item *ref, Where where)
    {
        if (!p)
            return 0;
        p->m_Id = m_NextItemId++;
        *id = p->m_Id;
        return AddAt(p, ref, where);
    }
    int AddWithId(Item *p, std::uint32_t id, Item *ref, Where where)
    {
        if (!p)
            return 0;
        p->m_Id = id;
        return AddAt(p, ref, where);
    }

    void LinkTail(Item *p)
    {
        p->m_pNext = nullptr;
        p->m_pPrev = m_pTail;
        if (m_pTail)
            m_pTail->m_pNext = p;
        else
            m_pHead = p;
        m_pTail = p;
        ++m_Count;
    }
    void LinkBefore(Item *p, Item *ref)
    {
        p->m_pNext = ref;
        p->m_pPrev = ref->m_pPrev;
        if (ref->m_pPrev)
            ref->m_pPrev->m_pNext = p;
        else
            m_pHead = p;
        ref->m_pPrev = p;
        ++m_Count;
    }
    void LinkAfter(Item *p, Item *ref)
    {
        p->m_pPrev = ref;
        p->m_pNext = ref->m_pNext;
        if (ref->m_pNext)
            ref->m_pNext->m_pPrev = p;
        else
            m_pTail = p;
        ref->m_pNext = p;
        ++m_Count;
    }
    void Unlink(Item *p)
    {
        if (p->m_pPrev)
            p->m_pPrev->m_pNext = p->m_pNext;
        else
            m_pHead = p->m_pNext;
        if (p->m_pNext)
            p->m_pNext->m_pPrev = p->m_pPrev;
        else
            m_pTail = p->m_pPrev;
        --m_Count;
    }

    int MoveDown(Item *p)
    {
        if (!p)
            return 0;
        Item *next = p->m_pNext;
        if (next) {
            Unlink(p);
            LinkAfter(p, next);
        }
        return 1;
    }
    int MoveToHead(Item *p)
    {
        if (!p)
            return 0;
        if (p != m_pHead) {
            Unlink(p);
            LinkBefore(p, m_pHead);
        }
        return 1;
    }
    int MoveToTail(Item *p)
    {
        if (!p)
            return 0;
        if (p != m_pTail) {
            Unlink(p);
            LinkAfter(p, m_pTail);
        }
        return 1;
    }
    static int Rename(Item *p, const char *newName)
    {
        if (!p)
            return 0;
        if (!newName[0])
            return 1;
        return p->SetName(newName);
    }

    void Empty()
    {
        while (m_pHead) {
            Item *p = m_pHead;
            m_pHead = p->m_pNext;
            p->Destroy();
        }
        m_pTail = nullptr;
        m_Count = 0;
        m_NextItemId = m_FirstItemId;
    }

    Item *m_pHead = nullptr;
    Item *m_pTail = nullptr;
    std::uint32_t m_NextItemId;
    std::uint32_t m_FirstItemId;
    std::uint32_t m_Count = 0;
};
