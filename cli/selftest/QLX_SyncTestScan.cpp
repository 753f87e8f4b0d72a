/*
 * Tests sync commands that run to an end by themselves: a case prepares the source tree, runs the
 * command, and compares its status, its counters and usually both trees with expected values. Run
 * walks the table that BuildTable fills; a handler sets up a CaseRun and chains its steps so that
 * the first failure ends the case. RunTestCommand stores the mode and worker counts in members,
 * which SetupTestCommand reads while the command is created, so they must be set before that. Each
 * run uses a new command that is deleted afterwards, while the trees persist between the runs of a
 * case.
 */
#include "cli/selftest/QLX_SyncTestScan.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>

#include "common/net/QLX_CobalithInterface.h"
#include "common/log/QLX_ProcessLog.h"
#include "common/base/QLX_String.h"
#include "common/model/QLX_SyncCommand.h"
#include "common/base/QLX_Time.h"

namespace {

// RunTestCommand polls while the status has this value. Another value ends the wait and is left to
// CheckCounters to judge.
constexpr std::uint32_t kStatusActive = 11;
constexpr std::uint32_t kModeSync = 0;
// The cases in this mode expect files missing on one side to come back: after F deletions in a
// flat tree the last run counts F files again, where kModeSync counts 0.
constexpr std::uint32_t kModeTwoWayAcc = 4;
constexpr std::uint32_t kPauseAfterCase = 500;
constexpr std::uint32_t kPauseAfterPass = 1000;
// Slept before files are rewritten, which puts their new modification times about 3 seconds or
// more past the old ones.
constexpr std::uint32_t kPauseBeforeModify = 3000;
constexpr std::uint32_t kPollPeriod = 100;
constexpr std::uint32_t kProcessLogCapacity = 1000;

// The arguments are the status, the total dirs, files and space, then the synced dirs, files,
// space and errors. They are 32 bits wide, so a product such as D * F * S must stay below
// 4294967296. The modified dirs case reaches 2 * 3 * 4 * 4096 = 98304.
tagQLX_SYNC_TEST_EXPECT E(std::uint32_t st, std::uint32_t td, std::uint32_t tf, std::uint32_t ts, std::uint32_t sd,
                          std::uint32_t sf, std::uint32_t ss, std::uint32_t se)
{
    return {st, td, tf, ts, sd, sf, ss, se};
}

void SetText(char *text, std::uint32_t size, const char *value)
{
    QLX_StrCopy(text, value, size);
}

} // namespace

// State of one case, handed by reference from step to step. Exclude may point into the object's
// own ExcludePath, so a copy of the object would still refer to the buffer of the first one.
struct QLX_SyncTestScan::CaseRun {
    QLX_CobalithInterface *Client;
    const tagQLX_SYNC_TEST_EX *Row;
    // The caller's buffer for the text in brackets at the end of the case line: the reason after a
    // failure, the counters after a success.
    char *Text;
    std::uint32_t Size;
    // Mode, Exclude and Filter are read anew by RunAndCheck, so a value set once holds for the
    // later runs of the case.
    std::uint32_t Mode = kModeSync;
    const char *Exclude = nullptr;
    const char *Filter = nullptr;
    // Null skips fetching the error log; TestSyncErrors sets it for its second run only.
    QLX_ProcessLog *Log = nullptr;
    // Overwritten by each run, so the summary of a passed case shows the figures of its last run.
    tagQLX_SYNC_TEST_COUNTERS Counters{};
    QLX_TestPathList Dirs;
    QLX_TestPathList Files;
    QLX_TestPathList Files2;
    char ExcludePath[4096] = {};

    CaseRun(QLX_CobalithInterface *client, const tagQLX_SYNC_TEST_EX *row, char *text, std::uint32_t size)
        : Client(client), Row(row), Text(text), Size(size)
    {
    }
    // Shorthands of the row's numbers.
    std::uint32_t D() const { return Row->Dirs; }
    // The number of files per directory in the directory and tree cases, and the whole number in
    // the flat ones.
    std::uint32_t F() const { return Row->Files; }
    std::uint32_t S() const { return Row->Size; }
};

// rowPrefix is kept as a pointer, so the text must outlive the suite.
QLX_SyncTestScan::QLX_SyncTestScan(QLX_OrvConfig *productConfig, QLX_SyncConfigUser *userConfig,
                                   QLX_ConfigObj *options, const char *className, std::uint32_t commandType,
                                   const char *rowPrefix)
    : QLX_SyncTest(productConfig, userConfig, options, className, commandType), m_RowPrefix(rowPrefix)
{
}

// Writes kRowCount rows and an end row, so table needs kRowCount + 1 entries. The rows point into
// names, so that array must live as long as the table is used; Run holds both as locals.
void QLX_SyncTestScan::BuildTable(tagQLX_SYNC_TEST_EX *table, char (*names)[64]) const
{
    typedef QLX_SyncTestScan T;
    // A row's position is the number the start option takes, so inserting a row shifts the numbers
    // of those after it. The list has to hold exactly kRowCount rows, because the loop below
    // formats every name. L is 0 in the rows whose cases build no tree, as only the tree form
    // reads it.
    static const struct {
        const char *Name;
        int (QLX_SyncTestScan::*Handler)(QLX_CobalithInterface *, const tagQLX_SYNC_TEST_EX *, char *,
                                         std::uint32_t);
        std::uint32_t D, F, S, L, Scan, Sync;
    } rows[kRowCount] = {
        {"Sync Empty Dirs", &T::TestSyncEmptyDirs, 0, 0, 0, 0, 1, 1},
        {"Sync Single File", &T::TestSyncFiles, 0, 1, 4096, 0, 1, 1},
        {"Sync Multiple Files", &T::TestSyncFiles, 0, 5, 4096, 0, 1, 1},
        {"Sync Single Dir", &T::TestSyncDirs, 1, 5, 4096, 0, 1, 1},
        {"Sync Multiple Dirs", &T::TestSyncDirs, 3, 4, 4096, 0, 1, 1},
        {"Sync Modified Files", &T::TestSyncModifiedFiles, 0, 5, 4096, 0, 1, 1},
        {"Sync Modified Dirs", &T::TestSyncModifiedDirs, 3, 4, 4096, 0, 1, 1},
        {"Sync Deleted Files", &T::TestSyncDeletedFiles, 0, 5, 4096, 0, 1, 1},
        {"Sync Deleted Files Ex", &T::TestSyncDeletedFilesEx, 2, 4, 4096, 0, 1, 1},
        {"Sync Deleted Files ACC", &T::TestSyncDeletedFilesAcc, 0, 5, 4096, 0, 1, 1},
        {"Sync Deleted Files ACC Ex", &T::TestSyncDeletedFilesAccEx, 2, 4, 4096, 0, 1, 1},
        {"Sync Renamed Files", &T::TestSyncRenamedFiles, 0, 5, 4096, 0, 1, 1},
        {"Sync Renamed Files Ex", &T::TestSyncRenamedFilesEx, 2, 4, 4096, 0, 1, 1},
        {"Sync Renamed Files ACC", &T::TestSyncRenamedFilesAcc, 0, 5, 4096, 0, 1, 1},
        {"Sync Renamed Files ACC Ex", &T::TestSyncRenamedFilesAccEx, 2, 4, 4096, 0, 1, 1},
        {"Sync Dir Tree (2 Levels)", &T::TestSyncDirTree, 3, 4, 1024, 2, 2, 2},
        {"Sync Dir Tree (3 Levels)", &T::TestSyncDirTree, 3, 4, 1024, 3, 2, 2},
        {"Sync Exclude Dirs", &T::TestSyncExcludeDirs, 3, 4, 4096, 0, 1, 1},
        {"Sync Exclude Dirs Ex", &T::TestSyncExcludeDirsEx, 3, 4, 1024, 2, 1, 1},
        {"Sync Search Rules", &T::TestSyncSearchRules, 2, 4, 4096, 0, 1, 1},
        {"Sync Search Rules Ex", &T::TestSyncSearchRulesEx, 3, 4, 1024, 2, 1, 1},
        {"Sync Errors", &T::TestSyncErrors, 2, 4, 4096, 0, 1, 1},
    };
    for (std::uint32_t i = 0; i < kRowCount; ++i) {
        // A name longer than 63 characters is cut to fit its slot.
        std::snprintf(names[i], 64, "%s %s", m_RowPrefix, rows[i].Name);
        table[i] = {names[i], rows[i].Handler, rows[i].D, rows[i].F, rows[i].S, rows[i].L, rows[i].Scan, rows[i].Sync};
    }
    // The null name and handler stop the case loop in Run.
    table[kRowCount] = {nullptr, nullptr, 0, 0, 0, 0, 0, 0};
}

// Runs the table from the start row in each pass and ends at the first failing case. Unlike the
// start option of RunTable, which is a row name, start is an index from 0 here: 2 begins with the
// Sync Multiple Files row.
int QLX_SyncTestScan::Run(QLX_CobalithInterface *client)
{
    tagQLX_SYNC_TEST_EX table[kRowCount + 1];
    char names[kRowCount][64];
    BuildTable(table, names);

    m_SourceDirectory[0] = 0;
    m_DestDirectory[0] = 0;
    std::uint32_t passes = 1;
    std::uint32_t start = 0;
    m_pOptions->GetField("i", &passes);
    m_pOptions->GetField("start", &start);
    // A start beyond the table names the end row: no case runs.
    if (start > kRowCount)
        start = kRowCount;

    // The third argument asks for clearing, so whatever both directories hold is deleted without a
    // separate option.
    if (!ReadTestDirectory("source", "Source", 1, 1) || !ReadTestDirectory("dest", "Dest", 1, 0))
        return 0;
    DeleteAllCommands(client);

    for (std::uint32_t p = 0; p < passes; ++p) {
        std::printf("%.4u --------------------------------\n\n", (unsigned)p);
        for (const tagQLX_SYNC_TEST_EX *row = table + start; row->Name && row->Handler; ++row) {
            // Each case gets its own text. It starts empty because some failures go only to Report
            // and leave it untouched.
            char text[kTextSize];
            text[0] = 0;
            std::printf("%-30s ... ", row->Name);
            std::fflush(stdout);
            if (!(this->*(row->Handler))(client, row, text, sizeof text)) {
                std::printf("Error. (%s)\n", text);
                std::fflush(stdout);
                return 0;
            }
            std::printf("Ok. (%s)\n", text);
            std::fflush(stdout);
            QLX_Sleep(kPauseAfterCase);
        }
        std::printf("\n");
        if (passes > 1)
            QLX_Sleep(kPauseAfterPass);
    }
    return 1;
}

// Runs inside CreateTestCommand and takes its values from the members RunTestCommand has just set.
// A CreateTestCommand call made any other way would reuse the values of the previous run.
int QLX_SyncTestScan::SetupTestCommand(QLX_SyncCommand *command)
{
    command->SetType(m_CommandType);
    command->SetSyncMode(m_RunSyncMode);
    command->SetScanWorkers(m_RunScanWorkers);
    command->SetSyncWorkers(m_RunSyncWorkers);
    return 1;
}

// Takes one command through its whole life: create, start, poll, read the counters, stop,
// optionally fetch the errors, delete. A result of 1 means that these requests worked, not that
// the sync went as expected; that is judged by CheckCounters.
int QLX_SyncTestScan::RunTestCommand(QLX_CobalithInterface *client, std::uint32_t syncMode,
                                     std::uint32_t scanWorkers, std::uint32_t syncWorkers, const char *exclude,
                                     const char *filter, tagQLX_SYNC_TEST_COUNTERS *counters, char *text,
                                     std::uint32_t size, QLX_ProcessLog *log)
{
    // These have to be stored before CreateTestCommand, which reads them through SetupTestCommand.
    m_RunSyncMode = syncMode;
    m_RunScanWorkers = scanWorkers;
    m_RunSyncWorkers = syncWorkers;
    if (!CreateTestCommand(client, kTestCommandName, filter, exclude)) {
        SetText(text, size, "Cannot create test sync command.");
        return 0;
    }
    if (!client->StartCommand(kTestCommandName, m_StartFlags)) {
        SetText(text, size, "Cannot start test sync command.");
        return 0;
    }
    std::uint32_t status = 0;
    std::uint32_t errors = 0;
    do {
        // Sleeping first gives the command one poll period before the first look at its status.
        QLX_Sleep(kPollPeriod);
        if (!client->GetCommandStatus(kTestCommandName, &status, &errors)) {
            SetText(text, size, "Cannot get test command status.");
            return 0;
        }
    } while (status == kStatusActive);
    // Read before the stop, so that the status is the one the run ended with and not one that the
    // stop may set.
    if (!GetCommandCounters(client, counters)) {
        SetText(text, size, "Cannot get test command status.");
        return 0;
    }
    if (!client->StopCommand(kTestCommandName)) {
        SetText(text, size, "Cannot stop test sync command.");
        return 0;
    }
    // The log is requested by command name, so this has to come before the deletion below.
    if (log && !client->GetCommandErrors(kTestCommandName, log)) {
        SetText(text, size, "Cannot get sync command process log.");
        return 0;
    }
    return DeleteTestCommand(client, kTestCommandName);
}

// The counters are zeroed even before the request, so a failure leaves no figures from the
// previous run and a field the object lacks reads as 0. The returned object must be released with
// Destroy once its fields are copied.
int QLX_SyncTestScan::GetCommandCounters(QLX_CobalithInterface *client, tagQLX_SYNC_TEST_COUNTERS *counters)
{
    *counters = {};
    QLX_ConfigObj *obj = nullptr;
    if (!client->GetCommandStatusObj(kTestCommandName, &obj) || !obj)
        return 0;
    obj->GetField("Status", &counters->Status);
    obj->GetField("TotalDirs", &counters->TotalDirs);
    obj->GetField("TotalFiles", &counters->TotalFiles);
    obj->GetField("TotalSpace", &counters->TotalSpace);
    obj->GetField("SyncDirs", &counters->SyncDirs);
    obj->GetField("SyncFiles", &counters->SyncFiles);
    obj->GetField("SyncSpace", &counters->SyncSpace);
    obj->GetField("SyncErrors", &counters->SyncErrors);
    obj->Destroy();
    return 1;
}

// Reports only the first mismatch, in the order of the list below. A non-empty label goes in front
// of it, which tells apart the runs of a case that has several: label 2 gives a text starting with
// "2: ".
int QLX_SyncTestScan::CheckCounters(const tagQLX_SYNC_TEST_COUNTERS *c, const tagQLX_SYNC_TEST_EXPECT &e, char *text,
                                    std::uint32_t size, const char *label)
{
    char prefix[300] = "";
    if (label && label[0])
        std::snprintf(prefix, sizeof prefix, "%s: ", label);
    // Both sides are widened to 64 bits so that counts and spaces go through one comparison. The
    // status comes first, so a run that ended badly is reported as such and not by the counters it
    // upset.
    struct {
        const char *What;
        std::uint64_t Expected;
        std::uint64_t Actual;
    } const checks[] = {
        {"Command status", e.Status, c->Status},   {"Total dirs", e.TotalDirs, c->TotalDirs},
        {"Total files", e.TotalFiles, c->TotalFiles}, {"Total space", e.TotalSpace, c->TotalSpace},
        {"Sync dirs", e.SyncDirs, c->SyncDirs},    {"Sync files", e.SyncFiles, c->SyncFiles},
        {"Sync space", e.SyncSpace, c->SyncSpace}, {"Sync errors", e.SyncErrors, c->SyncErrors},
    };
    for (const auto &k : checks) {
        // The any-value mark is the 32-bit one, for the 64-bit spaces too.
        if (k.Expected == kAny || k.Expected == k.Actual)
            continue;
        std::snprintf(text, size, "%s%s mismatch: expected=%" PRIu64 ", actual=%" PRIu64, prefix, k.What, k.Expected,
                      k.Actual);
        return 0;
    }
    return 1;
}

// The constant 1 lets the summary stand as the last link of a handler's && chain and become the
// result of the case.
int QLX_SyncTestScan::FormatCounters(const tagQLX_SYNC_TEST_COUNTERS *c, char *text, std::uint32_t size)
{
    std::snprintf(text, size, "ST=%u, TD=%u, TF=%u, TS=%" PRIu64 ", SD=%u, SF=%u, SS=%" PRIu64 ", SE=%u",
                  (unsigned)c->Status, (unsigned)c->TotalDirs, (unsigned)c->TotalFiles, c->TotalSpace,
                  (unsigned)c->SyncDirs, (unsigned)c->SyncFiles, c->SyncSpace, (unsigned)c->SyncErrors);
    return 1;
}

// Checks that the log has as many errors as there are files and that each logged name is one of
// them. With 4 locked files, 3 entries fail on the count, and 4 entries with one foreign path fail
// on the name.
int QLX_SyncTestScan::CompareErrors(QLX_TestPathList *files, QLX_ProcessLog *log, char *text, std::uint32_t size)
{
    std::uint32_t logged = log->GetErrorCount();
    if (logged != files->Count()) {
        std::snprintf(text, size, "Sync Error Count Mismatch: expected=%u, actual=%u", (unsigned)files->Count(),
                      (unsigned)logged);
        return 0;
    }
    // Held while the operation list is walked. A mismatch clears ok and ends the loops through
    // their conditions, so the matching Unlock is always reached.
    log->Lock();
    int ok = 1;
    for (auto *op = log->GetOperationList()->GetHead(); op && ok; op = op->GetNext()) {
        char name[4096];
        // Both names are raised to upper case before the comparison, so a difference in letter
        // case alone does not count as a mismatch.
        QLX_StrCopyToUpper(name, op->GetItem()->GetName(), sizeof name);
        int found = 0;
        for (auto *f = files->GetHead(); f && !found; f = f->GetNext()) {
            char path[4096];
            QLX_StrCopyToUpper(path, f->GetName(), sizeof path);
            found = std::strcmp(name, path) == 0;
        }
        if (!found) {
            std::snprintf(text, size, "Unexpected Sync Error: %s", name);
            ok = 0;
        }
    }
    log->Unlock();
    return ok;
}

// Gives 1 only for equal signatures; a signature that cannot be computed also gives 0, after a
// report. CheckTrees computes the signatures itself because it has to tell these two outcomes
// apart. By C++ name lookup this two-path form hides the base class's longer one inside this
// class.
int QLX_SyncTestScan::CompareDirectories(const char *source, const char *dest)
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
    return std::strcmp(a, b) == 0 ? 1 : 0;
}

// Files are appended in directory order, so the first count entries belong to the first directory.
// ApplyChange depends on that order.
int QLX_SyncTestScan::CreateFilesInDirectories(QLX_TestPathList *dirs, const char *ext, std::uint32_t count,
                                               std::uint32_t size, QLX_TestPathList *files)
{
    for (auto *d = dirs->GetHead(); d; d = d->GetNext())
        if (!CreateFiles(d->GetName(), ext, count, size, files))
            return 0;
    return 1;
}

// ---- shared steps of the cases ----

int QLX_SyncTestScan::RunAndCheck(CaseRun &c, const tagQLX_SYNC_TEST_EXPECT &expect, const char *label)
{
    // The worker counts come from the row, the rest from the case. The expectation is checked only
    // if the run itself went through.
    if (!RunTestCommand(c.Client, c.Mode, c.Row->ScanWorkers, c.Row->SyncWorkers, c.Exclude, c.Filter, &c.Counters,
                        c.Text, c.Size, c.Log))
        return 0;
    return CheckCounters(&c.Counters, expect, c.Text, c.Size, label);
}

// Works in both directions: filter and exclude cases pass 0, since their source holds items that
// must not reach the destination, and there equal trees are the failure.
int QLX_SyncTestScan::CheckTrees(CaseRun &c, int expectEqual)
{
    char a[256];
    char b[256];
    // A signature that cannot be computed is a failure of its own, never a
    // difference.
    if (!GetDirSignature(m_SourceDirectory, a, sizeof a)) {
        SetText(c.Text, c.Size, "Cannot calc source directory signature.");
        return 0;
    }
    if (!GetDirSignature(m_DestDirectory, b, sizeof b)) {
        SetText(c.Text, c.Size, "Cannot calc dest directory signature.");
        return 0;
    }
    int equal = std::strcmp(a, b) == 0;
    if (expectEqual && !equal) {
        SetText(c.Text, c.Size, "Source and destination directories are not identical.");
        return 0;
    }
    if (!expectEqual && equal) {
        SetText(c.Text, c.Size, "Source and destination directories should not be identical.");
        return 0;
    }
    return 1;
}

// Empties both directories and sets the case text on failure, so that a case starts without
// leftovers from the one before.
int QLX_SyncTestScan::ClearCase(CaseRun &c)
{
    if (ClearTestDirectories())
        return 1;
    SetText(c.Text, c.Size, "Cannot clear test directories.");
    return 0;
}

int QLX_SyncTestScan::MakeDirectories(CaseRun &c, int tree)
{
    // The tree form starts at level 0 and goes down to the row's Levels; the flat form makes D
    // directories side by side. Both append to c.Dirs, so the steps that follow need not know
    // which was used.
    int ok = tree ? CreateDirectories(m_SourceDirectory, 0, c.Row->Levels, c.D(), &c.Dirs)
                  : CreateDirectories(m_SourceDirectory, c.D(), &c.Dirs);
    if (ok)
        return 1;
    SetText(c.Text, c.Size, "Cannot create test directories");
    return 0;
}

// The flat layout: F files of S bytes directly in the source root, listed in c.Files.
int QLX_SyncTestScan::BuildFilesTree(CaseRun &c)
{
    if (!ClearCase(c))
        return 0;
    if (!CreateFiles(m_SourceDirectory, "bin", c.F(), c.S(), &c.Files)) {
        SetText(c.Text, c.Size, "Cannot create test files.");
        return 0;
    }
    return 1;
}

// The directory layout: D directories with F files each, so c.Files ends up with D * F entries.
// The directories have to come first, as the files are placed by walking c.Dirs.
int QLX_SyncTestScan::BuildDirsTree(CaseRun &c)
{
    if (!ClearCase(c) || !MakeDirectories(c, 0))
        return 0;
    if (!CreateFilesInDirectories(&c.Dirs, "bin", c.F(), c.S(), &c.Files)) {
        Report("Cannot generate test files");
        return 0;
    }
    return 1;
}

// Called last, because it replaces whatever text the case has with the summary.
int QLX_SyncTestScan::Finish(CaseRun &c)
{
    return FormatCounters(&c.Counters, c.Text, c.Size);
}

// ---- the cases ----

int QLX_SyncTestScan::TestSyncEmptyDirs(QLX_CobalithInterface *client, const tagQLX_SYNC_TEST_EX *row, char *text,
                                        std::uint32_t size)
{
    CaseRun c(client, row, text, size);
    if (!ClearCase(c))
        return 0;
    // The total of 1 directory is the source root itself, which is why the other expectations read
    // D + 1 or N + 1.
    return RunAndCheck(c, E(1, 1, 0, 0, 0, 0, 0, 0)) && Finish(c);
}

int QLX_SyncTestScan::TestSyncFiles(QLX_CobalithInterface *client, const tagQLX_SYNC_TEST_EX *row, char *text,
                                    std::uint32_t size)
{
    CaseRun c(client, row, text, size);
    const std::uint32_t F = c.F(), S = c.S();
    // For F = 5 and S = 4096 the first run must copy 5 files and 20480 bytes. The second run must
    // count the same totals but copy nothing, which shows that files already in step are left
    // alone.
    return BuildFilesTree(c) && RunAndCheck(c, E(1, 1, F, F * S, 0, F, F * S, 0)) && CheckTrees(c, 1) &&
           RunAndCheck(c, E(1, 1, F, F * S, 0, 0, 0, 0)) && Finish(c);
}

int QLX_SyncTestScan::TestSyncDirs(QLX_CobalithInterface *client, const tagQLX_SYNC_TEST_EX *row, char *text,
                                   std::uint32_t size)
{
    CaseRun c(client, row, text, size);
    const std::uint32_t D = c.D(), F = c.F(), S = c.S();
    // For D = 3, F = 4 and S = 4096 this expects 4 directories in total, 3 of them created, and 12
    // files with 49152 bytes. The repeated run must sync nothing.
    return BuildDirsTree(c) && RunAndCheck(c, E(1, D + 1, D * F, D * F * S, D, D * F, D * F * S, 0)) &&
           CheckTrees(c, 1) && RunAndCheck(c, E(1, D + 1, D * F, D * F * S, 0, 0, 0, 0)) && Finish(c);
}

// Changes the source between the second and third run. Modify rewrites every listed file, while
// Delete and Rename take only the first F entries: the whole flat tree, or just the first
// directory of a dirs tree. With D = 2 and F = 4 that is 4 of 8 files.
int QLX_SyncTestScan::ApplyChange(CaseRun &c, Change change)
{
    switch (change) {
    case Change::Modify:
        QLX_Sleep(kPauseBeforeModify);
        if (ModifyFiles(&c.Files, 2 * c.S()))
            return 1;
        SetText(c.Text, c.Size, "Cannot modify test files.");
        return 0;
    case Change::Delete:
        if (DeleteFiles(&c.Files, c.F()))
            return 1;
        SetText(c.Text, c.Size, "Cannot delete test files.");
        return 0;
    case Change::Rename:
        if (RenameFiles(&c.Files, c.F()))
            return 1;
        SetText(c.Text, c.Size, "Cannot rename test files.");
        return 0;
    }
    return 0;
}

// Four runs around one change: run1 copies the new tree, run2 must find nothing to do, run3
// carries the change over, and run4 shows the settled state. The trees must match after run1 and
// run3; run4 is judged by its counters alone.
int QLX_SyncTestScan::RunChangeCase(CaseRun &c, int dirsTree, Change change, const tagQLX_SYNC_TEST_EXPECT &run1,
                                    const tagQLX_SYNC_TEST_EXPECT &run2, const tagQLX_SYNC_TEST_EXPECT &run3,
                                    const tagQLX_SYNC_TEST_EXPECT &run4)
{
    return (dirsTree ? BuildDirsTree(c) : BuildFilesTree(c)) && RunAndCheck(c, run1) && CheckTrees(c, 1) &&
           RunAndCheck(c, run2) && ApplyChange(c, change) && RunAndCheck(c, run3) && CheckTrees(c, 1) &&
           RunAndCheck(c, run4) && Finish(c);
}

// Expands to the locals c, D, F and S and relies on the enclosing method naming its parameters
// client, row, text and size.
#define QLX_DIRS_PROLOGUE                                                                                          \
    CaseRun c(client, row, text, size);                                                                            \
    const std::uint32_t D = c.D(), F = c.F(), S = c.S();

// The change cases: a files tree (F files of S bytes in the source root) or
// a dirs tree (D directories of F files), two runs, the change, two runs.
#define QLX_CHANGE_CASE(NAME, DIRS, MODE, CHANGE, R1, R2, R3, R4)                                                  \
    int QLX_SyncTestScan::NAME(QLX_CobalithInterface *client, const tagQLX_SYNC_TEST_EX *row, char *text,          \
                               std::uint32_t size)                                                                 \
    {                                                                                                              \
        CaseRun c(client, row, text, size);                                                                        \
        c.Mode = MODE;                                                                                             \
        const std::uint32_t D = c.D(), F = c.F(), S = c.S();                                                       \
        (void)D;                                                                                                   \
        return RunChangeCase(c, DIRS, Change::CHANGE, E R1, E R2, E R3, E R4);                                     \
    }

// Each expectation is passed in brackets, so its commas stay within one macro argument and E R1
// becomes a call to E; D, F and S are locals of the generated method. Run 3 takes its totals
// before the sync acts: after deleting 5 flat files it expects 0 in total but 5 synced. A rename
// expects 2 * F synced, as each file counts under its old and new name. In run 4 kModeSync is back
// at F files, while kModeTwoWayAcc has 2 * F because the old names were restored.
QLX_CHANGE_CASE(TestSyncModifiedFiles, 0, kModeSync, Modify, (1, 1, F, F * S, 0, F, F * S, 0),
                (1, 1, F, F * S, 0, 0, 0, 0), (1, 1, F, 2 * F * S, 0, F, 2 * F * S, 0), (1, 1, F, 2 * F * S, 0, 0, 0, 0))
QLX_CHANGE_CASE(TestSyncModifiedDirs, 1, kModeSync, Modify, (1, D + 1, D * F, D * F * S, D, D * F, D * F * S, 0),
                (1, D + 1, D * F, D * F * S, 0, 0, 0, 0), (1, D + 1, D * F, 2 * D * F * S, 0, D * F, 2 * D * F * S, 0),
                (1, D + 1, D * F, 2 * D * F * S, 0, 0, 0, 0))
QLX_CHANGE_CASE(TestSyncDeletedFiles, 0, kModeSync, Delete, (1, 1, F, F * S, 0, F, F * S, 0),
                (1, 1, F, F * S, 0, 0, 0, 0), (1, 1, 0, 0, 0, F, F * S, 0), (1, 1, 0, 0, 0, 0, 0, 0))
QLX_CHANGE_CASE(TestSyncDeletedFilesAcc, 0, kModeTwoWayAcc, Delete, (1, 1, F, F * S, 0, F, F * S, 0),
                (1, 1, F, F * S, 0, 0, 0, 0), (1, 1, 0, 0, 0, F, F * S, 0), (1, 1, F, F * S, 0, 0, 0, 0))
QLX_CHANGE_CASE(TestSyncRenamedFiles, 0, kModeSync, Rename, (1, 1, F, F * S, 0, F, F * S, 0),
                (1, 1, F, F * S, 0, 0, 0, 0), (1, 1, F, F * S, 0, 2 * F, 2 * F * S, 0), (1, 1, F, F * S, 0, 0, 0, 0))
QLX_CHANGE_CASE(TestSyncRenamedFilesAcc, 0, kModeTwoWayAcc, Rename, (1, 1, F, F * S, 0, F, F * S, 0),
                (1, 1, F, F * S, 0, 0, 0, 0), (1, 1, F, F * S, 0, 2 * F, 2 * F * S, 0),
                (1, 1, 2 * F, 2 * F * S, 0, 0, 0, 0))
QLX_CHANGE_CASE(TestSyncDeletedFilesEx, 1, kModeSync, Delete, (1, D + 1, D * F, D * F * S, D, D * F, D * F * S, 0),
                (1, D + 1, D * F, D * F * S, 0, 0, 0, 0), (1, D + 1, (D - 1) * F, (D - 1) * F * S, 0, F, F * S, 0),
                (1, D + 1, (D - 1) * F, (D - 1) * F * S, 0, 0, 0, 0))
QLX_CHANGE_CASE(TestSyncDeletedFilesAccEx, 1, kModeTwoWayAcc, Delete,
                (1, D + 1, D * F, D * F * S, D, D * F, D * F * S, 0), (1, D + 1, D * F, D * F * S, 0, 0, 0, 0),
                (1, D + 1, (D - 1) * F, (D - 1) * F * S, 0, F, F * S, 0), (1, D + 1, D * F, D * F * S, 0, 0, 0, 0))
QLX_CHANGE_CASE(TestSyncRenamedFilesEx, 1, kModeSync, Rename, (1, D + 1, D * F, D * F * S, D, D * F, D * F * S, 0),
                (1, D + 1, D * F, D * F * S, 0, 0, 0, 0), (1, D + 1, D * F, D * F * S, 0, 2 * F, 2 * F * S, 0),
                (1, D + 1, D * F, D * F * S, 0, 0, 0, 0))
QLX_CHANGE_CASE(TestSyncRenamedFilesAccEx, 1, kModeTwoWayAcc, Rename,
                (1, D + 1, D * F, D * F * S, D, D * F, D * F * S, 0), (1, D + 1, D * F, D * F * S, 0, 0, 0, 0),
                (1, D + 1, D * F, D * F * S, 0, 2 * F, 2 * F * S, 0),
                (1, D + 1, (D + 1) * F, (D + 1) * F * S, 0, 0, 0, 0))

int QLX_SyncTestScan::TestSyncDirTree(QLX_CobalithInterface *client, const tagQLX_SYNC_TEST_EX *row, char *text,
                                      std::uint32_t size)
{
    CaseRun c(client, row, text, size);
    const std::uint32_t S = c.S();
    if (!ClearCase(c) || !MakeDirectories(c, 1))
        return 0;
    // Every directory of the tree gets files, inner ones as well as the deepest, because c.Dirs
    // lists all levels.
    if (!CreateFilesInDirectories(&c.Dirs, "bin", row->Files, S, &c.Files)) {
        Report("Cannot generate test files");
        return 0;
    }
    // Taken from the lists, so the expectations follow the tree actually built and need no formula
    // for the row's depth and width.
    const std::uint32_t N = c.Dirs.Count(), M = c.Files.Count();
    if (!RunAndCheck(c, E(1, N + 1, M, M * S, N, M, M * S, 0)) || !CheckTrees(c, 1) ||
        !RunAndCheck(c, E(1, N + 1, M, M * S, 0, 0, 0, 0)))
        return 0;
    // Every file is then rewritten with twice its size, so the next run expects M files and 2 * M
    // * S bytes but no synced directories.
    QLX_Sleep(kPauseBeforeModify);
    if (!ModifyFiles(&c.Files, 2 * S)) {
        SetText(text, size, "Cannot modify test files.");
        return 0;
    }
    return RunAndCheck(c, E(1, N + 1, M, 2 * M * S, 0, M, 2 * M * S, 0)) && CheckTrees(c, 1) &&
           RunAndCheck(c, E(1, N + 1, M, 2 * M * S, 0, 0, 0, 0)) && Finish(c);
}

int QLX_SyncTestScan::TestSyncExcludeDirs(QLX_CobalithInterface *client, const tagQLX_SYNC_TEST_EX *row, char *text,
                                          std::uint32_t size)
{
    QLX_DIRS_PROLOGUE
    if (!ClearCase(c) || !MakeDirectories(c, 0))
        return 0;
    // Excludes the last directory made, test_dir_2 when D = 3. The path is copied into the case,
    // which then no longer depends on the list item.
    if (c.Dirs.GetTail())
        QLX_StrCopy(c.ExcludePath, c.Dirs.GetTail()->GetName(), sizeof c.ExcludePath);
    c.Exclude = c.ExcludePath;
    if (!CreateFilesInDirectories(&c.Dirs, "bin", F, S, &c.Files)) {
        Report("Cannot generate test files");
        return 0;
    }
    // One directory drops out and the root is added, so the total is D. With D = 3, F = 4 and S =
    // 4096 that means 3 directories, 8 files and 32768 bytes. The trees must differ, because the
    // excluded directory exists only in the source.
    return RunAndCheck(c, E(1, D, (D - 1) * F, (D - 1) * F * S, D - 1, (D - 1) * F, (D - 1) * F * S, 0)) &&
           CheckTrees(c, 0) && RunAndCheck(c, E(1, D, (D - 1) * F, (D - 1) * F * S, 0, 0, 0, 0)) && Finish(c);
}

int QLX_SyncTestScan::TestSyncExcludeDirsEx(QLX_CobalithInterface *client, const tagQLX_SYNC_TEST_EX *row,
                                            char *text, std::uint32_t size)
{
    CaseRun c(client, row, text, size);
    const std::uint32_t F = c.F(), S = c.S();
    if (!ClearCase(c) || !MakeDirectories(c, 1))
        return 0;
    // The list is depth first with a parent ahead of its children, so its tail has no listed
    // directory below it. Excluding it takes away exactly one directory and its F files, which the
    // N - 1 below depends on.
    if (c.Dirs.GetTail())
        QLX_StrCopy(c.ExcludePath, c.Dirs.GetTail()->GetName(), sizeof c.ExcludePath);
    c.Exclude = c.ExcludePath;
    if (!CreateFilesInDirectories(&c.Dirs, "bin", F, S, &c.Files)) {
        Report("Cannot generate test files");
        return 0;
    }
    const std::uint32_t N = c.Dirs.Count();
    return RunAndCheck(c, E(1, N, (N - 1) * F, (N - 1) * F * S, N - 1, (N - 1) * F, (N - 1) * F * S, 0)) &&
           CheckTrees(c, 0) && RunAndCheck(c, E(1, N, (N - 1) * F, (N - 1) * F * S, 0, 0, 0, 0)) && Finish(c);
}

int QLX_SyncTestScan::TestSyncSearchRules(QLX_CobalithInterface *client, const tagQLX_SYNC_TEST_EX *row, char *text,
                                          std::uint32_t size)
{
    // The filter has no wildcard and so becomes an extension rule. Even directories get bin files
    // and odd ones dat files, so only the even ones contribute to the counters.
    QLX_DIRS_PROLOGUE
    c.Filter = "bin";
    if (!ClearCase(c) || !MakeDirectories(c, 0))
        return 0;
    std::uint32_t k = 0;
    for (auto *d = c.Dirs.GetHead(); d; d = d->GetNext(), ++k) {
        if (!CreateFiles(d->GetName(), (k & 1) ? "dat" : "bin", F, S, &c.Files)) {
            SetText(text, size, "Cannot create test files");
            return 0;
        }
    }
    // The filter applies to files only: all D directories are still expected in the destination.
    // The (D - 1) * F files assume that all but one directory has an even number, which holds for
    // D = 2 or 3; the row's D = 2 and F = 4 give 4 files.
    return RunAndCheck(c, E(1, D + 1, (D - 1) * F, (D - 1) * F * S, D, (D - 1) * F, (D - 1) * F * S, 0)) &&
           CheckTrees(c, 0) && RunAndCheck(c, E(1, D + 1, (D - 1) * F, (D - 1) * F * S, 0, 0, 0, 0)) && Finish(c);
}

int QLX_SyncTestScan::TestSyncSearchRulesEx(QLX_CobalithInterface *client, const tagQLX_SYNC_TEST_EX *row,
                                            char *text, std::uint32_t size)
{
    CaseRun c(client, row, text, size);
    const std::uint32_t F = c.F(), S = c.S();
    // The wildcard makes this a name rule, where the flat case above uses an extension rule.
    c.Filter = "*.bin";
    if (!ClearCase(c) || !MakeDirectories(c, 1))
        return 0;
    std::uint32_t k = 0;
    for (auto *d = c.Dirs.GetHead(); d; d = d->GetNext(), ++k) {
        int odd = k & 1;
        // The dat files go to a list of their own, so that the count of c.Files is the number of
        // matching files whatever the shape of the tree.
        if (!CreateFiles(d->GetName(), odd ? "dat" : "bin", F, S, odd ? &c.Files2 : &c.Files)) {
            SetText(text, size, "Cannot create test files");
            return 0;
        }
    }
    const std::uint32_t N = c.Dirs.Count(), B = c.Files.Count();
    return RunAndCheck(c, E(1, N + 1, B, B * S, N, B, B * S, 0)) && CheckTrees(c, 0) &&
           RunAndCheck(c, E(1, N + 1, B, B * S, 0, 0, 0, 0)) && Finish(c);
}

// Shows that files which cannot be read are reported one by one and caught up later. Run 1 copies
// everything, run 2 works while the modified files are held open, and run 3 follows after their
// release. The labels 1 to 3 mark the run in a mismatch text.
int QLX_SyncTestScan::TestSyncErrors(QLX_CobalithInterface *client, const tagQLX_SYNC_TEST_EX *row, char *text,
                                     std::uint32_t size)
{
    QLX_DIRS_PROLOGUE
    std::unique_ptr<QLX_ProcessLog> log(new (std::nothrow) QLX_ProcessLog(kProcessLogCapacity));
    if (!log)
        return 0;
    if (!ClearCase(c) || !MakeDirectories(c, 0))
        return 0;
    // Files of even directories go to Files, of odd ones to Files2.
    std::uint32_t k = 0;
    for (auto *d = c.Dirs.GetHead(); d; d = d->GetNext(), ++k) {
        if (!CreateFiles(d->GetName(), "bin", F, S, (k & 1) ? &c.Files2 : &c.Files)) {
            SetText(text, size, "Cannot create test files");
            return 0;
        }
    }
    if (!RunAndCheck(c, E(1, D + 1, F * D, S * F * D, D, F * D, S * F * D, 0), "1") || !CheckTrees(c, 1))
        return 0;
    // Only the files of odd directories are rewritten, and the same list is locked next, so the
    // files due for syncing are exactly those that fail.
    QLX_Sleep(kPauseBeforeModify);
    if (!ModifyFiles(&c.Files2, 2 * S)) {
        SetText(text, size, "Cannot modify test files.");
        return 0;
    }
    QLX_TestLockList locks;
    if (!LockFiles(&c.Files2, &locks)) {
        // A failed LockFiles keeps the files it had already locked, so they are released here
        // before the case ends.
        UnlockFiles(&locks);
        SetText(text, size, "Cannot lock test files.");
        return 0;
    }
    // With D = 2, F = 4 and S = 4096, K is 4. The total space is then 4 files of 4096 plus 4 of
    // 8192 bytes, 49152 in all, which equals (D + 1) * F * S.
    const std::uint32_t K = c.Files2.Count();
    c.Log = log.get();
    // The locked files are the run's errors: it ends completed with errors.
    int ok = RunAndCheck(c, E(22, D + 1, F * D, (D + 1) * F * S, 0, 0, 0, K), "2") &&
             CompareErrors(&c.Files2, log.get(), text, size);
    // The result is held in ok rather than returned at once, so the files are released on failure
    // too, and before run 3 needs them.
    UnlockFiles(&locks);
    c.Log = nullptr;
    // With the files free again, this run must copy the K files left over, 2 * K * S = 32768 bytes
    // for K = 4, and bring the trees level.
    return ok && RunAndCheck(c, E(1, D + 1, F * D, (D + 1) * F * S, 0, K, 2 * K * S, 0), "3") && CheckTrees(c, 1) &&
           Finish(c);
}
