/*
 * Holds the case table of the real-time file suite and one handler per sync case. A handler does
 * no work of its own: it hands RunCase a script string and six expected values computed from the
 * row's count. In each handler here the first value is the sum of the third and fifth, and the
 * second is the sum of the fourth and fifth, so a change to one of them must be carried through. A
 * longer script raises the expected values by a fixed amount per added step.
 */
#include "cli/selftest/QLX_TestRtf.h"

#include "common/model/QLX_SyncCommand.h"

// Shorthands of the handlers' bounds: n the row's count, h half of it.
#define RT_CASE_ARGS QLX_CobalithInterface *client, const char *name, std::uint32_t n, std::uint32_t size, \
                     std::uint32_t pause
// h rounds down, so 5 gives 2. The cast to void keeps handlers that do not use h free of
// unused-variable warnings.
#define RT_H const std::uint32_t h = n / 2; (void)h

// Builds the rows in a local array and copies them into m_Table. The casts turn members of this
// class into the base class's Handler type, which is valid because the handlers are called on an
// object that really is a QLX_TestRtf.
QLX_TestRtf::QLX_TestRtf(QLX_OrvConfig *productConfig, QLX_SyncConfigUser *userConfig, QLX_ConfigObj *options)
    : QLX_SyncTestRt(productConfig, userConfig, options, "QLX_TestRtf", QLX_COMMAND_RTF)
{
    typedef QLX_TestRtf T;
    const tagQLX_SYNC_TEST rows[kRowCount + 1] = {
        {"Test Create Command", static_cast<Handler>(&QLX_SyncTestRt::TestCreateCommand), 0, 0, 0},
        {"Test Start Command", static_cast<Handler>(&QLX_SyncTestRt::TestStartCommand), 0, 0, 0},
        {"Test Sync Files A", static_cast<Handler>(&T::TestSyncFilesA), 5, 4096, 100},
        {"Test Sync Files AM", static_cast<Handler>(&T::TestSyncFilesAM), 5, 4096, 100},
        {"Test Sync Files AR", static_cast<Handler>(&T::TestSyncFilesAR), 5, 4096, 100},
        {"Test Sync Files AD", static_cast<Handler>(&T::TestSyncFilesAD), 8, 4096, 100},
        {"Test Sync Files AMD", static_cast<Handler>(&T::TestSyncFilesAMD), 8, 4096, 100},
        {"Test Sync Files ARD", static_cast<Handler>(&T::TestSyncFilesARD), 8, 4096, 100},
        {"Test Sync Files AMRD", static_cast<Handler>(&T::TestSyncFilesAMRD), 8, 4096, 100},
        {"Test Sync Files ARMD", static_cast<Handler>(&T::TestSyncFilesARMD), 8, 4096, 100},
        {"Test Sync Dirs A", static_cast<Handler>(&T::TestSyncDirsA), 5, 0, 100},
        {"Test Sync Dirs AR", static_cast<Handler>(&T::TestSyncDirsAR), 5, 0, 100},
        {"Test Sync Dirs AD", static_cast<Handler>(&T::TestSyncDirsAD), 8, 0, 100},
        {"Test Sync Subdirs A", static_cast<Handler>(&T::TestSyncSubdirsA), 4, 4096, 100},
        {"Test Sync Subdirs AM", static_cast<Handler>(&T::TestSyncSubdirsAM), 4, 4096, 100},
        {"Test Sync Subdirs AR", static_cast<Handler>(&T::TestSyncSubdirsAR), 4, 4096, 100},
        {"Test Sync Subdirs AMR", static_cast<Handler>(&T::TestSyncSubdirsAMR), 4, 4096, 100},
        {"Test Sync Subdirs AMD", static_cast<Handler>(&T::TestSyncSubdirsAMD), 4, 4096, 100},
        {"Test Sync Subdirs AMRD", static_cast<Handler>(&T::TestSyncSubdirsAMRD), 4, 4096, 100},
        {"Test Sync Subdirs ARMD", static_cast<Handler>(&T::TestSyncSubdirsARMD), 4, 4096, 100},
        {"Test Sync Lock Files A", static_cast<Handler>(&T::TestSyncLockFilesA), 4, 4096, 100},
        {"Test Sync Nested Files A", static_cast<Handler>(&T::TestSyncNestedFilesA), 5, 4096, 100},
        {"Test Sync Nested Dirs A", static_cast<Handler>(&T::TestSyncNestedDirsA), 5, 0, 100},
        {"Test Sync Exclude Dirs A", static_cast<Handler>(&T::TestSyncExcludeDirsA), 4, 4096, 100},
        {"Test Sync File Filters E", static_cast<Handler>(&T::TestSyncFileFiltersE), 8, 4096, 100},
        {"Test Sync File Filters W", static_cast<Handler>(&T::TestSyncFileFiltersW), 8, 4096, 100},
        {nullptr, nullptr, 0, 0, 0},
    };
    // Runs up to and including kRowCount, so the null row that ends the table is copied too.
    for (std::uint32_t i = 0; i <= kRowCount; ++i)
        m_Table[i] = rows[i];
}

// The base line for the file cases: the row's count of 5 gives {5, 10, 5, 10, 0, 1}.
int QLX_TestRtf::TestSyncFilesA(RT_CASE_ARGS)
{
    RT_H;
    return RunCase(client, name, n, size, pause, "sfw", {n, 2 * n, n, 2 * n, 0, 1});
}

// The added "mw" raises the first four values by n, to {10, 15, 10, 15, 0, 1} for a count of 5.
int QLX_TestRtf::TestSyncFilesAM(RT_CASE_ARGS)
{
    RT_H;
    return RunCase(client, name, n, size, pause, "sfwmw", {2 * n, 3 * n, 2 * n, 3 * n, 0, 1});
}

// The added "rw" raises the first four values by 2n, twice as much as "mw" does.
int QLX_TestRtf::TestSyncFilesAR(RT_CASE_ARGS)
{
    RT_H;
    return RunCase(client, name, n, size, pause, "sfwrw", {3 * n, 4 * n, 3 * n, 4 * n, 0, 1});
}

// The added "dw" raises the values by h and not by n: a count of 8 gives {12, 20, 12, 20, 0, 1}.
int QLX_TestRtf::TestSyncFilesAD(RT_CASE_ARGS)
{
    RT_H;
    return RunCase(client, name, n, size, pause, "sfwdw", {n + h, 2 * n + h, n + h, 2 * n + h, 0, 1});
}

int QLX_TestRtf::TestSyncFilesAMD(RT_CASE_ARGS)
{
    RT_H;
    return RunCase(client, name, n, size, pause, "sfwmwdw", {2 * n + h, 3 * n + h, 2 * n + h, 3 * n + h, 0, 1});
}

int QLX_TestRtf::TestSyncFilesARD(RT_CASE_ARGS)
{
    RT_H;
    return RunCase(client, name, n, size, pause, "sfwrwdw", {3 * n + h, 4 * n + h, 3 * n + h, 4 * n + h, 0, 1});
}

// The increments add up: n for "mw", 2n for "rw" and h for "dw" on top of the base line. A count
// of 8 gives {36, 44, 36, 44, 0, 1}.
int QLX_TestRtf::TestSyncFilesAMRD(RT_CASE_ARGS)
{
    RT_H;
    return RunCase(client, name, n, size, pause, "sfwmwrwdw", {4 * n + h, 5 * n + h, 4 * n + h, 5 * n + h, 0, 1});
}

// Swaps "rw" and "mw" compared with TestSyncFilesAMRD and expects the same values, so the order of
// the two must not matter.
int QLX_TestRtf::TestSyncFilesARMD(RT_CASE_ARGS)
{
    RT_H;
    return RunCase(client, name, n, size, pause, "sfwrwmwdw", {4 * n + h, 5 * n + h, 4 * n + h, 5 * n + h, 0, 1});
}

// The third and fourth values are 0 and the fifth carries the count, so the first two equal the
// fifth.
int QLX_TestRtf::TestSyncDirsA(RT_CASE_ARGS)
{
    RT_H;
    return RunCase(client, name, n, size, pause, "sDw", {n, n, 0, 0, n, 1});
}

int QLX_TestRtf::TestSyncDirsAR(RT_CASE_ARGS)
{
    RT_H;
    return RunCase(client, name, n, size, pause, "sDwRw", {2 * n, 2 * n, 0, 0, 2 * n, 1});
}

int QLX_TestRtf::TestSyncDirsAD(RT_CASE_ARGS)
{
    RT_H;
    return RunCase(client, name, n, size, pause, "sDwXw", {n + h, n + h, 0, 0, n + h, 1});
}

// The per-file part is double that of TestSyncFilesA, plus a constant 2 in the first, second and
// fifth values. A count of 4 gives {10, 18, 8, 16, 2, 1}.
int QLX_TestRtf::TestSyncSubdirsA(RT_CASE_ARGS)
{
    RT_H;
    return RunCase(client, name, n, size, pause, "s2wiw", {2 * n + 2, 4 * n + 2, 2 * n, 4 * n, 2, 1});
}

int QLX_TestRtf::TestSyncSubdirsAM(RT_CASE_ARGS)
{
    RT_H;
    return RunCase(client, name, n, size, pause, "s2wiwmw", {4 * n + 2, 6 * n + 2, 4 * n, 6 * n, 2, 1});
}

int QLX_TestRtf::TestSyncSubdirsAR(RT_CASE_ARGS)
{
    RT_H;
    return RunCase(client, name, n, size, pause, "s2wiwrw", {6 * n + 2, 8 * n + 2, 6 * n, 8 * n, 2, 1});
}

int QLX_TestRtf::TestSyncSubdirsAMR(RT_CASE_ARGS)
{
    RT_H;
    return RunCase(client, name, n, size, pause, "s2wiwmwrw", {8 * n + 2, 10 * n + 2, 8 * n, 10 * n, 2, 1});
}

// "mw" adds 2n here, but "dw" adds h just once and not doubled. A count of 4 gives {20, 28, 18,
// 26, 2, 1}.
int QLX_TestRtf::TestSyncSubdirsAMD(RT_CASE_ARGS)
{
    RT_H;
    return RunCase(client, name, n, size, pause, "s2wiwmwdw", {4 * n + h + 2, 6 * n + h + 2, 4 * n + h, 6 * n + h, 2, 1});
}

int QLX_TestRtf::TestSyncSubdirsAMRD(RT_CASE_ARGS)
{
    RT_H;
    return RunCase(client, name, n, size, pause, "s2wiwmwrwdw", {8 * n + h + 2, 10 * n + h + 2, 8 * n + h, 10 * n + h, 2, 1});
}

int QLX_TestRtf::TestSyncSubdirsARMD(RT_CASE_ARGS)
{
    RT_H;
    return RunCase(client, name, n, size, pause, "s2wiwrwmwdw", {8 * n + h + 2, 10 * n + h + 2, 8 * n + h, 10 * n + h, 2, 1});
}

int QLX_TestRtf::TestSyncLockFilesA(RT_CASE_ARGS)
{
    RT_H;
    return RunCase(client, name, n, size, pause, "sLw", {n, 2 * n, n, 2 * n, 0, 1});
}

// Expects the doubled values of TestSyncSubdirsA without its constant 2: a count of 5 gives {10,
// 20, 10, 20, 0, 1}.
int QLX_TestRtf::TestSyncNestedFilesA(RT_CASE_ARGS)
{
    RT_H;
    return RunCase(client, name, n, size, pause, "c2zSiw", {2 * n, 4 * n, 2 * n, 4 * n, 0, 1});
}

int QLX_TestRtf::TestSyncNestedDirsA(RT_CASE_ARGS)
{
    RT_H;
    return RunCase(client, name, n, size, pause, "c2zSjw", {2 * n, 2 * n, 0, 0, 2 * n, 1});
}

// Uses the script of TestSyncSubdirsA but expects half of its first five values, {5, 9, 4, 8, 1}
// for a count of 4, and 0 as the sixth.
int QLX_TestRtf::TestSyncExcludeDirsA(RT_CASE_ARGS)
{
    RT_H;
    return RunCase(client, name, n, size, pause, "s2wiw", {n + 1, 2 * n + 1, n, 2 * n, 1, 0}, nullptr, 1);
}

// Written as 2 * h and not n, because the two differ for an odd count: 5 would give 4. The row's
// count of 8 gives {8, 16, 8, 16, 0, 0}.
int QLX_TestRtf::TestSyncFileFiltersE(RT_CASE_ARGS)
{
    RT_H;
    return RunCase(client, name, n, size, pause, "s2wew", {2 * h, 2 * n, 2 * h, 2 * n, 0, 0}, "BIN");
}

int QLX_TestRtf::TestSyncFileFiltersW(RT_CASE_ARGS)
{
    RT_H;
    return RunCase(client, name, n, size, pause, "s2wew", {2 * h, 2 * n, 2 * h, 2 * n, 0, 0}, "*.tmp");
}
