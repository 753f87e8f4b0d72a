#pragma once
#include <cstdint>

// Moving a path between a source tree and its destination tree: the part
// below one root is put below the other. Roots are compared and joined
// bytewise; a trailing '/' on a root is dropped, except for "/" itself.
// Both functions are pure and safe for concurrent use.

// Writes into out (size bytes) destRoot, "/" and the part of path after its
// first rootLength bytes (one leading '/' there skipped); destRoot alone
// when that part is empty or path is shorter than rootLength. 0 when the
// result does not fit; out is then unspecified.
int QLX_RerootToDest(const char *path, std::uint32_t rootLength, const char *destRoot, char *out,
                     std::uint32_t size);

// The way back: writes into out (size bytes) sourceRoot and the part of
// destPath below destRoot (destRoot itself gives sourceRoot). 0 when either
// root is empty or null, when destPath lies outside destRoot (a sibling
// whose name only starts like the root is outside), or when the result does
// not fit.
int QLX_RerootToSource(const char *sourceRoot, const char *destRoot, const char *destPath, char *out,
                       std::uint32_t size);
