// Every engine test runs with its own configuration root: a two-way run
// keeps its record there, and no test may write into the machine's own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/PlatDir.h"

namespace {

class TestHome : public ::testing::Environment {
public:
    void SetUp() override
    {
        char pattern[] = "/tmp/cbl-engine-home-XXXXXX";
        if (const char *made = mkdtemp(pattern)) {
            m_Path = made;
            setenv("COBALITH_HOME", m_Path.c_str(), 1);
        }
    }
    void TearDown() override
    {
        if (!m_Path.empty())
            PlatRemoveTree(m_Path.c_str(), nullptr);
    }

private:
    std::string m_Path;
};

const ::testing::Environment *const kHome = ::testing::AddGlobalTestEnvironment(new TestHome);

}  // namespace
