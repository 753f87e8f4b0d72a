/*
 * Finds the directory that holds the configuration and builds paths inside it. QLX_GetConfigRoot
 * works the root out afresh from the environment on each call, and the other path builders start
 * from its result. Functions that fill a caller's buffer leave it empty on failure, so a truncated
 * path is not mistaken for a real one.
 */
#include "common/config/QLX_ConfigRoot.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "common/files/QLX_FileSys.h"
#include "common/base/QLX_Heap.h"
#include "platform/PlatDir.h"
#include "platform/PlatErrors.h"
#include "platform/PlatSystem.h"

int QLX_GetConfigRoot(char *buffer, std::uint32_t size)
{
    if (!buffer || !size)
        return 0;
    buffer[0] = 0;
    std::string root = PlatGetEnv("COBALITH_HOME");
    if (root.empty()) {
        if (PlatIsRoot()) {
            root = "/var/lib/cobalith";
        } else {
            std::string data = PlatGetEnv("XDG_DATA_HOME");
            // A relative XDG_DATA_HOME counts as unset, since it would make the root depend on the
            // working directory.
            if (data.empty() || data[0] != '/') {
                std::string home = PlatGetEnv("HOME");
                if (home.empty())
                    return 0;
                data = home + "/.local/share";
            }
            root = data + "/cobalith";
        }
    }
    // "/srv/cob//" becomes "/srv/cob", while a root of "/" keeps its one character.
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    if (!QLX_CopyText(buffer, size, root.c_str())) {
        buffer[0] = 0;
        return 0;
    }
    return 1;
}

int QLX_MakeConfigRoot(char *buffer, std::uint32_t size)
{
    if (!QLX_GetConfigRoot(buffer, size))
        return 0;
    std::uint32_t err = 0;
    return QLX_CreateDirectoryTree(buffer, 0700, &err) ? 1 : 0;
}

int QLX_IsConfigNameValid(const char *name)
{
    if (!name || !name[0] || std::strlen(name) > 200)
        return 0;
    if (!std::strcmp(name, ".") || !std::strcmp(name, ".."))
        return 0;
    // Bytes are compared as unsigned: with a signed char, UTF-8 bytes from 0x80 up would be
    // negative and fail the test against 0x20.
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p; ++p)
        if (*p == '/' || *p < 0x20 || *p == 0x7F)
            return 0;
    return 1;
}

std::string QLX_GetStatePath(const char *name)
{
    char root[4096];
    if (!QLX_GetConfigRoot(root, sizeof root) || !root[0])
        return std::string();
    std::string dir = PlatPathJoin(root, "state");
    return name && *name ? PlatPathJoin(dir, name) : dir;
}

int QLX_BuildConfigPath(const char *name, const char *suffix, char *out, std::uint32_t size)
{
    if (!out || !size)
        return 0;
    out[0] = 0;
    char root[4096];
    if (!QLX_IsConfigNameValid(name) || !QLX_GetConfigRoot(root, sizeof root))
        return 0;
    // The name is checked before it is joined, the suffix is not, so callers must pass a plain
    // ending: "cblith" and ".xml" under /var/lib/cobalith give /var/lib/cobalith/cblith.xml.
    std::string path = std::string(root) + "/" + name + (suffix ? suffix : "");
    if (!QLX_CopyText(out, size, path.c_str())) {
        out[0] = 0;
        return 0;
    }
    return 1;
}

int QLX_GetConfigSavePath(const char *path, char *out, std::uint32_t size, std::uint32_t *err)
{
    std::uint32_t local = 0;
    // Pointing err at a local lets the code below set it without testing for null.
    if (!err)
        err = &local;
    if (out && size)
        out[0] = 0;
    if (!path || !path[0] || !out || !size) {
        *err = EINVAL;
        return 0;
    }
    std::string target = path;
    if (PlatIsLink(path)) {
        // A rename over the link itself would cut the operator's file off.
        PlatStat st;
        if (!PlatRealPath(path, target, err) || !PlatLstat(target.c_str(), &st, err))
            return 0;
        // The type is read from the resolved target, not from the link, so only a regular file
        // gets past this point.
        if (st.Kind != PLAT_KIND_FILE) {
            *err = st.Kind == PLAT_KIND_DIR ? PlatErrorFromErrno(EISDIR) : PlatErrorFromErrno(EINVAL);
            return 0;
        }
    }
    if (!QLX_CopyText(out, size, target.c_str())) {
        out[0] = 0;
        *err = ENAMETOOLONG;
        return 0;
    }
    return 1;
}
