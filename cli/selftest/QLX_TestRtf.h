/*
 * Declares a table-driven suite: the constructor fills m_Table with names, handlers and
 * parameters, and Run passes that table to the base class, which calls the handlers back with the
 * values of their rows. The handlers share one signature so that they fit the same table column.
 * Adding a case takes a declaration here, a definition, a row before the closing null row and a
 * higher kRowCount.
 */
#pragma once
#include <cstdint>

#include "cli/selftest/QLX_SyncTestRt.h"

// Regression suite of the real-time file engine (command type 0): 26 cases, each
// a life of "Test Sync Command" judged by its counters and the two trees.
class QLX_TestRtf : public QLX_SyncTestRt {
public:
    // Counts the real rows without the closing null one. Too small a value stops the constructor's
    // initializer from compiling, while too large a value leaves additional null rows at the end.
    static constexpr std::uint32_t kRowCount = 26;

    QLX_TestRtf(QLX_OrvConfig *productConfig, QLX_SyncConfigUser *userConfig, QLX_ConfigObj *options);

    // The table run (see QLX_SyncTestRt::RunTable).
    int Run(QLX_CobalithInterface *client) { return RunTable(client, m_Table); }
    // Points into this object, so it is valid only as long as the suite lives. A reader can stop
    // at the row whose name is null, at index kRowCount.
    const tagQLX_SYNC_TEST *GetTable() const { return m_Table; }

    // ---- case handlers: (client, command name, count, size, pause) ----
    int TestSyncFilesA(QLX_CobalithInterface *client, const char *name, std::uint32_t count, std::uint32_t size,
                  std::uint32_t pause);
    // The letters after the base name follow the order of the steps in the script, so AMRD and
    // ARMD are separate cases with equal expectations.
    int TestSyncFilesAM(QLX_CobalithInterface *client, const char *name, std::uint32_t count, std::uint32_t size,
                  std::uint32_t pause);
    int TestSyncFilesAR(QLX_CobalithInterface *client, const char *name, std::uint32_t count, std::uint32_t size,
                  std::uint32_t pause);
    // Cases ending in D use half the count, rounded down, so the rows give them even counts.
    int TestSyncFilesAD(QLX_CobalithInterface *client, const char *name, std::uint32_t count, std::uint32_t size,
                  std::uint32_t pause);
    int TestSyncFilesAMD(QLX_CobalithInterface *client, const char *name, std::uint32_t count, std::uint32_t size,
                  std::uint32_t pause);
    int TestSyncFilesARD(QLX_CobalithInterface *client, const char *name, std::uint32_t count, std::uint32_t size,
                  std::uint32_t pause);
    int TestSyncFilesAMRD(QLX_CobalithInterface *client, const char *name, std::uint32_t count, std::uint32_t size,
                  std::uint32_t pause);
    int TestSyncFilesARMD(QLX_CobalithInterface *client, const char *name, std::uint32_t count, std::uint32_t size,
                  std::uint32_t pause);
    // The directory cases get size 0 from their rows and expect 0 in the two values that the file
    // cases fill.
    int TestSyncDirsA(QLX_CobalithInterface *client, const char *name, std::uint32_t count, std::uint32_t size,
                  std::uint32_t pause);
    int TestSyncDirsAR(QLX_CobalithInterface *client, const char *name, std::uint32_t count, std::uint32_t size,
                  std::uint32_t pause);
    int TestSyncDirsAD(QLX_CobalithInterface *client, const char *name, std::uint32_t count, std::uint32_t size,
                  std::uint32_t pause);
    // The rows of this group use a count of 4, and the expected values hold 2n where the plain
    // file cases hold n.
    int TestSyncSubdirsA(QLX_CobalithInterface *client, const char *name, std::uint32_t count, std::uint32_t size,
                  std::uint32_t pause);
    int TestSyncSubdirsAM(QLX_CobalithInterface *client, const char *name, std::uint32_t count, std::uint32_t size,
                  std::uint32_t pause);
    int TestSyncSubdirsAR(QLX_CobalithInterface *client, const char *name, std::uint32_t count, std::uint32_t size,
                  std::uint32_t pause);
    int TestSyncSubdirsAMR(QLX_CobalithInterface *client, const char *name, std::uint32_t count, std::uint32_t size,
                  std::uint32_t pause);
    int TestSyncSubdirsAMD(QLX_CobalithInterface *client, const char *name, std::uint32_t count, std::uint32_t size,
                  std::uint32_t pause);
    int TestSyncSubdirsAMRD(QLX_CobalithInterface *client, const char *name, std::uint32_t count, std::uint32_t size,
                  std::uint32_t pause);
    int TestSyncSubdirsARMD(QLX_CobalithInterface *client, const char *name, std::uint32_t count, std::uint32_t size,
                  std::uint32_t pause);
    // Expects exactly what TestSyncFilesA expects for the same count; just the script differs.
    int TestSyncLockFilesA(QLX_CobalithInterface *client, const char *name, std::uint32_t count, std::uint32_t size,
                  std::uint32_t pause);
    int TestSyncNestedFilesA(QLX_CobalithInterface *client, const char *name, std::uint32_t count, std::uint32_t size,
                  std::uint32_t pause);
    int TestSyncNestedDirsA(QLX_CobalithInterface *client, const char *name, std::uint32_t count, std::uint32_t size,
                  std::uint32_t pause);
    // The one handler that passes RunCase a last argument of 1, with a null pointer before it.
    int TestSyncExcludeDirsA(QLX_CobalithInterface *client, const char *name, std::uint32_t count, std::uint32_t size,
                  std::uint32_t pause);
    // This and the next handler differ in a single argument, the pattern "BIN" against "*.tmp",
    // and must yield the same counts.
    int TestSyncFileFiltersE(QLX_CobalithInterface *client, const char *name, std::uint32_t count, std::uint32_t size,
                  std::uint32_t pause);
    int TestSyncFileFiltersW(QLX_CobalithInterface *client, const char *name, std::uint32_t count, std::uint32_t size,
                  std::uint32_t pause);

private:
    // One element longer than kRowCount to hold the closing null row.
    tagQLX_SYNC_TEST m_Table[kRowCount + 1];
};
