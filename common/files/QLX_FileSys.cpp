/*
 * Answers questions about files and directories, changes them, and takes paths apart or builds
 * them. Calls on the file system go to the platform layer, whose bool results become 1 or 0; the
 * path functions work on text alone, except that normalising may ask for the current directory.
 * The parts build on each other: file properties come from QLX_GetFileInfo, and directory deletion
 * relies on the normalised root test. No state is kept between calls here, and texts go into
 * buffers owned by the caller.
 */
#include "common/files/QLX_FileSys.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "common/base/QLX_String.h"
#include "platform/PlatDir.h"
#include "platform/PlatErrors.h"

namespace {

// Returns 0 so that a failing function can store its code and leave in one statement.
int SetErr(std::uint32_t *err, std::uint32_t code)
{
    if (err)
        *err = code;
    return 0;
}

std::uint32_t KindOf(PlatKind k)
{
    switch (k) {
    case PLAT_KIND_FILE: return QLX_KIND_FILE;
    case PLAT_KIND_DIR: return QLX_KIND_DIR;
    case PLAT_KIND_LINK: return QLX_KIND_LINK;
    default: return QLX_KIND_OTHER;
    }
}

} // namespace

// Builds the bits from name, kind and mode without touching the disk. Only the owner's write bit
// counts for READONLY. A file ".profile" with mode 0444 gives READONLY, HIDDEN and ARCHIVE,
// together 0x23. Kinds other than directory and link, QLX_KIND_OTHER included, get ARCHIVE.
std::uint32_t QLX_MakeAttributes(const char *name, std::uint32_t kind, std::uint32_t mode)
{
    std::uint32_t a = 0;
    if (!(mode & 0200))
        a |= QLX_ATTR_READONLY;
    const char *base = QLX_GetFileName(name);
    if (base && base[0] == '.')
        a |= QLX_ATTR_HIDDEN;
    if (kind == QLX_KIND_DIR)
        a |= QLX_ATTR_DIRECTORY;
    else if (kind == QLX_KIND_LINK)
        a |= QLX_ATTR_LINK;
    else
        a |= QLX_ATTR_ARCHIVE;
    return a;
}

int QLX_GetFileInfo(const char *path, std::uint32_t flags, tagQLX_FILE_INFO *info, std::uint32_t *err)
{
    if (!info)
        return SetErr(err, CBL_ERR_BAD_ARGUMENT);
    // Cleared before the lookup, so after a failure the caller finds zeros and no leftovers of an
    // earlier item.
    std::memset(info, 0, sizeof *info);
    PlatStat st;
    if (!PlatLstat(path, &st, err))
        return 0;
    info->Kind = KindOf(st.Kind);
    info->Attributes = QLX_MakeAttributes(path, info->Kind, st.Mode);
    // Directories report size 0 instead of what the file system gives for them.
    info->Size = st.Kind == PLAT_KIND_DIR ? 0 : st.Size;
    QLX_UnixNsToDateTime(st.CtimeNs, &info->FileDate.Creation);
    QLX_UnixNsToDateTime(st.MtimeNs, &info->FileDate.Modification);
    QLX_UnixNsToDateTime(st.AtimeNs, &info->FileDate.Access);
    info->MtimeNs = st.MtimeNs;
    info->Mode = st.Mode;
    info->Uid = st.Uid;
    info->Gid = st.Gid;
    info->Links = st.Links;
    return 1;
}

int QLX_GetFileProperties(const char *path, std::uint32_t *kind, std::uint32_t *attributes, std::uint64_t *size,
                          std::uint32_t *err)
{
    // The out-values are written only after the lookup succeeded; on failure they keep what the
    // caller had in them.
    tagQLX_FILE_INFO info;
    if (!QLX_GetFileInfo(path, 0, &info, err))
        return 0;
    if (kind)
        *kind = info.Kind;
    if (attributes)
        *attributes = info.Attributes;
    if (size)
        *size = info.Size;
    return 1;
}

int QLX_IsPathExists(const char *path)
{
    PlatStat st;
    return path && *path && PlatStatFollow(path, &st, nullptr) && st.Kind == PLAT_KIND_DIR ? 1 : 0;
}

int QLX_IsSameDirectory(const char *a, const char *b)
{
    if (!a || !b || !*a || !*b)
        return 0;
    PlatStat sa, sb;
    // If both paths can be examined, device and inode alone decide, which sees through links and
    // different spellings. Checking the kind of one is enough, since equal numbers mean the same
    // item.
    if (PlatStatFollow(a, &sa, nullptr) && PlatStatFollow(b, &sb, nullptr))
        return sa.Kind == PLAT_KIND_DIR && sa.Dev == sb.Dev && sa.Ino == sb.Ino ? 1 : 0;
    // At least one path could not be examined, so the texts are compared: "/a/x/../b" and "/a/b/"
    // both become "/a/b". A path that does not fit in 4096 bytes counts as different.
    char na[4096], nb[4096];
    return QLX_NormalizePath(a, na, sizeof na, 1) && QLX_NormalizePath(b, nb, sizeof nb, 1) &&
                   std::strcmp(na, nb) == 0
               ? 1
               : 0;
}

// Items that are neither regular file, link nor directory give 0 here as well as in
// QLX_IsPathExists, so two zeros do not prove that the name is free.
int QLX_IsFileExists(const char *path)
{
    PlatStat st;
    return path && *path && PlatLstat(path, &st, nullptr) && (st.Kind == PLAT_KIND_FILE || st.Kind == PLAT_KIND_LINK)
               ? 1
               : 0;
}

int QLX_IsLinkFile(const char *path)
{
    return PlatIsLink(path) ? 1 : 0;
}

int QLX_IsDiskRoot(const char *path)
{
    // A short buffer is enough: a result too long for it cannot be "/", and the failed call gives
    // the right answer, 0. Relative paths are not resolved here and so never count as the root.
    char out[16];
    return path && QLX_NormalizePath(path, out, sizeof out, 0) && std::strcmp(out, "/") == 0 ? 1 : 0;
}

const char *QLX_GetFileName(const char *path)
{
    if (!path)
        return nullptr;
    const char *slash = std::strrchr(path, '/');
    // A path ending in '/' gives an empty name, not the last directory: "/a/b/" yields "".
    return slash ? slash + 1 : path;
}

const char *QLX_GetExtension(const char *path)
{
    const char *name = QLX_GetFileName(path);
    if (!name)
        return nullptr;
    const char *dot = std::strrchr(name, '.');
    // "a.tar.gz" gives "gz" and ".profile" gives null, while "name." gives an empty text, not
    // null.
    if (!dot || dot == name)
        return nullptr;
    return dot + 1;
}

int QLX_GetDirName(const char *path, char *dir, std::uint32_t size)
{
    // The output is emptied before path is read, so dir must not share memory with path.
    if (dir && size)
        dir[0] = '\0';
    if (!path || !dir)
        return 0;
    const char *slash = std::strrchr(path, '/');
    if (!slash)
        return 0;
    // For "/usr/lib" n is 4, giving "/usr", and dir needs 5 bytes with the NUL. For "/etc" n is 0
    // and is raised to 1 to keep the slash.
    std::size_t n = static_cast<std::size_t>(slash - path);
    if (n == 0)
        n = 1;  // an item in the root
    if (n >= size)
        return 0;
    std::memcpy(dir, path, n);
    dir[n] = '\0';
    return 1;
}

int QLX_BuildPath(const char *dir, const char *name, char *out, std::uint32_t size)
{
    if (!out || !size)
        return 0;
    // The joined text is complete before out is written, so out may be the buffer that dir or name
    // points to. Null parts count as empty.
    std::string p = PlatPathJoin(dir ? dir : "", name ? name : "");
    if (!QLX_StrCopy(out, p.c_str(), size)) {
        out[0] = '\0';
        return 0;
    }
    return 1;
}

// Splits the path at each '/' and keeps a stack of components, then joins them again.
// "/a/./b//../c/" stacks a and b, drops b at "..", adds c and gives "/a/c". The disk is not asked,
// so a ".." behind a link goes back in the text, not to the parent of the link's target. out must
// not share memory with path, as it is emptied first.
int QLX_NormalizePath(const char *path, char *out, std::uint32_t size, std::uint32_t flags)
{
    if (out && size)
        out[0] = '\0';
    if (!path || !*path || !out || !size)
        return 0;
    std::string in(path);
    if ((flags & 1) && in[0] != '/')
        in = PlatPathJoin(PlatGetCwd(), in);
    bool absolute = in[0] == '/';
    std::vector<std::string> parts;
    std::size_t i = 0;
    while (i < in.size()) {
        std::size_t j = in.find('/', i);
        if (j == std::string::npos)
            j = in.size();
        std::string part = in.substr(i, j - i);
        i = j + 1;
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            // A ".." removes the component before it. With none left, it is dropped in an absolute
            // path ("/../a" is "/a") but kept in a relative one, so "../../a" stays as it is.
            if (!parts.empty() && parts.back() != "..")
                parts.pop_back();
            else if (!absolute)
                parts.push_back(part);
            continue;
        }
        parts.push_back(part);
    }
    std::string r = absolute ? "/" : "";
    for (std::size_t k = 0; k < parts.size(); ++k) {
        if (k)
            r += '/';
        r += parts[k];
    }
    // Everything cancelled out in a relative path, as in "a/..": the result is "." because an
    // empty text would name nothing.
    if (r.empty())
        r.assign(1, '.');
    if (!QLX_StrCopy(out, r.c_str(), size)) {
        out[0] = '\0';
        return 0;
    }
    return 1;
}

int QLX_CreateDirectory(const char *path, std::uint32_t *err)
{
    return QLX_CreateDirectoryAt(PLAT_NO_DIR, path, err);
}

int QLX_CreateDirectoryAt(int dirFd, const char *name, std::uint32_t *err)
{
    if (PlatMakeDirAt(dirFd, name, 0777, err))
        return 1;
    // A parent of ours given a read-only mode: opened up and tried again.
    if (err && *err == PlatErrorFromErrno(EACCES) && PlatOpenUpParentDirAt(dirFd, name) &&
        PlatMakeDirAt(dirFd, name, 0777, err))
        return 1;
    PlatStat st;
    // Any failure is reported as CBL_ERR_DIR_EXISTS if a directory, or a link to one, has the
    // name. Otherwise the code of the last attempt stays.
    if (name && *name && PlatStatFollowAt(dirFd, name, &st, nullptr) && st.Kind == PLAT_KIND_DIR)
        return SetErr(err, CBL_ERR_DIR_EXISTS);
    return 0;
}

int QLX_CreateDirectoryTree(const char *path, std::uint32_t mode, std::uint32_t *err)
{
    return PlatMakeDirs(path, mode, err) ? 1 : 0;
}

int QLX_DeleteFileEx(const char *path, std::uint32_t *err)
{
    // Directories are turned away before the platform call, so the caller gets the "is a
    // directory" code.
    if (PlatIsDir(path))
        return SetErr(err, PlatErrorFromErrno(21 /* EISDIR */));
    return PlatDeleteFile(path, err) ? 1 : 0;
}

int QLX_DeleteFile(const char *path)
{
    return QLX_DeleteFileEx(path, nullptr);
}

int QLX_DeleteDirectory(const char *path, std::uint32_t *err)
{
    return QLX_DeleteDirectoryEx(path, 0, err);
}

int QLX_DeleteDirectoryEx(const char *path, std::uint32_t flags, std::uint32_t *err)
{
    // An empty path and the root are refused before anything is removed. The root test normalises,
    // so "//" and "/usr/.." are refused too.
    if (!path || !*path || QLX_IsDiskRoot(path))
        return SetErr(err, CBL_ERR_UNUSABLE);
    return PlatRemoveTree(path, err) ? 1 : 0;
}

int QLX_MoveFileEx(const char *source, const char *destination, std::uint32_t *err)
{
    return PlatRename(source, destination, err) ? 1 : 0;
}

int QLX_CopyLinkFile(const char *source, const char *destination, std::uint32_t *err)
{
    return PlatCopyLink(source, destination, err) ? 1 : 0;
}

int QLX_CopyFileMetaData(const char *source, const char *destination, std::uint32_t bits, std::uint32_t *err)
{
    return PlatCopyMeta(source, destination, bits, err) ? 1 : 0;
}

int QLX_GetDiskFreeSpace(const char *path, std::uint64_t *freeBytes, std::uint64_t *totalBytes, std::uint32_t *err)
{
    return PlatFreeSpace(path, freeBytes, totalBytes, err) ? 1 : 0;
}

int QLX_GetUserDir(char *dir, std::uint32_t size)
{
    if (!dir || !size)
        return 0;
    return QLX_StrCopy(dir, PlatGetHomeDir().c_str(), size);
}

char *QLX_MakeSafeFileName(const char *text, char *out, std::uint32_t size)
{
    if (!out || !size)
        return out;
    std::string s = PlatSafeComponent(text ? text : "");
    QLX_StrCopy(out, s.c_str(), size);
    return out;
}

int QLX_ConnectNetworkDrive(const char *drive, const char *share, const char *user, const char *password,
                            std::uint32_t *err)
{
    return SetErr(err, CBL_ERR_NOT_SUPPORTED);
}
