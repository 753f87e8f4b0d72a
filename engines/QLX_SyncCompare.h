#pragma once
#include <cstdint>

#include "engines/QLX_FsdListing.h"

class QLX_Event;
class QLX_SyncCommand;
class QLX_SyncRecord;

// Decisions shared by the engines' directory comparisons.

// What a sync mode makes of a file present on both sides with the source
// modified at sourceMs and the destination at destMs (whole milliseconds).
enum QLX_FilePairDecision : int {
    QLX_PAIR_UNSUPPORTED = -1,  // mode above 4
    QLX_PAIR_NOTHING = 0,
    QLX_PAIR_COPY = 1,          // source over destination
    QLX_PAIR_COPY_BACK = 2,     // destination over source (two-way modes)
};
QLX_FilePairDecision QLX_DecideFilePair(std::uint32_t mode, std::int64_t sourceMs, std::int64_t destMs);
// The same for two listed entries of one name. A file and a link with equal
// times still differ, and so do two files of equal times and different
// sizes: the one-way modes copy the source over the destination; the
// two-way modes, where neither side is newer, leave both (either copy
// would delete the other side's item).
// Mode 3 with the record of the last run (destPath: the destination's
// item): an item changed on one side only since then goes from that side
// whatever its time (an older version restored, a clock behind); only when
// the record cannot tell does the newer time decide.
QLX_FilePairDecision QLX_DecideFilePair(std::uint32_t mode, const QLX_FsdEntry &source, const QLX_FsdEntry &dest,
                                        const QLX_SyncRecord *record = nullptr, const char *destPath = nullptr);

// 1 when the file entry listed in directory passes the command's
// file-matching rules (1 when the command has none). stop may be null.
int QLX_MatchEntryRules(QLX_SyncCommand *command, const char *directory, const QLX_FsdEntry &entry,
                        QLX_Event *stop);
