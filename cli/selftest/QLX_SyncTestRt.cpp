/*
 * Runs table-driven tests of a sync command that stays active until it is stopped, and judges them
 * by the command's counters and the final state of two local trees. RunTable picks the rows and
 * calls their handlers; a handler can pass RunCase a step string, which RunStep carries out one
 * character at a time on a shared CaseRun. The start step creates and starts the command, other
 * steps change the source tree, and the longer WaitForSyncOperation closes the case. A start must
 * come before a wait or that closing check, and m_RunInitialSync must be set before the command is
 * created.
 */
#include "cli/selftest/QLX_SyncTestRt.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "common/net/QLX_CobalithInterface.h"
#include "common/base/QLX_String.h"
#include "common/model/QLX_SyncCommand.h"
#include "common/base/QLX_Time.h"

namespace {

constexpr std::uint32_t kStatusCompleted = 1;
constexpr std::uint32_t kStatusActive = 11;
// In milliseconds. One value serves four waits: after the start, before each poll, after the stop
// and between cycles, so changing it shifts them all.
constexpr std::uint32_t kStatusPeriod = 1000;
constexpr std::uint32_t kLateStartPause = 500;
// Slept after each 4096-byte chunk, so a 40960-byte file stays open exclusively for about 2
// seconds.
constexpr std::uint32_t kLockChunkPause = 200;

} // namespace

// Working state of one case: its lists are emptied on every way out.
struct QLX_SyncTestRt::CaseRun {
    // The client and the three texts are borrowed; the caller keeps them alive for the whole case.
    QLX_CobalithInterface *Client;
    const char *Name;
    std::uint32_t N;
    std::uint32_t S;
    std::uint32_t P;
    const char *Filter;
    const char *Exclude;
    // Steps pass their results on through these lists: creating steps append paths and later steps
    // act on what is listed. With an empty list the steps i, e, j and k create nothing and still
    // succeed.
    QLX_TestPathList Dirs;
    QLX_TestPathList Dirs2;
    QLX_TestPathList Files;
    CaseRun(QLX_CobalithInterface *client, const char *name, std::uint32_t n, std::uint32_t s, std::uint32_t p,
            const char *filter, const char *exclude)
        : Client(client), Name(name), N(n), S(s), P(p), Filter(filter), Exclude(exclude)
    {
    }
    ~CaseRun()
    {
        Dirs.Clear();
        Dirs2.Clear();
        Files.Clear();
    }
    // Integer division rounds down: N = 5 gives 2, N = 1 gives 0.
    std::uint32_t H() const { return N / 2; }
};

QLX_SyncTestRt::QLX_SyncTestRt(QLX_OrvConfig *productConfig, QLX_SyncConfigUser *userConfig,
                               QLX_ConfigObj *options, const char *className, std::uint32_t commandType)
    : QLX_SyncTest(productConfig, userConfig, options, className, commandType)
{
}

// Runs while CreateTestCommand builds the command and reads m_RunInitialSync at that moment.
// Command types other than QLX_COMMAND_RTD ignore the flag.
int QLX_SyncTestRt::SetupTestCommand(QLX_SyncCommand *command)
{
    if (m_CommandType == QLX_COMMAND_RTD)
        command->SetInitialSync(m_RunInitialSync);
    return 1;
}

// Checks the directories and removes the server's commands once, then walks the rows in each
// cycle. The first failing case ends the whole run, not just its cycle; a command it leaves behind
// is removed by DeleteAllCommands at the next run.
int QLX_SyncTestRt::RunTable(QLX_CobalithInterface *client, const tagQLX_SYNC_TEST *table)
{
    m_SourceDirectory[0] = 0;
    m_DestDirectory[0] = 0;
    std::uint32_t cycles = 1;
    m_pOptions->GetField("i", &cycles);
    QLX_Field *clearField = nullptr;
    // Only the presence of the option counts. Without it a directory that has content makes
    // ReadTestDirectory fail instead of being emptied.
    int clear = m_pOptions->GetFieldByName("clear", &clearField) ? 1 : 0;
    if (!ReadTestDirectory("source", "Source", clear, 1) || !ReadTestDirectory("dest", "Dest", clear, 0))
        return 0;
    char start[256] = {};
    m_pOptions->GetField("start", start, sizeof start);
    DeleteAllCommands(client);

    for (std::uint32_t r = 0; r < cycles; ++r) {
        // Each cycle searches again from the head of the table. Without a match the search stops
        // on the end row, whose null name also keeps the case loop from running.
        const tagQLX_SYNC_TEST *row = table;
        if (start[0])
            while (row->Name && std::strcmp(row->Name, start) != 0)
                ++row;
        std::printf("%.4" PRIu32 " --------------------------------\n\n", r);
        std::fflush(stdout);
        for (; row->Name && row->Handler; ++row) {
            std::printf("%-30s ... ", row->Name);
            // The line has no newline yet, so the flush is what shows the case name while the case
            // is still running.
            std::fflush(stdout);
            if (!(this->*(row->Handler))(client, kTestCommandName, row->Count, row->Size, row->Pause)) {
                std::printf("Error\n");
                std::fflush(stdout);
                return 0;
            }
            if (!PrintServerCounters(client))
                return 0;
        }
        std::printf("\n");
        std::fflush(stdout);
        if (cycles > 1)
            QLX_Sleep(kStatusPeriod);
    }
    return 1;
}

int QLX_SyncTestRt::PrintServerCounters(QLX_CobalithInterface *client)
{
    std::uint32_t actions = 0, errors = 0, dirs = 0, files = 0;
    std::uint64_t space = 0;
    if (!client->GetServerCounters(&actions, &errors, &dirs, &files, &space)) {
        std::printf("Cannot get server counters.\n");
        std::fflush(stdout);
        return 0;
    }
    char text[256];
    QLX_FormatSize(space, text, sizeof text);
    std::printf("Ok - TA: %-6" PRIu32 " TE: %-4" PRIu32 " TD: %-4" PRIu32 " TF: %-6" PRIu32 " TS: %s\n", actions,
                errors, dirs, files, text);
    std::fflush(stdout);
    return 1;
}

int QLX_SyncTestRt::StartTestCommand(QLX_CobalithInterface *client, const char *name, int clear,
                                     const char *filter, const char *exclude)
{
    // Clearing has to precede the start, or the removals would themselves be changes for the
    // running command to handle.
    if (clear && !ClearTestDirectories())
        return 0;
    if (!CreateTestCommand(client, name, filter, exclude))
        return 0;
    if (!client->StartCommand(name, m_StartFlags)) {
        Report("Cannot start test sync command - %s", name);
        return 0;
    }
    QLX_Sleep(kStatusPeriod);
    std::uint32_t status = 0, errors = 0;
    if (!client->GetCommandStatus(name, &status, &errors)) {
        Report("Cannot get test sync command status - %s", name);
        return 0;
    }
    if (status != kStatusActive) {
        Report("Invalid command status: expected %" PRIu32 ", actual %" PRIu32, kStatusActive, status);
        return 0;
    }
    return 1;
}

// The pause comes before the query, so changes made just before the call get one period to show up
// as pending. The loop continues for as long as the command stays active with work left.
int QLX_SyncTestRt::WaitForSyncOperation(QLX_CobalithInterface *client, const char *name)
{
    for (;;) {
        QLX_Sleep(kStatusPeriod);
        std::uint32_t status = 0, errors = 0, pending = 0;
        if (!client->GetCommandStatusEx(name, &status, &errors, &pending)) {
            Report("%s::WaitForSyncOperation: cannot get test command status", GetClassName());
            return 0;
        }
        if (status != kStatusActive) {
            Report("%s::WaitForSyncOperation: Invalid command status: expected %" PRIu32 ", actual %" PRIu32,
                   GetClassName(), kStatusActive, status);
            return 0;
        }
        if (pending == 0)
            return 1;
    }
}

// The totals are copied first, because the command is gone after its deletion. It is stopped and
// deleted before the trees are compared, so it cannot change them while they are hashed. Clearing
// comes last and only after success, so a failed comparison leaves both trees as they were.
int QLX_SyncTestRt::WaitForSyncOperation(QLX_CobalithInterface *client, const char *name, std::uint32_t minActions,
                                         std::uint32_t maxActions, std::uint32_t minFiles, std::uint32_t maxFiles,
                                         std::uint32_t dirs, int expectSame)
{
    QLX_ConfigObj *obj = nullptr;
    if (!client->GetCommandStatusObj(name, &obj) || !obj) {
        Report("%s::WaitForSyncOperation: cannot get test command status object", GetClassName());
        return 0;
    }
    tagQLX_SYNC_TEST_TOTALS totals{};
    obj->GetField("TotalActions", &totals.TotalActions);
    obj->GetField("TotalErrors", &totals.TotalErrors);
    obj->GetField("TotalDirs", &totals.TotalDirs);
    obj->GetField("TotalFiles", &totals.TotalFiles);
    obj->GetField("TotalSpace", &totals.TotalSpace);
    obj->GetField("PendingChanges", &totals.PendingChanges);
    obj->GetField("PendingActions", &totals.PendingActions);
    obj->GetField("PostponedActions", &totals.PostponedActions);
    // The values needed later are already in totals, so the object is released here, ahead of the
    // returns below.
    obj->Destroy();

    if (!client->StopCommand(name)) {
        Report("Cannot stop test sync command - %s", name);
        return 0;
    }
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
    // The left-to-right order matters: with the deletion first, wrong totals or differing trees
    // leave no test command on the server.
    if (!DeleteTestCommand(client, name) || !CheckTotals(&totals, minActions, maxActions, minFiles, maxFiles, dirs) ||
        !CompareDirectories(m_SourceDirectory, m_DestDirectory, expectSame))
        return 0;
    return ClearTestDirectories();
}

int QLX_SyncTestRt::CheckTotals(const tagQLX_SYNC_TEST_TOTALS *totals, std::uint32_t minActions,
                                std::uint32_t maxActions, std::uint32_t minFiles, std::uint32_t maxFiles,
                                std::uint32_t dirs)
{
    if (totals->TotalActions < minActions || totals->TotalActions > maxActions) {
        Report("Total action count is invalid: expected %" PRIu32 "...%" PRIu32 ", actual %" PRIu32, minActions,
               maxActions, totals->TotalActions);
        return 0;
    }
    if (totals->TotalFiles < minFiles || totals->TotalFiles > maxFiles) {
        Report("Total file count is invalid: expected %" PRIu32 "...%" PRIu32 ", actual %" PRIu32, minFiles,
               maxFiles, totals->TotalFiles);
        return 0;
    }
    if (totals->TotalDirs != dirs) {
        Report("Total dir count is invalid: expected %" PRIu32 ", actual %" PRIu32, dirs, totals->TotalDirs);
        return 0;
    }
    return 1;
}

int QLX_SyncTestRt::CreateFilesInDirectories(QLX_TestPathList *dirs, const char *ext, std::uint32_t count,
                                             std::uint32_t size, std::uint32_t pause, std::uint32_t chunkPause,
                                             int exclusive, QLX_TestPathList *files)
{
    for (auto *d = dirs->GetHead(); d; d = d->GetNext())
        if (!CreateFiles(d->GetName(), ext, count, size, files, pause, chunkPause, exclusive))
            return 0;
    return 1;
}

int QLX_SyncTestRt::CreateDirectoriesInDirectories(QLX_TestPathList *dirs, std::uint32_t count, std::uint32_t pause,
                                                   QLX_TestPathList *out)
{
    for (auto *d = dirs->GetHead(); d; d = d->GetNext())
        if (!CreateDirectories(d->GetName(), count, out, pause))
            return 0;
    return 1;
}

// The command is created and deleted without a start, so the row's numbers go unused. The flag is
// reset so that a value left by an earlier case does not reach this command.
int QLX_SyncTestRt::TestCreateCommand(QLX_CobalithInterface *client, const char *name, std::uint32_t,
                                      std::uint32_t, std::uint32_t)
{
    m_RunInitialSync = 0;
    return CreateTestCommand(client, name, nullptr, nullptr) && DeleteTestCommand(client, name);
}

int QLX_SyncTestRt::TestStartCommand(QLX_CobalithInterface *client, const char *name, std::uint32_t count,
                                     std::uint32_t size, std::uint32_t pause)
{
    // Starts on cleared directories and goes straight to the check: nothing may have been counted,
    // and the two empty trees must match.
    return RunCase(client, name, count, size, pause, "s", {0, 0, 0, 0, 0, 1});
}

// What the lists hold limits the order of steps. After r the files are listed under their new
// names, but R updates only c.Dirs and leaves old paths in c.Files, and d keeps deleted files
// listed. So m, r and d belong before R, and m and r before d.
int QLX_SyncTestRt::RunStep(CaseRun &c, char step)
{
    const char *filesText = "Cannot generate test files";
    const char *dirsText = "Cannot generate test directories";
    const char *failText = nullptr;
    int ok = 1;
    switch (step) {
    case 's':
    case 'S':
    case 'I':
        // Assigned on every start, so s and S also switch off a flag left by an earlier I.
        m_RunInitialSync = step == 'I';
        ok = StartTestCommand(c.Client, c.Name, step == 's', c.Filter, c.Exclude);
        break;
    case 'c':
        ok = ClearTestDirectories();
        break;
    case 'z':
        QLX_Sleep(kLateStartPause);
        break;
    case 'w':
        ok = WaitForSyncOperation(c.Client, c.Name);
        break;
    case 'f':
        ok = CreateFiles(m_SourceDirectory, "bin", c.N, c.S, &c.Files, c.P, 0, 0);
        failText = filesText;
        break;
    case 'L':
        ok = CreateFiles(m_SourceDirectory, "bin", c.N, c.S, &c.Files, c.P, kLockChunkPause, 1);
        failText = filesText;
        break;
    case 'D':
        ok = CreateDirectories(m_SourceDirectory, c.N, &c.Dirs, c.P);
        failText = dirsText;
        break;
    case '2':
        ok = CreateDirectories(m_SourceDirectory, 2, &c.Dirs, c.P);
        failText = dirsText;
        break;
    case 'i':
        ok = CreateFilesInDirectories(&c.Dirs, "bin", c.N, c.S, c.P, 0, 0, &c.Files);
        failText = filesText;
        break;
    case 'e':
        // Both calls number from 0, and the extensions keep the names apart. An odd count loses
        // one file: N = 5 makes 2 bin and 2 tmp files in each directory.
        ok = CreateFilesInDirectories(&c.Dirs, "bin", c.H(), c.S, c.P, 0, 0, &c.Files) &&
             CreateFilesInDirectories(&c.Dirs, "tmp", c.H(), c.S, c.P, 0, 0, &c.Files);
        failText = filesText;
        break;
    case 'j':
        ok = CreateDirectoriesInDirectories(&c.Dirs, c.N, c.P, &c.Dirs2);
        failText = dirsText;
        break;
    case 'k':
        ok = CreateFilesInDirectories(&c.Dirs2, "bin", c.N, c.S, c.P, 0, 0, &c.Files);
        failText = filesText;
        break;
    case 'm':
        // Twice the created size, so the change shows in the length as well as in the content:
        // 4096 bytes become 8192.
        ok = ModifyFiles(&c.Files, 2 * c.S, c.P, 0, 0);
        failText = "Cannot modify test files";
        break;
    case 'r':
        ok = RenameFiles(&c.Files, c.Files.Count(), c.P);
        failText = "Cannot rename test files";
        break;
    case 'd':
        ok = DeleteFiles(&c.Files, c.H(), c.P);
        failText = "Cannot delete test files";
        break;
    case 'R':
        ok = RenameDirectories(&c.Dirs, c.Dirs.Count(), c.P);
        break;
    case 'X':
        ok = DeleteDirectories(&c.Dirs, c.H(), c.P);
        break;
    default:
        // An unknown character fails the case, so a mistyped step string is not passed over.
        Report("%s: unknown case step '%c'", GetClassName(), step);
        return 0;
    }
    if (!ok && failText)
        Report("%s", failText);
    return ok;
}

int QLX_SyncTestRt::RunCase(QLX_CobalithInterface *client, const char *name, std::uint32_t count,
                            std::uint32_t size, std::uint32_t pause, const char *steps,
                            const tagQLX_SYNC_TEST_EXPECT_RT &expect, const char *filter, int exclude)
{
    char excludePath[4096] = {};
    if (exclude) {
        // One separator between the source and the name, also when the
        // source already ends with one.
        std::size_t len = std::strlen(m_SourceDirectory);
        // Shortens only the length and leaves the stored path alone: /data/src// gives
        // /data/src/test_dir_1.
        while (len > 1 && m_SourceDirectory[len - 1] == '/')
            --len;
        std::snprintf(excludePath, sizeof excludePath, "%.*s/test_dir_1", (int)len, m_SourceDirectory);
    }
    // The case keeps only a pointer to excludePath, which is declared earlier and therefore
    // outlives it.
    CaseRun c{client, name, count, size, pause, filter, exclude ? excludePath : nullptr};
    for (const char *s = steps; *s; ++s)
        if (!RunStep(c, *s))
            return 0;
    return WaitForSyncOperation(client, name, expect.MinActions, expect.MaxActions, expect.MinFiles,
                                expect.MaxFiles, expect.Dirs, expect.Same);
}
