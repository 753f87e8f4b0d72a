// Two-way runs (sync mode 3) of the periodic engine decide what only the
// destination has by the record of the last run; the record's file form
// refuses damage and foreign roots.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "EngineTestTree.h"
#include "common/files/QLX_FileSys.h"
#include "common/model/QLX_SyncCommand.h"
#include "engines/QLX_SyncRecord.h"
#include "engines/QLX_FsdListing.h"
#include "engines/fsd/QLX_FsdManager.h"
#include "platform/PlatDir.h"
#include "platform/PlatFile.h"

using namespace enginetest;

namespace {

using Tree = std::map<std::string, std::string>;

class TwoWayRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_Source = m_Dir / "src";
        m_Dest = m_Dir / "dst";
        MakeDir(m_Source);
        MakeDir(m_Dest);
        QLX_SyncRecord::RemoveFor("Two Way");
    }
    void TearDown() override { QLX_SyncRecord::RemoveFor("Two Way"); }

    // One complete run in mode 3; the run's deletions come back in deleted.
    std::uint32_t Run(std::vector<std::string> *deleted = nullptr)
    {
        QLX_SyncCommand cmd(nullptr);
        cmd.SetName("Two Way");
        cmd.SetType(2);
        cmd.SetSourceDirectory(m_Source.c_str());
        cmd.SetDestDirectory(m_Dest.c_str());
        cmd.SetSyncMode(3);
        cmd.SetScanWorkers(2);
        cmd.SetSyncWorkers(2);
        cmd.SetActionQueueLength(64);
        QLX_FsdManager engine(nullptr, nullptr, nullptr);
        EXPECT_EQ(engine.Init(&cmd), 1);
        EXPECT_EQ(engine.StartProcess(), 1);
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (engine.IsRunning() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_FALSE(engine.IsRunning());
        if (deleted)
            *deleted = engine.GetDeletions();
        std::uint32_t errors = engine.GetSyncErrors();
        char buffer[256];
        engine.StopProcess(buffer, sizeof buffer);
        return errors;
    }

    TempDir m_Dir;
    std::string m_Source;
    std::string m_Dest;
};

struct Case {
    const char *Name;
    // Changes made between the first run and the second (none: the first
    // run is the one checked).
    std::function<void(const std::string &src, const std::string &dst)> Between;
    Tree Source;  // both trees after the last run
    Tree Dest;
    std::vector<std::string> Deleted;  // relative to the destination
};

// Before the first run: a shared file, a shared directory with a file, one
// file and one directory only on the destination.
void BuildTrees(const std::string &src, const std::string &dst)
{
    WriteFile(src + "/keep.txt", "keep", 1000);
    WriteFile(dst + "/keep.txt", "keep", 1000);
    WriteFile(src + "/dir/in.txt", "in", 1000);
    WriteFile(dst + "/dir/in.txt", "in", 1000);
    WriteFile(dst + "/b-only.txt", "b", 1000);
    WriteFile(dst + "/bdir/deep/f.txt", "f", 1000);
}

const Tree kInStep = {{"keep.txt", "keep"}, {"dir", "D"},          {"dir/in.txt", "in"},
                      {"b-only.txt", "b"},  {"bdir", "D"},         {"bdir/deep", "D"},
                      {"bdir/deep/f.txt", "f"}};

Tree Without(Tree t, std::initializer_list<const char *> gone)
{
    for (const char *g : gone)
        t.erase(g);
    return t;
}

Tree With(Tree t, std::initializer_list<std::pair<const char *, const char *>> more)
{
    for (const auto &m : more)
        t[m.first] = m.second;
    return t;
}

}  // namespace

TEST_F(TwoWayRun, DestinationOnlyItemsFollowTheRecordOfTheLastRun)
{
    const Case cases[] = {
        {"first run: what only B has goes to A", nullptr, kInStep, kInStep, {}},
        {"made on B after a run",
         [](const std::string &, const std::string &dst) {
             WriteFile(dst + "/new-on-b.txt", "new", 3000);
             WriteFile(dst + "/dir/new2.txt", "new2", 3000);
         },
         With(kInStep, {{"new-on-b.txt", "new"}, {"dir/new2.txt", "new2"}}),
         With(kInStep, {{"new-on-b.txt", "new"}, {"dir/new2.txt", "new2"}}),
         {}},
        {"deleted on A after a run",
         [](const std::string &src, const std::string &) {
             PlatDeleteFile((src + "/keep.txt").c_str(), nullptr);
             PlatRemoveTree((src + "/bdir").c_str(), nullptr);
         },
         Without(kInStep, {"keep.txt", "bdir", "bdir/deep", "bdir/deep/f.txt"}),
         Without(kInStep, {"keep.txt", "bdir", "bdir/deep", "bdir/deep/f.txt"}),
         {"keep.txt", "bdir/deep/f.txt", "bdir/deep/", "bdir/"}},
        // Our rule where unison reports a conflict: the change is kept.
        {"deleted on A, changed on B",
         [](const std::string &src, const std::string &dst) {
             PlatDeleteFile((src + "/keep.txt").c_str(), nullptr);
             WriteFile(dst + "/keep.txt", "changed", 3000);
         },
         With(kInStep, {{"keep.txt", "changed"}}),
         With(kInStep, {{"keep.txt", "changed"}}),
         {}},
        {"directory deleted on A, a file added to it on B",
         [](const std::string &src, const std::string &dst) {
             PlatRemoveTree((src + "/bdir").c_str(), nullptr);
             WriteFile(dst + "/bdir/deep/added.txt", "added", 3000);
         },
         Without(With(kInStep, {{"bdir/deep/added.txt", "added"}}), {"bdir/deep/f.txt"}),
         Without(With(kInStep, {{"bdir/deep/added.txt", "added"}}), {"bdir/deep/f.txt"}),
         {"bdir/deep/f.txt"}},
        {"changed on both sides: the newer wins",
         [](const std::string &src, const std::string &dst) {
             WriteFile(src + "/keep.txt", "newer-on-a", 4000);
             WriteFile(dst + "/keep.txt", "older-on-b", 3000);
             WriteFile(src + "/dir/in.txt", "older-on-a", 3000);
             WriteFile(dst + "/dir/in.txt", "newer-on-b", 4000);
         },
         With(kInStep, {{"keep.txt", "newer-on-a"}, {"dir/in.txt", "newer-on-b"}}),
         With(kInStep, {{"keep.txt", "newer-on-a"}, {"dir/in.txt", "newer-on-b"}}),
         {}},
        {"record damaged: nothing only B has is deleted",
         [](const std::string &src, const std::string &) {
             PlatDeleteFile((src + "/keep.txt").c_str(), nullptr);
             std::string file = QLX_SyncRecord::GetRecordPath("Two Way");
             std::string data;
             PlatReadWholeFile(file.c_str(), data, nullptr);
             data[data.size() / 2] ^= 0x5a;
             PlatWriteFileAtomic(file.c_str(), data.data(), data.size(), 0600, nullptr);
         },
         kInStep, kInStep, {}},
        {"record missing: nothing only B has is deleted",
         [](const std::string &src, const std::string &) {
             PlatDeleteFile((src + "/keep.txt").c_str(), nullptr);
             QLX_SyncRecord::RemoveFor("Two Way");
         },
         kInStep, kInStep, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        PlatRemoveTree(m_Source.c_str(), nullptr);
        PlatRemoveTree(m_Dest.c_str(), nullptr);
        QLX_SyncRecord::RemoveFor("Two Way");
        MakeDir(m_Source);
        BuildTrees(m_Source, m_Dest);
        std::vector<std::string> deleted;
        EXPECT_EQ(Run(&deleted), 0u);
        EXPECT_TRUE(deleted.empty());
        if (c.Between) {
            c.Between(m_Source, m_Dest);
            EXPECT_EQ(Run(&deleted), 0u);
        }
        EXPECT_EQ(Snapshot(m_Source), c.Source);
        EXPECT_EQ(Snapshot(m_Dest), c.Dest);
        std::vector<std::string> expected;
        for (const std::string &rel : c.Deleted)
            expected.push_back(m_Dest + "/" + rel);
        std::sort(deleted.begin(), deleted.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(deleted, expected);
        // A further run finds the trees in step and changes nothing.
        EXPECT_EQ(Run(&deleted), 0u);
        EXPECT_TRUE(deleted.empty());
        EXPECT_EQ(Snapshot(m_Source), c.Source);
    }
}

TEST_F(TwoWayRun, RecordRebuiltAfterDamageLetsTheNextDeletionThrough)
{
    BuildTrees(m_Source, m_Dest);
    Run();
    std::string file = QLX_SyncRecord::GetRecordPath("Two Way");
    PlatWriteFileAtomic(file.c_str(), "junk", 4, 0600, nullptr);
    Run();  // rebuilds it
    PlatDeleteFile((m_Source + "/keep.txt").c_str(), nullptr);
    Run();
    EXPECT_FALSE(PlatExists((m_Dest + "/keep.txt").c_str()));
}

TEST_F(TwoWayRun, TornDestinationIsRepairedAndNeverCopiedBack)
{
    BuildTrees(m_Source, m_Dest);
    Run();
    // In-place copies killed half way: marked, content mixed, written last.
    for (const char *name : {"keep.txt", "b-only.txt", "fresh-torn.txt", "dir/in.txt"}) {
        WriteFile(m_Dest + "/" + name, "torn", 5000);
        ASSERT_TRUE(PlatSetMark((m_Dest + "/" + name).c_str(), nullptr));
    }
    PlatDeleteFile((m_Source + "/b-only.txt").c_str(), nullptr);  // fresh-torn.txt: unknown to the record
    // A torn source (a copy back killed) is mended from the destination.
    WriteFile(m_Dest + "/dir/in.txt", "in", 1000);
    PlatClearMark((m_Dest + "/dir/in.txt").c_str(), nullptr);
    WriteFile(m_Source + "/dir/in.txt", "torn", 5000);
    ASSERT_TRUE(PlatSetMark((m_Source + "/dir/in.txt").c_str(), nullptr));
    EXPECT_EQ(Run(), 1u);  // the unknown torn file is reported, not copied
    EXPECT_EQ(ReadFile(m_Source + "/keep.txt"), "keep");
    EXPECT_EQ(ReadFile(m_Dest + "/keep.txt"), "keep");
    EXPECT_FALSE(PlatExists((m_Source + "/b-only.txt").c_str()));
    EXPECT_FALSE(PlatExists((m_Dest + "/b-only.txt").c_str()));
    EXPECT_FALSE(PlatExists((m_Source + "/fresh-torn.txt").c_str()));
    EXPECT_EQ(ReadFile(m_Source + "/dir/in.txt"), "in");
    // Repaired files lose their marks; the walk never shows a mark.
    for (const std::string &path : {m_Dest + "/keep.txt", m_Source + "/dir/in.txt"}) {
        QLX_FsdListing listing;
        ASSERT_TRUE(listing.Parse(fs::path(path).parent_path().string().c_str(), nullptr));
        const QLX_FsdEntry *e = listing.FindFile(QLX_GetFileName(path.c_str()));
        ASSERT_TRUE(e) << path;
        EXPECT_FALSE(e->Incomplete) << path;
    }
    EXPECT_EQ(Snapshot(m_Dest).count(".cbltmp~keep.txt.incomplete"), 0u);
}

TEST(SyncRecord, FileFormRefusesDamageAndForeignRoots)
{
    TempDir dir;
    std::string file = dir / "state/rec.twoway";
    {
        QLX_SyncRecord r;
        EXPECT_EQ(r.Load(file, "/a", "/b"), QLX_SyncRecord::RECORD_MISSING);
        r.NoteInStep("/b/x/y.txt", QLX_KIND_FILE, 5, 7000000, true, QLX_SyncRecord::DEST_SIDE);
        r.NoteInStep("/a/z", QLX_KIND_LINK, 1, 9, false, QLX_SyncRecord::SOURCE_SIDE);
        ASSERT_EQ(r.Save(true), 1);
    }
    QLX_SyncRecord r;
    ASSERT_EQ(r.Load(file, "/a/", "/b"), QLX_SyncRecord::RECORD_LOADED);
    EXPECT_EQ(r.GetCount(), 3u);  // x noted with its file
    EXPECT_TRUE(r.HasDir("/b/x"));
    QLX_FsdEntry e;
    e.Kind = QLX_KIND_FILE;
    e.Size = 5;
    e.MtimeNs = 7000001;  // the same millisecond
    EXPECT_TRUE(r.IsFileInStep("/b/x/y.txt", e));
    e.Size = 6;
    EXPECT_FALSE(r.IsFileInStep("/b/x/y.txt", e));
    EXPECT_FALSE(r.IsFileInStep("/bb/x/y.txt", e));
    EXPECT_EQ(r.Load(file, "/a", "/other"), QLX_SyncRecord::RECORD_DAMAGED);
    EXPECT_EQ(r.GetCount(), 0u);
    std::string data;
    PlatReadWholeFile(file.c_str(), data, nullptr);
    for (std::size_t cut : {std::size_t(0), std::size_t(9), data.size() - 1}) {
        std::string bad = data.substr(0, cut);
        PlatWriteFileAtomic(file.c_str(), bad.data(), bad.size(), 0600, nullptr);
        EXPECT_EQ(r.Load(file, "/a", "/b"), QLX_SyncRecord::RECORD_DAMAGED) << cut;
    }
    // A run that did not compare every pair keeps what it did not see.
    PlatWriteFileAtomic(file.c_str(), data.data(), data.size(), 0600, nullptr);
    ASSERT_EQ(r.Load(file, "/a", "/b"), QLX_SyncRecord::RECORD_LOADED);
    r.NoteRemoved("/b/x", QLX_SyncRecord::DEST_SIDE);
    ASSERT_EQ(r.Save(false), 1);
    ASSERT_EQ(r.Load(file, "/a", "/b"), QLX_SyncRecord::RECORD_LOADED);
    EXPECT_EQ(r.GetCount(), 1u);  // z kept, x and all below it gone
    ASSERT_EQ(r.Save(true), 1);   // a complete run drops what it did not see
    ASSERT_EQ(r.Load(file, "/a", "/b"), QLX_SyncRecord::RECORD_LOADED);
    EXPECT_EQ(r.GetCount(), 0u);
}

// The roots of a server-to-server command lie on two machines and may nest
// as strings, either way: each path is taken relative to the root of its
// own side, never to the other root it also starts with.
TEST(SyncRecord, NestedRootsResolveEachPathAgainstItsOwnSide)
{
    using R = QLX_SyncRecord;
    struct Roots {
        const char *source;
        const char *dest;
        bool sourceUnderBoth;  // a source path lies under the destination root too
    } const cases[] = {
        {"/x/s/b", "/x/s", true},   // source inside the destination
        {"/x/s", "/x/s/b", false},  // destination inside the source
        {"/x/s", "/x/s", false},    // one path on both machines: one meaning
        {"/x/a", "/x/b", false},
    };
    for (const Roots &c : cases) {
        SCOPED_TRACE(std::string(c.source) + " and " + c.dest);
        TempDir dir;
        const std::string file = dir / "rec.twoway", S = c.source, D = c.dest;
        {
            QLX_SyncRecord r;
            r.Load(file, c.source, c.dest);
            // A copy back wrote the source's b/c/f.txt; a comparison found
            // the destination's b/y.txt alike.
            r.NoteInStep((S + "/b/c/f.txt").c_str(), QLX_KIND_FILE, 5, 7000000, true, R::SOURCE_SIDE);
            r.NoteInStep((D + "/b/y.txt").c_str(), QLX_KIND_FILE, 5, 7000000, false, R::DEST_SIDE);
            ASSERT_EQ(1, r.Save(true));
        }
        QLX_SyncRecord r;
        ASSERT_EQ(R::RECORD_LOADED, r.Load(file, c.source, c.dest));
        QLX_FsdEntry f;
        f.Kind = QLX_KIND_FILE;
        f.Size = 5;
        f.MtimeNs = 7000000;
        // Destination-only files: what the record holds went from the
        // source; look-alikes at another depth are new there.
        const std::pair<std::string, R::DestOnly> looks[] = {
            {D + "/b/c/f.txt", R::DEST_ONLY_DELETE}, {D + "/b/y.txt", R::DEST_ONLY_DELETE},
            {D + "/c/f.txt", R::DEST_ONLY_COPY_BACK}, {D + "/y.txt", R::DEST_ONLY_COPY_BACK},
            {D + "/b/b/c/f.txt", R::DEST_ONLY_COPY_BACK},
        };
        for (const auto &l : looks)
            EXPECT_EQ(l.second, r.DecideDestOnlyFile(l.first.c_str(), f)) << l.first;
        EXPECT_TRUE(r.HasDir((D + "/b/c").c_str()));
        EXPECT_FALSE(r.HasDir((D + "/c").c_str()));
        // Of a path whose side is not known, only one root can tell.
        std::size_t count = r.GetCount();
        r.NoteInStep((S + "/q.txt").c_str(), QLX_KIND_FILE, 5, 7000000, false, R::EITHER_SIDE);
        EXPECT_EQ(count + (c.sourceUnderBoth ? 0 : 1), r.GetCount());
        // The source's b deleted: b and all below it are off the record.
        r.NoteRemoved((S + "/b").c_str(), R::SOURCE_SIDE);
        EXPECT_EQ(R::DEST_ONLY_COPY_BACK, r.DecideDestOnlyFile((D + "/b/c/f.txt").c_str(), f));
        EXPECT_EQ(R::DEST_ONLY_COPY_BACK, r.DecideDestOnlyFile((D + "/b/y.txt").c_str(), f));
    }
}
