// The server-to-server engine against a peer that lies in its listings: a
// control server on loopback whose directory listing of the destination
// root adds names that are no single path component. The run must refuse
// each of them and touch nothing outside its two directories.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <thread>

#include "common/base/QLX_ConfigObj.h"
#include "common/log/QLX_ProcessLog.h"
#include "common/log/QLX_ProcessOp.h"
#include "common/model/QLX_SyncCommand.h"
#include "common/config/QLX_SyncConfigUser.h"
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
            for (const Crafted &c : kCrafted) {
                QLX_ConfigObj *e = list->AddConfigObj("E");
                e->AddField("N", c.name);
                e->AddField("K", c.kind);
                e->AddField("A", 0u);
                e->AddField("S", static_cast<std::uint64_t>(c.kind ? 0 : 7));
                e->AddField("M", static_cast<std::uint64_t>(1700000000) * kSec);
            }
            return 1;
        };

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
        cmd.SetScanWorkers(2);
        cmd.SetSyncWorkers(2);
        cmd.SetActionQueueLength(64);
        ASSERT_EQ(1, engine.Init(&cmd));
        ASSERT_EQ(1, engine.StartProcess());
        for (int i = 0; i < 3000 && engine.IsRunning(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));

        std::set<std::string> refused, other;
        QLX_ProcessLog *log = engine.GetProcessLog();
        log->Lock();
        for (auto *item = log->GetOperationList()->GetHead(); item; item = item->GetNext()) {
            QLX_ProcessOp *op = item->GetItem();
            std::string line = std::string(op->GetName()) + " | " + op->GetDescription();
            if (std::strncmp(op->GetDescription(), "Invalid Remote File Name", 24) == 0)
                refused.insert(op->GetName());
            else
                other.insert(line);
        }
        log->Unlock();
        std::set<std::string> expected;
        for (const Crafted &c : kCrafted)
            expected.insert(remote + "/" + c.name);
        EXPECT_EQ(expected, refused);
        EXPECT_TRUE(other.empty()) << *other.begin();
        EXPECT_EQ(QLX_PROCESS_COMPLETED_WITH_ERRORS, engine.GetProcessStatus());

        EXPECT_EQ(before, outside());
        // The real entries went through the peer as the mode asks.
        // (A first two-way run knows no record: the remote-only file comes back.)
        EXPECT_EQ(mode != 0, fs::exists(local + "/ok.txt"));
        EXPECT_EQ(mode != 0, fs::exists(remote + "/ok.txt"));
        EXPECT_EQ("mine", ReadFile(remote + "/mine.txt"));
        EXPECT_EQ(mode == 0 ? "old" : "newer", ReadFile(local + "/pair.txt"));
    }
}
