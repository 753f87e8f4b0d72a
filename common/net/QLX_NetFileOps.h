#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "common/net/QLX_NetMessage.h"

// What both ends of a file transfer share: the form of a data block, the
// receiving end's temporary file and the checks on names and paths.
class QLX_NetFileOps {
public:
    // Makes msg a block message (code, name "Block", payload) for the len
    // plain bytes at offset that its attachment already holds (read them
    // there, so they are not copied): CRC-32 and/or SHA-256 of the plain
    // bytes as the flags ask, and zstd in place when asked and smaller.
    // 1 on success. crc (may be null) is the attachment's CRC-32 when the
    // caller took it already.
    static int EncodeBlock(QLX_NetMessage *msg, std::uint64_t offset, std::uint32_t flags, std::uint32_t code,
                           const std::uint32_t *crc = nullptr);
    // Reads a block back: *out views its plain bytes (in the message's
    // attachment, or in scratch when it was compressed) and *offset its
    // place, checking the length against maxLen and the CRC or SHA-256 it
    // carries (the flags say which must be present). 1 when the block is
    // sound; 0 when it fails a check (*offset still set when it could be read).
    static int DecodeBlock(QLX_NetMessage *msg, std::uint32_t flags, std::uint32_t maxLen, std::string *scratch,
                           std::string_view *out, std::uint64_t *offset);

    // Fault seam for tests: the next count blocks that EncodeBlock makes (in
    // any thread) carry one changed byte after their check values were
    // taken, as a damaged transfer would. 0 turns it off.
    static void SetBlockFault(std::uint32_t count);

    // 1 for a usable single name: not empty, ".", "..", and no "/" or NUL.
    static int IsValidName(const char *name, std::size_t len);
    // Checks a path that is to be created or replaced: absolute, no "." or
    // ".." component, a valid last name, and an existing parent directory.
    // 1 on success; 0 with *code (EINVAL for a refused name, the parent's
    // error otherwise).
    static int CheckTargetPath(const char *path, std::uint32_t *code);
    // CheckTargetPath without looking at the parent (for a caller whose
    // next step fails the same way when the parent is not a directory).
    static int CheckTargetName(const char *path, std::uint32_t *code);
    // Checks a path that must already exist: absolute, no "." or ".."
    // component. 1 on success, else 0 with *code EINVAL.
    static int CheckExistingPath(const char *path, std::uint32_t *code);
};
