/*
 * Examines a path with lstat and fills the caller's record with its kind, permission bits, link
 * text and, on request, owner and group names. Names come from the reentrant lookups with a buffer
 * per call, so threads share no static result. An id without an entry is written as its decimal
 * number.
 */
#include "platform/PlatOwner.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

void CopyBounded(char *dst, std::size_t size, const char *src)
{
    std::snprintf(dst, size, "%s", src ? src : "");
}

void UserName(uid_t uid, char *out, std::size_t size)
{
    std::vector<char> buf(16384);
    passwd pw{};
    passwd *found = nullptr;
    if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found)
        CopyBounded(out, size, found->pw_name);
    else
        std::snprintf(out, size, "%u", static_cast<unsigned>(uid));
}

void GroupName(gid_t gid, char *out, std::size_t size)
{
    std::vector<char> buf(16384);
    group gr{};
    group *found = nullptr;
    if (getgrgid_r(gid, &gr, buf.data(), buf.size(), &found) == 0 && found)
        CopyBounded(out, size, found->gr_name);
    else
        std::snprintf(out, size, "%u", static_cast<unsigned>(gid));
}

} // namespace

int PlatGetOwnerInfo(const char *path, PlatOwnerInfo *info, int withNames, std::uint32_t *err)
{
    struct stat st;
    if (!path || !info || lstat(path, &st) != 0) {
        // errno means something only when lstat has run; with a null argument the answer is
        // EINVAL.
        if (err)
            *err = path && info ? static_cast<std::uint32_t>(errno) : EINVAL;
        return 0;
    }
    info->IsLink = S_ISLNK(st.st_mode) ? 1 : 0;
    info->IsRegular = S_ISREG(st.st_mode) ? 1 : 0;
    info->Mode = st.st_mode & 07777;
    info->User[0] = info->Group[0] = 0;
    if (withNames) {
        UserName(st.st_uid, info->User, sizeof info->User);
        GroupName(st.st_gid, info->Group, sizeof info->Group);
    }
    info->LinkTarget[0] = 0;
    if (info->IsLink) {
        // readlink adds no terminator, so one byte is kept back for it. A failure gives -1, which
        // ends the text at index 0.
        ssize_t n = readlink(path, info->LinkTarget, sizeof info->LinkTarget - 1);
        info->LinkTarget[n > 0 ? n : 0] = 0;
    }
    return 1;
}
