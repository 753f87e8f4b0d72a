/*
 * Sets up the shared scan suite for QLX_COMMAND_FSD by passing it fixed constructor arguments.
 */
#include "cli/selftest/QLX_TestFsd.h"

#include "common/model/QLX_SyncCommand.h"

QLX_TestFsd::QLX_TestFsd(QLX_OrvConfig *productConfig, QLX_SyncConfigUser *userConfig, QLX_ConfigObj *options)
    : QLX_SyncTestScan(productConfig, userConfig, options, "QLX_TestFsd", QLX_COMMAND_FSD, "FSD")
{
}
