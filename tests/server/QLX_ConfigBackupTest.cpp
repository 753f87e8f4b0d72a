// Backup and restore of the user configuration over a live task manager.
#include "server/QLX_ConfigBackup.h"

#include <cerrno>
#include <fstream>
#include <iterator>

#include "TaskManagerFixture.h"
#include "common/base/QLX_ConfigObj.h"
#include "platform/PlatDir.h"
#include "platform/PlatFile.h"

namespace cbltest {
namespace {

// Starts each test from a saved profile with the server user name "backup-admin", so a later name
// change shows whether a restore put the old value back. MakeBackup and Restore use the same key,
// from QLX_GetDck(), so a file saved with any other key fails while loading.
class ConfigBackupTest : public TaskManagerTest {
protected:
    void SetUp() override
    {
        TaskManagerTest::SetUp();
        ASSERT_EQ(m_User->Init(nullptr), 1);
        m_User->SetServerUserName("backup-admin");
        ASSERT_EQ(m_User->SaveConfig(), 1);
    }
    // A backup of the current configuration under the given root name.
    std::string MakeBackup(const char *root, const char *file)
    {
        // The root name tells the two kinds of backup apart: the tests use "ServerConfig" and
        // "UserConfig", and Restore takes both. The checks here are EXPECT, since ASSERT cannot be
        // used in a function that returns a value.
        QLX_ConfigObj obj(root);
        EXPECT_EQ(m_User->Serialize(&obj), 1);
        std::string path = m_Home.File(file);
        EXPECT_EQ(obj.Save(path.c_str(), QLX_GetDck()), 1);
        return path;
    }
    QLX_ConfigBackup::Result Restore(const std::string &path)
    {
        return QLX_ConfigBackup::Restore(m_Product, m_Commands, path.c_str(), QLX_GetDck(), 10000);
    }
};

TEST_F(ConfigBackupTest, BackupThenRestoreBringsBackTheCommandsOfEitherInterface)
{
    AddCommand("Alpha", 2);
    AddCommand("Beta", 0);
    std::string web = m_Home.File("web.tmb");
    // Starts at -1, a value Backup is not expected to set, so reading 0 afterwards shows that the
    // call wrote the flag.
    int saveFailed = -1;
    ASSERT_EQ(QLX_ConfigBackup::Backup(m_User, web.c_str(), QLX_GetDck(), &saveFailed), 1);
    EXPECT_EQ(saveFailed, 0);
    std::string desktop = MakeBackup("ServerConfig", "desktop.tmb");

    // The second pass starts from what the first one restored. Each pass adds a running Gamma and
    // changes the user name, so a restore that did nothing would fail on both the command list and
    // the name.
    for (const std::string &path : {web, desktop}) {
        std::uint32_t gamma = AddCommand("Gamma", 1);
        ASSERT_EQ(Run(QLX_TASK_CMD_START, gamma), 1);
        m_User->SetServerUserName("someone-else");

        EXPECT_EQ(Restore(path), QLX_ConfigBackup::RESTORED) << path;
        EXPECT_EQ(CommandNames(), "Alpha,Beta") << path;
        EXPECT_STREQ(m_User->GetServerUserName(), "backup-admin");
        // Compares with "not active" because Gamma's command is gone after the restore: an ended
        // task and no task at all are both right here.
        EXPECT_NE(TaskStatus(gamma), static_cast<std::uint32_t>(QLX_TASK_ACTIVE)) << "stop-all ran";
        EXPECT_EQ(SavedCommandNames(), "Alpha,Beta") << "the profile was written";
        EXPECT_TRUE(m_Reports.Has("Restore Configuration"));
    }

    // A backup file that cannot be written leaves the old one.
    int failed = 0;
    // The file cannot be created below "none", so the call returns 0 and also sets the flag, which
    // was 0 before.
    EXPECT_EQ(QLX_ConfigBackup::Backup(m_User, m_Home.File("none/x.tmb").c_str(), QLX_GetDck(), &failed), 0);
    EXPECT_EQ(failed, 1);
}

// Every refusal before the stop leaves the running commands and the
// configuration as they were.
TEST_F(ConfigBackupTest, RefusedFilesChangeNothing)
{
    AddCommand("Alpha", 2);
    std::uint32_t beta = AddCommand("Beta", 2);
    // Saved before "Kept" is added, so the file differs from the live configuration. The refused
    // files below must leave all three names in place.
    std::string good = MakeBackup("UserConfig", "good.tmb");
    AddCommand("Kept", 2);
    ASSERT_EQ(Run(QLX_TASK_CMD_START, beta), 1);
    ASSERT_EQ(m_User->SaveConfig(), 1);

    auto write = [&](const char *name, QLX_ConfigObj &obj) {
        std::string path = m_Home.File(name);
        EXPECT_EQ(obj.Save(path.c_str(), QLX_GetDck()), 1);
        return path;
    };
    QLX_ConfigObj other("UserConfig");
    ASSERT_EQ(m_User->Serialize(&other), 1);
    // The old field goes first, so the object holds one ProductType. The rest is a full, valid
    // configuration, which leaves 301 in place of the accepted 202 as the reason for the refusal.
    other.GetFieldList()->DeleteItem("ProductType");
    other.AddField("ProductType", static_cast<std::uint32_t>(301));
    // Has the accepted product type but no FileType field, which is enough for INVALID.
    QLX_ConfigObj noType("UserConfig");
    noType.AddField("ProductType", static_cast<std::uint32_t>(202));
    // Both type fields pass, so the check gets as far as Commands, a string where an object
    // belongs. That gives RESTORE_FAILED rather than INVALID.
    QLX_ConfigObj badContent("UserConfig");
    badContent.AddField("FileType", static_cast<std::uint32_t>(2001));
    badContent.AddField("ProductType", static_cast<std::uint32_t>(202));
    badContent.AddField("Commands", "not an object");

    std::string corrupt = m_Home.File("corrupt.tmb");
    {
        std::ifstream in(good, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Flips one bit in the middle and keeps the length, so the damage has to be found from the
        // content and not from the file size.
        bytes[bytes.size() / 2] ^= 0x40;
        std::ofstream(corrupt, std::ios::binary) << bytes;
    }
    std::string wrongKey = m_Home.File("key.tmb");
    {
        QLX_ConfigObj obj("UserConfig");
        ASSERT_EQ(m_User->Serialize(&obj), 1);
        ASSERT_EQ(obj.Save(wrongKey.c_str(), "another key"), 1);
    }
    std::string plain = m_Home.File("plain.tmb");
    std::ofstream(plain) << "<UserConfig/>";

    struct Case {
        std::string Path;
        QLX_ConfigBackup::Result Want;
    } cases[] = {
        {write("other.tmb", other), QLX_ConfigBackup::INVALID},
        {write("notype.tmb", noType), QLX_ConfigBackup::INVALID},
        {write("bad.tmb", badContent), QLX_ConfigBackup::RESTORE_FAILED},
        {corrupt, QLX_ConfigBackup::LOAD_FAILED},
        {wrongKey, QLX_ConfigBackup::LOAD_FAILED},
        {plain, QLX_ConfigBackup::LOAD_FAILED},
        {m_Home.File("missing.tmb"), QLX_ConfigBackup::LOAD_FAILED},
    };
    // The live state is checked after each file, so the printed path names the one that changed
    // something.
    for (const Case &c : cases) {
        EXPECT_EQ(Restore(c.Path), c.Want) << c.Path;
        EXPECT_EQ(CommandNames(), "Alpha,Beta,Kept") << c.Path;
        EXPECT_EQ(TaskStatus(beta), static_cast<std::uint32_t>(QLX_TASK_ACTIVE)) << c.Path;
    }
    // Zero stops over the whole table shows that even the RESTORE_FAILED case is found before any
    // run is stopped.
    EXPECT_EQ(Fake().StopCalls.load(), 0);
    EXPECT_EQ(SavedCommandNames(), "Alpha,Beta,Kept");
}

// Write fault hook: a nonzero return is the errno the write fails with, so every write fails while
// it is set.
int NoSpace(int, std::size_t)
{
    return ENOSPC;
}

// Failures after the stop put the snapshot back, so the next save cannot
// write an empty command list.
TEST_F(ConfigBackupTest, FailuresAfterTheStopPutTheConfigurationBack)
{
    AddCommand("Alpha", 2);
    // The backup holds Alpha and "backup-admin", the live state Alpha, Kept and "live-admin". The
    // two differ in both values, so the checks below can tell which one is in memory.
    std::string backup = MakeBackup("UserConfig", "b.tmb");
    AddCommand("Kept", 2);
    m_User->SetServerUserName("live-admin");
    ASSERT_EQ(m_User->SaveConfig(), 1);

    // Set after the backup and the profile are written, since those writes would fail too, and
    // taken away right after the restore so that later saves work.
    PlatSetWriteFaultHook(NoSpace);
    EXPECT_EQ(Restore(backup), QLX_ConfigBackup::SAVE_FAILED);
    PlatSetWriteFaultHook(nullptr);
    EXPECT_EQ(CommandNames(), "Alpha,Kept");
    EXPECT_STREQ(m_User->GetServerUserName(), "live-admin");
    EXPECT_EQ(SavedCommandNames(), "Alpha,Kept");

    // A task manager that does not run refuses the stop: nothing changes.
    m_Tm->Stop();
    EXPECT_EQ(Restore(backup), QLX_ConfigBackup::STOP_FAILED);
    EXPECT_EQ(CommandNames(), "Alpha,Kept");
}

// Both uploads use the same pattern, and each call returns the path it really made in the caller's
// buffer. The paths must differ, so one upload cannot overwrite another.
TEST_F(ConfigBackupTest, UploadsGoToFreshPrivateFiles)
{
    std::string pattern = m_Home.File("cbl_restore_file.tmb");
    char a[4096], b[4096];
    int createFailed = -1;
    ASSERT_EQ(QLX_ConfigBackup::WriteUpload(pattern.c_str(), "abc", 3, a, sizeof a, &createFailed), 1);
    EXPECT_EQ(createFailed, 0);
    ASSERT_EQ(QLX_ConfigBackup::WriteUpload(pattern.c_str(), "xyz", 3, b, sizeof b, &createFailed), 1);
    EXPECT_STRNE(a, b);
    PlatStat st;
    ASSERT_TRUE(PlatLstat(a, &st, nullptr));
    // The mask drops the file type bits. 0600 lets the owner read and write and gives group and
    // others nothing.
    EXPECT_EQ(st.Mode & 0777u, 0600u);
    EXPECT_EQ(st.Size, 3u);
    std::string content;
    ASSERT_TRUE(PlatReadWholeFile(b, content, nullptr));
    EXPECT_EQ(content, "xyz");

    EXPECT_EQ(QLX_ConfigBackup::WriteUpload(m_Home.File("none/x.tmb").c_str(), "abc", 3, a, sizeof a,
                                            &createFailed),
              0);
    EXPECT_EQ(createFailed, 1);
    // The buffer still held the first upload's path before this call, so an empty string shows
    // that a failure clears it and leaves no stale path to use.
    EXPECT_STREQ(a, "");
}

} // namespace
} // namespace cbltest
