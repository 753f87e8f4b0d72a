#pragma once
#include <cstdint>

#include "cli/selftest/QLX_SyncTestScan.h"

// Regression suite of the server-to-server engine (command type 3): the 22
// rows "STS Sync ..." of the shared periodic table. The test command's
// destination server is this computer's loopback name on port 9152, with
// verified, compressed and encrypted transfers, so its cases pass only when
// a server listens there and allows server-to-server transfers.
class QLX_TestSts : public QLX_SyncTestScan {
public:
    static constexpr const char *kDestHost = "localhost:9152";
    static constexpr std::uint32_t kCopyMetaData = 0x38000;

    QLX_TestSts(QLX_OrvConfig *productConfig, QLX_SyncConfigUser *userConfig, QLX_ConfigObj *options);

protected:
    int SetupTestCommand(QLX_SyncCommand *command) override;
};
