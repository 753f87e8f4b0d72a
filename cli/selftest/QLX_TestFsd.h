#pragma once
#include "cli/selftest/QLX_SyncTestScan.h"

// Regression suite of the periodic engine (command type 2): the 22 rows
// "FSD Sync ..." of the shared periodic table.
class QLX_TestFsd : public QLX_SyncTestScan {
public:
    QLX_TestFsd(QLX_OrvConfig *productConfig, QLX_SyncConfigUser *userConfig, QLX_ConfigObj *options);
};
