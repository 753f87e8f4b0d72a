#pragma once
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "common/base/QLX_String.h"

// The one allocator of heap texts and heap records of the shared classes
// (names of list items, field names and values, sort arrays). Everything
// taken with QLX_HeapAlloc or QLX_HeapStrDup is given back with
// QLX_HeapFree and nothing else. Safe for concurrent use from any thread.

namespace qlx_heap_detail {
// Fault seam for tests: number of allocations on this thread that still
// succeed before every further one fails; negative = never fail.
inline thread_local long t_failAfter = -1;
}

// size bytes of uninitialised memory, or null when they cannot be had.
// A size of 0 is taken as 1 so that success always gives a real pointer.
inline void *QLX_HeapAlloc(std::size_t size)
{
    long &failAfter = qlx_heap_detail::t_failAfter;
    if (failAfter == 0)
        return nullptr;
    if (failAfter > 0)
        --failAfter;
    return std::malloc(size ? size : 1);
}

// Releases memory of QLX_HeapAlloc / QLX_HeapStrDup; null is ignored.
inline void QLX_HeapFree(void *mem)
{
    std::free(mem);
}

// A private heap copy of text with its terminator (the empty text gives a
// copy of ""), or null when text is null or the copy cannot be allocated.
// The caller owns the copy and frees it with QLX_HeapFree.
inline char *QLX_HeapStrDup(const char *text)
{
    if (!text)
        return nullptr;
    std::size_t len = std::strlen(text) + 1;
    char *copy = static_cast<char *>(QLX_HeapAlloc(len));
    if (copy)
        std::memcpy(copy, text, len);
    return copy;
}

// Test seam: after n more successful allocations on the calling thread every
// allocation fails; a negative n turns failing off again.
inline void QLX_HeapFailAfter(long n)
{
    qlx_heap_detail::t_failAfter = n;
}

// Bounded text copy into a fixed-size member (QLX_StrCopy with the
// arguments in member order): copies at most size-1 bytes and always
// terminates (nothing is written when size is 0; a null source gives the
// empty text). Returns 1 when the whole text fitted, 0 when it was cut.
inline int QLX_CopyText(char *dest, std::size_t size, const char *src)
{
    return QLX_StrCopy(dest, src, size);
}
