#pragma once
#include <cstdint>

#include "cli/selftest/QLX_SyncTest.h"

class QLX_ProcessLog;
class QLX_SyncTestScan;

// Counters of one finished periodic or server-to-server run, in the order
// of CheckCounters and of the summary line.
struct tagQLX_SYNC_TEST_COUNTERS {
    std::uint32_t Status;
    std::uint32_t TotalDirs;
    std::uint32_t TotalFiles;
    std::uint64_t TotalSpace;
    std::uint32_t SyncDirs;
    std::uint32_t SyncFiles;
    std::uint64_t SyncSpace;
    std::uint32_t SyncErrors;
};

// One row of a periodic suite's table; the table ends with a row whose
// name and handler are null.
struct tagQLX_SYNC_TEST_EX {
    const char *Name;
    int (QLX_SyncTestScan::*Handler)(QLX_CobalithInterface *client, const tagQLX_SYNC_TEST_EX *row, char *text,
                                     std::uint32_t size);
    std::uint32_t Dirs;
    std::uint32_t Files;
    std::uint32_t Size;
    std::uint32_t Levels;
    std::uint32_t ScanWorkers;
    std::uint32_t SyncWorkers;
};

// Expected counters of one run; kAny (0xFFFFFFFF) matches any value.
struct tagQLX_SYNC_TEST_EXPECT {
    std::uint32_t Status;
    std::uint32_t TotalDirs;
    std::uint32_t TotalFiles;
    std::uint64_t TotalSpace;
    std::uint32_t SyncDirs;
    std::uint32_t SyncFiles;
    std::uint64_t SyncSpace;
    std::uint32_t SyncErrors;
};

// The suites of the engines that run once and end by themselves (FSD and
// STS): the 22-row table, the run loop and the case handlers, which both
// suites share; a suite only names itself, gives its row prefix ("FSD",
// "STS") and its own test command fields.
//
// Every run of a case is one complete life of "Test Sync Command" on the
// server: created, started, polled every 100 ms until it leaves the Active
// state, its counters read, stopped and deleted.
class QLX_SyncTestScan : public QLX_SyncTest {
public:
    static constexpr std::uint32_t kAny = 0xFFFFFFFFu;
    static constexpr std::uint32_t kRowCount = 22;
    static constexpr std::uint32_t kTextSize = 256;

    QLX_SyncTestScan(QLX_OrvConfig *productConfig, QLX_SyncConfigUser *userConfig, QLX_ConfigObj *options,
                     const char *className, std::uint32_t commandType, const char *rowPrefix);

    // Options "i" (passes, 1), "start" (first row, 0; kRowCount runs no
    // row), "source", "dest". 1 when every selected row passed in every
    // pass; 0 after a directory problem or the first failed row.
    int Run(QLX_CobalithInterface *client);

    // One complete run of the test command; 0 with the reason in text.
    int RunTestCommand(QLX_CobalithInterface *client, std::uint32_t syncMode, std::uint32_t scanWorkers,
                       std::uint32_t syncWorkers, const char *exclude, const char *filter,
                       tagQLX_SYNC_TEST_COUNTERS *counters, char *text, std::uint32_t size, QLX_ProcessLog *log);
    int GetCommandCounters(QLX_CobalithInterface *client, tagQLX_SYNC_TEST_COUNTERS *counters);
    // 0 with the first mismatch in text ("<label>: " in front when label is
    // not empty); text untouched when all match.
    static int CheckCounters(const tagQLX_SYNC_TEST_COUNTERS *counters, const tagQLX_SYNC_TEST_EXPECT &expect,
                             char *text, std::uint32_t size, const char *label);
    static int FormatCounters(const tagQLX_SYNC_TEST_COUNTERS *counters, char *text, std::uint32_t size);
    // The log's errors must be exactly one per listed file, each naming a
    // listed file (compared in capitals).
    static int CompareErrors(QLX_TestPathList *files, QLX_ProcessLog *log, char *text, std::uint32_t size);
    // 1 when the two signatures are equal; 0 when they differ or one
    // cannot be computed (reported).
    int CompareDirectories(const char *source, const char *dest);
    using QLX_SyncTest::CompareDirectories;
    int CreateFilesInDirectories(QLX_TestPathList *dirs, const char *ext, std::uint32_t count, std::uint32_t size,
                                 QLX_TestPathList *files);

    // Fills table (kRowCount rows and the end row) and names (storage for
    // the row names, 64 bytes each).
    void BuildTable(tagQLX_SYNC_TEST_EX *table, char (*names)[64]) const;

    // ---- case handlers ----
    int TestSyncEmptyDirs(QLX_CobalithInterface *, const tagQLX_SYNC_TEST_EX *, char *, std::uint32_t);
    int TestSyncFiles(QLX_CobalithInterface *, const tagQLX_SYNC_TEST_EX *, char *, std::uint32_t);
    int TestSyncDirs(QLX_CobalithInterface *, const tagQLX_SYNC_TEST_EX *, char *, std::uint32_t);
    int TestSyncModifiedFiles(QLX_CobalithInterface *, const tagQLX_SYNC_TEST_EX *, char *, std::uint32_t);
    int TestSyncModifiedDirs(QLX_CobalithInterface *, const tagQLX_SYNC_TEST_EX *, char *, std::uint32_t);
    int TestSyncDeletedFiles(QLX_CobalithInterface *, const tagQLX_SYNC_TEST_EX *, char *, std::uint32_t);
    int TestSyncDeletedFilesEx(QLX_CobalithInterface *, const tagQLX_SYNC_TEST_EX *, char *, std::uint32_t);
    int TestSyncDeletedFilesAcc(QLX_CobalithInterface *, const tagQLX_SYNC_TEST_EX *, char *, std::uint32_t);
    int TestSyncDeletedFilesAccEx(QLX_CobalithInterface *, const tagQLX_SYNC_TEST_EX *, char *, std::uint32_t);
    int TestSyncRenamedFiles(QLX_CobalithInterface *, const tagQLX_SYNC_TEST_EX *, char *, std::uint32_t);
    int TestSyncRenamedFilesEx(QLX_CobalithInterface *, const tagQLX_SYNC_TEST_EX *, char *, std::uint32_t);
    int TestSyncRenamedFilesAcc(QLX_CobalithInterface *, const tagQLX_SYNC_TEST_EX *, char *, std::uint32_t);
    int TestSyncRenamedFilesAccEx(QLX_CobalithInterface *, const tagQLX_SYNC_TEST_EX *, char *, std::uint32_t);
    int TestSyncDirTree(QLX_CobalithInterface *, const tagQLX_SYNC_TEST_EX *, char *, std::uint32_t);
    int TestSyncExcludeDirs(QLX_CobalithInterface *, const tagQLX_SYNC_TEST_EX *, char *, std::uint32_t);
    int TestSyncExcludeDirsEx(QLX_CobalithInterface *, const tagQLX_SYNC_TEST_EX *, char *, std::uint32_t);
    int TestSyncSearchRules(QLX_CobalithInterface *, const tagQLX_SYNC_TEST_EX *, char *, std::uint32_t);
    int TestSyncSearchRulesEx(QLX_CobalithInterface *, const tagQLX_SYNC_TEST_EX *, char *, std::uint32_t);
    int TestSyncErrors(QLX_CobalithInterface *, const tagQLX_SYNC_TEST_EX *, char *, std::uint32_t);

protected:
    int SetupTestCommand(QLX_SyncCommand *command) override;

private:
    // Working state of one case, handed to the shared steps below.
    struct CaseRun;
    int RunAndCheck(CaseRun &c, const tagQLX_SYNC_TEST_EXPECT &expect, const char *label = nullptr);
    int CheckTrees(CaseRun &c, int expectEqual);
    // ClearTestDirectories and the directories of the row (tree form when
    // tree is set), each with its failure text.
    int ClearCase(CaseRun &c);
    int MakeDirectories(CaseRun &c, int tree);
    // Files tree (flat) or dirs tree (one level) with files.
    int BuildFilesTree(CaseRun &c);
    int BuildDirsTree(CaseRun &c);
    int Finish(CaseRun &c);
    enum class Change { Modify, Delete, Rename };
    // Modify: after a pause every file of the case gets twice its size;
    // Delete and Rename: the first F files of the case.
    int ApplyChange(CaseRun &c, Change change);
    int RunChangeCase(CaseRun &c, int dirsTree, Change change, const tagQLX_SYNC_TEST_EXPECT &run1,
                      const tagQLX_SYNC_TEST_EXPECT &run2, const tagQLX_SYNC_TEST_EXPECT &run3,
                      const tagQLX_SYNC_TEST_EXPECT &run4);

    const char *m_RowPrefix;
    // Per-run settings of CreateTestCommand.
    std::uint32_t m_RunSyncMode = 0;
    std::uint32_t m_RunScanWorkers = 1;
    std::uint32_t m_RunSyncWorkers = 1;
};
