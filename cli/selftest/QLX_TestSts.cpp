/*
 * Runs the shared scan suite on server-to-server commands: the constructor gives the base its type
 * and label, and SetupTestCommand adds destination and metadata flags.
 */
#include "cli/selftest/QLX_TestSts.h"

#include "common/model/QLX_SyncCommand.h"

QLX_TestSts::QLX_TestSts(QLX_OrvConfig *productConfig, QLX_SyncConfigUser *userConfig, QLX_ConfigObj *options)
    : QLX_SyncTestScan(productConfig, userConfig, options, "QLX_TestSts", QLX_COMMAND_STS, "STS")
{
}

int QLX_TestSts::SetupTestCommand(QLX_SyncCommand *command)
{
    if (!QLX_SyncTestScan::SetupTestCommand(command))
        return 0;
    command->SetDestHostName(kDestHost);
    command->SetCopyMetaData(kCopyMetaData);
    return 1;
}
