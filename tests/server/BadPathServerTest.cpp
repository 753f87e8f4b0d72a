// Commands on paths that cannot be synchronised never start, under every
// local engine of a real server: the start is refused, the destination is
// left as it was, and the status, the message log, the run's error list and
// the sync log say which path and why.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <thread>
#include <filesystem>
#include <string>

#include "SharedServerTest.h"
#include "common/log/QLX_ProcessLog.h"
#include "common/model/QLX_SyncCommand.h"

using namespace srvtest;
namespace fs = std::filesystem;

namespace {

class BadPathServer : public SharedServerTest {
protected:
    bool Configure(const std::string &name, const std::string &src, const std::string &dst, std::uint32_t mode)
    {
        return EditCommand(m_Client.get(), name.c_str(), [&](QLX_SyncCommand &cmd) {
            cmd.SetSourceDirectory(src.c_str());
            cmd.SetDestDirectory(dst.c_str());
            cmd.SetSyncMode(mode);
            cmd.SetSaveSyncLog(1);
            cmd.SetSyncLogDirectory(m_Work.Path().c_str());
        });
    }

    std::string SyncLog(const std::string &name)
    {
        char date[16];
        std::time_t now = std::time(nullptr);
        std::strftime(date, sizeof date, "%Y-%m-%d", std::localtime(&now));
        return ReadFile(m_Work.File(name + " Log " + date + ".txt"));
    }

    TempDir m_Work;
};

}  // namespace

TEST_F(BadPathServer, StartIsRefusedNamingThePathAndTheReason)
{
    const std::string src = m_Work.File("src"), dst = m_Work.File("dst"), file = m_Work.File("plain");
    fs::create_directories(src);
    fs::create_directories(dst);
    WriteFile(src + "/a.txt", "source");
    WriteFile(dst + "/keep.txt", "precious");
    WriteFile(file, "a file, not a directory");
    struct Case {
        const char *Tag;
        std::string Source, Dest, Path, Why;
        std::uint32_t Mode;
    };
    const Case cases[] = {
        {"missing", src + "/gone", dst, src + "/gone", "source directory cannot be used (No such file or directory)", 0},
        {"missing-2way", src + "/gone", dst, src + "/gone", "source directory cannot be used (No such file or directory)", 3},
        {"file-src", file, dst, file, "source is not a directory", 0},
        {"rel-src", "src", dst, "src", "path is not absolute", 0},
        {"rel-dst", src, "dst", "dst", "path is not absolute", 0},
        {"file-dst", src, file, file, "destination exists and is not a directory", 0},
    };
    const char *types[] = {"RTF", "RTD", "FSD"};
    for (std::uint32_t type = 0; type < 3; ++type) {
        for (const Case &c : cases) {
            // The real-time engines know no two-way mode of their own.
            if (c.Mode == 3 && type == 0)
                continue;
            const std::string name = std::string(types[type]) + " " + c.Tag;
            SCOPED_TRACE(name);
            std::uint32_t id = 0;
            ASSERT_EQ(1, m_Client->AddCommand(name.c_str(), type, &id));
            ASSERT_TRUE(Configure(name, c.Source, c.Dest, c.Mode));
            EXPECT_EQ(0, m_Client->StartCommand(name.c_str(), 0));
            std::uint32_t state = 99, errors = 0, pending = 0;
            ASSERT_EQ(1, m_Client->GetCommandStatusEx(name.c_str(), &state, &errors, &pending));
            EXPECT_EQ(0u, state);
            EXPECT_EQ(1u, errors);
            EXPECT_TRUE(s_Proc->WaitForOutput(name + " - " + c.Why, 5000)) << s_Proc->Output();
            EXPECT_TRUE(s_Proc->WaitForOutput(c.Why + " - " + c.Path, 100));
            QLX_ProcessLog run;
            ASSERT_EQ(1, m_Client->GetCommandErrors(name.c_str(), &run));
            auto *first = run.GetOperationList()->GetHead();
            ASSERT_TRUE(first);
            EXPECT_EQ(c.Path, first->GetItem()->GetName());
            std::string log = SyncLog(name);
            EXPECT_NE(std::string::npos, log.find("Task Status:    Error")) << log;
            EXPECT_NE(std::string::npos, log.find("Sync Errors:    1")) << log;
        }
    }
    EXPECT_EQ("precious", ReadFile(dst + "/keep.txt"));
    EXPECT_FALSE(FileExists(dst + "/a.txt"));
    EXPECT_EQ("a file, not a directory", ReadFile(file));
}

TEST_F(BadPathServer, CopyBackIntoAMissingSourceStillRuns)
{
    const std::string src = m_Work.File("back"), dst = m_Work.File("kept");
    fs::create_directories(dst);
    WriteFile(dst + "/k.txt", "kept");
    std::uint32_t id = 0;
    ASSERT_EQ(1, m_Client->AddCommand("FSD copy back", 2, &id));
    ASSERT_TRUE(Configure("FSD copy back", src, dst, 4));
    ASSERT_EQ(1, m_Client->StartCommand("FSD copy back", 0)) << s_Proc->Output();
    for (int i = 0; i < 300 && !FileExists(src + "/k.txt"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ("kept", ReadFile(src + "/k.txt"));
}
