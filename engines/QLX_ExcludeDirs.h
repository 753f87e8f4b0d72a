#pragma once
#include <cstdint>
#include <string>
#include <vector>

// The excluded directories of a command. An entry is either a path, which
// excludes that directory and everything below it (whole components,
// bytewise), or a pattern with '*' or '?': a pattern that contains '/' is
// matched against the whole path, one without '/' against the directory's
// own name. Built before a run and read by the engine's threads afterwards:
// the tests are safe for concurrent use, the setters are not.
class QLX_ExcludeDirs {
public:
    // Takes every item name of the command's excluded-directory list
    // (a QLX_List whose items are named by path). Replaces what was held.
    // 1, or 0 when an entry cannot be stored.
    template <typename List>
    int SetExcludeDirs(const List &list)
    {
        ClearAll();
        for (auto *item = list.GetHead(); item; item = item->GetNext())
            if (item->GetName() && !AddExcludeDir(item->GetName()))
                return 0;
        return 1;
    }
    // Adds one entry; empty entries are ignored. 1, or 0 on no memory.
    int AddExcludeDir(const char *entry);
    void ClearAll();

    // 1 when path (a directory) is excluded.
    int IsDirExcluded(const char *path) const;
    // 1 when the item at path lies inside an excluded directory.
    int IsFileExcluded(const char *path) const;
    std::uint32_t GetCount() const { return (std::uint32_t)(m_Paths.size() + m_Patterns.size()); }

private:
    std::vector<std::string> m_Paths;
    std::vector<std::string> m_Patterns;
};
