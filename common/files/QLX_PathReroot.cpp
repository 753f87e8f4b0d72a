#include "common/files/QLX_PathReroot.h"

#include <cstdio>
#include <cstring>

namespace {

// Length of root without its trailing '/' ("/" keeps its one).
std::size_t TrimmedLength(const char *root)
{
    std::size_t n = std::strlen(root);
    while (n > 1 && root[n - 1] == '/')
        --n;
    return n;
}

// root (its first rootLen bytes), "/" unless root is "/", and rest; root
// alone when rest is empty.
int Join(const char *root, std::size_t rootLen, const char *rest, char *out, std::uint32_t size)
{
    const char *sep = (rootLen == 1 && root[0] == '/') ? "" : "/";
    int n = *rest ? std::snprintf(out, size, "%.*s%s%s", (int)rootLen, root, sep, rest)
                  : std::snprintf(out, size, "%.*s", (int)rootLen, root);
    return n >= 0 && (std::uint32_t)n < size ? 1 : 0;
}

} // namespace

int QLX_RerootToDest(const char *path, std::uint32_t rootLength, const char *destRoot, char *out,
                     std::uint32_t size)
{
    const char *rest = rootLength <= std::strlen(path) ? path + rootLength : "";
    if (*rest == '/')
        ++rest;
    return Join(destRoot, TrimmedLength(destRoot), rest, out, size);
}

int QLX_RerootToSource(const char *sourceRoot, const char *destRoot, const char *destPath, char *out,
                       std::uint32_t size)
{
    if (!sourceRoot || !*sourceRoot || !destRoot || !*destRoot)
        return 0;
    std::size_t destLen = TrimmedLength(destRoot);
    if (std::strlen(destPath) < destLen || std::memcmp(destPath, destRoot, destLen) != 0)
        return 0;
    const char *rest = destPath + destLen;
    if (!(destLen == 1 && destRoot[0] == '/')) {
        if (*rest && *rest != '/')
            return 0;  // a sibling whose name starts like the root
        if (*rest == '/')
            ++rest;
    }
    return Join(sourceRoot, TrimmedLength(sourceRoot), rest, out, size);
}
