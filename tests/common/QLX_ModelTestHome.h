/*
 * Base class for tests that read or write configuration: SetUp points the process-wide environment
 * variable at a new directory before the test body, and TearDown undoes both.
 */
#pragma once
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>

// A fresh configuration root (COBALITH_HOME) in a temporary directory for
// one test; removed afterwards.
class ModelTestHome : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "cbl-model-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so the pattern must be a writable string.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        home = pattern;
        setenv("COBALITH_HOME", home.c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv("COBALITH_HOME");
        // With an error code, a failed removal does not throw out of TearDown.
        std::error_code ec;
        std::filesystem::remove_all(home, ec);
    }

    static std::string ReadAll(const std::filesystem::path &p)
    {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::string home;
};
