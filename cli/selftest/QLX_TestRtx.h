#pragma once
#include <cstdint>

#include "cli/selftest/QLX_SyncTestRt.h"

// Transfer-size suite of one real-time engine (option "mode": "RTF" or
// "RTD"): at a constant amount of data per step ("data", 4096 bytes) each
// step halves the file size and doubles the file count, down to 1024-byte
// files; every step runs a flat files case and a two-directory case, each a
// life of "Test Sync Command" that must leave both trees equal.
class QLX_TestRtx : public QLX_SyncTestRt {
public:
    static constexpr std::uint32_t kDefaultData = 4096;
    static constexpr std::uint32_t kMinFileSize = 1024;
    static constexpr std::uint32_t kPause = 100;

    QLX_TestRtx(QLX_OrvConfig *productConfig, QLX_SyncConfigUser *userConfig, QLX_ConfigObj *options);

    // Options "i", "mode", "data", "source", "dest". 1 when every step of
    // every cycle passed; 0 after an invalid mode, a directory problem or
    // the first failed case.
    int Run(QLX_CobalithInterface *client);

    int TestSyncFiles(QLX_CobalithInterface *client, const char *name, std::uint32_t count, std::uint32_t size,
                      std::uint32_t pause);
    int TestSyncDirs(QLX_CobalithInterface *client, const char *name, std::uint32_t count, std::uint32_t size,
                     std::uint32_t pause);
    // Stops the command, requires status 1 a second later, deletes it,
    // compares and clears the trees and ends the case line with the
    // server's totals.
    int StopTestCommand(QLX_CobalithInterface *client, const char *name);
    // 1 when the two trees have the same signature.
    int CompareDirectories(const char *source, const char *dest);

private:
    // Wait for the engine, then require equal trees.
    int WaitAndCompare(QLX_CobalithInterface *client, const char *name);
};
