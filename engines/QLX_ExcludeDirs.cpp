/*
 * Holds two kinds of exclusion entries, plain paths and glob patterns, and tests paths against
 * both. AddExcludeDir sorts an entry into one list by its characters. IsDirExcluded tries the
 * plain paths first and then the patterns, while IsFileExcluded reduces an item to its parent
 * directory and asks IsDirExcluded.
 */
#include "engines/QLX_ExcludeDirs.h"

#include <cstring>
#include <new>

namespace {

// Glob match of '*' (any run of bytes, '/' included) and '?' (one byte).
bool GlobMatch(const char *pattern, const char *text)
{
    const char *starP = nullptr;
    const char *starT = nullptr;
    while (*text) {
        if (*pattern == '*') {
            starP = pattern++;
            starT = text;
        } else if (*pattern == '?' || *pattern == *text) {
            ++pattern;
            ++text;
        } else if (starP) {
            // Mismatch after a star: the latest star takes one more byte and matching resumes
            // behind it. Earlier stars need no retry, as the latest can absorb whatever they
            // would.
            pattern = starP + 1;
            text = ++starT;
        } else {
            return false;
        }
    }
    while (*pattern == '*')
        ++pattern;
    return *pattern == 0;
}

std::string Trimmed(const char *path)
{
    std::string s = path;
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return s;
}

bool IsSameOrBelow(const std::string &path, const std::string &dir)
{
    if (path.size() < dir.size() || path.compare(0, dir.size(), dir) != 0)
        return false;
    // The byte after the prefix must end a component: "/data" covers "/data/a" but not
    // "/database". "/" needs its own test because its slash is already part of the prefix.
    return path.size() == dir.size() || path[dir.size()] == '/' || dir == "/";
}

}  // namespace

int QLX_ExcludeDirs::AddExcludeDir(const char *entry)
{
    if (!entry || !*entry)
        return 1;
    try {
        if (std::strpbrk(entry, "*?"))
            m_Patterns.push_back(Trimmed(entry));
        else
            m_Paths.push_back(Trimmed(entry));
    } catch (const std::bad_alloc &) {
        return 0;
    }
    return 1;
}

void QLX_ExcludeDirs::ClearAll()
{
    m_Paths.clear();
    m_Patterns.clear();
}

int QLX_ExcludeDirs::IsDirExcluded(const char *path) const
{
    if (!path || (m_Paths.empty() && m_Patterns.empty()))
        return 0;
    std::string p = Trimmed(path);
    for (const std::string &dir : m_Paths)
        if (IsSameOrBelow(p, dir))
            return 1;
    if (m_Patterns.empty())
        return 0;
    // A pattern excludes the matching directory and what lies below it, so
    // every ancestor of path is tried as well.
    std::string cur = p;
    // With "*.tmp" and "/a/b.tmp/c", "c" fails, then cur shrinks to "/a/b.tmp" and its name
    // matches.
    for (;;) {
        const char *name = std::strrchr(cur.c_str(), '/');
        name = name ? name + 1 : cur.c_str();
        for (const std::string &pat : m_Patterns) {
            bool whole = pat.find('/') != std::string::npos;
            if (GlobMatch(pat.c_str(), whole ? cur.c_str() : name))
                return 1;
        }
        std::size_t slash = cur.find_last_of('/');
        if (slash == std::string::npos || slash == 0)
            return 0;
        cur.resize(slash);
    }
}

int QLX_ExcludeDirs::IsFileExcluded(const char *path) const
{
    if (!path)
        return 0;
    const char *slash = std::strrchr(path, '/');
    if (!slash)
        return 0;
    // For an item directly below "/" the slash itself is kept, so the directory is "/" and not an
    // empty string.
    std::string dir(path, slash == path ? 1 : (std::size_t)(slash - path));
    return IsDirExcluded(dir.c_str());
}
