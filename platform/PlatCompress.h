#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// CRC-32 (zlib polynomial). Pass the previous result as crc to continue a
// running value; start with 0. Safe for concurrent use.
std::uint32_t PlatCrc32(const void *data, std::size_t len, std::uint32_t crc = 0);

// zstd of one block. Compress at the given level (1..19); Decompress
// refuses (false) any input that is not one valid frame or whose content
// would exceed maxOut bytes. Safe for concurrent use.
bool PlatZstdCompress(std::string_view in, std::string &out, int level = 3);
bool PlatZstdDecompress(std::string_view in, std::string &out, std::size_t maxOut);

// CRC-32C (Castagnoli), with the processor's instruction where it has one.
// Start with 0. Safe for concurrent use.
std::uint32_t PlatCrc32c(const void *data, std::size_t len, std::uint32_t crc = 0);
// Decompresses one whole zstd frame into out (cap bytes); *outLen gets the
// content length. false for anything that is not one valid frame or does
// not fit.
bool PlatZstdDecompressInto(std::string_view in, void *out, std::size_t cap, std::size_t *outLen);
