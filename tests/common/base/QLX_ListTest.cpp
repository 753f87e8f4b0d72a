/*
 * Tests the linked list template and the string list built on similar items. Fill and Names carry
 * most of the list tests: one makes an item per letter with known ids, the other turns the list
 * back into a string while checking its links and count. Tables of cases then state the order
 * expected after each operation. Items belong to the list but the elements in them do not, ids and
 * names may repeat, and a lookup takes the match nearest the head. Allocation failures are
 * switched on through a global setting, which a guard object switches off again.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/base/QLX_List.h"
#include "common/base/QLX_StringList.h"

namespace {

typedef QLX_List<int> IntList;

// Names of the items head to tail ("-" for a nameless item); also checks
// that the back links mirror the forward links and that Count() agrees.
std::string Names(const IntList &list)
{
    std::string out;
    std::uint32_t n = 0;
    // The previous item as seen walking forward. Each item's back link must equal it, and after
    // the loop it must be the tail, or null for an empty list.
    const IntList::Item *prev = nullptr;
    for (IntList::Item *p = list.GetHead(); p; p = p->GetNext(), ++n) {
        EXPECT_EQ(p->GetPrev(), prev);
        prev = p;
        out += p->GetName() ? p->GetName() : "-";
    }
    EXPECT_EQ(list.GetTail(), prev);
    EXPECT_EQ(list.Count(), n);
    return out;
}

// Fills a list with one item per letter; element = position, id = 10 + position.
void Fill(IntList &list, const char *letters)
{
    for (int i = 0; letters[i]; ++i) {
        // The name lives in a local buffer that is gone after each pass, so the list has to keep
        // its own copy.
        char name[2] = {letters[i], 0};
        ASSERT_EQ(list.AddItemToTail(i, name, std::uint32_t(10 + i)), 1);
    }
}

// Lifts a simulated allocation failure even when the test leaves early, so that later tests can
// allocate again.
struct HeapFailGuard {
    ~HeapFailGuard() { QLX_HeapFailAfter(-1); }
};

TEST(QLX_List, AutomaticIdsRestartAfterClear)
{
    IntList list(100);
    // The type of the argument picks the overload: a pointer asks for an automatic id and receives
    // it, a std::uint32_t sets the id explicitly. That is why plain numbers are cast in these
    // tests.
    std::uint32_t id = 0;
    for (std::uint32_t want : {100u, 101u, 102u}) {
        ASSERT_EQ(list.AddItemToTail(0, &id), 1);
        EXPECT_EQ(id, want);
    }
    // explicit ids and id-less adds do not consume the counter
    list.AddItemToTail(0, std::uint32_t(500));
    list.AddItemToHead(0);
    // Called without an argument this gives the next automatic id. Called with an id it gives the
    // id of the item that follows.
    EXPECT_EQ(list.GetNextItemId(), 103u);
    // Clear sets the counter back to the number given to the constructor.
    EXPECT_EQ(list.Clear(), 1);
    list.AddItemToHead(0, &id);
    EXPECT_EQ(id, 100u);

    // a reused id: both carry it, lookups find the one nearer the head
    list.SetNextItemId(7);
    list.AddItemToTail(1, std::uint32_t(7));
    list.AddItemToHead(2, &id);
    EXPECT_EQ(id, 7u);
    int v = 0;
    EXPECT_EQ(list.GetItem(std::uint32_t(7), &v), 1);
    EXPECT_EQ(v, 2);

    // 32-bit wrap
    list.SetNextItemId(0xFFFFFFFFu);
    list.AddItemToTail(0, &id);
    list.AddItemToTail(0, &id);
    // The counter goes from 0xFFFFFFFF to 0 without an error.
    EXPECT_EQ(id, 0u);
}

TEST(QLX_List, EmptyList)
{
    IntList list;
    // A failed read must leave the caller's variable alone, so this value has to survive the calls
    // below.
    int v = 42;
    EXPECT_EQ(list.GetHead(), nullptr);
    EXPECT_EQ(list.GetTail(), nullptr);
    EXPECT_EQ(list.Count(), 0u);
    EXPECT_EQ(list.GetHeadItem(&v), 0);
    EXPECT_EQ(list.GetTailItem(&v), 0);
    EXPECT_EQ(list.GetItemByPos(0, &v), 0);
    EXPECT_EQ(v, 42);
    EXPECT_EQ(list.IsItemValid("a"), 0);
    // The u suffix matters for the overloads that take an id or a name, because a plain 0 could
    // also be a null pointer.
    EXPECT_EQ(list.GetItemPos(0u), QLX_LIST_NO_ID);
    EXPECT_EQ(list.GetNextItemId(0u), QLX_LIST_NO_ID);
    EXPECT_EQ(list.DeleteHeadItem(), 0);
    EXPECT_EQ(list.DeleteTailItem(), 0);
    EXPECT_EQ(list.MoveItemUp(0u), 0);
    EXPECT_EQ(list.MoveItemDown("a"), 0);
    EXPECT_EQ(list.MoveItemToHead(0u), 0);
    EXPECT_EQ(list.MoveItemToTail("a"), 0);
    // Sorting and clearing an empty list count as success, while deletes and moves fail for want
    // of an item.
    EXPECT_EQ(list.SortItemsByName(), 1);
    EXPECT_EQ(list.Clear(), 1);
}

TEST(QLX_List, AddPlaces)
{
    // For "pos" the number is the place of the new item and may equal the count, which appends: 3
    // is accepted for "abc" and 4 is refused. For "before" and "after" it is the position of the
    // neighbour.
    struct Case {
        const char *start;
        const char *op;
        std::uint32_t pos;
        int result;
        const char *after;
    } cases[] = {
        {"", "pos", 0, 1, "x"},
        {"abc", "pos", 0, 1, "xabc"},
        {"abc", "pos", 1, 1, "axbc"},
        {"abc", "pos", 3, 1, "abcx"},
        {"abc", "pos", 4, 0, "abc"},
        {"", "pos", 1, 0, ""},
        {"abc", "head", 0, 1, "xabc"},
        {"abc", "tail", 0, 1, "abcx"},
        {"abc", "before", 0, 1, "xabc"},
        {"abc", "before", 2, 1, "abxc"},
        {"abc", "after", 2, 1, "abcx"},
        {"abc", "after", 0, 1, "axbc"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.start) + " " + c.op + " " + std::to_string(c.pos));
        IntList list;
        Fill(list, c.start);
        // The before and after calls used here take no name. The new item is named afterwards
        // through QLX_LIST_NO_ID, which finds it because Fill gave all the others an id.
        std::string op = c.op;
        int r = 0;
        if (op == "pos")
            r = list.AddItemByPos(9, c.pos, "x");
        else if (op == "head")
            r = list.AddItemToHead(9, "x");
        else if (op == "tail")
            r = list.AddItemToTail(9, "x");
        else if (op == "before")
            r = list.AddItemBefore(9, list.GetListItemByPos(c.pos)) &&
                list.SetItemName(QLX_LIST_NO_ID, "x");
        else
            r = list.AddItemAfter(9, list.GetListItemByPos(c.pos)) &&
                list.SetItemName(QLX_LIST_NO_ID, "x");
        EXPECT_EQ(r, c.result);
        EXPECT_EQ(Names(list), c.after);
    }
    IntList list;
    EXPECT_EQ(list.AddItemBefore(1, nullptr), 0);
    EXPECT_EQ(list.AddItemAfter(1, nullptr), 0);
    // A refused add neither writes the id nor uses one up.
    std::uint32_t id = 77;
    EXPECT_EQ(list.AddItemByPos(1, 1, &id), 0);
    EXPECT_EQ(id, 77u);
    EXPECT_EQ(list.GetNextItemId(), 0u);
    EXPECT_EQ(Names(list), "");
}

TEST(QLX_List, LookupsFindFirstFromHead)
{
    IntList list;
    list.AddItemToTail(1, "dup");
    list.AddItemToTail(2, "dup");
    list.AddItemToTail(3, "");
    list.AddItemToTail(4);
    int v = 0;
    EXPECT_EQ(list.GetItem("dup", &v), 1);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(list.GetItem("DUP", &v), 0);
    EXPECT_EQ(list.GetItem(static_cast<const char *>(nullptr), &v), 0);
    // every item was added without an id: NO_ID finds the head
    EXPECT_EQ(list.GetListItem(QLX_LIST_NO_ID), list.GetHead());
    // the empty name: found by lookup, never "valid"
    EXPECT_EQ(list.IsItemValid(""), 0);
    EXPECT_EQ(list.GetListItem("")->GetItem(), 3);
    EXPECT_EQ(list.IsItemValid("dup"), 1);
    EXPECT_STREQ(list.GetItemNameByPos(3), "");
    EXPECT_EQ(list.GetItemNameByPos(4), nullptr);
    EXPECT_EQ(list.GetItemByPos(4, &v), 0);
    EXPECT_EQ(list.GetItemByPos(3, &v), 1);
    EXPECT_EQ(v, 4);
    // Only the first of the two items named "dup" goes, so the second becomes the head.
    EXPECT_EQ(list.DeleteItem("dup"), 1);
    EXPECT_EQ(list.GetHead()->GetItem(), 2);
}

TEST(QLX_List, IdNeighboursAndNames)
{
    IntList list;
    Fill(list, "abc");    // ids 10, 11, 12
    list.AddItemToTail(3, std::uint32_t(13)); // nameless
    EXPECT_EQ(list.GetItemPos(12u), 2u);
    EXPECT_EQ(list.GetNextItemId(10u), 11u);
    EXPECT_EQ(list.GetNextItemId(13u), QLX_LIST_NO_ID);
    EXPECT_EQ(list.GetPrevItemId(10u), QLX_LIST_NO_ID);
    EXPECT_EQ(list.GetPrevItemId(12u), 11u);
    EXPECT_STREQ(list.GetItemNameById(11u), "b");
    // An item without a name gives an empty string, while an unknown id gives null. Callers can
    // tell the two apart.
    EXPECT_STREQ(list.GetItemNameById(13u), "");
    EXPECT_EQ(list.GetItemNameById(99u), nullptr);

    char buf[4] = "zzz";
    // An unknown id still empties the buffer, so no old text is left in it.
    EXPECT_EQ(list.GetItemName(99u, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(list.GetItemName(13u, buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "");
    // a name longer than the buffer is cut, never overflowed
    list.SetItemName(10u, "abcdefgh");
    // One byte larger than the size passed below. The fifth byte has to stay 'x', which shows that
    // the copy with its terminator ends within four.
    char small[5];
    std::memset(small, 'x', sizeof small);
    char guard = 'G';
    EXPECT_EQ(list.GetItemName(10u, small, 4), 1);
    EXPECT_STREQ(small, "abc");
    EXPECT_EQ(small[4], 'x');
    EXPECT_EQ(guard, 'G');
}

TEST(QLX_List, DeletesAndRemoveKeepElements)
{
    QLX_List<std::string *> list;
    std::string a = "a", b = "b";
    std::uint32_t id = 0;
    list.AddItemToTail(&a, &id);
    list.AddItemToTail(&b);
    std::string *out = nullptr;
    // Deleting an item can hand back its element. The element itself is not destroyed, as the
    // string read below shows.
    EXPECT_EQ(list.DeleteItem(id, &out), 1);
    EXPECT_EQ(out, &a);
    EXPECT_EQ(*out, "a");
    EXPECT_EQ(list.DeleteItem(id, &out), 0);
    EXPECT_EQ(list.DeleteItemByPos(1), 0);
    EXPECT_EQ(list.DeleteListItem(nullptr), 0);

    // remove the only item, then link it as the tail of another list
    QLX_ListItem<std::string *> *item = list.GetHead();
    // Removing unlinks the item without freeing it, so it can be put into another list, which then
    // owns it. The Clear further down frees it there.
    EXPECT_EQ(list.RemoveListItem(item), 1);
    EXPECT_EQ(list.GetHead(), nullptr);
    EXPECT_EQ(list.GetTail(), nullptr);
    EXPECT_EQ(list.Count(), 0u);
    QLX_List<std::string *> other;
    other.AddItemToTail(&a);
    EXPECT_EQ(other.InsertItemAfter(item, other.GetTail()), 1);
    EXPECT_EQ(other.GetTail(), item);
    EXPECT_EQ(other.Count(), 2u);
    EXPECT_EQ(other.InsertItemBefore(nullptr, item), 0);
    other.Clear();
    EXPECT_EQ(b, "b"); // elements outlive the items
}

TEST(QLX_List, FailedAllocationChangesNothing)
{
    HeapFailGuard guard;
    IntList list(5);
    list.AddItemToTail(1, "a");
    std::uint32_t id = 123;
    QLX_HeapFailAfter(0); // the name copy fails
    EXPECT_EQ(list.AddItemToTail(2, "b", &id), 0);
    // The failure stays on for every allocation until it is switched off, so this add fails too.
    EXPECT_EQ(list.AddItemByPos(2, 0, "b"), 0);
    QLX_HeapFailAfter(-1);
    EXPECT_EQ(id, 123u);
    EXPECT_EQ(list.GetNextItemId(), 5u);
    EXPECT_EQ(Names(list), "a");
    // the sort array cannot be had: list unchanged
    list.AddItemToHead(0, "z");
    QLX_HeapFailAfter(0);
    EXPECT_EQ(list.SortItemsByName(), 0);
    QLX_HeapFailAfter(-1);
    EXPECT_EQ(Names(list), "za");
}

TEST(QLX_List, Moves)
{
    // Moving an item towards an end it already occupies succeeds and leaves the order as it was.
    struct Case {
        const char *start;
        const char *op;
        const char *name;
        int result;
        const char *after;
    } cases[] = {
        {"abc", "tail", "a", 1, "bca"},
        {"abc", "head", "c", 1, "cab"},
        {"abc", "up", "b", 1, "bac"},
        {"abc", "down", "b", 1, "acb"},
        {"abc", "up", "a", 1, "abc"},
        {"abc", "down", "c", 1, "abc"},
        {"abc", "head", "a", 1, "abc"},
        {"abc", "tail", "c", 1, "abc"},
        {"ab", "tail", "a", 1, "ba"},
        {"ab", "up", "b", 1, "ba"},
        {"abc", "up", "q", 0, "abc"},
        {"abc", "tail", nullptr, 0, "abc"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.start) + " " + c.op + " " + (c.name ? c.name : "null"));
        // Each row runs twice on a fresh list, since moves by name and by id are separate
        // overloads that must agree.
        for (bool byId : {false, true}) {
            IntList list;
            Fill(list, c.start);
            std::uint32_t id = QLX_LIST_NO_ID - 1; // matches nothing
            // Matches the ids given by Fill, so "b" becomes 11. For "q" and null the id keeps a
            // value that no item has.
            if (c.name && c.name[0] >= 'a' && c.name[0] <= 'c')
                id = 10 + (c.name[0] - 'a');
            std::string op = c.op;
            int r;
            if (byId)
                r = op == "up" ? list.MoveItemUp(id) : op == "down" ? list.MoveItemDown(id)
                    : op == "head" ? list.MoveItemToHead(id) : list.MoveItemToTail(id);
            else
                r = op == "up" ? list.MoveItemUp(c.name) : op == "down" ? list.MoveItemDown(c.name)
                    : op == "head" ? list.MoveItemToHead(c.name) : list.MoveItemToTail(c.name);
            EXPECT_EQ(r, c.result) << (byId ? "by id" : "by name");
            EXPECT_EQ(Names(list), c.after) << (byId ? "by id" : "by name");
        }
    }
}

TEST(QLX_List, RenamesAndIds)
{
    IntList list;
    list.AddItemToTail(1, "x", std::uint32_t(1));
    list.AddItemToTail(2, "x", std::uint32_t(2));
    list.AddItemToTail(3, "y", std::uint32_t(3));
    // Renames only the first match, so the second "x" keeps its name.
    EXPECT_EQ(list.ChangeItemName("x", "z"), 1);
    EXPECT_EQ(Names(list), "zxy");
    EXPECT_EQ(list.RenameItem("y", "z"), 1); // duplicates allowed
    EXPECT_EQ(list.GetListItem("z")->GetItem(), 1);
    // An empty new name is accepted but changes nothing: the item is still "x" in the next check.
    // A null new name is refused.
    EXPECT_EQ(list.ChangeItemName("x", ""), 1);
    EXPECT_EQ(Names(list), "zxz");
    EXPECT_EQ(list.ChangeItemName("q", "w"), 0);
    EXPECT_EQ(list.ChangeItemName(nullptr, "w"), 0);
    EXPECT_EQ(list.ChangeItemName("x", nullptr), 0);
    // An unknown id fails even with an empty name.
    EXPECT_EQ(list.SetItemName(99u, ""), 0);
    EXPECT_EQ(list.SetItemName(2u, "b"), 1);
    EXPECT_EQ(Names(list), "zbz");

    std::uint32_t next = list.GetNextItemId();
    // Now two items have id 1. The lookup gives the one nearer the head, whose element is 1, and
    // the automatic counter does not move.
    EXPECT_EQ(list.SetItemId("b", 1), 1);
    EXPECT_EQ(list.GetListItem(1u)->GetItem(), 1);
    EXPECT_EQ(list.GetNextItemId(), next);
    EXPECT_EQ(list.SetItemId("nope", 1), 0);
}

TEST(QLX_List, SortByName)
{
    IntList list;
    const char *names[] = {"b", "B", "a", nullptr, "ab"};
    for (int i = 0; i < 5; ++i)
        list.AddItemToTail(i, names[i], std::uint32_t(100 + i));
    std::uint32_t next = list.GetNextItemId();
    EXPECT_EQ(list.SortItemsByName(), 1);
    // Nameless items come first, then byte order: "B" before "a", and "a" before the longer "ab".
    EXPECT_EQ(Names(list), "-Baabb");
    EXPECT_EQ(list.GetNextItemId(), next);
    // ids and elements travel with their items
    for (IntList::Item *p = list.GetHead(); p; p = p->GetNext())
        EXPECT_EQ(p->GetId(), std::uint32_t(100 + p->GetItem()));

    // a custom comparator sees the entry's item and name
    static int nullNames;
    nullNames = 0;
    auto reverse = [](const void *a, const void *b) {
        auto *ea = static_cast<const tagQLX_LIST_SORT_ITEM *>(a);
        auto *eb = static_cast<const tagQLX_LIST_SORT_ITEM *>(b);
        nullNames += !ea->Name + !eb->Name;
        int ia = static_cast<IntList::Item *>(ea->Item)->GetItem();
        int ib = static_cast<IntList::Item *>(eb->Item)->GetItem();
        return ib - ia;
    };
    EXPECT_EQ(list.SortItemsByName(reverse), 1);
    // Descending by element: 4 is "ab", 3 has no name, then 2 "a", 1 "B" and 0 "b".
    EXPECT_EQ(Names(list), "ab-aBb");
    // The comparator is handed a null name for the nameless item, so a custom one must allow for
    // that.
    EXPECT_GT(nullNames, 0);
}

TEST(QLX_StringList, LinesAndLength)
{
    QLX_StringList *list = new QLX_StringList;
    ASSERT_EQ(list->IsValid(), 1u);
    EXPECT_EQ(list->AddString("<a>"), 1);
    EXPECT_EQ(list->AddStringEx("%s=%d", "n", 42), 1);
    EXPECT_EQ(list->AddString(""), 1);
    EXPECT_EQ(list->AddString(nullptr), 0);
    // Long enough to show that formatted strings are not cut to some small fixed buffer.
    std::string big(5000, 'q');
    EXPECT_EQ(list->AddStringEx("%s", big.c_str()), 1);
    // The sum of the text lengths without terminators. The refused null string adds nothing.
    EXPECT_EQ(list->GetDataLength(), 3u + 4u + 0u + 5000u);
    std::vector<std::string> lines;
    for (QLX_ListItem<char *> *p = list->GetHead(); p; p = p->GetNext())
        lines.push_back(p->GetItem());
    EXPECT_EQ(lines, (std::vector<std::string>{"<a>", "n=42", "", big}));
    EXPECT_EQ(list->Clear(), 1);
    EXPECT_EQ(list->GetDataLength(), 0u);
    list->AddString("again");
    // Destroyed while it still holds a string. Destroying a null pointer must be harmless as well.
    QLX_Destroy(list);
    QLX_Destroy(static_cast<QLX_StringList *>(nullptr));
}

} // namespace
