/*
 * Runs a table of cases through QLX_MergeCopyMetaData and compares the word it returns. Each case
 * gives the current word, the chosen bits, the bits the form offers and the command type.
 */
#include <gtest/gtest.h>

#include "common/model/QLX_SyncCommand.h"

// What an options form leaves in a command's copy-metadata word: its own
// bits from its boxes, another interface's bits kept, bits of other command
// types dropped.
TEST(CopyMetaData, FormKeepsOtherBitsAndDropsBitsOfOtherTypes)
{
    // QLX_COPY_TIMES is left out, so the cases can use it as a bit this form does not offer.
    const std::uint32_t web = QLX_COPY_ATTRIBUTES | QLX_COPY_OWNER | QLX_COPY_VERIFY | QLX_COPY_VERIFY_BLOCKS;
    // An offered bit comes from Chosen, one not offered from Current, and the type then filters
    // the result. In the second case OWNER is offered but not chosen and goes, TIMES is not
    // offered and stays, VERIFY is offered and chosen and is added.
    struct Case {
        const char *Name;
        std::uint32_t Current, Chosen, Offered, Type, Expected;
    } cases[] = {
        {"boxes set and cleared", QLX_COPY_OWNER, QLX_COPY_ATTRIBUTES, web, QLX_COMMAND_FSD, QLX_COPY_ATTRIBUTES},
        {"a bit the form does not offer stays", QLX_COPY_TIMES | QLX_COPY_OWNER, QLX_COPY_VERIFY, web,
         QLX_COMMAND_FSD, QLX_COPY_TIMES | QLX_COPY_VERIFY},
        {"a chosen bit the form does not offer is ignored", 0, QLX_COPY_TIMES, web, QLX_COMMAND_FSD, 0},
        {"transfer bits do not apply to a local command", QLX_COPY_COMPRESS_BLOCKS, QLX_COPY_VERIFY_BLOCKS, web,
         QLX_COMMAND_RTF, 0},
        {"verify after sync does not apply to server-to-server", QLX_COPY_VERIFY, QLX_COPY_VERIFY_BLOCKS, 0,
         QLX_COMMAND_STS, 0},
        {"server-to-server keeps its transfer bits", QLX_COPY_ENCRYPT_BLOCKS, QLX_COPY_VERIFY_BLOCKS,
         QLX_COPY_VERIFY_BLOCKS, QLX_COMMAND_STS, QLX_COPY_ENCRYPT_BLOCKS | QLX_COPY_VERIFY_BLOCKS},
        {"unknown bits go", 0x40000000u | QLX_COPY_OWNER, 0, 0, QLX_COMMAND_RTD, QLX_COPY_OWNER},
        {"unknown type keeps nothing", QLX_COPY_OWNER, QLX_COPY_OWNER, web, 7, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(QLX_MergeCopyMetaData(c.Current, c.Chosen, c.Offered, c.Type), c.Expected) << c.Name;
}
