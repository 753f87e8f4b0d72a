#pragma once
// A fixture with one console server for a whole test suite, on a free port
// in its own configuration root; every test gets its own logged-in client.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "SrvClient.h"
#include "SrvHarness.h"

namespace srvtest {

class SharedServerTest : public ::testing::Test {
protected:
    static inline TempDir *s_Home = nullptr;
    static inline ServerProcess *s_Proc = nullptr;
    static inline int s_Port = 0;

    static void SetUpTestSuite()
    {
        s_Home = new TempDir();
        s_Proc = new ServerProcess();
        s_Port = FreePort();
        s_Proc->Start(s_Home->Path(), {"-console", "-control_port", std::to_string(s_Port)});
        s_Proc->WaitForOutput("Initialization Completed", 15000);
    }
    static void TearDownTestSuite()
    {
        s_Proc->Signal(SIGTERM);
        s_Proc->Wait(10000, nullptr);
        delete s_Proc;
        delete s_Home;
        s_Proc = nullptr;
        s_Home = nullptr;
    }
    void SetUp() override
    {
        m_Client = Connect(s_Port);
        ASSERT_TRUE(m_Client) << s_Proc->Output();
    }

    Client m_Client;
};

} // namespace srvtest
