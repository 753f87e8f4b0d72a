// The server-to-server engine end to end: real cblsrv processes on loopback
// with temporary configuration roots, STS commands run through the control
// protocol, trees compared with what the periodic engine leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/base/QLX_ConfigObj.h"
#include "common/model/QLX_SyncCommand.h"
#include "common/config/QLX_DefaultLogin.h"
#include "common/config/QLX_SyncConfigUser.h"
#include "engines/QLX_FsdListing.h"
#include "common/log/QLX_ProcessLog.h"
#include "engines/QLX_SyncRecord.h"
#include "engines/fsd/QLX_FsdManager.h"
#include "engines/rtd/QLX_RtdManager.h"
#include "engines/sts/QLX_StsManager.h"
#include "engines/sts/QLX_StsSyncWorker.h"
#include "platform/PlatDir.h"
#include "platform/PlatFile.h"
#include "server/SrvClient.h"
#include "server/SrvHarness.h"
#include "tests/engines/Counters.h"
#include "tests/engines/EngineTestTree.h"
#include "tests/engines/FlipWithLink.h"

using namespace srvtest;
namespace fs = std::filesystem;

namespace {

const int kStartMs = 15000;
const char kName[] = "Sts Test";

using enginetest::Counters;
using Server = ConsoleServer;

// Sets the advanced option "Enable Server-To-Server File Transfers".
bool SetTransfers(QLX_CobalithInterface *c, bool on)
{
    QLX_ConfigObj *raw = nullptr;
    if (c->GetUserConfig(&raw) != 1)
        return false;
    Obj user(raw);
    QLX_ConfigObj *settings = user->GetConfigObj("Settings");
    QLX_ConfigObj *advanced = settings ? settings->GetConfigObj("AdvancedOptions") : nullptr;
    QLX_Field *option =
        advanced ? advanced->GetFieldList()->GetListItem("Enable Server-To-Server File Transfers") : nullptr;
    if (!option)
        return false;
    option->SetValue(on ? "1" : "0");
    Obj only(new QLX_ConfigObj("UserConfig"));
    only->AddField(new QLX_ConfigObj(*settings));
    return c->SetUserConfig(only.get(), 0) == 1;
}

// Sets the login the engine uses towards the destination server.
bool SetServerPassword(QLX_CobalithInterface *c, const char *password)
{
    QLX_ConfigObj *raw = nullptr;
    if (c->GetUserConfig(&raw) != 1)
        return false;
    Obj user(raw);
    QLX_ConfigObj *settings = user->GetConfigObj("Settings");
    QLX_Field *field = nullptr;
    if (!settings || !settings->GetFieldByName("ServerPassword", &field))
        return false;
    field->SetValue(password);
    Obj only(new QLX_ConfigObj("UserConfig"));
    only->AddField(new QLX_ConfigObj(*settings));
    return c->SetUserConfig(only.get(), 0) == 1;
}

struct RunResult {
    Counters C{};
    std::string Errors;  // "name | description" lines of the process log
};

std::uint32_t Field(const QLX_ConfigObj *o, const char *name)
{
    std::uint32_t v = 0;
    o->GetField(name, &v);
    return v;
}

std::uint64_t Field64(const QLX_ConfigObj *o, const char *name)
{
    std::uint64_t v = 0;
    o->GetField(name, &v);
    return v;
}

// Creates (or updates) the STS command on c's server and runs it once.
RunResult RunSts(QLX_CobalithInterface *c, const std::string &src, const std::string &dst,
                 const std::string &host, std::uint32_t mode, std::uint32_t meta = 0, bool preview = false)
{
    RunResult r;
    std::uint32_t exists = 0, id = 0;
    c->IsCommandExists(kName, &exists);
    if (!exists) {
        EXPECT_EQ(1, c->AddCommand(kName, 3, &id));
    }
    EXPECT_TRUE(EditCommand(c, kName, [&](QLX_SyncCommand &cmd) {
        cmd.SetSourceDirectory(src.c_str());
        cmd.SetDestDirectory(dst.c_str());
        cmd.SetDestHostName(host.c_str());
        cmd.SetSyncMode(mode);
        cmd.SetCopyMetaData(meta);
        cmd.SetPreviewMode(preview ? 1 : 0);
        cmd.SetScanWorkers(2);
        cmd.SetSyncWorkers(2);
    }));
    QLX_ConfigObj *raw = nullptr;
    EXPECT_EQ(1, c->StartCommand(kName, 0));
    std::uint32_t status = 11, errors = 0;
    for (int waited = 0; waited < 60000; waited += 20) {
        c->GetCommandStatus(kName, &status, &errors);
        if (status != 11 && status != 14)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    r.C.Status = status;
    EXPECT_EQ(1, c->GetCommandStatusObj(kName, &raw));
    Obj st(raw);
    r.C.TotalDirs = Field(st.get(), "TotalDirs");
    r.C.TotalFiles = Field(st.get(), "TotalFiles");
    r.C.TotalSpace = Field64(st.get(), "TotalSpace");
    r.C.SyncDirs = Field(st.get(), "SyncDirs");
    r.C.SyncFiles = Field(st.get(), "SyncFiles");
    r.C.SyncSpace = Field64(st.get(), "SyncSpace");
    r.C.SyncErrors = Field(st.get(), "SyncErrors");
    if (c->GetCommandErrors(kName, &raw) == 1 && raw) {
        Obj log(raw);
        for (QLX_Field *f = log->GetFieldList()->GetHead(); f; f = f->GetNext()) {
            if (!f->IsConfigObj())
                continue;
            auto *op = static_cast<QLX_ConfigObj *>(f);
            r.Errors += Text(op, "Name") + " | " + Text(op, "Description") + "\n";
        }
    }
    return r;
}

void Write(const fs::path &p, std::size_t size, char fill, int ageSeconds)
{
    fs::create_directories(p.parent_path());
    WriteFile(p.string(), std::string(size, fill));
    // One base for every fixture, so that trees built apart compare equal.
    static const fs::file_time_type base = fs::file_time_type::clock::now();
    fs::last_write_time(p, base - std::chrono::seconds(ageSeconds));
}

// One case of every comparison outcome, on both sides (sizes tell the
// files apart in the byte counters).
void BuildFixture(const fs::path &src, const fs::path &dst)
{
    Write(src / "same.txt", 1, 's', 500);
    fs::create_directories(dst);
    fs::copy_file(src / "same.txt", dst / "same.txt");
    fs::last_write_time(dst / "same.txt", fs::last_write_time(src / "same.txt"));
    Write(src / "newer_src.txt", 2, 'a', 100);
    Write(dst / "newer_src.txt", 2, 'b', 500);
    Write(src / "newer_dst.txt", 3, 'c', 500);
    Write(dst / "newer_dst.txt", 30, 'd', 100);
    Write(src / "only_src.txt", 4, 'e', 200);
    Write(src / "sub/in.txt", 5, 'f', 200);
    fs::create_directories(dst / "sub");
    Write(src / "newdir/x.txt", 6, 'g', 200);
    Write(src / "newdir/deep/y.txt", 7, 'h', 200);
    Write(dst / "only_dst.txt", 8, 'i', 200);
    Write(dst / "olddir/z.txt", 9, 'j', 200);
}

// Relative path -> "D" or file content and modification time.
std::map<std::string, std::string> Snapshot(const fs::path &root)
{
    std::map<std::string, std::string> out;
    for (const auto &e : fs::recursive_directory_iterator(root)) {
        std::string rel = fs::relative(e.path(), root).string();
        if (e.is_directory())
            out[rel] = "D";
        else
            out[rel] = ReadFile(e.path().string()) + "@" +
                       std::to_string(e.last_write_time().time_since_epoch().count() / 1000000);
    }
    return out;
}

// A command of as many scan and sync workers, as the engines here run it
// in this process.
void FillCommand(QLX_SyncCommand &cmd, const char *name, std::uint32_t type, const std::string &src,
                 const std::string &dst, std::uint32_t mode, std::uint32_t workers = 1)
{
    cmd.SetName(name);
    cmd.SetType(type);
    cmd.SetSourceDirectory(src.c_str());
    cmd.SetDestDirectory(dst.c_str());
    cmd.SetSyncMode(mode);
    cmd.SetScanWorkers(workers);
    cmd.SetSyncWorkers(workers);
    cmd.SetActionQueueLength(64);
}

// What the periodic engine leaves of the fixture in that mode.
using Builder = void (*)(const fs::path &, const fs::path &);

std::pair<std::map<std::string, std::string>, std::map<std::string, std::string>> FsdResult(
    std::uint32_t mode, Builder build = BuildFixture)
{
    TempDir dir;
    fs::path src = fs::path(dir.Path()) / "src", dst = fs::path(dir.Path()) / "dst";
    build(src, dst);
    QLX_SyncCommand cmd(nullptr);
    FillCommand(cmd, "Fsd Reference", 2, src, dst, mode);
    QLX_FsdManager fsd(nullptr, nullptr, nullptr);
    EXPECT_EQ(1, fsd.Init(&cmd));
    EXPECT_EQ(1, fsd.StartProcess());
    for (int i = 0; i < 3000 && fsd.IsRunning(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Completed; with errors where the fixture makes some.
    EXPECT_EQ(fsd.GetSyncErrors() ? 22u : 1u, fsd.GetProcessStatus());
    return {Snapshot(src), Snapshot(dst)};
}

// A directory where the other side has a file of its name, and the other
// way round.
void BuildConflicts(const fs::path &src, const fs::path &dst)
{
    Write(src / "was_file/in.txt", 3, 'a', 100);
    Write(src / "was_dir", 4, 'b', 100);
    Write(dst / "was_file", 5, 'c', 100);
    Write(dst / "was_dir/old.txt", 6, 'd', 100);
}

class StsOneServer : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_Server = new Server();
        ASSERT_TRUE(s_Server->Start()) << s_Server->proc.Output();
        // Off on a fresh installation: the server is its own far end here.
        Client c = Connect(s_Server->port);
        ASSERT_TRUE(c && SetTransfers(c.get(), true));
    }
    static void TearDownTestSuite()
    {
        delete s_Server;
        s_Server = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(s_Server && s_Server->proc.Running());
        m_Client = Connect(s_Server->port);
        ASSERT_TRUE(m_Client);
    }
    void TearDown() override
    {
        if (m_Client)
            m_Client->DeleteCommand(kName);
    }

    static Server *s_Server;
    Client m_Client;
};

Server *StsOneServer::s_Server = nullptr;

} // namespace

// Every sync mode against the server itself: the trees end as the periodic
// engine leaves them, the counters follow the server-to-server counting, and
// a second run has nothing to do.
TEST_F(StsOneServer, ModesLeaveTreesAsThePeriodicEngineAndCount)
{
    struct Case {
        std::uint32_t mode;
        Counters first;
    };
    // TD: root, sub, newdir and newdir/deep. TF/TS: the seven source files
    // (28 bytes), in mode 4 also olddir/z.txt brought back.
    const Case cases[] = {
        {0, {1, 4, 7, 28, 3, 7, 35, 0}},  // uploads 2+3+4+5+6+7, only_dst deleted, olddir deleted
        {1, {1, 4, 7, 28, 3, 6, 32, 0}},  // newer_dst stays
        {2, {1, 4, 7, 28, 2, 5, 24, 0}},  // nothing deleted
        // A first two-way run has no record: as mode 4.
        {3, {1, 4, 8, 37, 3, 8, 71, 0}},  // newer_dst, only_dst and olddir come back
        {4, {1, 4, 8, 37, 3, 8, 71, 0}},  // newer_dst, only_dst and olddir come back
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode));
        TempDir dir;
        fs::path src = fs::path(dir.Path()) / "src", dst = fs::path(dir.Path()) / "dst";
        BuildFixture(src, dst);
        RunResult first = RunSts(m_Client.get(), src, dst, "127.0.0.1", c.mode);
        ASSERT_EQ(c.first, first.C) << first.Errors;
        auto expected = FsdResult(c.mode);
        EXPECT_EQ(expected.first, Snapshot(src));
        EXPECT_EQ(expected.second, Snapshot(dst));

        RunResult second = RunSts(m_Client.get(), src, dst, "127.0.0.1", c.mode);
        Counters idle = c.first;
        idle.SyncDirs = idle.SyncFiles = 0;
        idle.SyncSpace = 0;
        if (c.mode >= 3)  // newer_dst.txt came back with 30 bytes
            idle.TotalSpace += 30 - 3;
        if (c.mode >= 3) {  // olddir is now a pair; only_dst a source file too
            idle.TotalDirs = 5;
            idle.TotalFiles = 9;
            idle.TotalSpace += 8;
        }
        EXPECT_EQ(idle, second.C) << second.Errors;
    }
}

// Where the source side may replace the destination (modes 0 and 1), a file
// and a directory of the same name swap as in the periodic engine; in the
// other modes the conflict stays as that engine leaves it.
TEST_F(StsOneServer, FileAndDirectoryOfOneNameEndAsThePeriodicEngineLeavesThem)
{
    for (std::uint32_t mode : {0u, 1u, 2u}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        TempDir dir;
        fs::path src = fs::path(dir.Path()) / "src", dst = fs::path(dir.Path()) / "dst";
        BuildConflicts(src, dst);
        RunSts(m_Client.get(), src, dst, "127.0.0.1", mode);
        auto expected = FsdResult(mode, BuildConflicts);
        EXPECT_EQ(expected.first, Snapshot(src));
        EXPECT_EQ(expected.second, Snapshot(dst));
    }
    // A file in place of the destination root is an error, never replaced.
    TempDir dir;
    fs::path src = fs::path(dir.Path()) / "src", root = fs::path(dir.Path()) / "root";
    Write(src / "a.txt", 1, 'a', 100);
    Write(root, 7, 'r', 100);
    RunResult run = RunSts(m_Client.get(), src, root, "127.0.0.1", 0);
    EXPECT_EQ(1u, run.C.SyncErrors) << run.Errors;
    EXPECT_EQ("rrrrrrr", ReadFile(root.string()));
}

// Preview changes nothing on either side but counts what a run would do;
// 0x8000 in the copy options still transfers (block SHA-256 instead of CRC).
TEST_F(StsOneServer, PreviewCountsWithoutChangesAndVerifiedTransfersWork)
{
    TempDir dir;
    fs::path src = fs::path(dir.Path()) / "src", dst = fs::path(dir.Path()) / "dst";
    BuildFixture(src, dst);
    auto before = std::make_pair(Snapshot(src), Snapshot(dst));
    RunResult preview = RunSts(m_Client.get(), src, dst, "127.0.0.1", 0, 0, true);
    EXPECT_EQ((Counters{1, 4, 7, 28, 1, 7, 35, 0}), preview.C) << preview.Errors;
    EXPECT_EQ(before.first, Snapshot(src));
    EXPECT_EQ(before.second, Snapshot(dst));

    RunResult real = RunSts(m_Client.get(), src, dst, "127.0.0.1", 0, 0x8000 | 0x10000);
    EXPECT_EQ((Counters{1, 4, 7, 28, 3, 7, 35, 0}), real.C) << real.Errors;
    EXPECT_EQ(Snapshot(src), Snapshot(dst));
}

// A source file that another process holds exclusively is not sent: one
// "Cannot Upload File" error naming it; the other files go, and a later run
// sends it once it is free.
TEST_F(StsOneServer, LockedSourceFileIsRecordedAndSentLater)
{
    TempDir dir;
    fs::path src = fs::path(dir.Path()) / "src", dst = fs::path(dir.Path()) / "dst";
    Write(src / "free.bin", 100, 'f', 100);
    Write(src / "held.bin", 200, 'h', 100);
    fs::create_directories(dst);
    {
        PlatOpenSpec spec;
        spec.Share = PLAT_SHARE_EXCLUSIVE;
        PlatFd lock;
        std::uint32_t err = 0;
        ASSERT_TRUE(PlatFileOpen((src / "held.bin").c_str(), spec, lock, &err));
        RunResult run = RunSts(m_Client.get(), src, dst, "127.0.0.1", 0);
        EXPECT_EQ((Counters{22, 1, 2, 300, 0, 1, 100, 1}), run.C) << run.Errors;
        EXPECT_NE(std::string::npos, run.Errors.find((src / "held.bin").string() + " | Cannot Upload File"))
            << run.Errors;
        EXPECT_FALSE(fs::exists(dst / "held.bin"));
    }
    RunResult later = RunSts(m_Client.get(), src, dst, "127.0.0.1", 0);
    EXPECT_EQ((Counters{1, 1, 2, 300, 0, 1, 200, 0}), later.C) << later.Errors;
    EXPECT_EQ(Snapshot(src), Snapshot(dst));
}

// A new tree goes with many files in flight on each connection: a file held
// exclusively in the middle of a directory is one error, every other file
// of the tree (those after it and its sub-tree too) lands whole, no
// temporary file stays, and the next run sends the one file left.
TEST_F(StsOneServer, TreeUploadWithARefusedFileInTheMiddle)
{
    TempDir dir;
    fs::path src = fs::path(dir.Path()) / "src", dst = fs::path(dir.Path()) / "dst";
    const int kFiles = 80;
    auto name = [](int i) { return "f" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".bin"; };
    for (int i = 0; i < kFiles; ++i) {
        Write(src / "tree" / name(i), 100 + i, static_cast<char>('a' + i % 26), 100);
    }
    Write(src / "tree/sub/x.bin", 7, 'x', 100);
    fs::create_directories(dst);
    const int kHeld = 50;
    {
        PlatOpenSpec spec;
        spec.Share = PLAT_SHARE_EXCLUSIVE;
        PlatFd lock;
        std::uint32_t err = 0;
        ASSERT_TRUE(PlatFileOpen((src / "tree" / name(kHeld)).c_str(), spec, lock, &err));
        RunResult run = RunSts(m_Client.get(), src, dst, "127.0.0.1", 0);
        EXPECT_EQ(1u, run.C.SyncErrors) << run.Errors;
        EXPECT_EQ(static_cast<std::uint32_t>(kFiles), run.C.SyncFiles) << run.Errors;
        EXPECT_NE(std::string::npos, run.Errors.find((src / "tree" / name(kHeld)).string() + " | Cannot Upload File"))
            << run.Errors;
        int landed = 0;
        for (const auto &e : fs::directory_iterator(dst / "tree")) {
            std::string n = e.path().filename().string();
            EXPECT_FALSE(PlatIsTempName(n.c_str())) << n;
            if (n == "sub")
                continue;
            ASSERT_TRUE(e.is_regular_file()) << n;
            EXPECT_NE(n, name(kHeld));
            EXPECT_EQ(ReadFile((src / "tree" / n).string()), ReadFile(e.path().string())) << n;
            ++landed;
        }
        EXPECT_EQ(kFiles - 1, landed);
        EXPECT_EQ(ReadFile((src / "tree/sub/x.bin").string()), ReadFile((dst / "tree/sub/x.bin").string()));
    }
    RunResult later = RunSts(m_Client.get(), src, dst, "127.0.0.1", 0);
    EXPECT_EQ(0u, later.C.SyncErrors) << later.Errors;
    EXPECT_EQ(1u, later.C.SyncFiles) << later.Errors;
    EXPECT_EQ(Snapshot(src), Snapshot(dst));
}

// Which port a destination host names: its own after a colon, else the
// options' "control_port", else the user's custom control port; ":0" falls
// back to that default even when the options name a port, and so does a
// "control_port" of 0.
TEST_F(StsOneServer, DestinationHostPortRules)
{
    TempDir dir;
    fs::create_directories(fs::path(dir.Path()) / "src");
    int live = s_Server->port;
    int closed = FreePort();
    QLX_SyncConfigUser user(nullptr);
    user.InitDefConfig();
    user.SetUseCustomControlPort(1);
    user.SetServerControlPort(static_cast<std::uint16_t>(live));
    struct {
        std::string host;
        int optionPort;  // -1: no "control_port" in the options
        int expect;      // port connected to
    } const cases[] = {
        {"127.0.0.1", -1, live},
        {"127.0.0.1:", -1, live},
        {"127.0.0.1:" + std::to_string(live), closed, live},
        {"127.0.0.1", closed, closed},
        {"127.0.0.1:0", closed, live},
        {"127.0.0.1", 0, live},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.host + " option " + std::to_string(c.optionPort));
        QLX_ConfigObj params("Params");
        if (c.optionPort >= 0)
            params.AddField("control_port", static_cast<std::uint32_t>(c.optionPort));
        QLX_StsManager engine(nullptr, &user, &params);
        QLX_SyncCommand cmd(nullptr);
        cmd.SetName("Ports");
        cmd.SetType(3);
        cmd.SetSourceDirectory((dir.Path() + "/src").c_str());
        cmd.SetDestDirectory((dir.Path() + "/dst").c_str());
        cmd.SetDestHostName(c.host.c_str());
        ASSERT_EQ(1, engine.Init(&cmd));
        QLX_CobalithInterface *connection = nullptr;
        int ok = engine.ConnectToServer(&connection);
        EXPECT_EQ(c.expect == live ? 1 : 0, ok);
        if (connection) {
            EXPECT_EQ(live, connection->GetPort());
        }
        QLX_Destroy(connection);
        if (!ok) {
            EXPECT_EQ(1u, engine.GetFatalErrors());
        }
    }
}

TEST(StsTransferFlags, BuiltFromTheCopyOptions)
{
    struct {
        std::uint32_t meta, flags;
    } const cases[] = {
        {0, 0x4005},
        {0x8000, 0x8005},
        {0x10000 | 0x20000, 0x34005},
        {0x1 | 0x80, 0x4085},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.flags, QLX_StsSyncWorker::BuildTransferFlags(c.meta)) << std::hex << c.meta;
}

// A second server with its own configuration name and root as the far end;
// then the refusals, each ending the run failed with its reason.
TEST(StsTwoServers, SyncsToAPeerAndRefusesWhatItMust)
{
    Server near, far;
    ASSERT_TRUE(near.Start()) << near.proc.Output();
    ASSERT_TRUE(far.Start({"-conf_name", "farend"})) << far.proc.Output();
    Client c = Connect(near.port);
    ASSERT_TRUE(c);
    TempDir dir;
    fs::path src = fs::path(dir.Path()) / "src", dst = fs::path(dir.Path()) / "dst";
    BuildFixture(src, dst);
    std::string peer = "127.0.0.1:" + std::to_string(far.port);
    Client farClient = Connect(far.port);
    ASSERT_TRUE(farClient);

    // A fresh installation refuses; the operator's switch lets the peer in.
    RunResult refused = RunSts(c.get(), src, dst, peer, 0);
    EXPECT_EQ(0u, refused.C.Status);
    EXPECT_NE(std::string::npos, refused.Errors.find("Server-to-server file transfers are disabled."))
        << refused.Errors;
    ASSERT_TRUE(SetTransfers(farClient.get(), true));
    RunResult run = RunSts(c.get(), src, dst, peer, 0);
    EXPECT_EQ((Counters{1, 4, 7, 28, 3, 7, 35, 0}), run.C) << run.Errors;
    EXPECT_EQ(Snapshot(src), Snapshot(dst));
    EXPECT_NE(std::string::npos, far.proc.Output().find("Server-to-Server file transfers enabled"))
        << far.proc.Output();

    int closed = FreePort();
    struct Refusal {
        std::string host;
        std::function<bool()> before, after;
        std::string text;
    } const refusals[] = {
        {peer, [&] { return SetTransfers(farClient.get(), false); },
         [&] { return SetTransfers(farClient.get(), true); },
         "Server-to-server file transfers are disabled."},
        {"", nullptr, nullptr, "Destination server host name is not specified."},
        {":" + std::to_string(far.port), nullptr, nullptr,
         "Destination server host name is not specified."},
        {"127.0.0.1:" + std::to_string(closed), nullptr, nullptr,
         "Cannot connect to Cobalith Server - 127.0.0.1:" + std::to_string(closed)},
        {peer, [&] { return SetServerPassword(c.get(), "not-the-password"); },
         [&] { return SetServerPassword(c.get(), "tulip"); },
         "Cannot login to Cobalith Server - " + peer + " as admin"},
    };
    for (const Refusal &r : refusals) {
        SCOPED_TRACE(r.text);
        if (r.before) {
            ASSERT_TRUE(r.before());
        }
        Write(src / "later.txt", 11, 'k', 10);
        RunResult failed = RunSts(c.get(), src, dst, r.host, 0);
        EXPECT_EQ(0u, failed.C.Status);
        EXPECT_NE(std::string::npos, failed.Errors.find(r.text)) << failed.Errors;
        // Recorded once, though every worker's connection is opened at once.
        EXPECT_EQ(std::string::npos, failed.Errors.find(r.text, failed.Errors.find(r.text) + 1)) << failed.Errors;
        EXPECT_FALSE(fs::exists(dst / "later.txt"));
        if (r.after) {
            ASSERT_TRUE(r.after());
        }
    }
    EXPECT_EQ(std::string::npos, near.proc.Output().find("not-the-password"));
    EXPECT_EQ(std::string::npos, far.proc.Output().find("not-the-password"));
}

// Names in a peer's listing that could lead out of the listed directory are
// recorded and never become entries.
TEST(StsRemoteListing, RefusesNamesThatAreNotSingleComponents)
{
    QLX_SyncCommand cmd(nullptr);
    cmd.SetName("Listing");
    QLX_StsManager engine(nullptr, nullptr, nullptr);
    QLX_ConfigObj list("List");
    for (const char *name : {"../x", "a/b", "..", ".", "", "ok.txt", "sub"}) {
        QLX_ConfigObj *e = list.AddConfigObj("E");
        e->AddField("N", name);
        e->AddField("K", std::strcmp(name, "sub") == 0 ? 1u : 0u);
        e->AddField("S", static_cast<std::uint64_t>(3));
        e->AddField("M", static_cast<std::uint64_t>(1000000000));
    }
    QLX_FsdListing listing;
    std::uint32_t code = 0;
    ASSERT_EQ(1, engine.AssignRemoteListing("/remote/dir", &list, &listing, &code));
    ASSERT_EQ(1u, listing.GetFiles().size());
    EXPECT_EQ("ok.txt", listing.GetFiles()[0].Name);
    ASSERT_EQ(1u, listing.GetDirs().size());
    EXPECT_EQ(5u, engine.GetSyncErrors());
}

// Directories brought back from the peer get its directories' times after
// their content, the top one of a tree as well as those below it.
TEST_F(StsOneServer, DirectoriesBroughtBackKeepThePeersTimes)
{
    TempDir dir;
    fs::path src = fs::path(dir.Path()) / "src", dst = fs::path(dir.Path()) / "dst";
    fs::create_directories(src);
    Write(dst / "back/inner/z.txt", 3, 'z', 100);
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1000);
    fs::last_write_time(dst / "back/inner", old - std::chrono::hours(1));
    fs::last_write_time(dst / "back", old);
    RunResult r = RunSts(m_Client.get(), src, dst, "127.0.0.1", 4, 0x100);
    EXPECT_EQ(r.C.SyncErrors, 0u) << r.Errors;
    for (const char *d : {"back", "back/inner"}) {
        SCOPED_TRACE(d);
        ASSERT_TRUE(fs::exists(src / d));
        EXPECT_EQ(fs::last_write_time(src / d), fs::last_write_time(dst / d));
    }
}

// Links to directories on the destination side: one where the source has a
// directory is replaced by it in the modes that replace (nothing is written
// through it into the directory it names); a destination root that is a link
// is listed through it as the periodic engine does, so a second run sends
// nothing and the mirror deletes what only the destination has.
TEST_F(StsOneServer, DestinationLinksToDirectoriesAreNeverWrittenThrough)
{
    for (std::uint32_t mode : {0u, 1u}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        TempDir dir;
        fs::path src = fs::path(dir.Path()) / "src", dst = fs::path(dir.Path()) / "dst",
                 outside = fs::path(dir.Path()) / "outside";
        Write(src / "sub/new.txt", 5, 'n', 100);
        Write(outside / "kept.txt", 4, 'k', 100);
        fs::create_directories(dst);
        fs::create_directory_symlink(outside, dst / "sub");
        RunResult run = RunSts(m_Client.get(), src, dst, "127.0.0.1", mode);
        EXPECT_EQ(0u, run.C.SyncErrors) << run.Errors;
        EXPECT_FALSE(fs::exists(outside / "new.txt")) << "written through the link";
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(dst / "sub")));
        EXPECT_EQ(std::string(5, 'n'), ReadFile((dst / "sub/new.txt").string()));
    }
    TempDir dir;
    fs::path src = fs::path(dir.Path()) / "src", real = fs::path(dir.Path()) / "real",
             root = fs::path(dir.Path()) / "root";
    Write(src / "a.txt", 1, 'a', 100);
    Write(src / "d/b.txt", 2, 'b', 100);
    Write(real / "only_dst.txt", 3, 'o', 100);
    fs::create_directory_symlink(real, root);
    RunResult first = RunSts(m_Client.get(), src, root, "127.0.0.1", 0);
    EXPECT_EQ(0u, first.C.SyncErrors) << first.Errors;
    EXPECT_FALSE(fs::exists(real / "only_dst.txt"));
    EXPECT_EQ(Snapshot(src), Snapshot(real));
    RunResult second = RunSts(m_Client.get(), src, root, "127.0.0.1", 0);
    EXPECT_EQ(0u, second.C.SyncFiles) << second.Errors;
    EXPECT_TRUE(fs::is_symlink(root));
}

namespace {

const char kTwoWayName[] = "Emptied Root";

// The process log of an in-process run as RunSts gives it.
std::string ErrorLines(QLX_SyncManager &engine)
{
    std::string out;
    for (auto *p = engine.GetProcessLog()->GetOperationList()->GetHead(); p; p = p->GetNext())
        out += std::string(p->GetItem()->GetName()) + " | " + p->GetItem()->GetDescription() + "\n";
    return out;
}

// One two-way run of the periodic engine.
RunResult RunFsdTwoWay(const fs::path &src, const fs::path &dst, std::uint32_t mode = 3)
{
    QLX_SyncCommand cmd(nullptr);
    FillCommand(cmd, kTwoWayName, 2, src.string(), dst.string(), mode, 2);
    QLX_FsdManager fsd(nullptr, nullptr, nullptr);
    RunResult r;
    EXPECT_EQ(1, fsd.Init(&cmd));
    EXPECT_EQ(1, fsd.StartProcess());
    for (int i = 0; i < 3000 && fsd.IsRunning(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    r.C.Status = fsd.GetProcessStatus();
    r.C.SyncFiles = fsd.GetSyncFiles();
    r.C.SyncErrors = fsd.GetSyncErrors();
    r.Errors = ErrorLines(fsd);
    fsd.StopProcess(nullptr, 0);
    return r;
}

// One start of the directory engine with its initial sync, stopped once idle.
RunResult RunRtdTwoWay(const fs::path &src, const fs::path &dst, std::uint32_t mode = 3)
{
    QLX_SyncCommand cmd(nullptr);
    cmd.SetName(kTwoWayName);
    cmd.SetType(1);
    cmd.SetSourceDirectory(src.c_str());
    cmd.SetDestDirectory(dst.c_str());
    cmd.SetSyncMode(mode);
    cmd.SetInitialSync(1);
    cmd.SetSyncWorkers(2);
    cmd.SetActionQueueLength(64);
    cmd.SetSyncPendingTime(300);
    cmd.SetSyncPendingChanges(1000);
    QLX_RtdManager rtd(nullptr, nullptr, nullptr);
    RunResult r;
    EXPECT_EQ(1, rtd.Init(&cmd));
    EXPECT_EQ(1, rtd.StartProcess());
    for (int i = 0; i < 500 && rtd.GetMonitor()->GetWatchCount() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(1, rtd.GetMonitor()->WaitWatching(5000));
    int quiet = 0;
    for (int i = 0; i < 6000 && quiet < 30 && rtd.IsRunning(); ++i) {
        quiet = rtd.GetPendingCount() ? 0 : quiet + 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    r.C.SyncFiles = rtd.GetSyncFiles();
    r.C.SyncErrors = rtd.GetSyncErrors();
    r.Errors = ErrorLines(rtd);
    rtd.StopProcess(nullptr, 0);
    r.C.Status = rtd.GetProcessStatus();
    return r;
}

}  // namespace

// Two-way: a source root that lists nothing after a run (the empty mount
// point of an unmounted disk) deletes nothing on the destination in any
// engine; the run reports it, and keeps the record, so once the disk is back
// a deletion made on it still reaches the destination.
TEST_F(StsOneServer, EmptiedTwoWaySourceRootDeletesNothing)
{
    struct Engine {
        const char *Name;
        std::function<RunResult(const fs::path &, const fs::path &)> Run;
    };
    QLX_CobalithInterface *client = m_Client.get();
    const Engine engines[] = {
        {"periodic", [](const fs::path &src, const fs::path &dst) { return RunFsdTwoWay(src, dst); }},
        {"server-to-server",
         [client](const fs::path &src, const fs::path &dst) { return RunSts(client, src, dst, "127.0.0.1", 3); }},
        {"real-time directory", [](const fs::path &src, const fs::path &dst) { return RunRtdTwoWay(src, dst); }},
    };
    auto build = [](const fs::path &root) {
        Write(root / "keep.txt", 4, 'k', 300);
        Write(root / "dir/in.txt", 2, 'i', 300);
    };
    for (const Engine &e : engines) {
        SCOPED_TRACE(e.Name);
        QLX_SyncRecord::RemoveFor(kTwoWayName);
        TempDir dir;
        fs::path src = fs::path(dir.Path()) / "src", dst = fs::path(dir.Path()) / "dst";
        build(src);
        build(dst);
        RunResult first = e.Run(src, dst);
        ASSERT_EQ(0u, first.C.SyncErrors) << first.Errors;
        auto before = Snapshot(dst);

        fs::remove_all(src);
        fs::create_directory(src);
        RunResult refused = e.Run(src, dst);
        EXPECT_EQ(before, Snapshot(dst));
        EXPECT_TRUE(fs::is_empty(src));
        EXPECT_EQ(22u, refused.C.Status);  // completed with errors
        EXPECT_EQ(1u, refused.C.SyncErrors);
        EXPECT_EQ(0u, refused.Errors.rfind(src.string() + " | Source Directory Is Empty (", 0)) << refused.Errors;

        build(src);
        fs::remove(src / "keep.txt");
        RunResult back = e.Run(src, dst);
        EXPECT_EQ(0u, back.C.SyncErrors) << back.Errors;
        EXPECT_FALSE(fs::exists(dst / "keep.txt"));
        EXPECT_FALSE(fs::exists(src / "keep.txt"));
        EXPECT_TRUE(fs::exists(dst / "dir/in.txt"));
    }
    QLX_SyncRecord::RemoveFor(kTwoWayName);
}

// Two-way with the record of the last run: an item changed on one side only
// since then goes to the other side even when its new time is older (an
// older version restored, a clock behind), in every engine. Changed on both
// sides, or without a record (a first run, mode 4), the newer time decides.
TEST_F(StsOneServer, TwoWayChangeOfOneSideWinsWhateverItsTime)
{
    using Tree = std::map<std::string, std::string>;
    using Change = std::function<void(const std::string &src, const std::string &dst)>;
    const std::int64_t kBase = 1600000000, kOlder = 1500000000;
    auto link = [](const std::string &path, const char *target, std::int64_t sec) {
        std::error_code ec;
        fs::remove(path, ec);
        fs::create_symlink(target, path);
        PlatSetTimes(path.c_str(), sec * enginetest::kSec, sec * enginetest::kSec, nullptr);
    };
    auto build = [&](const std::string &root) {
        enginetest::WriteFile(root + "/a.txt", "base-a", kBase);
        enginetest::WriteFile(root + "/d/b.txt", "base-b", kBase);
        link(root + "/ln", "base-target", kBase);
    };
    const Tree kBuilt = {{"a.txt", "base-a"}, {"d", "D"}, {"d/b.txt", "base-b"}, {"ln", "L:base-target"}};
    auto with = [](Tree t, std::initializer_list<std::pair<const char *, const char *>> more) {
        for (const auto &m : more)
            t[m.first] = m.second;
        return t;
    };
    struct Case {
        const char *Name;
        std::uint32_t Mode;
        Change Before;   // before the first run
        Change Between;  // between the first run and the second
        Tree Both;       // both sides after the last run
    } cases[] = {
        {"changed on A only, older than B", 3, nullptr,
         [&](const std::string &src, const std::string &) {
             enginetest::WriteFile(src + "/a.txt", "restored-on-a", kOlder);
         },
         with(kBuilt, {{"a.txt", "restored-on-a"}})},
        {"changed on B only, older than A", 3, nullptr,
         [&](const std::string &, const std::string &dst) {
             enginetest::WriteFile(dst + "/d/b.txt", "restored-on-b", kOlder);
         },
         with(kBuilt, {{"d/b.txt", "restored-on-b"}})},
        {"a link changed on B only, older than A", 3, nullptr,
         [&](const std::string &, const std::string &dst) { link(dst + "/ln", "older-target", kOlder); },
         with(kBuilt, {{"ln", "L:older-target"}})},
        {"changed on both sides: the newer wins", 3, nullptr,
         [&](const std::string &src, const std::string &dst) {
             enginetest::WriteFile(src + "/a.txt", "newer-on-a", kBase + 400);
             enginetest::WriteFile(dst + "/a.txt", "older-on-b", kOlder);
             enginetest::WriteFile(src + "/d/b.txt", "older-on-a", kOlder);
             enginetest::WriteFile(dst + "/d/b.txt", "newer-on-b", kBase + 400);
         },
         with(kBuilt, {{"a.txt", "newer-on-a"}, {"d/b.txt", "newer-on-b"}})},
        {"no record yet: the newer wins", 3,
         [&](const std::string &src, const std::string &dst) {
             enginetest::WriteFile(src + "/a.txt", "older-on-a", kOlder);
             enginetest::WriteFile(dst + "/d/b.txt", "older-on-b", kOlder);
         },
         nullptr, kBuilt},
        {"mode 4 keeps no record: the newer wins", 4, nullptr,
         [&](const std::string &src, const std::string &) {
             enginetest::WriteFile(src + "/a.txt", "restored-on-a", kOlder);
         },
         kBuilt},
    };
    struct Engine {
        const char *Name;
        std::function<RunResult(const fs::path &, const fs::path &, std::uint32_t)> Run;
    };
    QLX_CobalithInterface *client = m_Client.get();
    const Engine engines[] = {
        {"periodic", RunFsdTwoWay},
        {"server-to-server",
         [client](const fs::path &src, const fs::path &dst, std::uint32_t mode) {
             return RunSts(client, src, dst, "127.0.0.1", mode);
         }},
        {"real-time directory", RunRtdTwoWay},
    };
    for (const Engine &e : engines) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(e.Name) + ": " + c.Name);
            QLX_SyncRecord::RemoveFor(kTwoWayName);
            enginetest::TempDir dir;
            const std::string src = dir / "src", dst = dir / "dst";
            build(src);
            build(dst);
            if (c.Before)
                c.Before(src, dst);
            RunResult first = e.Run(src, dst, c.Mode);
            ASSERT_EQ(0u, first.C.SyncErrors) << first.Errors;
            if (c.Between) {
                c.Between(src, dst);
                RunResult second = e.Run(src, dst, c.Mode);
                ASSERT_EQ(0u, second.C.SyncErrors) << second.Errors;
            }
            EXPECT_EQ(c.Both, enginetest::Snapshot(src));
            EXPECT_EQ(c.Both, enginetest::Snapshot(dst));
            // The copy carried the time, and the record its new state: a
            // further run finds the pair in step and writes nothing.
            const Tree timed = enginetest::TimedSnapshot(src);
            EXPECT_EQ(timed, enginetest::TimedSnapshot(dst));
            RunResult again = e.Run(src, dst, c.Mode);
            EXPECT_EQ(0u, again.C.SyncErrors) << again.Errors;
            EXPECT_EQ(0u, again.C.SyncFiles);
            EXPECT_EQ(timed, enginetest::TimedSnapshot(src));
            EXPECT_EQ(timed, enginetest::TimedSnapshot(dst));
        }
    }
    QLX_SyncRecord::RemoveFor(kTwoWayName);
}

// The destination server removes leftovers of interrupted uploads as the
// scan lists its side; a live upload's file and a look-alike stay.
TEST_F(StsOneServer, LeftoversOfInterruptedUploadsAreRemovedAtTheDestination)
{
    TempDir dir;
    fs::path src = fs::path(dir.Path()) / "src", dst = fs::path(dir.Path()) / "dst";
    Write(src / "sub/a.bin", 100, 'a', 100);
    fs::create_directories(dst / "sub");
    std::string dead = PlatMakeTempPath((dst / "sub/a.bin").string());
    Write(dead, 50, 'p', 100);
    Write(dst / ".cbltmp~notes.txt", 4, 'u', 100);
    PlatFd live;
    std::string livePath;
    std::uint32_t err = 0;
    ASSERT_TRUE(PlatCreateTempFile((dst / "big.iso").string(), 0600, live, livePath, &err));
    RunResult run = RunSts(m_Client.get(), src, dst, "127.0.0.1", 0);
    EXPECT_EQ((Counters{1, 2, 1, 100, 0, 1, 100, 0}), run.C) << run.Errors;
    EXPECT_FALSE(fs::exists(dead));
    EXPECT_TRUE(fs::exists(livePath));
    EXPECT_TRUE(fs::exists(dst / ".cbltmp~notes.txt"));
    EXPECT_EQ(ReadFile((dst / "sub/a.bin").string()), std::string(100, 'a'));
}

namespace {

// Runs a shell command; its standard output (standard error too), and
// *rc its exit status when asked.
std::string Sh(const std::string &cmd, int *rc = nullptr)
{
    std::string out;
    FILE *p = popen((cmd + " 2>&1").c_str(), "r");
    if (!p)
        return "popen failed";
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), p)) > 0)
        out.append(buf, n);
    int status = pclose(p);
    if (rc)
        *rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

// Every item below root, one block each, in name order: kind, mode,
// owner, group, modification time to the nanosecond, link target, ACLs and
// extended attributes of the item itself (never of what a link points to).
std::string DescribeTree(const std::string &root)
{
    return Sh("cd '" + root +
              "' && find . -mindepth 1 | LC_ALL=C sort | while IFS= read -r p; do "
              "stat -c '%n %F %a %u:%g %.9Y' -- \"$p\"; "
              "if [ -L \"$p\" ]; then readlink -- \"$p\"; else getfacl -Pn -- \"$p\" | grep -v '^# file'; fi; "
              "getfattr -h -d -m - -e hex -- \"$p\" | grep -v '^# file'; done");
}

// Which lines of two descriptions differ (an empty text when none).
std::string TreeDiff(const std::string &want, const std::string &got)
{
    TempDir dir;
    WriteFile(dir.Path() + "/want", want);
    WriteFile(dir.Path() + "/got", got);
    return Sh("diff '" + dir.Path() + "/want' '" + dir.Path() + "/got'");
}

} // namespace

// Links, owners, ACLs, extended attributes and directory metadata reach a
// far server as an rsync -aAX --numeric-ids copy of the same source has
// them (set-id bits apart: a received file never has one); a change of
// metadata alone follows on the next run; copy-back brings a far link home.
TEST(StsTwoServers, MetadataArrivesAsRsyncKeepsIt)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "owners other than the runner's need root";
    Server near, far;
    ASSERT_TRUE(near.Start()) << near.proc.Output();
    ASSERT_TRUE(far.Start({"-conf_name", "farend"})) << far.proc.Output();
    Client c = Connect(near.port), farClient = Connect(far.port);
    ASSERT_TRUE(c && farClient && SetTransfers(farClient.get(), true));
    TempDir dir;
    const std::string src = dir.Path() + "/src", dst = dir.Path() + "/dst", oracle = dir.Path() + "/oracle";
    int rc = 0;
    std::string made = Sh("set -e; mkdir -p '" + src + "/sub/deep' '" + src + "/acl' && cd '" + src + "'"
                          " && echo one >a.txt && echo two >sub/b.txt && echo three >sub/deep/c.txt"
                          " && printf '#!/bin/sh\\n' >suid && chmod 4755 suid"
                          " && chown 65534:65534 a.txt && chmod 640 a.txt && chown -R 1234:5678 sub"
                          " && chmod 750 sub && setfacl -m u:65534:rw- a.txt && setfacl -d -m u:1234:rwx acl"
                          " && setfacl -m g:5678:r-x acl && setfattr -n user.color -v blue a.txt"
                          " && setfattr -n trusted.note -v kept sub/b.txt && setfattr -n user.tag -v d sub"
                          " && ln -s a.txt rel && ln -s /etc/hostname abs && ln -s sub dirlink"
                          " && ln -s ../a.txt sub/up && chown -h 1234:5678 rel"
                          " && touch -h -d '2020-01-02 03:04:05.123456789' rel abs dirlink sub/up"
                          " && touch -d '2021-05-06 07:08:09.5' a.txt sub/b.txt sub/deep/c.txt suid"
                          " && touch -d '2019-01-01 00:00:01' sub/deep sub acl",
                          &rc);
    ASSERT_EQ(0, rc) << made;
    // The oracle, without the set-id bit a received file never gets.
    auto refreshOracle = [&] {
        std::string out = Sh("rsync -aAX --numeric-ids '" + src + "/' '" + oracle + "/' && chmod u-s '" + oracle +
                                 "/suid' && touch -d '2021-05-06 07:08:09.5' '" + oracle + "/suid'",
                             &rc);
        ASSERT_EQ(0, rc) << out;
    };
    refreshOracle();
    const std::uint32_t meta = 0x1 | 0x2 | 0x8 | 0x20 | 0x100;
    const std::string peer = "127.0.0.1:" + std::to_string(far.port);
    RunResult first = RunSts(c.get(), src, dst, peer, 0, meta);
    EXPECT_EQ(1u, first.C.Status);
    EXPECT_EQ("", first.Errors) << far.proc.Output();
    EXPECT_EQ("", TreeDiff(DescribeTree(oracle), DescribeTree(dst)));
    EXPECT_EQ("", Sh("diff -r --no-dereference '" + oracle + "' '" + dst + "'"));

    // Metadata alone changes, the content and times stay; and one file's
    // content changes in a directory whose own metadata does not.
    std::string changed = Sh("cd '" + src + "' && chmod 604 a.txt && chown 4321:4321 sub/b.txt"
                             " && setfacl -m u:1234:r-- sub/b.txt && setfattr -n user.color -v red a.txt"
                             " && chown -h 4321:4321 abs && chmod 700 acl && setfattr -n user.tag -v e sub"
                             " && printf more >>sub/deep/c.txt && touch -d '2022-02-03 04:05:06' sub/deep/c.txt",
                             &rc);
    ASSERT_EQ(0, rc) << changed;
    refreshOracle();
    RunResult second = RunSts(c.get(), src, dst, peer, 0, meta);
    EXPECT_EQ(1u, second.C.Status);
    EXPECT_EQ("", second.Errors);
    EXPECT_EQ(1u, second.C.SyncFiles) << "metadata alone is no file copy";
    EXPECT_EQ("", TreeDiff(DescribeTree(oracle), DescribeTree(dst)));

    // Copy-back: a link made on the far side comes home with its owner and times.
    changed = Sh("cd '" + dst + "' && ln -s 'sub/deep/c.txt' back && chown -h 2222:3333 back"
                 " && touch -h -d '2018-03-04 05:06:07.000000042' back",
                 &rc);
    ASSERT_EQ(0, rc) << changed;
    RunResult back = RunSts(c.get(), src, dst, peer, 4, meta);
    EXPECT_EQ(1u, back.C.Status);
    EXPECT_EQ("", back.Errors);
    EXPECT_EQ(Sh("stat -c '%F %u:%g %.9Y' '" + dst + "/back'"), Sh("stat -c '%F %u:%g %.9Y' '" + src + "/back'"));
    EXPECT_EQ("sub/deep/c.txt", fs::read_symlink(src + "/back").string());

    // Two-way: a link replaced on the far side, newer, comes back the same
    // way; a far-side owner change, the later status change, too.
    changed = Sh("cd '" + dst + "' && ln -sfn /etc/passwd abs && touch -h -d '2023-01-01 00:00:00.5' abs"
                 " && chown 7777:7777 sub/deep/c.txt",
                 &rc);
    ASSERT_EQ(0, rc) << changed;
    RunResult twoWay = RunSts(c.get(), src, dst, peer, 3, meta);
    EXPECT_EQ(1u, twoWay.C.Status);
    EXPECT_EQ("", twoWay.Errors);
    EXPECT_EQ("/etc/passwd", fs::read_symlink(src + "/abs").string());
    EXPECT_EQ(Sh("stat -c '%u:%g %.9Y' '" + dst + "/abs'"), Sh("stat -c '%u:%g %.9Y' '" + src + "/abs'"));
    EXPECT_EQ("7777:7777\n", Sh("stat -c '%u:%g' '" + src + "/sub/deep/c.txt'"));
}

// A far server that cannot set owners (not root) refuses each file whose
// owner it cannot give, as a local copy does, and says why; a file it can
// give its owner (its own) arrives.
TEST(StsTwoServers, AFarServerWithoutRootRefusesOwnersPerFile)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "owners other than the runner's need root";
    Server near;
    ASSERT_TRUE(near.Start()) << near.proc.Output();
    TempDir dir;
    const std::string farHome = dir.Path() + "/far", src = dir.Path() + "/src", dst = dir.Path() + "/dst";
    int rc = 0;
    std::string made = Sh("mkdir -p '" + farHome + "' '" + src + "' '" + dst + "' && chmod 755 '" + dir.Path() +
                              "' && chown 65534:65534 '" + farHome + "' '" + dst + "' && chmod 700 '" + farHome +
                              "' && echo mine >'" + src + "/own.txt' && echo theirs >'" + src +
                              "/other.txt' && chown 65534:65534 '" + src + "' '" + src + "/own.txt' && chown 1234:1234 '" +
                              src + "/other.txt'",
                          &rc);
    ASSERT_EQ(0, rc) << made;
    int farPort = FreePort();
    ServerProcess far;
    ASSERT_TRUE(far.StartProgram("/usr/bin/env",
                                 {"COBALITH_HOME=" + farHome, "/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                  "--clear-groups", std::string(CBL_BINARY_DIR) + "/cblsrv", "-console",
                                  "-control_port", std::to_string(farPort), "-web_access_port",
                                  std::to_string(FreePort())},
                                 farHome));
    ASSERT_TRUE(far.WaitForOutput("Initialization Completed", kStartMs)) << far.Output();
    Client c = Connect(near.port), farClient = Connect(farPort);
    ASSERT_TRUE(c && farClient && SetTransfers(farClient.get(), true));
    RunResult r = RunSts(c.get(), src, dst, "127.0.0.1:" + std::to_string(farPort), 0, 0x1 | 0x2);
    EXPECT_EQ(src + "/other.txt | Cannot Copy File Meta Data (error 1: Operation not permitted)\n", r.Errors);
    EXPECT_EQ("65534:65534 mine\n", Sh("stat -c '%u:%g ' '" + dst + "/own.txt' | tr -d '\\n'; cat '" + dst +
                                       "/own.txt'"));
    EXPECT_FALSE(fs::exists(dst + "/other.txt"));
    EXPECT_EQ("", Sh("find '" + dst + "' -name '.cbltmp~*'"));
}

namespace {

// What differs in a directory outside the trees from its snapshot before,
// one line per item ("" when nothing).
std::string OutsideChanges(const std::map<std::string, std::string> &before,
                           const std::map<std::string, std::string> &after)
{
    std::string out;
    for (const auto &[rel, what] : after)
        if (!before.count(rel) || before.at(rel) != what)
            out += "made or changed outside: " + rel + "\n";
    for (const auto &[rel, what] : before)
        if (!after.count(rel))
            out += "removed outside: " + rel + "\n";
    return out;
}

// The errors of a run that are one of texts with code 40 (a link met), or
// 18 (the directory taken out of the tree while the lookup went through it).
int CountRefusals(const std::string &errors, const std::vector<std::string> &texts)
{
    int n = 0;
    std::size_t at = 0;
    for (std::size_t nl; (nl = errors.find('\n', at)) != std::string::npos; at = nl + 1) {
        const std::string line = errors.substr(at, nl - at);
        const std::size_t bar = line.find(" | ");
        const std::string text = bar == std::string::npos ? line : line.substr(bar + 3);
        for (const std::string &t : texts)
            if (text.rfind(t + " (error 40", 0) == 0 || text.rfind(t + " (error 18", 0) == 0)
                ++n;
    }
    return n;
}

} // namespace

// A local directory a swapped again and again for a link to outside while
// runs go (the server is the near side): the files it uploads from a are read
// beneath the local root, and the directories and files it brings back into
// a are made, and given the far side's modes, beneath it, never through the
// link. Nothing of outside reaches the far side and nothing outside is made
// or changed (its modes neither); what the link made
// fail is recorded with code 40 (or 18: a taken out of the tree while the
// lookup went through it).
TEST_F(StsOneServer, NearSideNeverGoesThroughALocalDirectorySwappedForALink)
{
    const struct {
        const char *Name;
        std::uint32_t Mode;
        bool DestHasA;  // the scan queues each file; else a goes as one tree
        // 1: directories, 2: files only on the far side come back into a;
        // 3: files alike on both sides but for a mode changed last on the
        // far side, 4: directories of another mode come back (their modes
        // are set here, outside holding items of their names); 5: files and
        // directories alike on both sides but for their modes, which are
        // sent from here (outside's items of their names have modes of
        // their own)
        int Back;
        const char *Refusal;
    } cases[] = {
        {"tree upload", 0, false, 0, "Cannot Upload File"},
        {"file uploads", 0, true, 0, "Cannot Upload File"},
        {"directories brought back", 3, true, 1, "Cannot Create Source Directory"},
        {"files brought back", 3, true, 2, "Cannot Download File"},
        {"modes of files in step", 3, true, 3, "Cannot Copy File Meta Data"},
        {"modes of directories brought back", 3, true, 4, "Cannot Copy File Meta Data"},
        {"modes sent", 0, true, 5, "Cannot Copy File Meta Data"},
    };
    const int kItems = 120;
    auto item = [](const char *prefix, int i) { return prefix + std::to_string(1000 + i); };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        int runs = 0, refused = 0;
        std::string leaked;
        // Most runs meet the link before (their listings are refused, or
        // see a link where a is): the runs go on until one reaches a call
        // at hand while the link is in place.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        while (runs < 80 && !refused && leaked.empty() && std::chrono::steady_clock::now() < until) {
            ++runs;
            TempDir dir;
            const fs::path src = fs::path(dir.Path()) / "src", dst = fs::path(dir.Path()) / "dst",
                           outside = fs::path(dir.Path()) / "outside";
            fs::create_directories(outside);
            fs::create_directories(dst);
            if (c.DestHasA)
                fs::create_directories(dst / "a");
            if (c.Back == 3) {
                for (int i = 0; i < kItems; ++i) {
                    Write(src / "a" / item("f", i), 6, 'i', 100);
                    fs::permissions(src / "a" / item("f", i), fs::perms(0644));
                    Write(outside / item("f", i), 6, 'o', 100);
                }
                // The far side's change the later one (status times are coarse).
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                for (int i = 0; i < kItems; ++i) {
                    Write(dst / "a" / item("f", i), 6, 'i', 100);
                    fs::permissions(dst / "a" / item("f", i), fs::perms(0600));
                }
            } else if (c.Back == 5) {
                for (int i = 0; i < kItems; ++i) {
                    const bool isDir = i % 2;
                    const fs::path name = item(isDir ? "d" : "f", i);
                    for (const auto &[side, mode] : {std::pair{dst / "a", 0700}, {src / "a", 0755}, {outside, 0705}}) {
                        if (isDir)
                            fs::create_directories(side / name);
                        else
                            Write(side / name, 6, side == outside ? 'o' : 'i', 100);
                        fs::permissions(side / name, fs::perms(isDir ? mode : mode & 0666));
                    }
                }
            } else if (c.Back == 4) {
                fs::create_directories(src / "a");
                for (int i = 0; i < kItems; ++i) {
                    Write(dst / "a" / item("d", i) / "g", 6, 'r', 100);
                    fs::permissions(dst / "a" / item("d", i), fs::perms(0700));
                    fs::create_directories(outside / item("d", i));
                }
            } else if (c.Back) {
                Write(src / "a/keep", 1, 'k', 100);
                for (int i = 0; i < kItems; ++i) {
                    if (c.Back == 1) {
                        Write(dst / "a" / item("d", i) / "g", 6, 'r', 100);
                    } else {
                        Write(dst / "a" / item("f", i), 6, 'r', 100);
                        Write(outside / item("f", i), 6, 'o', 100);
                    }
                }
                Write(outside / "kept", 1, 'o', 100);
            } else {
                for (int i = 0; i < kItems; ++i) {
                    Write(src / "a" / item("f", i), 6, 'i', 100);
                    Write(outside / item("f", i), 6, 'o', 100);
                }
            }
            // Each item outside with its mode.
            auto look = [&outside] {
                auto out = Snapshot(outside.string());
                for (auto &[rel, what] : out)
                    what += " mode " + std::to_string(static_cast<unsigned>(fs::symlink_status(outside / rel).permissions()));
                return out;
            };
            const auto before = look();
            m_Client->DeleteCommand(kName);
            RunResult run;
            {
                enginetest::FlipWithLink flip((src / "a").string(), outside.string(), (fs::path(dir.Path()) / "a.link").string());
                run = RunSts(m_Client.get(), src.string(), dst.string(), "127.0.0.1", c.Mode, c.Back >= 3 ? 0x1 : 0);
            }
            // The far side's tree: no file of outside's content in it, no
            // item of an outside item's mode.
            for (const auto &e : fs::recursive_directory_iterator(dst)) {
                if (e.is_regular_file() && !e.is_symlink() && ReadFile(e.path().string()) == std::string(6, 'o'))
                    leaked += e.path().string() + "\n";
                const auto mode = static_cast<unsigned>(e.symlink_status().permissions());
                if (c.Back == 5 && (mode == 0705 || mode == 0604))
                    leaked += "outside's mode sent: " + e.path().string() + "\n";
            }
            leaked += OutsideChanges(before, look());
            refused += CountRefusals(run.Errors, {c.Refusal});
            if (run.C.SyncErrors) {
                EXPECT_EQ(22u, run.C.Status) << run.Errors;
            }
        }
        EXPECT_EQ("", leaked) << runs << " runs";
        EXPECT_GT(refused, 0) << runs << " runs";
    }
}

// A directory a of the destination tree swapped again and again for a link
// to outside while runs go (the server is the far side too): the far server
// makes, writes, links and deletes only beneath the run's destination root,
// never through the link. Nothing outside is made, changed or removed; what
// the link made fail is recorded under the step's own message with code 40
// (or 18: a taken out of the tree while the lookup went through it), and
// such a run never ends as completed. What it lists, hashes and sends back
// in a two-way run is read beneath the root as well: nothing of outside
// reaches the near side.
TEST_F(StsOneServer, FarSideNeverGoesThroughADestinationDirectorySwappedForALink)
{
    const int kItems = 120;
    auto item = [](const char *prefix, int i) { return prefix + std::to_string(1000 + i); };
    using Build = std::function<void(const fs::path &src, const fs::path &dst, const fs::path &outside)>;
    const struct {
        const char *Name;
        std::uint32_t Mode;
        Build Make;
        std::vector<std::string> Refusals;
    } cases[] = {
        {"files uploaded into it", 1,
         [&](const fs::path &src, const fs::path &dst, const fs::path &outside) {
             fs::create_directories(dst / "a");
             for (int i = 0; i < kItems; ++i) {
                 Write(src / "a" / item("f", i), 6, 'i', 100);
                 Write(outside / item("f", i), 6, 'o', 500);
             }
         },
         {"Cannot Upload File"}},
        {"directories made in it", 1,
         [&](const fs::path &src, const fs::path &dst, const fs::path &) {
             fs::create_directories(dst / "a");
             for (int i = 0; i < kItems; ++i)
                 Write(src / "a" / item("d", i) / "g", 6, 'i', 100);
         },
         {"Cannot Create Dest Directory", "Cannot Upload File"}},
        {"links placed in it", 1,
         [&](const fs::path &src, const fs::path &dst, const fs::path &) {
             fs::create_directories(dst / "a");
             fs::create_directories(src / "a");
             for (int i = 0; i < kItems; ++i)
                 fs::create_directory_symlink(".", src / "a" / item("l", i));
         },
         {"Cannot Upload File"}},
        {"far-only items deleted", 0,
         [&](const fs::path &src, const fs::path &dst, const fs::path &outside) {
             Write(src / "a/keep", 1, 'k', 100);
             Write(dst / "a/keep", 1, 'k', 100);
             for (int i = 0; i < kItems; ++i) {
                 const bool dir = i % 2;
                 Write(dir ? dst / "a" / item("e", i) / "g" : dst / "a" / item("e", i), 6, 'r', 100);
                 Write(dir ? outside / item("e", i) / "g" : outside / item("e", i), 6, 'o', 100);
             }
         },
         {"Cannot Delete File", "Cannot Delete Directory"}},
        {"two-way run reading it", 3,
         [&](const fs::path &src, const fs::path &dst, const fs::path &outside) {
             Write(src / "a/keep", 1, 'k', 100);
             Write(dst / "a/keep", 1, 'k', 100);
             for (int i = 0; i < kItems; ++i) {
                 Write(dst / "a" / item("r", i), 6, 'r', 100);
                 Write(outside / item("r", i), 6, 'o', 50);
                 Write(outside / item("o", i), 6, 'o', 100);
             }
         },
         {"Cannot Parse Dest Directory", "Cannot Download File", "Cannot Copy File Meta Data"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        int runs = 0, refused = 0;
        std::string leaked;
        // Ten runs at least, each checked, and on until one met the link (a
        // run that found the link listed in a's place replaces it first).
        while ((runs < 10 || !refused) && runs < 40 && leaked.empty()) {
            ++runs;
            TempDir dir;
            const fs::path src = fs::path(dir.Path()) / "src", dst = fs::path(dir.Path()) / "dst",
                           outside = fs::path(dir.Path()) / "outside";
            fs::create_directories(outside);
            fs::create_directories(src);
            fs::create_directories(dst);
            Write(outside / "kept", 1, 'o', 100);
            c.Make(src, dst, outside);
            const auto before = Snapshot(outside);
            m_Client->DeleteCommand(kName);
            RunResult run;
            {
                enginetest::FlipWithLink flip((dst / "a").string(), outside.string(),
                                              (fs::path(dir.Path()) / "a.link").string());
                run = RunSts(m_Client.get(), src.string(), dst.string(), "127.0.0.1", c.Mode);
            }
            leaked += OutsideChanges(before, Snapshot(outside));
            // Nor does anything of outside come back to the near side.
            for (const auto &e : fs::recursive_directory_iterator(src))
                if (e.is_regular_file() && !e.is_symlink() && ReadFile(e.path().string()) == std::string(6, 'o'))
                    leaked += "brought back: " + e.path().string() + "\n";
            const int refusedHere = CountRefusals(run.Errors, c.Refusals);
            if (refusedHere || run.C.SyncErrors) {
                EXPECT_EQ(22u, run.C.Status) << run.Errors;
            }
            refused += refusedHere;
        }
        EXPECT_EQ("", leaked) << runs << " runs";
        EXPECT_GT(refused, 0) << runs << " runs";
    }
}

namespace {

// The proxy of sts_proxy.py between the near and the far server.
struct Proxy {
    TempDir dir;
    int port = FreePort();
    ServerProcess proc;
    bool Start(int target, const std::string &fault, std::uint64_t after)
    {
        return proc.StartProgram("/usr/bin/python3",
                                 {std::string(CBL_SOURCE_DIR) + "/tests/engines/sts/sts_proxy.py",
                                  std::to_string(port), std::to_string(target), fault, std::to_string(after)},
                                 dir.Path()) &&
               proc.WaitForOutput("listening", 5000);
    }
};

struct EngineRun {
    bool Ended = false;
    std::uint32_t Status = 0;
    std::uint32_t Errors = 0;
    std::string Log;  // "path | text" of each recorded error
};

// One run of this process's own engine towards host, given up on (and
// stopped) after limitMs.
EngineRun RunEngine(const std::string &src, const std::string &dst, const std::string &host, std::uint32_t mode,
                    std::uint32_t transportMs, int limitMs)
{
    EngineRun out;
    QLX_SyncConfigUser user(nullptr);
    user.InitDefConfig();
    user.SetServerUserName(QLX_DEFAULT_LOGIN_USER);
    user.SetServerPassword(QLX_DEFAULT_LOGIN_PASSWORD);
    QLX_StsManager engine(nullptr, &user, nullptr);
    engine.SetTransportTimeouts(transportMs, transportMs);
    QLX_SyncCommand cmd(nullptr);
    FillCommand(cmd, "Sts Net", 3, src, dst, mode);
    cmd.SetDestHostName(host.c_str());
    if (engine.Init(&cmd) != 1 || engine.StartProcess() != 1)
        return out;
    for (int waited = 0; waited < limitMs && engine.IsRunning(); waited += 20)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    out.Ended = !engine.IsRunning();
    if (!out.Ended) {
        char summary[512];
        engine.StopProcess(summary, sizeof(summary));
    }
    QLX_ProcessLog *log = engine.GetProcessLog();
    log->Lock();
    for (auto *item = log->GetOperationList()->GetHead(); item; item = item->GetNext())
        out.Log += std::string(item->GetItem()->GetName()) + " | " + item->GetItem()->GetDescription() + "\n";
    log->Unlock();
    out.Status = engine.GetProcessStatus();
    out.Errors = engine.GetSyncErrors();
    return out;
}

} // namespace

// A far server whose replies come a byte at a time: a download ends within
// the frame deadline with its file named as failed, nothing stands under
// its name, and once the network is well the next run brings it whole.
TEST(StsFailingNetwork, TrickledDownloadEndsTheRunAndTheNextOneCompletes)
{
    Server far;
    ASSERT_TRUE(far.Start({"-conf_name", "farend"})) << far.proc.Output();
    Client farClient = Connect(far.port);
    ASSERT_TRUE(farClient && SetTransfers(farClient.get(), true));
    TempDir dir;
    fs::path src = fs::path(dir.Path()) / "src", dst = fs::path(dir.Path()) / "dst";
    Write(src / "near.txt", 300, 'n', 50);
    Write(dst / "near.txt", 300, 'n', 50);
    Write(dst / "big.bin", 600u << 10, 'b', 50);
    Proxy proxy;
    ASSERT_TRUE(proxy.Start(far.port, "trickle", 64 << 10));
    std::string through = "127.0.0.1:" + std::to_string(proxy.port);

    EngineRun slow = RunEngine(src, dst, through, 4, 2000, 30000);
    EXPECT_TRUE(slow.Ended) << "still running after 30 s";
    EXPECT_TRUE(proxy.proc.WaitForOutput("fault", 0));
    EXPECT_EQ(1u, slow.Errors) << slow.Log;
    EXPECT_NE(std::string::npos, slow.Log.find((dst / "big.bin").string() + " | Cannot Download File")) << slow.Log;
    // Neither the file nor a temporary of it in the near tree.
    EXPECT_EQ("near.txt\n", Sh("ls -A '" + src.string() + "'"));

    ASSERT_TRUE(proxy.proc.Signal(SIGUSR1));
    EngineRun well = RunEngine(src, dst, through, 4, 2000, 30000);
    EXPECT_TRUE(well.Ended);
    EXPECT_EQ(0u, well.Errors) << well.Log;
    int rc = -1;
    EXPECT_EQ("", Sh("diff -r '" + src.string() + "' '" + dst.string() + "'", &rc));
    EXPECT_EQ(0, rc);
}

namespace {

// Edits the file named kEdited in g_EditDir the moment a rename gives it
// that name, once, as a program of this machine writing it at once would.
const char kEdited[] = "x.bin";
std::string g_EditDir;
std::atomic<int> g_Edits{0};

void EditWhenNamed(int dirFd, const char *to)
{
    if (std::strcmp(to, kEdited) != 0 || g_Edits.load() != 0)
        return;
    char dir[4096];
    const std::string fd = "/proc/self/fd/" + std::to_string(dirFd);
    const ssize_t n = dirFd == AT_FDCWD ? -1 : ::readlink(fd.c_str(), dir, sizeof(dir) - 1);
    const fs::path path = n > 0 ? fs::path(std::string(dir, static_cast<std::size_t>(n))) / to : fs::path(to);
    if (path.parent_path() != g_EditDir)
        return;
    ++g_Edits;
    std::FILE *f = std::fopen(path.c_str(), "ab");
    if (f) {
        std::fputs(" and an edit", f);
        std::fclose(f);
    }
    fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(100));
}

}  // namespace

// A file a two-way run downloads, edited here the moment it has its name:
// the record holds the file as the download made it, so the next run takes
// the edit for this side's change and sends it, instead of bringing the
// far copy back over it.
TEST(StsTwoWayRecord, AnEditOfADownloadMadeAsItIsNamedIsSentNotLost)
{
    Server far;
    ASSERT_TRUE(far.Start({"-conf_name", "farend"})) << far.proc.Output();
    Client farClient = Connect(far.port);
    ASSERT_TRUE(farClient && SetTransfers(farClient.get(), true));
    const std::string host = "127.0.0.1:" + std::to_string(far.port);
    QLX_SyncRecord::RemoveFor("Sts Net");
    TempDir dir;
    const fs::path src = fs::path(dir.Path()) / "src", dst = fs::path(dir.Path()) / "dst";
    fs::create_directories(src);
    Write(dst / kEdited, 8, 'f', 50);
    g_EditDir = fs::canonical(src).string();
    g_Edits = 0;
    PlatSetRenamedHook(EditWhenNamed);
    EngineRun first = RunEngine(src.string(), dst.string(), host, 3, 5000, 30000);
    PlatSetRenamedHook(nullptr);
    ASSERT_TRUE(first.Ended);
    ASSERT_EQ(0u, first.Errors) << first.Log;
    ASSERT_EQ(1, g_Edits.load());
    const std::string edited = std::string(8, 'f') + " and an edit";
    ASSERT_EQ(edited, ReadFile((src / kEdited).string()));

    EngineRun second = RunEngine(src.string(), dst.string(), host, 3, 5000, 30000);
    ASSERT_TRUE(second.Ended);
    EXPECT_EQ(0u, second.Errors) << second.Log;
    EXPECT_EQ(edited, ReadFile((src / kEdited).string())) << "the far copy came back over the edit";
    EXPECT_EQ(edited, ReadFile((dst / kEdited).string())) << "the edit did not reach the far side";
    QLX_SyncRecord::RemoveFor("Sts Net");
}

// Cuts (a reset of every connection), stalls (nothing forwarded, no FIN,
// no RST) and a far server killed and started again, in the middle of a
// run of small files and large ones, one way and two way: the run ends
// with the files it did not send named, nothing partial stands under a
// final name at the far end, the two-way record keeps what either side
// added, and the next run with the network well leaves the trees equal,
// a temporary still held by the far end neither counted nor brought back.
TEST(StsFailingNetwork, CutsStallsAndKillsLoseNothing)
{
    struct Case {
        const char *fault;  // of the proxy, or "kill"
        std::uint32_t mode;
    } const cases[] = {{"cut", 0}, {"stall", 0}, {"cut", 3}, {"stall", 3}, {"kill", 3}};
    Server far;
    ASSERT_TRUE(far.Start({"-conf_name", "farend"})) << far.proc.Output();
    Client farClient = Connect(far.port);
    ASSERT_TRUE(farClient && SetTransfers(farClient.get(), true));
    std::string direct = "127.0.0.1:" + std::to_string(far.port);
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string(k.fault) + " mode " + std::to_string(k.mode));
        QLX_SyncRecord::RemoveFor("Sts Net");
        TempDir dir;
        fs::path src = fs::path(dir.Path()) / "src", dst = fs::path(dir.Path()) / "dst";
        for (int i = 0; i < 30; ++i)
            Write(src / ("d" + std::to_string(i % 3)) / ("f" + std::to_string(i)), 500 + i, 'a' + i % 26, 100);
        fs::create_directories(dst);
        // Both sides known to the two-way record, then each adds its own.
        EngineRun first = RunEngine(src, dst, direct, k.mode, 2000, 30000);
        ASSERT_EQ(0u, first.Errors) << first.Log;
        Write(dst / "d0/far-new.txt", 40, 'F', 10);
        for (int i = 0; i < 3; ++i)
            Write(src / ("big" + std::to_string(i)), 3u << 20, 'A' + i, 10);

        const bool kill = std::string(k.fault) == "kill";
        Proxy proxy;
        ASSERT_TRUE(proxy.Start(far.port, kill ? "none" : k.fault, 4u << 20));
        std::thread killer;
        if (kill) {
            // Once a large file is on its way.
            killer = std::thread([&] {
                for (int i = 0; i < 1000 && Sh("ls -A '" + dst.string() + "' | grep -c '^.cbltmp~big'") == "0\n"; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                far.proc.Signal(SIGKILL);
            });
        }
        EngineRun failed =
            RunEngine(src, dst, "127.0.0.1:" + std::to_string(proxy.port), k.mode, 2000, 60000);
        EXPECT_TRUE(failed.Ended);
        if (kill) {
            killer.join();
            int code = 0;
            EXPECT_TRUE(far.proc.Wait(5000, &code));
            ASSERT_TRUE(far.Start({"-conf_name", "farend"})) << far.proc.Output();
        } else {
            EXPECT_TRUE(proxy.proc.WaitForOutput("fault", 0));
        }
        EXPECT_GT(failed.Errors, 0u) << failed.Log;
        EXPECT_NE(std::string::npos, failed.Log.find("Cannot Upload File")) << failed.Log;
        for (int i = 0; i < 3; ++i) {
            fs::path big = dst / ("big" + std::to_string(i));
            if (fs::exists(big)) {
                EXPECT_EQ(ReadFile((src / big.filename()).string()), ReadFile(big.string())) << big;
            }
        }
        EXPECT_TRUE(fs::exists(dst / "d0/far-new.txt"));
        if (k.mode == 3) {
            EXPECT_EQ(std::string(40, 'F'), ReadFile((dst / "d0/far-new.txt").string()));
        }
        proxy.proc.Signal(SIGUSR1);

        EngineRun well = RunEngine(src, dst, direct, k.mode, 2000, 60000);
        EXPECT_TRUE(well.Ended);
        EXPECT_EQ(0u, well.Errors) << well.Log;
        EXPECT_EQ(k.mode == 3, fs::exists(src / "d0/far-new.txt"));
        if (k.mode == 0) {
            fs::remove(src / "d0/far-new.txt");
        }
        EXPECT_EQ("", Sh("find '" + src.string() + "' -name '.cbltmp~*'"));
        int rc = -1;
        EXPECT_EQ("", Sh("diff -r -x '.cbltmp~*' '" + src.string() + "' '" + dst.string() + "'", &rc));
        EXPECT_EQ(0, rc);
    }
    QLX_SyncRecord::RemoveFor("Sts Net");
}

// Runs of a real near server cut in the middle, one after the other: each
// ends "completed with errors" with the cut files named, and the server
// keeps no descriptor or thread per failed run.
TEST(StsFailingNetwork, CutRunsOfARealServerLeaveNothingGrowing)
{
    Server near, far;
    ASSERT_TRUE(near.Start()) << near.proc.Output();
    ASSERT_TRUE(far.Start({"-conf_name", "farend"})) << far.proc.Output();
    Client c = Connect(near.port);
    Client farClient = Connect(far.port);
    ASSERT_TRUE(c && farClient && SetTransfers(farClient.get(), true));
    TempDir dir;
    fs::path src = fs::path(dir.Path()) / "src", dst = fs::path(dir.Path()) / "dst";
    for (int i = 0; i < 20; ++i)
        Write(src / ("f" + std::to_string(i)), 600, 'a' + i, 100);
    // The configuration's temporaries come and go as the server saves it; a log or
    // a connection being closed may hold one more descriptor for a moment, so the
    // counts are compared once they have settled, and only growth is a fault.
    auto fds = [&] {
        return std::stoi(Sh("ls -l /proc/" + std::to_string(near.proc.Pid()) + "/fd | grep -vc cbltmp~"));
    };
    auto settled = [&](int bound, const std::function<int()> &count) {
        int n = count();
        for (int i = 0; i < 50 && n > bound; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            n = count();
        }
        return n;
    };
    auto threads = [&] { return near.proc.ThreadCount(); };
    int fdsAfterFirst = 0, threadsAfterFirst = 0;
    for (int run = 0; run < 4; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        Write(src / ("big" + std::to_string(run)), 3u << 20, 'A' + run, 10);
        Proxy proxy;
        ASSERT_TRUE(proxy.Start(far.port, "cut", 1u << 20));
        RunResult r = RunSts(c.get(), src, dst, "127.0.0.1:" + std::to_string(proxy.port), 0);
        EXPECT_EQ(22u, r.C.Status) << r.Errors;
        EXPECT_NE(std::string::npos, r.Errors.find((src / ("big" + std::to_string(run))).string() +
                                                   " | Cannot Upload File")) << r.Errors;
        EXPECT_FALSE(fs::exists(dst / ("big" + std::to_string(run))));
        if (run == 0) {
            // The lowest of a few looks, so a passing descriptor is not taken as the level.
            fdsAfterFirst = fds();
            threadsAfterFirst = threads();
            for (int i = 0; i < 5; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                fdsAfterFirst = std::min(fdsAfterFirst, fds());
                threadsAfterFirst = std::min(threadsAfterFirst, threads());
            }
        }
    }
    EXPECT_LE(settled(fdsAfterFirst, fds), fdsAfterFirst);
    EXPECT_LE(settled(threadsAfterFirst, threads), threadsAfterFirst);
    RunResult well = RunSts(c.get(), src, dst, "127.0.0.1:" + std::to_string(far.port), 0);
    EXPECT_EQ(1u, well.C.Status) << well.Errors;
    int rc = -1;
    EXPECT_EQ("", Sh("diff -r -x '.cbltmp~*' '" + src.string() + "' '" + dst.string() + "'", &rc));
    EXPECT_EQ(0, rc);
}
