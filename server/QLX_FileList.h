#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "common/base/QLX_List.h"

// One file of a QLX_FileList.
struct QLX_FileInfo {
    std::string Name;       // bare name
    std::string Path;       // directory joined with the name
    std::uint64_t Size = 0;
    std::int64_t MtimeNs = 0;  // modification time, ns since 1970
};

// Sort keys of QLX_FileList::Sort.
enum : std::uint32_t {
    QLX_FILE_SORT_NAME = 0,
    QLX_FILE_SORT_SIZE = 1,
    QLX_FILE_SORT_MTIME = 3,
};

// The regular files of one directory whose names match a pattern (symbolic
// links and other kinds are never listed). The list owns its QLX_FileInfo
// records. No locking of its own.
class QLX_FileList : public QLX_List<QLX_FileInfo *> {
public:
    QLX_FileList() = default;
    ~QLX_FileList() override;

    // Replaces the list by the files of directory whose names match pattern
    // ('*' any run of bytes, '?' one byte, everything else itself) and, when
    // accept is given, that it accepts. 0 when the directory cannot be listed
    // or memory runs out (the list is empty then).
    int Update(const char *directory, const char *pattern,
               const std::function<bool(const char *name)> &accept = nullptr);

    // Orders by key (QLX_FILE_SORT_*), descending when descending is 1. Equal
    // keys are ordered by name in the same direction. Sort(QLX_FILE_SORT_MTIME,
    // 1) lists the newest files first. 0 for an unknown key.
    int Sort(std::uint32_t key, int descending);

    // Takes the first count entries off the list; their files stay. 1.
    int RemoveFilesFromHead(std::uint32_t count);

    // Deletes the files still listed and empties the list. 1 when every file
    // was deleted (a file already gone counts as deleted), else 0.
    int DeleteFiles();

    // Seconds since 1980 on a calendar of 365-day years and 30-day months:
    // (year-1980)*31536000 + month*2592000 + day*86400 + hour*3600 +
    // minute*60 + second, each product in signed 32-bit arithmetic (exact
    // for 1980 to 2048).
    static std::int64_t CalcAbsTime(int year, int month, int day, int hour, int minute, int second)
    {
        std::int32_t y = (year - 1980) * 31536000;
        std::int32_t mo = month * 2592000;
        std::int32_t d = day * 86400;
        std::int32_t h = hour * 3600;
        std::int32_t mi = minute * 60;
        return static_cast<std::int64_t>(y) + mo + d + h + mi + second;
    }

    // 1 when name matches pattern ('*' and '?' wildcards, bytewise).
    static int MatchPattern(const char *pattern, const char *name);

private:
    void DeleteAll();
};
