/*
 * Stress test that keeps a total data size roughly constant while doubling the file count, and
 * checks after the steps that source and destination have the same signature. Run reads the
 * options, then calls TestSyncFiles and TestSyncDirs for each count. Both start a command, change
 * the source, wait for the sync and finish through StopTestCommand, which also compares and clears
 * the directories. Methods return 1 for success and 0 for failure, and the first failure ends the
 * run.
 */
#include "cli/selftest/QLX_TestRtx.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "common/net/QLX_CobalithInterface.h"
#include "common/model/QLX_SyncCommand.h"
#include "common/base/QLX_Time.h"

namespace {

// The one status that StopTestCommand accepts after a stop.
constexpr std::uint32_t kStatusCompleted = 1;
constexpr std::uint32_t kStatusPeriod = 1000;

// Empties a case's lists on every way out.
struct CaseLists {
    QLX_TestPathList Dirs;
    QLX_TestPathList Files;
    ~CaseLists()
    {
        Dirs.Clear();
        Files.Clear();
    }
};

} // namespace

// QLX_COMMAND_RTF is the type used unless the "mode" option replaces it in Run.
QLX_TestRtx::QLX_TestRtx(QLX_OrvConfig *productConfig, QLX_SyncConfigUser *userConfig, QLX_ConfigObj *options)
    : QLX_SyncTestRt(productConfig, userConfig, options, "QLX_TestRtx", QLX_COMMAND_RTF)
{
}

// A missing "mode" keeps the current command type, while an unknown one ends the run before a
// directory is touched. If "i" is 0, the result is 1 without a case being run.
int QLX_TestRtx::Run(QLX_CobalithInterface *client)
{
    m_SourceDirectory[0] = 0;
    m_DestDirectory[0] = 0;
    std::uint32_t cycles = 1;
    m_pOptions->GetField("i", &cycles);
    char mode[256] = {};
    if (m_pOptions->GetField("mode", mode, sizeof mode)) {
        if (std::strcmp(mode, "RTF") == 0) {
            m_CommandType = QLX_COMMAND_RTF;
        } else if (std::strcmp(mode, "RTD") == 0) {
            m_CommandType = QLX_COMMAND_RTD;
        } else {
            std::printf("Invalid test mode - %s\n", mode);
            return 0;
        }
    }
    std::uint32_t data = kDefaultData;
    m_pOptions->GetField("data", &data);
    if (!ReadTestDirectory("source", "Source", 1, 1) || !ReadTestDirectory("dest", "Dest", 1, 0))
        return 0;
    // A failing case returns without reaching StopTestCommand, so commands from an earlier run may
    // still exist at this point.
    DeleteAllCommands(client);

    for (std::uint32_t r = 0; r < cycles; ++r) {
        std::printf("%.4" PRIu32 " --------------------------------\n\n", r);
        std::fflush(stdout);
        // For instance, data of 65536 and a minimum of 4096 would give 2 files of 32768, then 4 of
        // 16384, 8 of 8192 and 16 of 4096, and stop at 32. If data / 2 is already below the
        // minimum, the cycle runs no case and still succeeds.
        for (std::uint32_t count = 2; data / count >= kMinFileSize; count *= 2) {
            std::uint32_t size = data / count;
            if (!TestSyncFiles(client, kTestCommandName, count, size, kPause) ||
                !TestSyncDirs(client, kTestCommandName, count, size, kPause))
                return 0;
        }
        std::printf("\n");
        std::fflush(stdout);
        if (cycles > 1)
            QLX_Sleep(kStatusPeriod);
    }
    return 1;
}

// The comparison makes sense only once the sync has settled, so it is skipped when the wait fails.
int QLX_TestRtx::WaitAndCompare(QLX_CobalithInterface *client, const char *name)
{
    return WaitForSyncOperation(client, name) && CompareDirectories(m_SourceDirectory, m_DestDirectory);
}

// Checks the trees after creating the files, after deleting the first half and after deleting the
// rest.
int QLX_TestRtx::TestSyncFiles(QLX_CobalithInterface *client, const char *name, std::uint32_t count,
                               std::uint32_t size, std::uint32_t pause)
{
    std::printf("Test Sync Files: Count=%" PRIu32 ", Size=%" PRIu32 " ... ", count, size);
    std::fflush(stdout);
    CaseLists l;
    if (!StartTestCommand(client, name, 1, nullptr, nullptr))
        return 0;
    if (!CreateFiles(m_SourceDirectory, "bin", count, size, &l.Files, pause, 0, 0)) {
        Report("Cannot generate test files");
        return 0;
    }
    if (!WaitAndCompare(client, name))
        return 0;
    // With 8 files, 4 are deleted first, their 4 items are then dropped from the list, and Count()
    // is 4 for the second deletion.
    std::uint32_t half = l.Files.Count() / 2;
    if (!DeleteFiles(&l.Files, half, pause) || !WaitAndCompare(client, name))
        return 0;
    // The other half: unlink the deleted items so that the head is the
    // first file still on disk.
    for (std::uint32_t i = 0; i < half; ++i)
        l.Files.DeleteHeadItem();
    if (!DeleteFiles(&l.Files, l.Files.Count(), pause) || !WaitAndCompare(client, name))
        return 0;
    return StopTestCommand(client, name);
}

// Directories are created and synced before files are put into them, and the files are deleted
// before the directories that hold them.
int QLX_TestRtx::TestSyncDirs(QLX_CobalithInterface *client, const char *name, std::uint32_t count,
                              std::uint32_t size, std::uint32_t pause)
{
    std::printf("Test Sync Dirs:  Count=%" PRIu32 ", Size=%" PRIu32 " ... ", count, size);
    std::fflush(stdout);
    CaseLists l;
    if (!StartTestCommand(client, name, 1, nullptr, nullptr))
        return 0;
    if (!CreateDirectories(m_SourceDirectory, 2, &l.Dirs, pause)) {
        Report("Cannot generate test directories");
        return 0;
    }
    if (!WaitAndCompare(client, name))
        return 0;
    if (!CreateFilesInDirectories(&l.Dirs, "bin", count, size, pause, 0, 0, &l.Files)) {
        Report("Cannot generate test files");
        return 0;
    }
    // The last step just waits; the comparison after removing the directories is made in
    // StopTestCommand.
    if (!WaitAndCompare(client, name) || !DeleteFiles(&l.Files, l.Files.Count(), pause) ||
        !WaitAndCompare(client, name) || !DeleteDirectories(&l.Dirs, l.Dirs.Count(), pause) ||
        !WaitForSyncOperation(client, name))
        return 0;
    return StopTestCommand(client, name);
}

// The order matters: the command is deleted before the directories are cleared, so the clearing is
// not sync work for it, and the comparison comes before the clearing that would empty both sides.
int QLX_TestRtx::StopTestCommand(QLX_CobalithInterface *client, const char *name)
{
    if (!client->StopCommand(name)) {
        Report("Cannot stop test sync command - %s", name);
        return 0;
    }
    // One pause and one status reading, with no polling: a command that completes later than this
    // fails the case.
    QLX_Sleep(kStatusPeriod);
    std::uint32_t status = 0, errors = 0;
    if (!client->GetCommandStatus(name, &status, &errors)) {
        Report("Cannot get test sync command status - %s", name);
        return 0;
    }
    if (status != kStatusCompleted) {
        Report("Invalid command status: expected %" PRIu32 ", actual %" PRIu32, kStatusCompleted, status);
        return 0;
    }
    if (!DeleteTestCommand(client, name) || !CompareDirectories(m_SourceDirectory, m_DestDirectory) ||
        !ClearTestDirectories())
        return 0;
    return PrintServerCounters(client);
}

// Compares one signature string per tree, so a mismatch tells that the trees differ but not where.
int QLX_TestRtx::CompareDirectories(const char *source, const char *dest)
{
    char a[256];
    char b[256];
    if (!GetDirSignature(source, a, sizeof a)) {
        Report("%s::CompareDirectories: cannot calc source signature", GetClassName());
        return 0;
    }
    if (!GetDirSignature(dest, b, sizeof b)) {
        Report("%s::CompareDirectories: cannot calc dest signature", GetClassName());
        return 0;
    }
    if (std::strcmp(a, b) != 0) {
        Report("Source and destination directories are not identical.");
        return 0;
    }
    return 1;
}
