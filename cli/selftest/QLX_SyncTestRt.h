#pragma once
#include <cstdint>

#include "cli/selftest/QLX_SyncTest.h"

class QLX_SyncTestRt;

// One row of a real-time suite's table; the table ends with a row whose
// name is null and whose handler is empty.
struct tagQLX_SYNC_TEST {
    const char *Name;
    int (QLX_SyncTestRt::*Handler)(QLX_CobalithInterface *client, const char *name, std::uint32_t count,
                                   std::uint32_t size, std::uint32_t pause);
    std::uint32_t Count;
    std::uint32_t Size;
    std::uint32_t Pause;
};

// Counters of one real-time run as the command's status object gives them;
// a field the object lacks stays 0.
struct tagQLX_SYNC_TEST_TOTALS {
    std::uint32_t TotalActions;
    std::uint32_t TotalErrors;
    std::uint32_t TotalDirs;
    std::uint32_t TotalFiles;
    std::uint64_t TotalSpace;
    std::uint32_t PendingChanges;
    std::uint32_t PendingActions;
    std::uint32_t PostponedActions;
};

// Expected outcome of one real-time case: inclusive bounds of TotalActions
// and TotalFiles, the exact TotalDirs, and whether the trees end equal.
struct tagQLX_SYNC_TEST_EXPECT_RT {
    std::uint32_t MinActions;
    std::uint32_t MaxActions;
    std::uint32_t MinFiles;
    std::uint32_t MaxFiles;
    std::uint32_t Dirs;
    int Same;
};

// The frame of the engines that run until they are stopped (RTF, RTD and
// the transfer-size suite on either): the run loop over a case table, the
// start of the test command, both waits on it, the totals check, and a
// small step interpreter that the case handlers are written in.
//
// A case is a string of steps (see RunCase) followed by the check, which
// reads the command's counters, stops it, requires status 1, deletes it,
// checks the counters against the case's expectation, compares the trees
// and clears them. The first failing step ends the case with 0.
class QLX_SyncTestRt : public QLX_SyncTest {
public:
    typedef int (QLX_SyncTestRt::*Handler)(QLX_CobalithInterface *, const char *, std::uint32_t, std::uint32_t,
                                           std::uint32_t);

    QLX_SyncTestRt(QLX_OrvConfig *productConfig, QLX_SyncConfigUser *userConfig, QLX_ConfigObj *options,
                   const char *className, std::uint32_t commandType);

    // Options "i" (cycles, 1), "source", "dest", "clear" (presence),
    // "start" (row name to begin at; no match runs no row). 1 when every
    // case that ran passed.
    // table ends with a row whose name is null.
    int RunTable(QLX_CobalithInterface *client, const tagQLX_SYNC_TEST *table);

    // Clears the test directories first when clear is set; creates and
    // starts the test command and requires it Active after 1000 ms.
    int StartTestCommand(QLX_CobalithInterface *client, const char *name, int clear, const char *filter,
                         const char *exclude);
    // Polls every 1000 ms until the command has nothing pending; 0 when it
    // leaves the Active state or a request fails.
    int WaitForSyncOperation(QLX_CobalithInterface *client, const char *name);
    // The check of a case (see the class comment).
    int WaitForSyncOperation(QLX_CobalithInterface *client, const char *name, std::uint32_t minActions,
                             std::uint32_t maxActions, std::uint32_t minFiles, std::uint32_t maxFiles,
                             std::uint32_t dirs, int expectSame);
    int CheckTotals(const tagQLX_SYNC_TEST_TOTALS *totals, std::uint32_t minActions, std::uint32_t maxActions,
                    std::uint32_t minFiles, std::uint32_t maxFiles, std::uint32_t dirs);
    // Prints the server's running totals as the end of a case line; 0 with
    // "Cannot get server counters." when they cannot be read.
    int PrintServerCounters(QLX_CobalithInterface *client);

    // count files (numbered from 0 in each directory) or subdirectories in
    // every listed directory, in list order, all appended to out.
    int CreateFilesInDirectories(QLX_TestPathList *dirs, const char *ext, std::uint32_t count, std::uint32_t size,
                                 std::uint32_t pause, std::uint32_t chunkPause, int exclusive,
                                 QLX_TestPathList *files);
    int CreateDirectoriesInDirectories(QLX_TestPathList *dirs, std::uint32_t count, std::uint32_t pause,
                                       QLX_TestPathList *out);

    // Rows shared by both real-time tables.
    int TestCreateCommand(QLX_CobalithInterface *client, const char *name, std::uint32_t count, std::uint32_t size,
                          std::uint32_t pause);
    int TestStartCommand(QLX_CobalithInterface *client, const char *name, std::uint32_t count, std::uint32_t size,
                         std::uint32_t pause);

    // Runs steps, one character each, with n = count, h = n / 2, S = size,
    // P = pause (slept after every generated or changed item):
    //   s start (clearing), S start without clearing, I start without
    //     clearing with the initial-sync flag
    //   c clear the test directories   z sleep 500 ms   w wait
    //   f n "bin" files in the source   L the same, exclusive, 200 ms
    //     after every chunk              D n directories in the source
    //   2 two directories in the source  i n files in every directory
    //   e h "bin" then h "tmp" files in every directory
    //   j n subdirectories in every directory (second directory list)
    //   k n files in every subdirectory of the second list
    //   m rewrite every file with 2S     r rename every file
    //   d delete the first h files       R rename every directory
    //   X delete the first h directories
    // then the check with expect. filter and exclude go to the start step;
    // exclude names the source's test_dir_1 when set.
    int RunCase(QLX_CobalithInterface *client, const char *name, std::uint32_t count, std::uint32_t size,
                std::uint32_t pause, const char *steps, const tagQLX_SYNC_TEST_EXPECT_RT &expect,
                const char *filter = nullptr, int exclude = 0);

protected:
    int SetupTestCommand(QLX_SyncCommand *command) override;

    // Initial-sync flag of the next CreateTestCommand (RTD only).
    int m_RunInitialSync = 0;

private:
    struct CaseRun;
    int RunStep(CaseRun &c, char step);
};
