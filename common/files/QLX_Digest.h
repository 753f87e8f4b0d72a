#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/PlatCrypto.h"

class QLX_Event;

// Digests as texts. All functions are safe for concurrent use.

// SHA-256 of a buffer as 64 upper-case hex digits into text (size >= 65).
// 1 on success, 0 when size is too small (text left empty).
int QLX_CalcSHA256(const void *buffer, std::uint64_t length, char *text, std::uint32_t size);
// SHA-256 of a file's contents, the same text form. 0 with *err when the
// file cannot be opened or read, or size is too small.
int QLX_CalcFileSHA256(const char *path, std::uint32_t *err, char *text, std::uint32_t size);
// The same, checking stopEvent (may be null) between blocks: a set stop
// event ends it with 0 and CBL_ERR_STOP_REQUESTED. flags are reserved (0).
int QLX_CalcFileSigSHA256(const char *path, std::uint32_t flags, QLX_Event *stopEvent,
                          std::uint32_t *err, char *text, std::uint32_t size);
// MD5 of a buffer as 32 upper-case hex digits into text (size >= 33).
int QLX_CalcSigMD5(const void *buffer, std::uint64_t length, char *text, std::uint32_t size);

// SHA-256 context in the classic three-call form. Plain data: zeroing it
// is allowed; sha256_starts must come before sha256_update.
typedef PlatSha256Ctx sha256_context;
void sha256_starts(sha256_context *ctx);
void sha256_update(sha256_context *ctx, const unsigned char *input, std::uint32_t length);
void sha256_finish(sha256_context *ctx, unsigned char digest[32]);
