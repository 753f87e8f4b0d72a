#include "engines/QLX_SyncWorker.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <new>
#include <utility>

#include "common/files/QLX_Digest.h"
#include "common/threads/QLX_Event.h"
#include "common/files/QLX_FileSys.h"
#include "common/base/QLX_Report.h"
#include "common/model/QLX_SyncCommand.h"
#include "engines/QLX_SyncManager.h"
#include "engines/QLX_FsdListing.h"
#include "platform/PlatDir.h"
#include "platform/PlatErrors.h"
#include "platform/PlatFile.h"
#include "platform/PlatMeta.h"

namespace {

constexpr std::uint32_t kCopyBufferLength = 0x40000;  // 262144
constexpr std::uint32_t kBlockLength = 40960;
// copy_file_range in pieces of this size, so a stop is seen quickly.
constexpr std::uint64_t kRangeChunk = 8u << 20;
// Files below this size are copied through an unnamed temporary file. Above
// it the name's cost is lost in the data's, and a copy the file system
// refuses to name would be long to make again.
constexpr std::uint64_t kUnnamedMax = 1u << 20;

void DigestToHex(const unsigned char digest[32], char *hex)
{
    static const char kDigits[] = "0123456789ABCDEF";
    for (int i = 0; i < 32; ++i) {
        hex[2 * i] = kDigits[digest[i] >> 4];
        hex[2 * i + 1] = kDigits[digest[i] & 15];
    }
    hex[64] = 0;
}

bool IsAllZero(const unsigned char *p, std::size_t n)
{
    return n == 0 || (p[0] == 0 && std::memcmp(p, p + 1, n - 1) == 0);
}

// The hole or data run of a file around the offsets a block copy walks
// through in order, asked of the file system only when passed.
struct HoleMap {
    std::uint64_t Data = 0;  // [From, Data) is a hole, [Data, End) data
    std::uint64_t End = 0;
    bool Valid = false;
    bool Find(int fd, std::uint64_t offset, std::uint32_t *err)
    {
        if (Valid && offset < End)
            return true;
        Valid = PlatFileDataExtent(fd, offset, &Data, &End, err);
        if (Valid && End <= offset)  // only a hole up to the end of the file
            End = UINT64_MAX;
        return Valid;
    }
    bool IsHole(std::uint64_t offset, std::uint64_t n) const { return Valid && offset + n <= Data; }
};

// Writes the block src of a sparse source over the destination block dst
// (got bytes of it read; null for a fresh file, which reads as zeros) page
// by page: pages of zeros become holes instead of written zeros, equal
// pages are left alone.
bool WriteSparseBlock(int fd, const unsigned char *src, const unsigned char *dst, std::size_t got,
                      std::size_t n, std::uint64_t offset, std::uint32_t *err)
{
    constexpr std::size_t kPage = 4096;
    for (std::size_t p = 0; p < n; p += kPage) {
        std::size_t len = n - p < kPage ? n - p : kPage;
        if (p + len <= got && std::memcmp(src + p, dst + p, len) == 0)
            continue;
        if (IsAllZero(src + p, len) && (!dst || PlatFilePunchHole(fd, offset + p, len, nullptr)))
            continue;
        if (!PlatPwriteFull(fd, src + p, len, offset + p, err))
            return false;
    }
    return true;
}

// Removes a temporary file on every path that does not hand it over.
// Dir (borrowed: the known directory's descriptor) holds Name.
struct TempFile {
    int Dir = PLAT_NO_DIR;
    std::string Name;
    bool Keep = false;
    ~TempFile()
    {
        if (!Name.empty() && !Keep)
            PlatDeleteFileAt(Dir, Name.c_str(), nullptr);
    }
};

// A metadata copy reads the source and writes the destination: while the
// source is still there, the destination is the side that failed.
const char *MetaFailedPath(const char *source, const char *dest)
{
    PlatStat st;
    return PlatLstat(source, &st, nullptr) ? dest : source;
}

// The part of path below the command's destination root ("" for the root
// itself) and the root as path spells it; null when path is not in it.
const char *BelowDestRoot(QLX_SyncCommand *command, const char *path, std::string *root)
{
    return command ? QLX_FsdListing::BelowRoot(command->GetDestDirectory(), path, root) : nullptr;
}

// A directory of a destination path that must not be written through.
int IsRefused(std::uint32_t code)
{
    return code == PlatErrorFromErrno(ELOOP) || code == PlatErrorFromErrno(ENOTDIR);
}

// The metadata of bits between path (the source side) and destPath, toDest
// from path to destPath, else back. Below the destination root destPath is
// reached beneath it, no link among its directories followed (ELOOP), and
// read or written through its own descriptor: a link swapped in for one of
// them since they were looked at changes nothing outside the tree.
bool CopyMetaWithDest(QLX_SyncCommand *command, std::uint32_t bits, const char *path, const char *destPath,
                      bool toDest, std::uint32_t *err)
{
    std::string root;
    const char *rel = BelowDestRoot(command, destPath, &root);
    if (rel && *rel)
        return PlatCopyMetaBelow(path, root.c_str(), rel, toDest, bits, err);
    return toDest ? QLX_CopyFileMetaData(path, destPath, bits, err) : QLX_CopyFileMetaData(destPath, path, bits, err);
}

}  // namespace

QLX_SyncWorker::QLX_SyncWorker(QLX_SyncManager *engine, QLX_SyncCommand *command,
                               QLX_CopyCounters *counters, const char *reportName, int preview,
                               std::uint32_t copyMetaData)
    : m_Engine(engine), m_Command(command), m_Counters(counters), m_ReportName(reportName),
      m_Preview(preview ? 1 : 0), m_Verify((copyMetaData & 0x80) ? 1 : 0),
      m_BlockLevel((copyMetaData & 0x800) ? 1 : 0), m_MetaFlags(copyMetaData | 4)
{
}

QLX_SyncWorker::~QLX_SyncWorker() { ReleaseBuffers(); }

int QLX_SyncWorker::InitBuffers()
{
    QLX_REPORT_FUNC report = QLX_GetReportFunction(m_ReportName, __LINE__);
    if (!m_CopyBuffer) {
        m_CopyBuffer = static_cast<unsigned char *>(std::malloc(kCopyBufferLength));
        if (!m_CopyBuffer) {
            report(QLX_LEVEL_ERROR, "Cannot alloc copy buffer (%" PRIu32 " bytes)",
                   kCopyBufferLength);
            return 0;
        }
    }
    if (!m_BlockLevel)
        return 1;
    if (!m_SourceBlock) {
        m_SourceBlock = static_cast<unsigned char *>(std::malloc(kBlockLength));
        if (!m_SourceBlock) {
            report(QLX_LEVEL_ERROR, "Cannot alloc bit-level sync source buffer (%" PRIu32 " bytes)",
                   kBlockLength);
            return 0;
        }
    }
    if (!m_DestBlock) {
        m_DestBlock = static_cast<unsigned char *>(std::malloc(kBlockLength));
        if (!m_DestBlock) {
            report(QLX_LEVEL_ERROR, "Cannot alloc bit-level sync dest buffer (%" PRIu32 " bytes)",
                   kBlockLength);
            return 0;
        }
    }
    return 1;
}

void QLX_SyncWorker::ReleaseBuffers()
{
    std::free(m_CopyBuffer);
    std::free(m_SourceBlock);
    std::free(m_DestBlock);
    m_CopyBuffer = m_SourceBlock = m_DestBlock = nullptr;
}

int QLX_SyncWorker::BuildFullName(const char *directory, const char *name, char *out,
                                  std::uint32_t length)
{
    return QLX_BuildPath(directory, name, out, length);
}

int QLX_SyncWorker::IsStopped()
{
    return m_StopEvent && m_StopEvent->Wait(0) == QLX_WAIT_OK;
}

int QLX_SyncWorker::Record(const char *text, const char *path, std::uint32_t code)
{
    m_Engine->AddProcessError(m_Command, text, path, code, 0);
    return 0;
}

// An open that failed: a busy file asks for a retry where the engine wants
// one, anything else is recorded as "Cannot Open File".
int QLX_SyncWorker::OpenFailed(const char *path, std::uint32_t code, std::uint32_t *codeOut)
{
    if (m_RetryOnBusy && code == CBL_ERR_CANNOT_OPEN_NOW) {
        m_Retry = 1;
        if (codeOut)
            *codeOut = code;
        return 0;
    }
    return Record("Cannot Open File", path, code);
}

int QLX_SyncWorker::SourceChanged(const char *text, const char *path, std::uint32_t err,
                                  std::uint32_t *code)
{
    if (!m_RetryOnBusy && !m_SourceChangeFollows)
        return Record(text, path, err);
    if (m_RetryOnBusy)
        m_Retry = 1;
    if (code)
        *code = CBL_ERR_CANNOT_OPEN_NOW;
    return 0;
}

int QLX_SyncWorker::CalcDestSignature(const char *path, char *hex, std::uint32_t length,
                                      std::uint32_t *code)
{
    return QLX_CalcFileSigSHA256(path, 0, m_StopEvent, code, hex, length);
}

int QLX_SyncWorker::DoCopyFile(const char *source, const char *dest, std::uint64_t size,
                               std::uint32_t *code, int destNew)
{
    m_Retry = 0;
    // A tree copy in hand goes on file by file: a pause holds the next one.
    if (m_Engine && !m_Engine->WaitWhilePaused(m_StopEvent)) {
        if (code)
            *code = CBL_ERR_STOP_REQUESTED;
        return 0;
    }
    // Outside preview no lstat per file: the source's open refuses a link
    // (O_NOFOLLOW) and BeginCopy turns to the link copy then.
    if (m_Preview && QLX_IsLinkFile(source))
        return DoCopyFileLink(source, dest, code);
    struct Chooser {
        int &Flag;
        explicit Chooser(int &flag) : Flag(flag) { Flag = 1; }
        ~Chooser() { Flag = 0; }
    } chooser(m_LinkFallback);
    struct DestNew {
        int &Flag;
        DestNew(int &flag, int on) : Flag(flag) { Flag = on ? 1 : 0; }
        ~DestNew() { Flag = 0; }
    } destNewFlag(m_DestNew, destNew);
    // A destination this process may not write in place (read-only, as a
    // copy of a read-only source leaves it) is replaced whole instead, as the
    // direct copy does through its directory.
    if (m_BlockLevel && PlatIsFile(dest) && PlatCanWrite(dest))
        return DoCopyFileBitLevel(source, dest, size, code);
    return DoCopyFileDirect(source, dest, size, code);
}

int QLX_SyncWorker::DoCopyFileLink(const char *source, const char *dest, std::uint32_t *code)
{
    if (m_Preview) {
        m_Counters->OnFileSynced(0);
        return 1;
    }
    if (!PlatIsLink(source))
        return 1;
    if (!ValidateDirectory(dest, code))
        return 0;
    std::uint32_t err = 0;
    // A copy back reads the link beneath the destination root, its owner
    // and times with it: one swapped in for a directory since the check
    // would bring in a link of that name outside.
    std::string root;
    const char *rel = BelowDestRoot(m_Command, source, &root);
    PlatMeta meta;
    const std::uint32_t linkBits = m_MetaFlags & (PLAT_META_OWNER | PLAT_META_TIMES);
    std::string target;
    // So is a link of the source side, beneath the run's open source root.
    const int beneath = rel && *rel ? -1 : ReadSourceLink(source, linkBits, &target, &meta, &err);
    const bool back = (rel && *rel) || beneath >= 0;
    // Made, named and given its owner and times in the directory just
    // checked, through its descriptor: never through a link swapped in.
    int dirFd = PLAT_NO_DIR;
    const char *name = DestAt(dest, &dirFd);
    bool copied;
    if (back) {
        copied = (beneath >= 0 ? beneath == 1 : PlatReadLinkBelow(root.c_str(), rel, linkBits, &target, &meta, &err)) &&
                 PlatPlaceLinkAt(dirFd, target.c_str(), name, meta, 0, &err);
    } else {
        copied = PlatCopyLinkAt(source, dirFd, name, &err);
    }
    if (!copied) {
        if (IsGoneCode(err) && !PlatIsLink(source))
            return 1;
        if (m_RetryOnBusy && err == CBL_ERR_CANNOT_OPEN_NOW) {
            m_Retry = 1;
        } else {
            Record("Cannot Copy Link File", source, err);
        }
        if (code)
            *code = err;
        return 0;
    }
    // The link's own times (and owner): without them every run would copy it again.
    if (!((back || PlatReadMeta(source, linkBits, &meta, &err)) &&
          PlatApplyLinkMetaAt(dirFd, name, meta, linkBits, &err)))
        return Record("Cannot Copy File Meta Data", MetaFailedPath(source, dest), err);
    m_Counters->OnFileSynced(0);
    PlatStat written;
    if (PlatLstatAt(dirFd, name, &written, nullptr))
        m_Counters->OnFileInStep(dest, QLX_KIND_LINK, 0, written.MtimeNs);  // listings give links no size
    return 1;
}

// The common start of a direct and a block-level copy: preview, a vanished
// source, the destination's directories, the buffers and the source opened
// (shared) with its length. 1 to go on; 0 ends the copy with *result.
int QLX_SyncWorker::BeginCopy(const char *source, const char *dest, std::uint64_t size,
                              std::uint32_t *code, PlatFd &in, PlatStat *st, int *result)
{
    *result = 1;
    if (m_Preview) {
        m_Counters->OnFileSynced(size);
        return 0;
    }
    // A source gone meanwhile shows as ENOENT at the open below.
    *result = 0;
    if (!IsKnownDestDir(dest) && !ValidateDirectory(dest, code))
        return 0;
    if (!InitBuffers())
        return Record("Cannot Open File", source, CBL_ERR_NO_MEMORY);
    std::uint32_t err = 0;
    PlatOpenSpec readSpec;
    readSpec.NoFollow = true;
    readSpec.Share = PLAT_SHARE_SHARED;
    // A copy back reads the destination side: opened beneath its root, no
    // link among its directories followed (one swapped in since the scan
    // would bring in what lies outside).
    std::string root;
    const char *rel = BelowDestRoot(m_Command, source, &root);
    const bool below = rel && *rel;
    // (A link met on the source side goes to the link copy, which reads it
    // beneath the source root too.)
    if (!(below ? PlatFileOpenBelow(root.c_str(), rel, readSpec, in, &err, st)
                : OpenSourceFile(source, readSpec, in, &err, st))) {
        if (IsGoneCode(err))
            *result = 1;
        else if (m_LinkFallback && err == PlatErrorFromErrno(ELOOP) && PlatIsLink(source) &&
                 (!below || CheckDestParents(m_Command, source, nullptr) == 1))
            *result = DoCopyFileLink(source, dest, code);
        else
            OpenFailed(source, err, code);
        return 0;
    }
    return 1;
}

bool QLX_SyncWorker::OpenSourceFile(const char *source, const PlatOpenSpec &spec, PlatFd &in,
                                    std::uint32_t *err, PlatStat *st)
{
    // Below the source root: one openat2 beneath the run's open root, so a
    // directory swapped for a link since it was listed is not followed.
    int beneath = m_Engine && m_Command
                      ? m_Engine->GetSourceTree()->OpenFile(m_Command->GetSourceDirectory(), source, spec, in, err, st)
                      : -1;
    return beneath < 0 ? PlatFileOpen(source, spec, in, err, st) : beneath == 1;
}

int QLX_SyncWorker::ReadSourceLink(const char *source, std::uint32_t bits, std::string *target, PlatMeta *meta,
                                   std::uint32_t *err)
{
    return m_Engine && m_Command
               ? m_Engine->GetSourceTree()->ReadLink(m_Command->GetSourceDirectory(), source, bits, target, meta, err)
               : -1;
}

// Verification against sourceHex (when given) of the written file, then its
// metadata. 1 when both passed; failures are recorded, a stop is not. The
// times are those of the source as it was opened (st): a source replaced or
// changed during the copy then looks newer than the copy, never equal to it,
// and the next run copies it again.
int QLX_SyncWorker::FinishCopy(const char *source, const char *written, const char *dest,
                               const char *sourceHex, const PlatStat &st, std::uint32_t *code,
                               int sourceFd, int writtenFd)
{
    std::uint32_t err = 0;
    if (sourceHex) {
        char destHex[256] = {};
        if (!CalcDestSignature(written, destHex, sizeof(destHex), &err)) {
            if (err == CBL_ERR_STOP_REQUESTED) {
                if (code)
                    *code = err;
                return 0;
            }
            return Record("Cannot Verify Destination File", dest, err);
        }
        if (std::strcmp(destHex, sourceHex) != 0)
            return Record("Cannot Verify Destination File", dest, PlatErrorFromErrno(EIO));
    }
    if (!CopyFileMeta(source, st, &err, sourceFd, writtenFd))
        // Gone, or replaced by another kind of item since it was opened.
        return IsGoneCode(err) || !PlatIsFile(source)
                   ? SourceChanged("Cannot Copy File Meta Data", source, err, code)
                   : Record("Cannot Copy File Meta Data", MetaFailedPath(source, dest), err);
    return 1;
}

int QLX_SyncWorker::DoCopyFileDirect(const char *source, const char *dest, std::uint64_t size,
                                     std::uint32_t *code)
{
    PlatFd in;
    PlatStat st;
    int result = 0;
    if (!BeginCopy(source, dest, size, code, in, &st, &result))
        return result;
    std::uint32_t err = 0;
    const std::uint64_t length = st.Size;

    // Small files without verification, ACLs or attributes to copy go in
    // unnamed: a first run of many small files pays for the temporary name's
    // create and rename as much as for the data.
    const std::uint32_t fileBits = FileMetaDataFlags(m_MetaFlags);
    if (!m_NoUnnamed && !(m_Verify && length != 0) && length < kUnnamedMax &&
        !(fileBits & (PLAT_META_ACL | PLAT_META_XATTR))) {
        int r = CopyUnnamed(source, dest, st, in, code);
        if (r >= 0)
            return r;
        if (!PlatFileSeek(in.Get(), 0, &err))
            return Record("Error Reading File", source, err);
    }

    TempFile temp;
    PlatFd out;
    int dirFd = PLAT_NO_DIR;
    const char *name = DestAt(dest, &dirFd);
    int created = PlatCreateTempFileAt(dirFd, name, st.Mode & 0777, out, temp.Name, &err);
    if (!created && IsGoneCode(err) && m_KnownDirUsed) {
        // The directory taken as known went meanwhile: make it again.
        ForgetKnownDir();
        if (!ValidateDirectory(dest, code))
            return 0;
        name = DestAt(dest, &dirFd);
        created = PlatCreateTempFileAt(dirFd, name, st.Mode & 0777, out, temp.Name, &err);
    }
    // A directory of ours given a read-only mode (its final one, set again
    // after this write): opened up for the copy.
    if (!created && err == PlatErrorFromErrno(EACCES) && PlatOpenUpParentDirAt(dirFd, name))
        created = PlatCreateTempFileAt(dirFd, name, st.Mode & 0777, out, temp.Name, &err);
    if (!created) {
        if (m_RetryOnBusy && err == CBL_ERR_CANNOT_OPEN_NOW) {
            m_Retry = 1;
            if (code)
                *code = err;
            return 0;
        }
        return Record("Cannot Create File", dest, err);
    }
    temp.Dir = dirFd;

    char sourceHex[65] = {};
    const int verify = m_Verify && length != 0;
    std::uint64_t remaining = length;
    // A sparse source keeps its holes: zeros are not written out.
    const bool sparse = PlatIsSparse(st);
    if (!verify) {
        // No per-block work: let the kernel move the data.
        while (remaining) {
            if (IsStopped()) {
                if (code)
                    *code = CBL_ERR_STOP_REQUESTED;
                return 0;
            }
            std::uint64_t n = remaining < kRangeChunk ? remaining : kRangeChunk;
            std::uint64_t done = 0;
            if (!(sparse ? PlatCopyRangeSparse(in.Get(), out.Get(), n, &done, &err)
                         : PlatCopyRange(in.Get(), out.Get(), n, &done, &err)))
                return Record("Error Writing File", dest, err);
            if (done != n)  // the source shrank while it was copied
                return SourceChanged("Error Reading File", source, PlatErrorFromErrno(EIO), code);
            remaining -= n;
        }
    } else {
        sha256_context ctx;
        sha256_starts(&ctx);
        while (remaining) {
            if (IsStopped()) {
                if (code)
                    *code = CBL_ERR_STOP_REQUESTED;
                return 0;
            }
            std::uint32_t n =
                remaining < kCopyBufferLength ? (std::uint32_t)remaining : kCopyBufferLength;
            std::size_t got = 0;
            if (!PlatReadFull(in.Get(), m_CopyBuffer, n, &got, &err))
                return Record("Error Reading File", source, err);
            if (got != n)
                return SourceChanged("Error Reading File", source, PlatErrorFromErrno(EIO), code);
            sha256_update(&ctx, m_CopyBuffer, n);
            if (!(sparse ? WriteSparseBlock(out.Get(), m_CopyBuffer, nullptr, 0, n, length - remaining, &err)
                         : PlatWriteFull(out.Get(), m_CopyBuffer, n, &err)))
                return Record("Error Writing File", dest, err);
            remaining -= n;
        }
        if (sparse && !PlatFileTruncate(out.Get(), length, &err))
            return Record("Error Writing File", dest, err);
        unsigned char digest[32];
        sha256_finish(&ctx, digest);
        DigestToHex(digest, sourceHex);
    }
    // The share lock outlives the close until the rename: an unlocked
    // temporary file is one whose writer died.
    PlatFd lock;
    if (!PlatFileDup(out.Get(), lock, &err) || !PlatFileClose(out, &err))
        return Record("Error Writing File", dest, err);

    // Only the verification reads it back by its path.
    const std::string written = verify && dirFd >= 0 ? PlatPathJoin(m_KnownDir, temp.Name) : temp.Name;
    if (!FinishCopy(source, written.c_str(), dest, verify ? sourceHex : nullptr, st, code, in.Get(),
                    lock.Get()))
        return 0;
    in.Reset();
    if (!PlatRenameAt(dirFd, temp.Name.c_str(), name, &err) &&
        !(err == PlatErrorFromErrno(EACCES) && PlatOpenUpParentDirAt(dirFd, name) &&
          PlatRenameAt(dirFd, temp.Name.c_str(), name, &err)))
        return Record("Cannot Create File", dest, err);
    temp.Keep = true;
    // A whole new file replaced one an interrupted in-place copy had marked.
    if (!PlatClearMarkAt(dirFd, name, &err))
        return Record("Error Writing File", dest, err);
    m_Counters->OnFileSynced(length);
    m_Counters->OnFileInStep(dest, QLX_KIND_FILE, length, st.MtimeNs);
    return 1;
}

int QLX_SyncWorker::CopyUnnamed(const char *source, const char *dest, const PlatStat &st, PlatFd &in,
                                std::uint32_t *code)
{
    std::uint32_t err = 0;
    PlatFd out;
    int dirFd = PLAT_NO_DIR;
    const char *name = DestAt(dest, &dirFd);
    // Every failure to make it (a directory gone, a mode in the way, a busy
    // file) gets its handling and record on the named way.
    if (!PlatCreateUnnamedFileAt(dirFd, name, st.Mode & 0777, out, &err)) {
        if (err == PlatErrorFromErrno(EOPNOTSUPP))
            m_NoUnnamed = 1;
        return -1;
    }
    const std::uint64_t length = st.Size;
    const bool sparse = PlatIsSparse(st);
    std::uint64_t done = 0;
    if (IsStopped()) {
        if (code)
            *code = CBL_ERR_STOP_REQUESTED;
        return 0;
    }
    if (length && !(sparse ? PlatCopyRangeSparse(in.Get(), out.Get(), length, &done, &err)
                           : PlatCopyRange(in.Get(), out.Get(), length, &done, &err)))
        return Record("Error Writing File", dest, err);
    if (done != length)  // the source shrank while it was copied
        return SourceChanged("Error Reading File", source, PlatErrorFromErrno(EIO), code);

    // Metadata by descriptor, as on the named way.
    if (!FinishCopy(source, nullptr, dest, nullptr, st, code, in.Get(), out.Get()))
        return 0;

    // Closed before it is named, so that a write-back error at the close
    // (network file systems) fails the copy instead of a named file.
    PlatFd named;
    if (!PlatFileDup(out.Get(), named, &err) || !PlatFileClose(out, &err))
        return Record("Error Writing File", dest, err);
    bool replaced = false;
    if (!PlatPlaceUnnamedFileAt(named.Get(), dirFd, name, &replaced, &err)) {
        // Not named (nothing is left behind): once more on the named way,
        // which reports what stands in the way. A directory that is there
        // yet takes no unnamed file's name: the naming is refused here.
        char dir[4096];
        if (err != PlatErrorFromErrno(EEXIST) && !IsGoneCode(err) && QLX_GetDirName(dest, dir, sizeof(dir)) &&
            PlatIsDir(dir) && PlatCanWrite(dir))
            m_NoUnnamed = 1;
        return -1;
    }
    in.Reset();
    // A file replaced whole loses the mark an interrupted in-place copy left;
    // so does a new name, unless its directory is new.
    if ((replaced || !m_DestNew) && !PlatClearMarkAt(dirFd, name, &err))
        return Record("Error Writing File", dest, err);
    m_Counters->OnFileSynced(length);
    m_Counters->OnFileInStep(dest, QLX_KIND_FILE, length, st.MtimeNs);
    return 1;
}

int QLX_SyncWorker::DoCopyFileBitLevel(const char *source, const char *dest, std::uint64_t size,
                                       std::uint32_t *code)
{
    if (!m_BlockLevel)  // no block buffers: this worker copies whole files
        return DoCopyFileDirect(source, dest, size, code);
    PlatFd in;
    PlatStat st;
    int result = 0;
    if (!BeginCopy(source, dest, size, code, in, &st, &result))
        return result;
    std::uint32_t err = 0;
    const std::uint64_t length = st.Size;

    PlatOpenSpec destSpec;
    destSpec.Write = true;
    destSpec.NoFollow = true;
    destSpec.Share = PLAT_SHARE_EXCLUSIVE;
    PlatFd out;
    PlatStat old;
    int dirFd = PLAT_NO_DIR;
    const char *name = DestAt(dest, &dirFd);
    if (!PlatFileOpenAt(dirFd, name, destSpec, out, &err, &old)) {
        // The directory taken as known went meanwhile: the direct copy
        // checks and makes it again.
        if (IsGoneCode(err) && m_KnownDirUsed) {
            in.Reset();
            return DoCopyFileDirect(source, dest, size, code);
        }
        return OpenFailed(dest, err, code);
    }

    // Growing the file (or filling its holes) takes blocks the disk may not
    // have: a rewrite in place that runs out of them half way would leave
    // neither version. Such a copy goes to a temporary file instead, which
    // fails without touching the old one.
    // (A sparse source's holes stay holes and take nothing.)
    const std::uint64_t needed = PlatIsSparse(st) && st.Allocated < length ? st.Allocated : length;
    if (needed > old.Allocated) {
        std::uint64_t freeBytes = 0;
        const std::uint64_t margin = 1u << 20;
        if (!PlatFreeSpace(dest, &freeBytes, nullptr, nullptr) ||
            freeBytes < needed - old.Allocated + margin) {
            out.Reset();
            in.Reset();
            return DoCopyFileDirect(source, dest, size, code);
        }
    }

    // Before the first byte changes the file is marked incomplete, durably
    // (a mark beside it, synced): a crash or a kill at any later point leaves
    // a file that every run copies again from the source and that no run
    // copies back. Only a complete (and verified) copy gets its times and
    // loses the mark.
    struct IncompleteMark {
        int Dir;
        const char *Name;
        bool Set = false;
        bool Done = false;
        int Place()
        {
            if (!Set && !PlatSetMarkAt(Dir, Name, nullptr))
                return 0;
            Set = true;
            return 1;
        }
        ~IncompleteMark()
        {
            if (Set && !Done)
                PlatSetTimesAt(Dir, Name, 0, 0, nullptr);  // and older than any source
        }
    } mark{dirFd, name};
    // A file that cannot be marked is not rewritten in place.
    auto direct = [&]() {
        out.Reset();
        in.Reset();
        return DoCopyFileDirect(source, dest, size, code);
    };

    if (length != old.Size) {
        if (!mark.Place())
            return direct();
        if (!PlatFileTruncate(out.Get(), length, &err))
            return Record("Cannot Set Dest File Length", dest, err);
    }

    const int verify = m_Verify && length != 0;
    sha256_context ctx;
    if (verify)
        sha256_starts(&ctx);
    std::uint64_t rewritten = 0;
    std::uint64_t offset = 0;
    const bool sparse = PlatIsSparse(st);
    HoleMap srcHoles, destHoles;
    while (offset < length) {
        if (IsStopped()) {
            if (code)
                *code = CBL_ERR_STOP_REQUESTED;
            return 0;
        }
        std::uint64_t left = length - offset;
        std::uint32_t n = left < kBlockLength ? (std::uint32_t)left : kBlockLength;
        std::size_t got = 0;
        if (sparse && !srcHoles.Find(in.Get(), offset, &err))
            return Record("Error Reading File", source, err);
        if (sparse && srcHoles.IsHole(offset, n)) {
            std::memset(m_SourceBlock, 0, n);
        } else {
            if (!PlatPreadFull(in.Get(), m_SourceBlock, n, offset, &got, &err))
                return Record("Error Reading File", source, err);
            if (got != n)  // the source shrank while it was copied
                return SourceChanged("Error Reading File", source, PlatErrorFromErrno(EIO), code);
        }
        if (verify)
            sha256_update(&ctx, m_SourceBlock, n);
        if (sparse && IsAllZero(m_SourceBlock, n)) {
            // A hole over a hole: nothing to read or write.
            if (!destHoles.Find(out.Get(), offset, &err))
                return Record("Error Reading File", dest, err);
            if (destHoles.IsHole(offset, n)) {
                offset += n;
                continue;
            }
        }
        if (!PlatPreadFull(out.Get(), m_DestBlock, n, offset, &got, &err))
            return Record("Error Reading File", dest, err);
        if (got != n || std::memcmp(m_SourceBlock, m_DestBlock, n) != 0) {
            if (!mark.Set && !mark.Place())
                return direct();
            if (!(sparse ? WriteSparseBlock(out.Get(), m_SourceBlock, m_DestBlock, got, n, offset, &err)
                         : PlatPwriteFull(out.Get(), m_SourceBlock, n, offset, &err)))
                return Record("Error Writing File", dest, err);
            rewritten += n;
        }
        offset += n;
    }
    // The new content is on disk before the times say it is complete.
    if (mark.Set && !PlatFileSync(out.Get(), &err))
        return Record("Error Writing File", dest, err);
    char sourceHex[65] = {};
    if (verify) {
        unsigned char digest[32];
        sha256_finish(&ctx, digest);
        DigestToHex(digest, sourceHex);
    }
    // The metadata by descriptor; closed after it (what the close could
    // still lose was synced above).
    if (!FinishCopy(source, dest, dest, verify ? sourceHex : nullptr, st, code, in.Get(), out.Get()))
        return 0;
    in.Reset();
    if (!PlatFileClose(out, &err))
        return Record("Error Writing File", dest, err);
    // Also the mark an earlier, interrupted copy left.
    if (!PlatClearMarkAt(dirFd, name, &err))
        return Record("Error Writing File", dest, err);
    mark.Done = true;
    m_Counters->OnFileSynced(rewritten);
    m_Counters->OnFileInStep(dest, QLX_KIND_FILE, length, st.MtimeNs);
    return 1;
}

int QLX_SyncWorker::IsGoneCode(std::uint32_t code)
{
    return code == PlatErrorFromErrno(ENOENT) || code == PlatErrorFromErrno(ENOTDIR);
}

int QLX_SyncWorker::ExamineDir(const char *path, bool followLink, std::uint32_t *err)
{
    PlatStat st;
    std::uint32_t e = 0;
    if (followLink ? PlatStatFollow(path, &st, &e) : PlatLstat(path, &st, &e))
        return st.Kind == PLAT_KIND_DIR ? 1 : 0;
    if (IsGoneCode(e))
        return 0;
    if (err)
        *err = e;
    return -1;
}

std::uint32_t QLX_SyncWorker::DirMetaDataFlags(std::uint32_t copyMetaData)
{
    return copyMetaData & (PLAT_META_MODE | PLAT_META_OWNER | PLAT_META_ACL | PLAT_META_XATTR |
                           PLAT_META_DIR_TIMES);
}

std::uint32_t QLX_SyncWorker::FileMetaDataFlags(std::uint32_t copyMetaData)
{
    return copyMetaData & (PLAT_META_MODE | PLAT_META_OWNER | PLAT_META_ACL | PLAT_META_XATTR);
}

int QLX_SyncWorker::SyncFileMetaData(QLX_SyncManager *engine, QLX_SyncCommand *command, std::uint32_t bits,
                                     std::uint32_t syncMode, const char *source, const char *dest,
                                     const QLX_FsdEntry &src, const QLX_FsdEntry &dst)
{
    bits = FileMetaDataFlags(bits);
    // A link and a file of one name: the copy of whichever is newer decides.
    if (!bits || src.Kind != dst.Kind || !engine->WaitWhilePaused(nullptr))
        return 1;
    // ACLs and extended attributes are not in a listing: only they cost calls.
    if (!(bits & (PLAT_META_ACL | PLAT_META_XATTR))) {
        bool owner = (bits & PLAT_META_OWNER) != 0;
        bool ownerSame = !owner || (src.Uid == dst.Uid && src.Gid == dst.Gid);
        // Set-id bits travel only with the owner (PlatCopyMeta).
        std::uint32_t mask = owner ? 07777u : 01777u;
        bool modeSame = !(bits & PLAT_META_MODE) || src.Kind == QLX_KIND_LINK ||
                        (src.Mode & mask) == (dst.Mode & mask);
        if (ownerSame && modeSame)
            return 1;
    }
    std::uint32_t err = 0;
    const bool back = (syncMode == 3 || syncMode == 4) && dst.CtimeNs > src.CtimeNs;
    const char *from = back ? dest : source, *to = back ? source : dest;
    if (CopyMetaWithDest(command, bits, source, dest, !back, &err) || IsGoneCode(err))
        return 1;
    engine->AddProcessError(command, "Cannot Copy File Meta Data",
                            err == PlatErrorFromErrno(ELOOP) ? dest : MetaFailedPath(from, to), err, 0);
    return 0;
}

int QLX_SyncWorker::CopyDirMetaData(const char *source, const char *dest)
{
    return CopyDirMetaData(m_Engine, m_Command, GetDirMetaDataFlags(), source, dest);
}

int QLX_SyncWorker::CopyDirMetaData(QLX_SyncManager *engine, QLX_SyncCommand *command,
                                    std::uint32_t bits, const char *source, const char *dest)
{
    // A source directory this process cannot read keeps, at the
    // destination, the mode it was made with: given its own (000), the copy
    // would shut out the run that brings its content once it can be read.
    if ((bits & (PLAT_META_MODE | PLAT_META_ACL)) && !PlatCanList(source, nullptr))
        bits &= ~(PLAT_META_MODE | PLAT_META_ACL);
    if (!bits || !engine->WaitWhilePaused(nullptr))
        return 1;
    std::uint32_t err = 0;
    // A copy back (two-way) reads the destination side's directory.
    std::string root;
    const bool toDest = BelowDestRoot(command, dest, &root) != nullptr;
    if (toDest ? CopyMetaWithDest(command, bits, source, dest, true, &err)
               : CopyMetaWithDest(command, bits, dest, source, false, &err))
        return 1;
    // A link among the destination's directories: refused, never followed.
    if (err == PlatErrorFromErrno(ELOOP)) {
        engine->AddProcessError(command, "Cannot Copy File Meta Data", toDest ? dest : source, err, 0);
        return 0;
    }
    // Gone (or replaced by a file or link) meanwhile: whatever did it brings
    // its own change.
    if (IsGoneCode(err) || !PlatIsDir(source) || !PlatIsDir(dest))
        return 1;
    engine->AddProcessError(command, "Cannot Copy File Meta Data", MetaFailedPath(source, dest), err, 0);
    return 0;
}

int QLX_SyncWorker::IsKnownDestDir(const char *dest)
{
    m_KnownDirUsed = 0;
    if (m_KnownDir.empty())
        return 0;
    const char *slash = std::strrchr(dest, '/');
    if (!slash || (std::size_t)(slash - dest) != m_KnownDir.size() ||
        std::memcmp(dest, m_KnownDir.data(), m_KnownDir.size()) != 0)
        return 0;
    m_KnownDirUsed = 1;
    return 1;
}

int QLX_SyncWorker::CopyFileMeta(const char *source, const PlatStat &st, std::uint32_t *err, int sourceFd,
                                 int writtenFd)
{
    const std::uint32_t bits = FileMetaDataFlags(m_MetaFlags);
    if (!bits) {
        if (!PlatFileSetTimes(writtenFd, st.AtimeNs, st.MtimeNs, err))
            return 0;
    } else {
        // Mode and owner as the open saw them; ACLs and attributes only
        // cost calls.
        PlatMeta meta;
        if (bits & (PLAT_META_ACL | PLAT_META_XATTR)) {
            if (!PlatReadMetaFd(sourceFd, bits, &meta, err))
                return 0;
        } else {
            meta.Bits = bits;
            meta.Mode = st.Mode;
            meta.Uid = st.Uid;
            meta.Gid = st.Gid;
        }
        meta.Bits |= PLAT_META_TIMES;
        meta.AtimeNs = st.AtimeNs;
        meta.MtimeNs = st.MtimeNs;
        // Set-id bits travel only with the owner.
        if (!PlatApplyMetaFd(writtenFd, meta, meta.Bits, (bits & PLAT_META_OWNER) ? 07777u : 01777u, err))
            return 0;
    }
    // Only the check that the source is still a regular file, with the
    // codes the metadata copy gives for it.
    PlatStat now;
    if (!PlatLstat(source, &now, err))
        return 0;
    if (now.Kind == PLAT_KIND_FILE)
        return 1;
    if (err)
        *err = PlatErrorFromErrno(now.Kind == PLAT_KIND_DIR ? EISDIR : EINVAL);
    return 0;
}

int QLX_SyncWorker::CheckDestDir(QLX_SyncCommand *command, const char *dir, std::uint32_t *err,
                                 std::string *bad, PlatFd *keep)
{
    std::string root;
    const char *rel = BelowDestRoot(command, dir, &root);
    if (!rel || !*rel)
        return 1;
    std::size_t failed = 0;
    std::uint32_t e = 0;
    if (PlatCheckDirsBelow(root.c_str(), rel, &failed, &e, keep))
        return 1;
    if (err)
        *err = e;
    if (bad)
        bad->assign(dir, (std::size_t)(rel - dir) + failed);
    return IsRefused(e) ? -1 : 0;
}

int QLX_SyncWorker::CheckDestParents(QLX_SyncCommand *command, const char *path, std::uint32_t *err)
{
    char dir[4096];
    if (!QLX_GetDirName(path, dir, sizeof dir))
        return 1;
    return CheckDestDir(command, dir, err);
}

int QLX_SyncWorker::CheckDestForChange(const char *dest, const char *refusal, std::uint32_t *code)
{
    if (IsKnownDestDir(dest))
        return 1;
    char dir[4096];
    if (!QLX_GetDirName(dest, dir, sizeof dir))
        return 1;
    std::uint32_t e = 0;
    PlatFd fd;
    if (CheckDestDir(m_Command, dir, &e, nullptr, &fd) == 1) {
        KeepKnownDir(dir, std::move(fd));
        return 1;
    }
    if (e == PlatErrorFromErrno(ELOOP)) {
        Record(refusal, dest, e);
        if (code)
            *code = e;
        return -1;
    }
    // Missing, or no directory: nothing to change there. Anything else
    // (a directory that cannot be searched) fails as the change itself.
    return IsGoneCode(e) ? 0 : 1;
}

int QLX_SyncWorker::ValidateDirectory(const char *dest, std::uint32_t *code)
{
    char dir[4096];
    if (!QLX_GetDirName(dest, dir, sizeof(dir))) {
        QLX_GetReportFunction(m_ReportName, __LINE__)(
            QLX_LEVEL_ERROR, "%s::ValidateDirectory: cannot get dir name for - %s", m_ReportName,
            dest);
        if (code)
            *code = CBL_ERR_UNUSABLE;
        return 0;
    }
    // Below the destination root nothing is followed: a link (or a file)
    // among the directories is refused, never written through.
    // (The root itself is made as before when it is missing.)
    std::string root;
    const char *rel = BelowDestRoot(m_Command, dir, &root);
    const int below = rel && *rel;
    auto refused = [&](const char *path) {
        std::uint32_t err = 0;
        std::string bad;
        if (CheckDestDir(m_Command, path, &err, &bad) != -1)
            return 0;
        Record("Cannot Create Destination Directory", bad.c_str(), err);
        if (code)
            *code = err;
        return 1;
    };
    if (below) {
        std::uint32_t err = 0;
        PlatFd fd;
        int state = CheckDestDir(m_Command, dir, &err, nullptr, &fd);
        if (state == 1) {
            KeepKnownDir(dir, std::move(fd));
            return 1;
        }
        if (state == -1 && refused(dir))
            return 0;
    } else if (QLX_IsPathExists(dir)) {
        KeepKnownDir(dir, PlatFd());
        return 1;
    }
    if (QLX_IsDiskRoot(dir)) {
        Record("Destination Directory Does Not Exist", dir, CBL_ERR_DEST_ROOT_MISSING);
        if (code)
            *code = CBL_ERR_UNUSABLE;
        return 0;
    }
    // Build the path up from the front, creating each missing component.
    std::string prefix;
    const char *p = dir;
    while (*p) {
        const char *slash = std::strchr(p + 1, '/');
        std::size_t len = slash ? (std::size_t)(slash - dir) : std::strlen(dir);
        prefix.assign(dir, len);
        p = dir + len;
        if (prefix.empty() || prefix == "/")
            continue;
        if (QLX_IsPathExists(prefix.c_str())) {
            // There already: below the root it must be a directory of its own.
            if (below && refused(prefix.c_str()))
                return 0;
            continue;
        }
        std::uint32_t err = 0;
        if (CreateMissingDir(prefix.c_str(), &err)) {
            if (m_CountCreatedDirs)
                m_Counters->OnDirCreated();
        } else if (err != CBL_ERR_DIR_EXISTS) {
            if (below && refused(prefix.c_str()))
                return 0;
            Record("Cannot Create Destination Directory", prefix.c_str(), err);
            if (code)
                *code = err;
            return 0;
        } else if (below && refused(prefix.c_str())) {
            return 0;
        }
        // Made meanwhile by another worker: that one counted it.
    }
    PlatFd fd;
    if (below) {
        // Opened as the check opens it, for the writes into it.
        std::uint32_t err = 0;
        std::string bad;
        if (CheckDestDir(m_Command, dir, &err, &bad, &fd) != 1) {
            Record("Cannot Create Destination Directory", bad.empty() ? dir : bad.c_str(), err);
            if (code)
                *code = err;
            return 0;
        }
    }
    KeepKnownDir(dir, std::move(fd));
    return 1;
}

int QLX_SyncWorker::CreateMissingDir(const char *path, std::uint32_t *err)
{
    const char *slash = std::strrchr(path, '/');
    if (!slash || slash == path)
        return QLX_CreateDirectory(path, err);
    const std::string parent(path, (std::size_t)(slash - path));
    PlatFd fd;
    std::uint32_t e = 0;
    if (CheckDestDir(m_Command, parent.c_str(), &e, nullptr, &fd) != 1) {
        if (err)
            *err = e;
        return 0;
    }
    return fd.IsOpen() ? QLX_CreateDirectoryAt(fd.Get(), slash + 1, err) : QLX_CreateDirectory(path, err);
}

int QLX_SyncWorker::CreateDestDir(const char *dest, std::uint32_t *err)
{
    int dirFd = PLAT_NO_DIR;
    const char *name = IsKnownDestDir(dest) ? DestAt(dest, &dirFd) : dest;
    if (QLX_CreateDirectoryAt(dirFd, name, err))
        return 1;
    // The kept directory went meanwhile: a link now in its place is told
    // as the link it is.
    if (dirFd >= 0 && err && IsGoneCode(*err)) {
        std::uint32_t e = 0;
        if (CheckDestDir(m_Command, m_KnownDir.c_str(), &e) == -1)
            *err = e;
        ForgetKnownDir();
    }
    return 0;
}

void QLX_SyncWorker::KeepKnownDir(const char *dir, PlatFd fd)
{
    try {
        m_KnownDir = dir;
        m_KnownDirFd = std::move(fd);
    } catch (const std::bad_alloc &) {
        ForgetKnownDir();
    }
}

const char *QLX_SyncWorker::DestAt(const char *dest, int *dirFd) const
{
    *dirFd = m_KnownDirFd.Get();
    if (*dirFd < 0)
        return dest;
    const char *slash = std::strrchr(dest, '/');
    return slash ? slash + 1 : dest;
}

namespace {

// below(root, rel) for a path below the destination root, else byPath(path).
template <typename Below, typename ByPath>
int ChangeDest(QLX_SyncCommand *command, const char *path, std::uint32_t *err, Below below, ByPath byPath)
{
    std::string root;
    const char *rel = path ? BelowDestRoot(command, path, &root) : nullptr;
    if (rel && *rel)
        return below(root.c_str(), rel, err) ? 1 : 0;
    return byPath(path, err) ? 1 : 0;
}

}  // namespace

int QLX_SyncWorker::DeleteDestFile(QLX_SyncCommand *command, const char *path, std::uint32_t *err)
{
    return ChangeDest(command, path, err, PlatDeleteFileBelow, QLX_DeleteFileEx);
}

int QLX_SyncWorker::RemoveDestDir(QLX_SyncCommand *command, const char *path, std::uint32_t *err)
{
    return ChangeDest(command, path, err, PlatRemoveDirBelow, PlatRemoveDir);
}

int QLX_SyncWorker::RemoveDestTree(QLX_SyncCommand *command, const char *path, std::uint32_t *err)
{
    return ChangeDest(command, path, err, PlatRemoveTreeBelow, QLX_DeleteDirectory);
}

int QLX_SyncWorker::RenameDest(QLX_SyncCommand *command, const char *from, const char *to, std::uint32_t *err)
{
    std::string root, toRoot;
    const char *fromRel = from ? BelowDestRoot(command, from, &root) : nullptr;
    const char *toRel = to ? BelowDestRoot(command, to, &toRoot) : nullptr;
    if (fromRel && *fromRel && toRel && *toRel && root == toRoot)
        return PlatRenameBelow(root.c_str(), fromRel, toRel, err) ? 1 : 0;
    return QLX_MoveFileEx(from, to, err);
}
