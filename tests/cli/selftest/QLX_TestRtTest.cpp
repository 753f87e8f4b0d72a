// The real-time suites without a server: option refusals, row selection,
// the transfer-size loop's mode and step checks, and the totals bounds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "cli/selftest/QLX_TestRtd.h"
#include "cli/selftest/QLX_TestRtf.h"
#include "cli/selftest/QLX_TestRtx.h"
#include "common/net/QLX_CobalithInterface.h"
#include "common/base/QLX_ConfigObj.h"
#include "common/base/QLX_Report.h"

namespace {

// Two empty test directories under one temporary root.
struct Dirs {
    std::string Root, Src, Dst;
    Dirs()
    {
        char tmpl[] = "/tmp/cbl_rtsuite_XXXXXX";
        Root = mkdtemp(tmpl);
        Src = Root + "/src";
        Dst = Root + "/dst";
        std::system(("mkdir -p '" + Src + "' '" + Dst + "'").c_str());
    }
    ~Dirs() { std::system(("rm -rf '" + Root + "'").c_str()); }
};

// Runs the suite with these options on an unconnected client; stdout out.
template <class Suite> int RunWith(const std::vector<std::pair<const char *, std::string>> &options, std::string *out)
{
    QLX_ConfigObj params("Params");
    for (auto &o : options)
        params.AddField(o.first, o.second.c_str(), 0);
    QLX_SetErrorCallback([](tagQLX_ERROR_DESCR *, void *) { return 0; }, nullptr);
    QLX_CobalithInterface client;
    Suite suite(nullptr, nullptr, &params);
    testing::internal::CaptureStdout();
    int ok = suite.Run(&client);
    *out = testing::internal::GetCapturedStdout();
    QLX_SetErrorCallback(nullptr, nullptr);
    return ok;
}

const char kCycle0[] = "0000 --------------------------------\n\n";

TEST(QLX_TestRt, DirectoryChecksComeFirst)
{
    Dirs d;
    std::ofstream(d.Src + "/left_over") << "x";
    struct Case {
        const char *Name;
        std::vector<std::pair<const char *, std::string>> Options;
        std::string Out;
    } cases[] = {
        {"no source", {{"dest", d.Dst}}, "Source directory is missing.\n"},
        {"empty source", {{"source", ""}, {"dest", d.Dst}}, "Source directory is missing.\n"},
        {"missing source", {{"source", d.Root + "/none"}, {"dest", d.Dst}},
         "Source directory does not exist - " + d.Root + "/none\n"},
        {"not empty without clear", {{"source", d.Src}, {"dest", d.Dst}}, "Source directory is not empty.\n"},
        {"no dest", {{"source", d.Src}, {"clear", "0"}}, "Dest directory is missing.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        std::string out;
        EXPECT_EQ(RunWith<QLX_TestRtf>(c.Options, &out), 0);
        EXPECT_EQ(out, c.Out);
    }
    // "clear", whatever its value, emptied the source on the last row.
    std::ifstream gone(d.Src + "/left_over");
    EXPECT_FALSE(gone.good());
}

TEST(QLX_TestRt, CyclesAndStartRow)
{
    Dirs d;
    std::string out;
    // No cycle: nothing printed, success.
    EXPECT_EQ(RunWith<QLX_TestRtd>({{"source", d.Src}, {"dest", d.Dst}, {"i", "0"}}, &out), 1);
    EXPECT_EQ(out, "");
    // A start name in other letter case names no row: header and empty lines only.
    EXPECT_EQ(RunWith<QLX_TestRtd>({{"source", d.Src}, {"dest", d.Dst}, {"start", "test sync dirs a"}}, &out), 1);
    EXPECT_EQ(out, std::string(kCycle0) + "\n");
    // An existing row runs: its handler fails without a server.
    EXPECT_EQ(RunWith<QLX_TestRtf>({{"source", d.Src}, {"dest", d.Dst}, {"start", "Test Sync Dirs A"}}, &out), 0);
    EXPECT_EQ(out, std::string(kCycle0) + "Test Sync Dirs A               ... Error\n");
}

TEST(QLX_TestRt, TransferSizeModeAndSteps)
{
    Dirs d;
    std::string out;
    // Modes compare exactly; a refused mode runs nothing.
    EXPECT_EQ(RunWith<QLX_TestRtx>({{"mode", "rtd"}, {"source", d.Src}, {"dest", d.Dst}}, &out), 0);
    EXPECT_EQ(out, "Invalid test mode - rtd\n");
    // Too little data for one step: each cycle prints its lines and passes.
    EXPECT_EQ(RunWith<QLX_TestRtx>({{"mode", "RTD"}, {"data", "2047"}, {"source", d.Src}, {"dest", d.Dst}}, &out), 1);
    EXPECT_EQ(out, std::string(kCycle0) + "\n");
    // The first step is two files of half the data.
    EXPECT_EQ(RunWith<QLX_TestRtx>({{"data", "8192"}, {"source", d.Src}, {"dest", d.Dst}}, &out), 0);
    EXPECT_EQ(out, std::string(kCycle0) + "Test Sync Files: Count=2, Size=4096 ... ");
}

TEST(QLX_TestRt, TotalsBoundsAreInclusive)
{
    QLX_SetErrorCallback([](tagQLX_ERROR_DESCR *, void *) { return 0; }, nullptr);
    QLX_TestRtd suite(nullptr, nullptr, nullptr);
    struct Case {
        std::uint32_t Actions, Files, Dirs;
        int Ok;
    } cases[] = {
        {12, 12, 0, 1}, {28, 28, 0, 1}, {11, 20, 0, 0}, {29, 20, 0, 0},
        {20, 11, 0, 0}, {20, 29, 0, 0}, {20, 20, 1, 0},
    };
    for (const Case &c : cases) {
        tagQLX_SYNC_TEST_TOTALS t{};
        t.TotalActions = c.Actions;
        t.TotalFiles = c.Files;
        t.TotalDirs = c.Dirs;
        EXPECT_EQ(suite.CheckTotals(&t, 12, 28, 12, 28, 0), c.Ok) << c.Actions << " " << c.Files << " " << c.Dirs;
    }
    QLX_SetErrorCallback(nullptr, nullptr);
}

} // namespace
