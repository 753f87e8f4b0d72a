// The real-time file engine's action manager: merging of requests, the
// order actions are handed out in, postponement and the sweep.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/config/QLX_OrvConfig.h"
#include "common/config/QLX_SyncConfigUser.h"
#include "common/base/QLX_Time.h"
#include "engines/QLX_ChangeQueue.h"
#include "engines/rtf/QLX_RtfActionManager.h"

namespace {

// Feeds hand-built requests to the action manager and checks what comes out, with no thread
// started, so each test decides when an action is taken, released or postponed. Make turns a short
// Req into the manager's request, AddAction queues or merges it, and Drain takes the actions one
// by one and writes their order as a single string to compare. The fixture turns the settle time
// off so that plain actions are ready at once; the tests of settling and write holds set their own
// times. An action from GetAction stays in hand until ReleaseAction or PostponeAction gives it
// back, and related work is held meanwhile.
struct Req {
    std::uint32_t Type;
    const char *Source;
    const char *Dest;
    // Set by the renames alone: the source-side path of the new name, which a merged copy then
    // reads from. In {2, "/d/a", "/d/b", "/s/b"} Source and Dest are both destination paths.
    const char *Item = "";
};

tagQLX_RTF_ACTION_REQUEST Make(const Req &r)
{
    // Zeroes the fields a Req does not carry, such as WriteState, which the write session tests
    // fill in afterwards.
    tagQLX_RTF_ACTION_REQUEST q{};
    q.Type = r.Type;
    std::strcpy(q.SourcePath, r.Source);
    std::strcpy(q.DestPath, r.Dest);
    std::strcpy(q.ItemPath, r.Item);
    return q;
}

// "type:source>dest" of every action in the order GetAction hands them out
// (each released before the next is taken).
std::string Drain(QLX_RtfActionManager &m)
{
    std::string out;
    QLX_RtfAction *a = nullptr;
    std::uint32_t timeout = 0;
    // GetAction also returns 0 while what is left is held or settling, so such an action is
    // missing from the string instead of keeping the loop going.
    while (m.GetAction(&a, &timeout)) {
        out += std::to_string(a->Type) + ":" + a->SourcePath + ">" + a->DestPath + " ";
        // The release ends the hold on the item. Without it the second of two copies to /d/x would
        // not be handed out.
        m.ReleaseAction(a, 1);
    }
    return out;
}

class RtfActions : public ::testing::Test {
protected:
    RtfActions() : m_User(&m_Product), m_Actions(&m_User, nullptr)
    {
        m_User.SetActionTimeout(700);
        // With a limit of 12 the delays run 5, 10, then 12 instead of 20, so both the doubling and
        // the cap show.
        m_User.SetDefRetryDelay(5);
        m_User.SetMaxRetryDelay(12);
        m_Actions.SetSettleTime(0);
    }
    // The order of these members matters: m_User is built from the address of m_Product and
    // m_Actions from that of m_User. Members are constructed in this order and destroyed in
    // reverse, so each outlives the one that was given its address.
    QLX_OrvConfig m_Product{202};
    QLX_SyncConfigUser m_User;
    QLX_RtfActionManager m_Actions;
};

}  // namespace

// A directory rename retargets the work waiting below it. Once /d/a is to become /d/b, the waiting
// copy of /s/a/x to /d/a/x reads /s/b/x and writes /d/b/x, because the source has already moved;
// /d/ab only shares the first letters and is left alone. The rename still runs, after that work.
TEST_F(RtfActions, RequestsMergeIntoWaitingActions)
{
    struct Case {
        const char *Name;
        std::vector<Req> Requests;
        // 1 where the request became an action of its own, 0 where it merged into a waiting one. A
        // merge may still add work: the rename onto a waiting copy gives 0, yet a copy and a
        // deletion run.
        std::vector<int> Queued;  // AddAction's result per request
        const char *Order;        // what the sync threads then carry out
    } cases[] = {
        {"same copy twice", {{1, "/s/a", "/d/a"}, {1, "/s/a", "/d/a"}}, {1, 0}, "1:/s/a>/d/a "},
        {"two sources to one destination run in order",
         {{1, "/s/a", "/d/x"}, {1, "/s/b", "/d/x"}}, {1, 1}, "1:/s/a>/d/x 1:/s/b>/d/x "},
        {"rename onto a waiting copy: copy the renamed item to the new name, drop the old",
         {{1, "/s/a", "/d/a"}, {2, "/d/a", "/d/b", "/s/b"}}, {1, 0}, "1:/s/b>/d/b 3:>/d/a "},
        {"delete onto a waiting copy becomes the delete",
         {{1, "/s/a", "/d/a"}, {3, "", "/d/a"}}, {1, 0}, "3:>/d/a "},
        {"same delete twice", {{3, "", "/d/a"}, {3, "", "/d/a"}}, {1, 0}, "3:>/d/a "},
        {"same directory twice", {{4, "", "/d/x"}, {4, "", "/d/x"}}, {1, 0}, "4:>/d/x "},
        {"a copy after a delete is new",
         {{1, "/s/a", "/d/a"}, {3, "", "/d/a"}, {1, "/s/a", "/d/a"}}, {1, 0, 1}, "3:>/d/a 1:/s/a>/d/a "},
        // A request merges only into the newest waiting action for its item,
        // and only while nothing queued since touches the item.
        {"one name renamed away twice: both renames run",
         {{5, "/d/a", "/d/b", "/s/b"}, {5, "/d/a", "/d/c", "/s/c"}}, {1, 1}, "5:/d/a>/d/b 5:/d/a>/d/c "},
        {"a directory renamed, made again and renamed again",
         {{5, "/d/a", "/d/a5", "/s/a5"}, {4, "", "/d/a"}, {5, "/d/a", "/d/a6", "/s/a6"}},
         {1, 1, 1}, "5:/d/a>/d/a5 4:>/d/a6 5:/d/a>/d/a6 "},
        {"a directory made, deleted and made again",
         {{4, "", "/d/x"}, {6, "", "/d/x"}, {4, "", "/d/x"}}, {1, 1, 1}, "4:>/d/x 6:>/d/x 4:>/d/x "},
        {"a copy into a directory deleted since",
         {{1, "/s/x/f", "/d/x/f"}, {6, "", "/d/x"}, {1, "/s/x/f", "/d/x/f"}},
         {1, 1, 1}, "1:/s/x/f>/d/x/f 6:>/d/x 1:/s/x/f>/d/x/f "},
        {"a deletion after the directory was made again",
         {{1, "/s/x/f", "/d/x/f"}, {6, "", "/d/x"}, {4, "", "/d/x"}, {3, "", "/d/x/f"}},
         {1, 1, 1, 1}, "1:/s/x/f>/d/x/f 6:>/d/x 4:>/d/x 3:>/d/x/f "},
        {"work waiting inside a renamed directory follows it",
         {{1, "/s/a/x", "/d/a/x"}, {4, "", "/d/a/y"}, {1, "/s/ab", "/d/ab"}, {5, "/d/a", "/d/b", "/s/b"}},
         {1, 1, 1, 1}, "1:/s/b/x>/d/b/x 4:>/d/b/y 1:/s/ab>/d/ab 5:/d/a>/d/b "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        // A new manager for each case, so that nothing left from one can merge with the requests
        // of the next.
        QLX_RtfActionManager m(&m_User, nullptr);
        m.SetSettleTime(0);
        for (std::size_t i = 0; i < c.Requests.size(); ++i) {
            tagQLX_RTF_ACTION_REQUEST q = Make(c.Requests[i]);
            EXPECT_EQ(c.Queued[i], m.AddAction(&q)) << "request " << i;
        }
        EXPECT_EQ(c.Order, Drain(m));
        // Drain released whatever it got, so a count above 0 means an action it was never handed.
        EXPECT_EQ(0u, m.GetPendingCount());
    }
}

// The lookup by destination path has to follow a merge. The rename turns the waiting copy into
// /s/y to /d/y, found under its new name, and leaves a deletion under /d/x.
TEST_F(RtfActions, MergedRenameMovesTheHashEntry)
{
    tagQLX_RTF_ACTION_REQUEST copy = Make({1, "/s/x", "/d/x"}), rename = Make({2, "/d/x", "/d/y", "/s/y"});
    ASSERT_EQ(1, m_Actions.AddAction(&copy));
    ASSERT_EQ(0, m_Actions.AddAction(&rename));
    ASSERT_NE(nullptr, m_Actions.FindAction("/d/x"));
    EXPECT_EQ(3u, m_Actions.FindAction("/d/x")->Type) << "only the old name's deletion is left there";
    ASSERT_NE(nullptr, m_Actions.FindAction("/d/y"));
    // A later modification of the renamed file finds the copy and is dropped.
    tagQLX_RTF_ACTION_REQUEST modified = Make({1, "/s/y", "/d/y"});
    EXPECT_EQ(0, m_Actions.AddAction(&modified));
    // The copy to /d/y and the deletion of /d/x; the third request added nothing.
    EXPECT_EQ(2u, m_Actions.GetPendingCount());
}

// The timeout tells the caller how long to wait before asking again: the configured 700 when
// nothing is waiting, 0 when more can be taken at once.
TEST_F(RtfActions, TimeOutsAndTheCountOfActionsInHand)
{
    QLX_RtfAction *a = nullptr, *b = nullptr;
    // Starts at neither 700 nor 0, so the first check proves that GetAction sets it even when it
    // hands out nothing.
    std::uint32_t timeout = 1;
    EXPECT_EQ(0, m_Actions.GetAction(&a, &timeout));
    EXPECT_EQ(700u, timeout);
    tagQLX_RTF_ACTION_REQUEST q1 = Make({1, "/s/a", "/d/a"}), q2 = Make({1, "/s/b", "/d/b"});
    m_Actions.AddAction(&q1);
    m_Actions.AddAction(&q2);
    ASSERT_EQ(1, m_Actions.GetAction(&a, &timeout));
    EXPECT_EQ(0u, timeout) << "more are pending";
    EXPECT_EQ(2u, m_Actions.GetPendingCount()) << "an action in hand still counts";
    ASSERT_EQ(1, m_Actions.GetAction(&b, &timeout));
    // This call succeeded but took the last waiting action, so the idle timeout is back although
    // two actions are in hand.
    EXPECT_EQ(700u, timeout);
    m_Actions.ReleaseAction(a, 1);
    m_Actions.ReleaseAction(b, 1);
    EXPECT_EQ(0u, m_Actions.GetPendingCount());
}

TEST_F(RtfActions, WorkOnOneItemWaitsForTheActionInHand)
{
    tagQLX_RTF_ACTION_REQUEST reqs[] = {
        Make({1, "/s/t", "/d/t"}),             // in hand
        Make({2, "/d/t", "/d/f", "/s/f"}),     // same item: must wait
        Make({1, "/s/f", "/d/f"}),             // behind the waiting rename
        Make({1, "/s/o", "/d/o"}),             // unrelated: may pass
        Make({6, "", "/d"}),                   // holds everything below
    };
    QLX_RtfAction *first = nullptr, *next = nullptr;
    std::uint32_t timeout = 0;
    m_Actions.AddAction(&reqs[0]);
    // Taken before the other requests are added: the rename of /d/t would otherwise merge into the
    // waiting copy instead of queueing behind it.
    ASSERT_EQ(1, m_Actions.GetAction(&first, &timeout));
    for (int i = 1; i < 5; ++i)
        m_Actions.AddAction(&reqs[i]);
    ASSERT_EQ(1, m_Actions.GetAction(&next, &timeout));
    EXPECT_EQ("/d/o", next->DestPath);
    QLX_RtfAction *none = nullptr;
    // Nothing else may pass. The rename waits for /d/t in hand, the copy to /d/f for the rename
    // that ends at that name, and the deletion of /d for the work below it.
    EXPECT_EQ(0, m_Actions.GetAction(&none, &timeout));
    m_Actions.ReleaseAction(next, 1);
    m_Actions.ReleaseAction(first, 1);
    EXPECT_EQ("2:/d/t>/d/f 1:/s/f>/d/f 6:>/d ", Drain(m_Actions));
}

TEST_F(RtfActions, PostponementDelaysGrowToTheLimit)
{
    tagQLX_RTF_ACTION_REQUEST q = Make({1, "/s/a", "/d/a"});
    m_Actions.AddAction(&q);
    QLX_RtfAction *a = nullptr;
    std::uint32_t timeout = 0;
    // Each pass takes the same action, postpones it and brings it back, so the delay builds on the
    // one before: 5, 10, then 20 cut to 12, then 12 again.
    for (std::uint32_t expected : {5u, 10u, 12u, 12u}) {
        ASSERT_EQ(1, m_Actions.GetAction(&a, &timeout));
        // Read before the postponement, so the due time cannot be earlier than this plus the
        // delay. Times count in 100 ns steps: 5 seconds are 50,000,000.
        std::uint64_t before = QLX_GetAbsTime();
        ASSERT_EQ(1, m_Actions.PostponeAction(a, 111));
        EXPECT_EQ(expected, a->RetryDelay);
        EXPECT_EQ(111u, a->LastError);
        EXPECT_GE(a->DueTime, before + expected * 10000000ull) << "the delay is in seconds";
        EXPECT_EQ(1u, m_Actions.GetPostponedCount());
        m_Actions.RequeueDueActions();
        EXPECT_EQ(1u, m_Actions.GetPostponedCount()) << "not due before its delay";
        // The pointer still names the postponed action, so its due time can be set back here
        // without a real wait of 5 to 12 seconds.
        a->DueTime = 0;  // let the sweep find it due
        m_Actions.RequeueDueActions();
        EXPECT_EQ(0u, m_Actions.GetPostponedCount());
    }
    ASSERT_EQ(1, m_Actions.GetAction(&a, &timeout));
    EXPECT_EQ(4u, a->RetryCount);
    // A newer action for the same destination is waiting: not postponed.
    tagQLX_RTF_ACTION_REQUEST newer = Make({1, "/s/a2", "/d/a"});
    // An action in hand takes no merges, so this is queued as a new one although the destination
    // is the same.
    ASSERT_EQ(1, m_Actions.AddAction(&newer));
    // A refusal leaves the action in hand and the caller must still release it; until then the
    // newer copy is held and could not be drained.
    EXPECT_EQ(0, m_Actions.PostponeAction(a, 111));
    m_Actions.ReleaseAction(a, 0);
    EXPECT_EQ("1:/s/a2>/d/a ", Drain(m_Actions));
}

// A postponed action is older than what is queued for its item meanwhile:
// the newer work waits for it instead of being undone by it later.
TEST_F(RtfActions, NewerWorkOnAnItemWaitsForItsPostponedAction)
{
    tagQLX_RTF_ACTION_REQUEST copy = Make({1, "/s/a", "/d/a"}), gone = Make({3, "", "/d/a"}),
                              inside = Make({4, "", "/d/a/x"}), other = Make({1, "/s/o", "/d/o"});
    ASSERT_EQ(1, m_Actions.AddAction(&copy));
    QLX_RtfAction *busy = nullptr;
    std::uint32_t timeout = 0;
    ASSERT_EQ(1, m_Actions.GetAction(&busy, &timeout));
    ASSERT_EQ(1, m_Actions.PostponeAction(busy, 111));  // the source was busy
    EXPECT_EQ(0, m_Actions.AddAction(&gone)) << "the deletion merges into the postponed copy";
    EXPECT_EQ(1, m_Actions.AddAction(&copy)) << "the file came back";
    EXPECT_EQ(1, m_Actions.AddAction(&other));
    QLX_RtfAction *a = nullptr;
    ASSERT_EQ(1, m_Actions.GetAction(&a, &timeout));
    EXPECT_EQ("/d/o", a->DestPath) << "only unrelated work passes";
    m_Actions.ReleaseAction(a, 1);
    // The second copy to /d/a is still pending, but it waits for the postponed action, now a
    // deletion, that came before it.
    EXPECT_EQ(0, m_Actions.GetAction(&a, &timeout));
    m_Actions.RequeueDueActions();  // a deletion does not wait out the retry delay
    EXPECT_EQ("3:>/d/a 1:/s/a>/d/a ", Drain(m_Actions));
    // A copy postponed because its source was renamed away (a temporary
    // name renamed to its final one) runs at the next sweep once the rename
    // merges into it, not after the retry delay.
    tagQLX_RTF_ACTION_REQUEST tmp = Make({1, "/s/tmp_pack", "/d/tmp_pack"}),
                              renamed = Make({2, "/d/tmp_pack", "/d/pack", "/s/pack"});
    ASSERT_EQ(1, m_Actions.AddAction(&tmp));
    ASSERT_EQ(1, m_Actions.GetAction(&busy, &timeout));
    ASSERT_EQ(1, m_Actions.PostponeAction(busy, 111));
    EXPECT_EQ(0, m_Actions.AddAction(&renamed));
    m_Actions.RequeueDueActions();
    EXPECT_EQ(0u, m_Actions.GetPostponedCount());
    // The merge kept the postponed copy under its new name and added the deletion of the temporary
    // one, just as it does for a copy that is merely waiting.
    EXPECT_EQ("1:/s/pack>/d/pack 3:>/d/tmp_pack ", Drain(m_Actions));
    // The same below a directory whose creation is postponed.
    tagQLX_RTF_ACTION_REQUEST dir = Make({4, "", "/d/a"});
    ASSERT_EQ(1, m_Actions.AddAction(&dir));
    ASSERT_EQ(1, m_Actions.GetAction(&busy, &timeout));
    ASSERT_EQ(1, m_Actions.PostponeAction(busy, 111));
    ASSERT_EQ(1, m_Actions.AddAction(&inside));
    EXPECT_EQ(0, m_Actions.GetAction(&a, &timeout));
    // Nothing merged into this creation, so unlike the two cases above it keeps its retry delay
    // and has to be made due by hand.
    busy->DueTime = 0;
    m_Actions.RequeueDueActions();
    EXPECT_EQ("4:>/d/a 4:>/d/a/x ", Drain(m_Actions));
}

TEST_F(RtfActions, DueActionsReturnInReverseOrderBeforeOlderPending)
{
    // With no delay the postponed actions are due at the very next sweep.
    m_User.SetDefRetryDelay(0);
    for (const char *name : {"/d/p1", "/d/p2", "/d/p3"}) {
        // All share the source /s/x and still stay apart, since actions are matched by their
        // destination.
        tagQLX_RTF_ACTION_REQUEST q = Make({1, "/s/x", name});
        m_Actions.AddAction(&q);
    }
    QLX_RtfAction *taken[3];
    std::uint32_t timeout = 0;
    for (QLX_RtfAction *&a : taken)
        ASSERT_EQ(1, m_Actions.GetAction(&a, &timeout));
    for (QLX_RtfAction *a : taken)
        ASSERT_EQ(1, m_Actions.PostponeAction(a, 111));
    tagQLX_RTF_ACTION_REQUEST older = Make({1, "/s/x", "/d/old"});
    m_Actions.AddAction(&older);
    m_Actions.RequeueDueActions();
    // The order is as though each due action went to the front in turn: p1, then p2 ahead of it,
    // then p3 ahead of both, with the one already waiting left last.
    EXPECT_EQ("1:/s/x>/d/p3 1:/s/x>/d/p2 1:/s/x>/d/p1 1:/s/x>/d/old ", Drain(m_Actions));
}

TEST_F(RtfActions, ClearAllDropsPendingAndPostponed)
{
    m_User.SetDefRetryDelay(0);
    tagQLX_RTF_ACTION_REQUEST a = Make({1, "/s/a", "/d/a"}), b = Make({4, "", "/d/b"});
    m_Actions.AddAction(&a);
    m_Actions.AddAction(&b);
    QLX_RtfAction *taken = nullptr;
    std::uint32_t timeout = 0;
    ASSERT_EQ(1, m_Actions.GetAction(&taken, &timeout));
    // The first action taken is the copy to /d/a, so it is postponed while the creation of /d/b
    // stays pending, and ClearAll meets one of each.
    ASSERT_EQ(1, m_Actions.PostponeAction(taken, 111));
    m_Actions.ClearAll();
    EXPECT_EQ(0u, m_Actions.GetPendingCount());
    EXPECT_EQ(0u, m_Actions.GetPostponedCount());
    // The lookup entry has to go with its action, or the next request for /d/a would merge into
    // one that will never be handed out.
    EXPECT_EQ(nullptr, m_Actions.FindAction("/d/a"));
    EXPECT_EQ(1, m_Actions.AddAction(&a)) << "nothing left to merge into";
}

TEST_F(RtfActions, ANewActionSettlesBeforeItIsHandedOut)
{
    m_Actions.SetSettleTime(200);
    tagQLX_RTF_ACTION_REQUEST q = Make({1, "/s/a", "/d/a"});
    ASSERT_EQ(1, m_Actions.AddAction(&q));
    QLX_RtfAction *a = nullptr;
    std::uint32_t timeout = 0;
    EXPECT_EQ(0, m_Actions.GetAction(&a, &timeout));
    EXPECT_GT(timeout, 0u);
    // Far below the idle timeout of 700, so the caller asks again as soon as the action has
    // settled.
    EXPECT_LE(timeout, 201u) << "the wait ends when it is ready";
    EXPECT_EQ(1u, m_Actions.GetPendingCount());
    // The write's later notifications merge into it and it still runs once.
    EXPECT_EQ(0, m_Actions.AddAction(&q));
    m_Actions.SetSettleTime(0);
    // Runs at most once, as a null check in loop form. The queued action carries its own ready
    // time, so that is cleared along with the setting.
    for (QLX_RtfAction *p = m_Actions.FindAction("/d/a"); p; p = nullptr)
        p->ReadyTime = 0;
    EXPECT_EQ("1:/s/a>/d/a ", Drain(m_Actions));
}

// A write session seen closed left a complete file: its copy skips the
// settle, whether the close merges into a held copy or comes alone. Other
// copies still settle, so their later notifications merge.
TEST_F(RtfActions, ACopyOfAClosedSessionNeedsNoSettle)
{
    auto copy = [](std::uint32_t write) {
        tagQLX_RTF_ACTION_REQUEST q = Make({1, "/s/a", "/d/a"});
        q.WriteState = write;
        return q;
    };
    tagQLX_RTF_ACTION_REQUEST open = copy(QLX_WRITE_OPEN), closed = copy(QLX_WRITE_CLOSED),
                              unknown = copy(QLX_WRITE_UNKNOWN);
    struct Case {
        const char *Name;
        std::vector<tagQLX_RTF_ACTION_REQUEST *> Requests;
        bool Ready;
    } cases[] = {
        {"the close merges into the held copy", {&open, &closed}, true},
        {"a close alone", {&closed}, true},
        {"an unknown session settles", {&unknown}, false},
        {"a later attribute change settles again", {&closed, &unknown}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        QLX_RtfActionManager m(&m_User, nullptr);
        // Long enough that an action which has to settle cannot become ready during the test, so
        // GetAction's result depends on the write state alone.
        m.SetSettleTime(60000);
        for (tagQLX_RTF_ACTION_REQUEST *q : c.Requests)
            m.AddAction(q);
        QLX_RtfAction *a = nullptr;
        std::uint32_t timeout = 0;
        EXPECT_EQ(c.Ready ? 1 : 0, m.GetAction(&a, &timeout));
        m.ReleaseAction(a, 1);
    }
}

TEST_F(RtfActions, ACopyOfAFileBeingWrittenWaitsForTheClose)
{
    auto copy = [](std::uint32_t write) {
        tagQLX_RTF_ACTION_REQUEST q = Make({1, "/s/a", "/d/a"});
        q.WriteState = write;
        return q;
    };
    tagQLX_RTF_ACTION_REQUEST open = copy(QLX_WRITE_OPEN), closed = copy(QLX_WRITE_CLOSED),
                              unknown = copy(QLX_WRITE_UNKNOWN), gone = Make({3, "", "/d/a"});
    QLX_RtfAction *a = nullptr;
    std::uint32_t timeout = 0;
    struct Case {
        const char *Name;
        std::vector<tagQLX_RTF_ACTION_REQUEST *> Requests;
        bool Held;  // still waiting after the requests
        const char *Order;
    } cases[] = {
        {"a created file is copied once it is closed", {&open, &open, &closed}, false, "1:/s/a>/d/a "},
        {"writes and attribute changes keep it waiting", {&open, &unknown, &open}, true, "1:/s/a>/d/a "},
        {"a deletion does not wait", {&open, &gone}, false, "3:>/d/a "},
        {"a copy from a closed or unknown session runs at once", {&unknown}, false, "1:/s/a>/d/a "},
    };
    {
        // The close wakes a sync thread that is waiting out the hold.
        QLX_RtfActionManager m(&m_User, nullptr);
        // With no settle time, only the open write session can hold the copy back.
        m.SetSettleTime(0);
        std::uint64_t before = 0, after = 0;
        ASSERT_EQ(1, m.AddAction(&open));
        EXPECT_EQ(0, m.GetAction(&a, &timeout, &before));
        EXPECT_EQ(0, m.AddAction(&closed));
        ASSERT_EQ(1, m.GetAction(&a, &timeout, &after));
        // The close merges and so returns 0, but it makes the held copy ready. The generation has
        // to change for that too, or a thread waiting on the old value would sleep through it.
        EXPECT_NE(before, after);
        m.ReleaseAction(a, 1);
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        QLX_RtfActionManager m(&m_User, nullptr);
        m.SetSettleTime(0);
        // The first request queues the action and every later one merges into it, the deletion
        // included.
        for (std::size_t i = 0; i < c.Requests.size(); ++i)
            EXPECT_EQ(i == 0 ? 1 : 0, m.AddAction(c.Requests[i])) << "request " << i;
        EXPECT_EQ(c.Held ? 0 : 1, m.GetAction(&a, &timeout));
        if (!c.Held) {
            m.ReleaseAction(a, 1);
            EXPECT_EQ(0u, m.GetPendingCount());
            continue;
        }
        EXPECT_EQ(1u, m.GetPendingCount()) << "a held copy is pending";
        // A timeout of 0 would have the caller ask again at once, over and over, until the file is
        // closed.
        EXPECT_GT(timeout, 0u);
        m.FindAction("/d/a")->ReadyTime = 0;  // as when the hold ran out
        EXPECT_EQ(c.Order, Drain(m));
    }
}

TEST_F(RtfActions, TheHoldOfAWriteThatNeverClosesIsBounded)
{
    m_Actions.SetWriteHoldTime(50);
    tagQLX_RTF_ACTION_REQUEST q = Make({1, "/s/a", "/d/a"});
    q.WriteState = QLX_WRITE_OPEN;
    // Read before the request is added, so the time measured at the end covers the whole hold: 50
    // ms are 500,000 steps of 100 ns.
    std::uint64_t start = QLX_GetAbsTime();
    ASSERT_EQ(1, m_Actions.AddAction(&q));
    QLX_RtfAction *a = nullptr;
    std::uint32_t timeout = 0;
    std::uint64_t generation = 0;
    // Asks, waits for the reported time or a new generation, and asks again. The 500 passes are a
    // limit: if the hold never ended, the null check below would fail instead of the loop going on
    // forever.
    for (int i = 0; i < 500 && !m_Actions.GetAction(&a, &timeout, &generation); ++i)
        m_Actions.WaitForWork(generation, timeout);
    ASSERT_NE(nullptr, a);
    EXPECT_GE(QLX_GetAbsTime() - start, 50 * 10000ull);
    m_Actions.ReleaseAction(a, 1);
}
