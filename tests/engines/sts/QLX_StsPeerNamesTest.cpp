// The server-to-server engine against a peer that lies in its listings: a
// control server on loopback whose directory listing of the destination
// root adds names that are no single path component. The run must refuse
// each of them and touch nothing outside its two directories.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/base/QLX_ConfigObj.h"
#include "common/log/QLX_ProcessLog.h"
#include "common/log/QLX_ProcessOp.h"
#include "common/model/QLX_SyncCommand.h"
#include "common/config/QLX_SyncConfigUser.h"
#include "engines/QLX_SyncRecord.h"
#include "engines/sts/QLX_StsManager.h"
#include "tests/common/net/NetTestServer.h"
#include "tests/engines/EngineTestTree.h"

using namespace enginetest;

namespace {

// The test agent with file transfers granted, as a peer that allows them.
class PeerAgent : public NetTestAgent {
public:
    int EnableFileTransfers(const char *, std::uint32_t *enabled) override
    {
        *enabled = 1;
        return 1;
    }
};

struct Crafted {
    const char *name;
    std::uint32_t kind;  // 1 directory, 0 file
};

// Each would lead out of the listed directory or name it or its parent;
// files and directories both, so downloads, tree walks and deletions all
// meet one.
const Crafted kCrafted[] = {{"../x", 0}, {"a/b", 1}, {"..", 1}, {".", 1}, {"", 0}};

struct PeerRun {
    std::uint32_t status = 0;
    std::uint32_t errors = 0;
    std::vector<std::string> log;  // "path | text" of each recorded error
};

// One run of a server-to-server command from local to remote on peer.
PeerRun RunAgainst(NetTestServer &peer, const std::string &local, const std::string &remote,
                   std::uint32_t mode, std::uint32_t workers = 1)
{
    PeerRun out;
    // A two-way run keeps a record of its roots; each run here starts anew.
    struct Forget {
        Forget() { QLX_SyncRecord::RemoveFor("Lying Peer"); }
        ~Forget() { QLX_SyncRecord::RemoveFor("Lying Peer"); }
    } forget;
    QLX_SyncConfigUser user(nullptr);
    user.InitDefConfig();
    user.SetServerUserName("admin");
    user.SetServerPassword("s3cret-pass");
    QLX_StsManager engine(nullptr, &user, nullptr);
    QLX_SyncCommand cmd(nullptr);
    cmd.SetName("Lying Peer");
    cmd.SetType(3);
    cmd.SetSourceDirectory(local.c_str());
    cmd.SetDestDirectory(remote.c_str());
    cmd.SetDestHostName(("127.0.0.1:" + std::to_string(peer.GetPort())).c_str());
    cmd.SetSyncMode(mode);
    cmd.SetScanWorkers(workers);
    cmd.SetSyncWorkers(workers);
    cmd.SetActionQueueLength(64);
    if (engine.Init(&cmd) != 1 || engine.StartProcess() != 1)
        return out;
    for (int i = 0; i < 3000 && engine.IsRunning(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    QLX_ProcessLog *log = engine.GetProcessLog();
    log->Lock();
    for (auto *item = log->GetOperationList()->GetHead(); item; item = item->GetNext())
        out.log.push_back(std::string(item->GetItem()->GetName()) + " | " + item->GetItem()->GetDescription());
    log->Unlock();
    out.status = engine.GetProcessStatus();
    out.errors = engine.GetSyncErrors();
    return out;
}

bool Logged(const PeerRun &r, const std::string &line)
{
    for (const std::string &l : r.log)
        if (l.compare(0, line.size(), line) == 0)
            return true;
    return false;
}

void AddEntry(QLX_ConfigObj *list, const char *name, std::uint32_t kind, std::uint64_t size)
{
    QLX_ConfigObj *e = list->AddConfigObj("E");
    e->AddField("N", name);
    e->AddField("K", kind);
    e->AddField("A", 0u);
    e->AddField("S", size);
    e->AddField("M", static_cast<std::uint64_t>(1600000000) * kSec);
}

} // namespace

// A run that deletes remote-only entries (mode 0) and ones that bring them
// back (mode 4, and mode 3 without a record of an earlier run) against the lying peer: the real entries are synchronised through it, every crafted name is
// recorded as refused, and the files beside both directories, including
// the one "../x" reaches, stay as they were.
TEST(StsLyingPeer, RefusedNamesChangeNothingOutsideTheRun)
{
    for (std::uint32_t mode : {0u, 3u, 4u}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        TempDir dir;
        const std::string local = dir / "local", remote = dir / "remote";
        WriteFile(local + "/mine.txt", "mine", 1600000000);
        WriteFile(local + "/pair.txt", "old", 1600000000);
        WriteFile(remote + "/pair.txt", "newer", 1600000500);
        WriteFile(remote + "/ok.txt", "remote only", 1600000500);
        // Where "../x" from either directory leads.
        WriteFile(dir / "x", "sentinel x", 1500000000);
        auto outside = [&] {
            auto all = Snapshot(dir.Path());
            for (auto it = all.begin(); it != all.end();) {
                const std::string &rel = it->first;
                bool inside = rel == "local" || rel == "remote" || rel.rfind("local/", 0) == 0 ||
                              rel.rfind("remote/", 0) == 0;
                it = inside ? all.erase(it) : std::next(it);
            }
            return all;
        };
        const auto before = outside();

        NetTestServer peer;
        ASSERT_TRUE(peer.IsValid());
        peer.m_Make = [] { return new PeerAgent(); };
        peer.m_List = [remote](const char *path, QLX_ConfigObj *list, std::uint32_t *code) {
            if (!QLX_NetServerAgent::ListDirectory(path, "*", 0, list, code))
                return 0;
            if (remote != path)
                return 1;
            for (const Crafted &c : kCrafted)
                AddEntry(list, c.name, c.kind, c.kind ? 0 : 7);
            return 1;
        };

        PeerRun r = RunAgainst(peer, local, remote, mode, 2);
        std::set<std::string> refused, other;
        const std::string kRefused = " | Invalid Remote File Name";
        for (const std::string &line : r.log) {
            std::size_t at = line.find(kRefused);
            if (at != std::string::npos)
                refused.insert(line.substr(0, at));
            else
                other.insert(line);
        }
        std::set<std::string> expected;
        for (const Crafted &c : kCrafted)
            expected.insert(remote + "/" + c.name);
        EXPECT_EQ(expected, refused);
        EXPECT_TRUE(other.empty()) << *other.begin();
        EXPECT_EQ(QLX_PROCESS_COMPLETED_WITH_ERRORS, r.status);

        EXPECT_EQ(before, outside());
        // The real entries went through the peer as the mode asks.
        // (A first two-way run knows no record: the remote-only file comes back.)
        EXPECT_EQ(mode != 0, fs::exists(local + "/ok.txt"));
        EXPECT_EQ(mode != 0, fs::exists(remote + "/ok.txt"));
        EXPECT_EQ("mine", ReadFile(remote + "/mine.txt"));
        EXPECT_EQ(mode == 0 ? "old" : "newer", ReadFile(local + "/pair.txt"));
    }
}

// A peer whose listing of a directory being brought back names one entry
// twice: as the link it is (reaching out of the local tree once made
// there) and again as a directory or a file. The listing is refused as a
// whole: nothing of that directory is brought back, nothing lands outside
// the local tree, and the refusal is counted.
TEST(StsLyingPeer, ANameListedTwiceRefusesTheListing)
{
    struct Case {
        const char *what;
        std::uint32_t kind;  // of the second entry "x": 1 directory, 0 file
    } const cases[] = {{"link and directory", 1}, {"link and file", 0}};
    for (const Case &c : cases) {
        for (std::uint32_t mode : {3u, 4u}) {
            SCOPED_TRACE(std::string(c.what) + ", mode " + std::to_string(mode));
            TempDir dir;
            // local link local/t/x -> ../../outside is dir/a/outside; the
            // peer's own remote/t/x -> dir/outside holds what it serves.
            const std::string local = dir / "a/local", remote = dir / "remote";
            WriteFile(local + "/mine.txt", "mine");
            MakeDir(dir / "a/outside");
            WriteFile(dir / "outside/pwned.txt", "PWNED");
            WriteFile(remote + "/t/f.txt", "f");
            fs::create_symlink("../../outside", remote + "/t/x");
            NetTestServer peer;
            ASSERT_TRUE(peer.IsValid());
            peer.m_Make = [] { return new PeerAgent(); };
            peer.m_List = [remote, kind = c.kind](const char *path, QLX_ConfigObj *list, std::uint32_t *code) {
                if (!QLX_NetServerAgent::ListDirectory(path, "*", 0, list, code))
                    return 0;
                if (remote + "/t" == path)
                    AddEntry(list, "x", kind, kind ? 0 : 5);
                return 1;
            };
            PeerRun r = RunAgainst(peer, local, remote, mode);
            EXPECT_EQ(Snapshot(dir / "a/outside"), (std::map<std::string, std::string>{}))
                << "written outside the local tree";
            EXPECT_FALSE(fs::exists(fs::symlink_status(local + "/t/x")));
            EXPECT_FALSE(fs::exists(local + "/t/f.txt"));
            EXPECT_TRUE(Logged(r, remote + "/t/x | Invalid Remote File Name")) << ::testing::PrintToString(r.log);
            EXPECT_TRUE(Logged(r, remote + "/t | Cannot Parse Dest Directory")) << ::testing::PrintToString(r.log);
            EXPECT_EQ(QLX_PROCESS_COMPLETED_WITH_ERRORS, r.status);
            EXPECT_GE(r.errors, 1u);
            // The rest of the run went on.
            EXPECT_EQ("mine", ReadFile(remote + "/mine.txt"));
        }
    }
}

// A directory being brought back whose local place holds a link to a
// directory by the time it is made (planted while the run lists its
// parent): nothing is written through the link, the refusal is counted.
TEST(StsLyingPeer, ADownloadNeverMakesItsDirectoryThroughALocalLink)
{
    for (std::uint32_t mode : {3u, 4u}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        TempDir dir;
        const std::string local = dir / "local", remote = dir / "remote", outside = dir / "outside";
        MakeDir(local);
        MakeDir(outside);
        WriteFile(remote + "/t/f.txt", "f");
        WriteFile(remote + "/t/sub/g.txt", "g");
        NetTestServer peer;
        ASSERT_TRUE(peer.IsValid());
        peer.m_Make = [] { return new PeerAgent(); };
        peer.m_List = [=](const char *path, QLX_ConfigObj *list, std::uint32_t *code) {
            if (remote + "/t" == path) {
                std::error_code ec;
                fs::create_directories(local + "/t", ec);
                fs::create_directory_symlink(outside, local + "/t/sub", ec);
            }
            return QLX_NetServerAgent::ListDirectory(path, "*", 0, list, code);
        };
        PeerRun r = RunAgainst(peer, local, remote, mode);
        EXPECT_EQ(Snapshot(outside), (std::map<std::string, std::string>{})) << "written through the link";
        EXPECT_TRUE(fs::is_symlink(local + "/t/sub"));
        EXPECT_EQ("f", ReadFile(local + "/t/f.txt"));
        EXPECT_TRUE(Logged(r, local + "/t/sub | Cannot Create Source Directory")) << ::testing::PrintToString(r.log);
        EXPECT_EQ(QLX_PROCESS_COMPLETED_WITH_ERRORS, r.status);
    }
}
