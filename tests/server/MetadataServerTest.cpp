// Metadata-only changes through a real server: a chmod (or a new extended
// attribute) of a synced, unchanged file reaches the copy without its
// content being copied again, under the periodic, the real-time directory
// and the real-time file engine.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <thread>

#include "SharedServerTest.h"
#include "common/model/QLX_SyncCommand.h"

using namespace srvtest;
namespace fs = std::filesystem;

namespace {

struct Meta {
    unsigned Mode = 0;
    unsigned long Inode = 0;
    std::string Attr;
};

Meta MetaOf(const std::string &path)
{
    Meta m;
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0) {
        m.Mode = st.st_mode & 07777;
        m.Inode = static_cast<unsigned long>(st.st_ino);
    }
    char value[64] = {};
    ssize_t n = lgetxattr(path.c_str(), "user.cbl", value, sizeof value - 1);
    if (n > 0)
        m.Attr.assign(value, static_cast<std::size_t>(n));
    return m;
}

class MetadataServer : public SharedServerTest {
protected:
    bool Configure(const std::string &name, std::uint32_t type, std::uint32_t mode, std::uint32_t bits)
    {
        return EditCommand(m_Client.get(), name.c_str(), [&](QLX_SyncCommand &cmd) {
            cmd.SetSourceDirectory(m_Src.c_str());
            cmd.SetDestDirectory(m_Dst.c_str());
            cmd.SetSyncMode(mode);
            cmd.SetCopyMetaData(bits);
            cmd.SetInitialSync(1);
            if (type == 1) {
                cmd.SetSyncPendingTime(200);
                cmd.SetSyncPendingChanges(1000);
            }
        });
    }

    std::uint32_t State(const std::string &name)
    {
        std::uint32_t state = 0, errors = 0, pending = 0;
        m_Client->GetCommandStatusEx(name.c_str(), &state, &errors, &pending);
        return state;
    }

    // A periodic run from start to end.
    bool RunOnce(const std::string &name)
    {
        if (m_Client->StartCommand(name.c_str(), 0) != 1)
            return false;
        for (int i = 0; i < 600; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            std::uint32_t s = State(name);
            if (s != 11 && s != 14)
                return true;
        }
        return false;
    }

    // Polls until pred holds (generous bound for a loaded machine).
    template <class Pred>
    static bool Eventually(Pred pred)
    {
        for (int i = 0; i < 300; ++i) {
            if (pred())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return pred();
    }

    void SetUp() override
    {
        SharedServerTest::SetUp();
        m_Src = m_Work.File("src");
        m_Dst = m_Work.File("dst");
        fs::create_directories(m_Src);
        fs::create_directories(m_Dst);
        WriteFile(m_Src + "/f.txt", "content");
        chmod((m_Src + "/f.txt").c_str(), 0644);
    }

    TempDir m_Work;
    std::string m_Src, m_Dst;
};

}  // namespace

TEST_F(MetadataServer, PeriodicRunAppliesAChmodWithoutCopying)
{
    const std::string name = "Meta FSD";
    std::uint32_t id = 0;
    ASSERT_EQ(1, m_Client->AddCommand(name.c_str(), 2, &id));
    ASSERT_TRUE(Configure(name, 2, 0, 0x1 | 0x20));
    ASSERT_TRUE(RunOnce(name));
    const Meta first = MetaOf(m_Dst + "/f.txt");
    ASSERT_EQ(0644u, first.Mode) << s_Proc->Output();

    chmod((m_Src + "/f.txt").c_str(), 0600);
    lsetxattr((m_Src + "/f.txt").c_str(), "user.cbl", "tag", 3, 0);
    ASSERT_TRUE(RunOnce(name));
    const Meta after = MetaOf(m_Dst + "/f.txt");
    EXPECT_EQ(0600u, after.Mode);
    EXPECT_EQ("tag", after.Attr);
    EXPECT_EQ(first.Inode, after.Inode) << "the content was copied again";
    EXPECT_EQ("content", ReadFile(m_Dst + "/f.txt"));

    // Two-way: the side changed last wins, here the destination.
    ASSERT_TRUE(Configure(name, 2, 3, 0x1));
    chmod((m_Dst + "/f.txt").c_str(), 0640);
    ASSERT_TRUE(RunOnce(name));
    EXPECT_EQ(0640u, MetaOf(m_Src + "/f.txt").Mode);
    EXPECT_EQ(0640u, MetaOf(m_Dst + "/f.txt").Mode);

    // Without the permission bit nothing of the kind is applied.
    ASSERT_TRUE(Configure(name, 2, 0, 0));
    chmod((m_Src + "/f.txt").c_str(), 0604);
    ASSERT_TRUE(RunOnce(name));
    EXPECT_EQ(0640u, MetaOf(m_Dst + "/f.txt").Mode);
}

TEST_F(MetadataServer, RealTimeEnginesFollowAChmod)
{
    for (std::uint32_t type : {1u, 0u}) {
        const std::string name = type == 1 ? "Meta RTD" : "Meta RTF";
        SCOPED_TRACE(name);
        chmod((m_Src + "/f.txt").c_str(), 0644);
        fs::remove_all(m_Dst);
        fs::create_directories(m_Dst);
        std::uint32_t id = 0;
        ASSERT_EQ(1, m_Client->AddCommand(name.c_str(), type, &id));
        ASSERT_TRUE(Configure(name, type, 0, 0x1));
        ASSERT_EQ(1, m_Client->StartCommand(name.c_str(), 0)) << s_Proc->Output();
        ASSERT_TRUE(Eventually([&] { return MetaOf(m_Dst + "/f.txt").Mode == 0644u; })) << s_Proc->Output();
        // Let the initial sync settle before the change.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        chmod((m_Src + "/f.txt").c_str(), 0600);
        EXPECT_TRUE(Eventually([&] { return MetaOf(m_Dst + "/f.txt").Mode == 0600u; }))
            << "mode " << std::oct << MetaOf(m_Dst + "/f.txt").Mode;
        EXPECT_EQ("content", ReadFile(m_Dst + "/f.txt"));
        EXPECT_EQ(1, m_Client->StopCommand(name.c_str()));
    }
}
