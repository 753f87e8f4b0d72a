#pragma once
#include <cstddef>
#include <cstdint>

// What the file-matching rules need to know about a path beyond its
// listing entry. The path itself is examined (lstat): a symbolic link is
// never followed.
struct PlatOwnerInfo {
    int IsLink = 0;
    int IsRegular = 0;
    std::uint32_t Mode = 0;  // permission bits (07777)
    char User[256] = {};     // owner's name, or its number when unknown ("" without names)
    char Group[256] = {};    // group's name, or its number when unknown ("" without names)
    char LinkTarget[4096] = {}; // link text (cut to size), "" for no link
};

// Fills info for path; the user and group names only with withNames (a
// name lookup may ask a directory service, so callers that need only the
// kind and mode leave them out). 1 on success; 0 with *err (errno) when the
// path cannot be examined. Safe for concurrent use.
int PlatGetOwnerInfo(const char *path, PlatOwnerInfo *info, int withNames, std::uint32_t *err);
