/*
 * Builds and changes directory trees for synchronisation tests, defines the server command that is
 * to synchronise them, and checks whether two trees match. The source and destination paths are
 * shared state: they must be set before ClearTestDirectories empties them or CreateTestCommand
 * copies them into a command. The create methods record paths in lists that the modify, rename,
 * lock and delete methods later walk, and renaming updates those lists to follow the disk. A
 * comparison reduces each tree to one SHA-256 text and compares the two texts. Methods return 1
 * for success and 0 for failure, and a multi-step operation stops at its first failure.
 */
#include "cli/selftest/QLX_SyncTest.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/net/QLX_CobalithInterface.h"
#include "common/files/QLX_Dir.h"
#include "common/files/QLX_FileSys.h"
#include "common/base/QLX_Report.h"
#include "common/rules/QLX_SearchRuleExt.h"
#include "common/rules/QLX_SearchRuleFactory.h"
#include "common/rules/QLX_SearchRuleList.h"
#include "common/rules/QLX_SearchRuleName.h"
#include "common/base/QLX_String.h"
#include "common/model/QLX_SyncCommand.h"
#include "common/base/QLX_Time.h"

namespace {

// Size of one write and so the spacing of the chunk pauses: a file of 40960 bytes takes at least
// ten writes, each followed by a pause if one is requested.
constexpr std::uint32_t kChunk = 4096;
// 131072 bytes, the most that is read at once while a file is hashed.
constexpr std::uint32_t kSigBlock = 0x20000;
// A command in either of these two states is stopped before it is deleted.
constexpr std::uint32_t kStatusActive = 11;
constexpr std::uint32_t kStatusPaused = 12;
constexpr std::uint32_t kRuleOpWildcard = 20;

// Open modes of the tree operations.
constexpr std::uint32_t kModeCreate = 20;
// Each exclusive mode is its plain counterpart plus 256: 20 becomes 276 and 18 becomes 274.
constexpr std::uint32_t kModeCreateExclusive = 276;
constexpr std::uint32_t kModeWrite = 18;
constexpr std::uint32_t kModeWriteExclusive = 274;
constexpr std::uint32_t kModeReadShared = 1546;

// dir + "/" + name, normalised.
int JoinPath(const char *dir, const char *name, char *out, std::uint32_t size)
{
    char joined[8192];
    // snprintf returns the length it needed, so a result that does not fit is refused; a shortened
    // path could name a different file.
    if (std::snprintf(joined, sizeof joined, "%s/%s", dir, name) >= (int)sizeof joined)
        return 0;
    return QLX_NormalizePath(joined, out, size, 1);
}

void AddLine(sha256_context *ctx, const char *line)
{
    // The terminating zero is left out of the hash.
    sha256_update(ctx, reinterpret_cast<const unsigned char *>(line), (std::uint32_t)std::strlen(line));
}

} // namespace

// The configurations, the options and the class name are kept as pointers, so they must outlive
// this object. Both directories start empty and have to be set before a test uses them.
QLX_SyncTest::QLX_SyncTest(QLX_OrvConfig *productConfig, QLX_SyncConfigUser *userConfig, QLX_ConfigObj *options,
                           const char *className, std::uint32_t commandType)
    : m_pProductConfig(productConfig), m_pUserConfig(userConfig), m_pOptions(options), m_CommandType(commandType),
      m_ClassName(className)
{
    m_SourceDirectory[0] = 0;
    m_DestDirectory[0] = 0;
    m_Valid = 1;
}

QLX_SyncTest::~QLX_SyncTest() = default;

int QLX_SyncTest::SetSourceDirectory(const char *path)
{
    return QLX_StrCopy(m_SourceDirectory, path, sizeof m_SourceDirectory);
}

int QLX_SyncTest::SetDestDirectory(const char *path)
{
    return QLX_StrCopy(m_DestDirectory, path, sizeof m_DestDirectory);
}

void QLX_SyncTest::Report(const char *format, ...) const
{
    char text[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // The finished text goes through "%s", so a percent sign in a path is not taken as a format
    // again. Messages longer than 2047 characters are cut.
    QLX_GetReportFunction(m_ClassName, __LINE__)(QLX_LEVEL_ERROR, "%s", text);
}

// Takes a directory path from the options into the source or destination member and accepts it
// only if it exists and is empty. With clear set, everything in that directory is deleted first.
int QLX_SyncTest::ReadTestDirectory(const char *option, const char *label, int clear, int source)
{
    char *target = source ? m_SourceDirectory : m_DestDirectory;
    // Emptied first, so a missing option or a path that does not exist leaves no earlier directory
    // behind.
    target[0] = 0;
    char path[4096] = {};
    if (!m_pOptions || !m_pOptions->GetField(option, path, sizeof path) || !path[0]) {
        std::printf("%s directory is missing.\n", label);
        return 0;
    }
    if (!QLX_IsPathExists(path)) {
        std::printf("%s directory does not exist - %s\n", label, path);
        return 0;
    }
    // Copies the whole 4096-byte array, so both directory members must be at least that large.
    std::memcpy(target, path, sizeof path);
    // The result is not needed here: whatever could not be deleted makes the emptiness check below
    // fail.
    if (clear)
        ClearDirectory(target, "*");
    if (!IsDirectoryEmpty(target)) {
        std::printf("%s directory is not empty.\n", label);
        return 0;
    }
    return 1;
}

// ---- tree generation and changes ----

int QLX_SyncTest::WriteFile(const char *path, std::uint32_t flags, unsigned char value, std::uint32_t size,
                            std::uint32_t chunkPause, const char *operation, const char *openText)
{
    // Common writer behind CreateFile and ModifyFile, which differ in open mode, fill byte and
    // messages. A size of 0 opens and closes the file without writing.
    QLX_File file;
    std::uint32_t err = 0;
    if (!file.Open(path, flags, &err)) {
        Report("%s - %s", openText, path);
        return 0;
    }
    unsigned char buffer[kChunk];
    // One fill is enough because every byte of the file has the same value. That also lets a short
    // write continue from the start of the buffer.
    std::memset(buffer, value, sizeof buffer);
    std::uint32_t remaining = size;
    while (remaining) {
        // A size of 10000 is written as 4096, 4096 and 1808 bytes when no write falls short.
        std::uint32_t chunk = remaining < kChunk ? remaining : kChunk;
        std::uint32_t written = 0;
        // A write that succeeds with 0 bytes is treated as an error; otherwise remaining would
        // never shrink and the loop would not end.
        if (!file.Write(buffer, chunk, &written, &err) || written == 0) {
            Report("%s::%s: Cannot write test file - %s", m_ClassName, operation, path);
            return 0;
        }
        remaining -= written;
        if (chunkPause)
            QLX_Sleep(chunkPause);
    }
    // A failure to close makes the whole write fail.
    return file.Close();
}

int QLX_SyncTest::CreateFile(const char *path, std::uint32_t size, std::uint32_t chunkPause, int exclusive)
{
    char openText[128];
    std::snprintf(openText, sizeof openText, "%s::CreateFile: Cannot create test file", m_ClassName);
    return WriteFile(path, exclusive ? kModeCreateExclusive : kModeCreate, kCreateByte, size, chunkPause,
                     "CreateFile", openText);
}

int QLX_SyncTest::ModifyFile(const char *path, std::uint32_t size, std::uint32_t chunkPause, int exclusive)
{
    return WriteFile(path, exclusive ? kModeWriteExclusive : kModeWrite, kModifyByte, size, chunkPause,
                     "ModifyFile", "Cannot open test file");
}

// Creates count files in one directory, numbered from 0: a count of 3 with "txt" gives
// test_file_0.txt to test_file_2.txt. The names repeat from call to call, so further calls need
// another directory or extension to get new files.
int QLX_SyncTest::CreateFiles(const char *dir, const char *ext, std::uint32_t count, std::uint32_t size,
                              QLX_TestPathList *list, std::uint32_t pause, std::uint32_t chunkPause, int exclusive)
{
    for (std::uint32_t i = 0; i < count; ++i) {
        char name[300];
        char path[4096];
        std::snprintf(name, sizeof name, "test_file_%u.%s", (unsigned)i, ext);
        if (!JoinPath(dir, name, path, sizeof path)) {
            Report("%s::CreateFile: Cannot create test file - %s/%s", m_ClassName, dir, name);
            return 0;
        }
        // The path is listed before the file exists, so after a failed creation the list can end
        // with a file that was not made.
        if (!list->AddItemToTail((unsigned long)i, path))
            return 0;
        if (!CreateFile(path, size, chunkPause, exclusive))
            return 0;
        if (pause)
            QLX_Sleep(pause);
    }
    return 1;
}

// Makes one flat layer of directories, listed under key 0. Unlike CreateFiles, it lists a path
// only after the directory has been created.
int QLX_SyncTest::CreateDirectories(const char *parent, std::uint32_t count, QLX_TestPathList *list,
                                    std::uint32_t pause)
{
    for (std::uint32_t i = 0; i < count; ++i) {
        char name[64];
        char path[4096];
        std::snprintf(name, sizeof name, "test_dir_%u", (unsigned)i);
        std::uint32_t err = 0;
        if (!JoinPath(parent, name, path, sizeof path) || !QLX_CreateDirectory(path, &err)) {
            Report("%s::CreateDirectories: cannot (ERR:%u) create directory - %s/%s", m_ClassName, (unsigned)err,
                   parent, name);
            return 0;
        }
        if (pause)
            QLX_Sleep(pause);
        if (!list->AddItemToTail(0ul, path))
            return 0;
    }
    return 1;
}

// Builds a nested tree depth first, with count directories in each one above the last level.
// Starting at level 1 with levels 3 and count 2 gives 2 + 4 + 8 = 14 directories. The level is the
// list key, and a parent is listed before its descendants.
int QLX_SyncTest::CreateDirectories(const char *parent, std::uint32_t level, std::uint32_t levels,
                                    std::uint32_t count, QLX_TestPathList *list)
{
    for (std::uint32_t i = 0; i < count; ++i) {
        char name[64];
        char path[4096];
        std::snprintf(name, sizeof name, "test_dir_%u", (unsigned)i);
        std::uint32_t err = 0;
        if (!JoinPath(parent, name, path, sizeof path) || !QLX_CreateDirectory(path, &err)) {
            Report("%s::CreateDirectories: cannot (ERR:%u) create directory - %s/%s", m_ClassName, (unsigned)err,
                   parent, name);
            return 0;
        }
        if (!list->AddItemToTail((unsigned long)level, path))
            return 0;
        // Recursion ends at the last level; a call that starts with level equal to levels makes a
        // single layer.
        if (level < levels && !CreateDirectories(path, level + 1, levels, count, list))
            return 0;
    }
    return 1;
}

int QLX_SyncTest::ModifyFiles(QLX_TestPathList *list, std::uint32_t size, std::uint32_t pause,
                              std::uint32_t chunkPause, int exclusive)
{
    for (auto *item = list->GetHead(); item; item = item->GetNext()) {
        if (!ModifyFile(item->GetName(), size, chunkPause, exclusive)) {
            Report("%s::ModifyFiles: cannot modify file - %s", m_ClassName, item->GetName());
            return 0;
        }
        if (pause)
            QLX_Sleep(pause);
    }
    return 1;
}

// Renames the first count entries in place by adding a prefix: test_file_0.txt becomes
// copy_of_test_file_0.txt in the same directory. A count larger than the list covers the whole
// list, and 0 renames nothing.
int QLX_SyncTest::RenameItems(QLX_TestPathList *list, std::uint32_t count, std::uint32_t pause,
                              const char *operation, const char *what)
{
    std::uint32_t done = 0;
    for (auto *item = list->GetHead(); item && done < count; item = item->GetNext(), ++done) {
        const char *old = item->GetName();
        char dir[4096];
        char name[300];
        char path[4096];
        std::uint32_t err = 0;
        // The order matters: the new path is built and checked first, then the item is moved on
        // disk, and only then does the list entry take the new name. Later steps on the same list
        // therefore find the renamed item.
        if (!QLX_GetDirName(old, dir, sizeof dir) ||
            std::snprintf(name, sizeof name, "copy_of_%s", QLX_GetFileName(old)) >= (int)sizeof name ||
            !JoinPath(dir, name, path, sizeof path) || !QLX_MoveFileEx(old, path, &err) || !item->SetName(path)) {
            Report("%s::%s: cannot rename %s - %s", m_ClassName, operation, what, old);
            return 0;
        }
        if (pause)
            QLX_Sleep(pause);
    }
    return 1;
}

int QLX_SyncTest::RenameFiles(QLX_TestPathList *list, std::uint32_t count, std::uint32_t pause)
{
    return RenameItems(list, count, pause, "RenameFiles", "file");
}

int QLX_SyncTest::RenameDirectories(QLX_TestPathList *list, std::uint32_t count, std::uint32_t pause)
{
    return RenameItems(list, count, pause, "RenameDirectories", "directory");
}

// Deletes the first count entries from disk but leaves them in the list. A second call with the
// same list starts again at the same head, so callers have to allow for paths that are already
// gone.
int QLX_SyncTest::DeleteItems(QLX_TestPathList *list, std::uint32_t count, std::uint32_t pause, int dirs)
{
    std::uint32_t done = 0;
    for (auto *item = list->GetHead(); item && done < count; item = item->GetNext(), ++done) {
        std::uint32_t err = 0;
        int ok = dirs ? QLX_DeleteDirectoryEx(item->GetName(), 0, &err) : QLX_DeleteFileEx(item->GetName(), &err);
        if (!ok) {
            if (dirs)
                Report("%s::DeleteDirectories: cannot delete dir - %s", m_ClassName, item->GetName());
            else
                Report("%s::DeleteFiles: cannot delete file - %s", m_ClassName, item->GetName());
            return 0;
        }
        if (pause)
            QLX_Sleep(pause);
    }
    return 1;
}

int QLX_SyncTest::DeleteFiles(QLX_TestPathList *list, std::uint32_t count, std::uint32_t pause)
{
    return DeleteItems(list, count, pause, 0);
}

int QLX_SyncTest::DeleteDirectories(QLX_TestPathList *list, std::uint32_t count, std::uint32_t pause)
{
    return DeleteItems(list, count, pause, 1);
}

int QLX_SyncTest::LockFiles(QLX_TestPathList *list, QLX_TestLockList *locks)
{
    // A lock is simply a file held open in exclusive write mode. If one file fails, those locked
    // before it stay open in locks, and UnlockFiles has to release them.
    for (auto *item = list->GetHead(); item; item = item->GetNext()) {
        QLX_File *file = new (std::nothrow) QLX_File();
        std::uint32_t err = 0;
        if (!file || !file->Open(item->GetName(), kModeWriteExclusive, &err)) {
            Report("%s::LockFiles: Cannot lock test file - %s", m_ClassName, item->GetName());
            delete file;
            return 0;
        }
        // Once added, the file object belongs to the lock list until UnlockFiles deletes it; if
        // adding fails it is still owned here.
        if (!locks->AddItemToTail(file, item->GetName())) {
            delete file;
            return 0;
        }
    }
    return 1;
}

int QLX_SyncTest::UnlockFiles(QLX_TestLockList *locks)
{
    // Takes the head each time until the list is empty, so an empty list succeeds at once.
    while (auto *item = locks->GetHead()) {
        // The file pointer is fetched before its list entry is deleted. Deleting the file object
        // is what gives up the lock, as there is no separate Close call.
        QLX_File *file = item->GetItem();
        locks->RemoveListItem(item);
        delete item;
        delete file;
    }
    return 1;
}

// ---- inspection and clearing ----

int QLX_SyncTest::IsDirectoryEmpty(const char *path)
{
    QLX_Dir dir(path, "*", 0, 2, 0);
    // A directory that cannot be listed returns 0, the same as one with entries, so a caller
    // cannot take an unreadable directory for an empty one.
    if (!dir.IsValid()) {
        Report("%s::IsDirectoryEmpty: Cannot parse directory - %s", m_ClassName, path);
        return 0;
    }
    return dir.Count() == 0 ? 1 : 0;
}

// Deletes the entries of path that match filter, but not path itself. The first failure ends the
// run, with earlier entries already gone.
int QLX_SyncTest::ClearDirectory(const char *path, const char *filter)
{
    QLX_Dir dir(path, filter, 0, 2, 0);
    if (!dir.IsValid()) {
        Report("%s::ClearDirectory: Cannot parse directory - %s", m_ClassName, path);
        return 0;
    }
    for (auto *item = dir.GetHead(); item; item = item->GetNext()) {
        const QLX_DirEntry *entry = item->GetItem();
        std::uint32_t err = 0;
        if (entry->GetKind() == QLX_KIND_DIR) {
            if (!QLX_DeleteDirectoryEx(entry->GetFullPath(), 0, &err)) {
                Report("%s::ClearDirectory: cannot delete (ERR:%u) directory - %s", m_ClassName, (unsigned)err,
                       entry->GetFullPath());
                return 0;
            }
        } else if (!QLX_DeleteFileEx(entry->GetFullPath(), &err)) {
            // Files and links alike: a link is removed, never followed.
            Report("%s::ClearDirectory: cannot delete (ERR:%u) file - %s", m_ClassName, (unsigned)err,
                   entry->GetFullPath());
            return 0;
        }
    }
    return 1;
}

// Empties the source, then the destination, and lists each again afterwards. The second look
// catches entries that appeared during the clearing, for instance from a command that is still
// copying.
int QLX_SyncTest::ClearTestDirectories()
{
    if (!ClearDirectory(m_SourceDirectory, "*")) {
        Report("Cannot clear directory - %s", m_SourceDirectory);
        return 0;
    }
    if (!IsDirectoryEmpty(m_SourceDirectory)) {
        Report("%s - source directory is not empty", m_SourceDirectory);
        return 0;
    }
    if (!ClearDirectory(m_DestDirectory, "*")) {
        Report("Cannot clear directory - %s", m_DestDirectory);
        return 0;
    }
    if (!IsDirectoryEmpty(m_DestDirectory)) {
        Report("%s - Dest directory is not empty", m_DestDirectory);
        return 0;
    }
    return 1;
}

// ---- signatures ----

int QLX_SyncTest::CalcFileSignature(const char *path, sha256_context *ctx)
{
    // Adds only the file's bytes to the caller's running hash; GetDirSignature starts and finishes
    // that hash once for the whole tree.
    QLX_REPORT_FUNC report = QLX_GetReportFunction(kSignatureSource, __LINE__);
    QLX_File file;
    std::uint32_t err = 0;
    if (!file.Open(path, kModeReadShared, &err)) {
        report(QLX_LEVEL_ERROR, "QLX_SyncTest::CalcFileSignature: Cannot open file - %s", path);
        return 0;
    }
    std::uint64_t remaining = 0;
    if (!file.GetFileSize(&remaining, &err)) {
        report(QLX_LEVEL_ERROR, "QLX_SyncTest::CalcFileSignature: cannot get file length from - %s", path);
        return 0;
    }
    // An empty file adds no bytes, but the FILE line written by HashDirectory still records it.
    if (remaining == 0)
        return 1;
    // The block lives on the heap because this method runs inside the recursion of HashDirectory,
    // where a large local array would add to the stack in use.
    std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[kSigBlock]);
    if (!buffer) {
        report(QLX_LEVEL_ERROR, "QLX_SyncTest::CalcFileSignature: Cannot alloc %ld bytes of memory", (long)kSigBlock);
        return 0;
    }
    while (remaining) {
        // A file of 300000 bytes is requested as 131072, 131072 and 37856 bytes if every read is
        // full.
        std::uint32_t want = remaining < kSigBlock ? (std::uint32_t)remaining : kSigBlock;
        std::uint32_t got = 0;
        // A file that ends early (shortened while read) is a failure, never a wait.
        if (!file.Read(buffer.get(), want, &got, &err) || got == 0) {
            report(QLX_LEVEL_ERROR, "QLX_SyncTest::CalcFileSignature: Cannot read file - %s", path);
            return 0;
        }
        sha256_update(ctx, buffer.get(), got);
        // Counts what was really read, so short reads are made up by further ones. Bytes appended
        // after the size was taken are not hashed.
        remaining -= got;
    }
    return 1;
}

int QLX_SyncTest::HashDirectory(const char *path, sha256_context *ctx)
{
    QLX_Dir dir(path, "*", 1, 2, 4);
    if (!dir.IsValid()) {
        Report("Cannot parse directory - %s", path);
        return 0;
    }
    // The hash depends on the order of the entries, so two equal trees match only if both are
    // listed in the same order. Entries that are neither files nor directories add nothing.
    for (auto *item = dir.GetHead(); item; item = item->GetNext()) {
        const QLX_DirEntry *e = item->GetItem();
        char line[512];
        if (e->GetKind() == QLX_KIND_FILE) {
            // Only the bare name goes in, so trees under different roots can match. Size and time
            // to the second go in as well, so a copy with equal content but another time counts as
            // different.
            std::snprintf(line, sizeof line, "FILE %s %llu %.4d/%.2d/%.2d %.2d:%.2d:%.2d", e->GetName(),
                          (unsigned long long)e->GetSize(), e->GetYear(), e->GetMonth(), e->GetDay(), e->GetHour(),
                          e->GetMinute(), e->GetSecond());
            AddLine(ctx, line);
            if (!CalcFileSignature(e->GetFullPath(), ctx))
                return 0;
        } else if (e->GetKind() == QLX_KIND_DIR) {
            // A directory counts by name alone, without a time. The line also lets an empty
            // directory change the signature.
            std::snprintf(line, sizeof line, "DIRECTORY %s", e->GetName());
            AddLine(ctx, line);
            if (!HashDirectory(e->GetFullPath(), ctx))
                return 0;
        }
    }
    return 1;
}

int QLX_SyncTest::GetDirSignature(const char *path, char *text, std::uint32_t size)
{
    // 32 digest bytes make 64 hexadecimal digits, plus the terminating zero.
    if (!text || size < 65)
        return 0;
    // After a failed hash the caller finds an empty string, not a partial signature.
    text[0] = 0;
    sha256_context ctx;
    std::memset(&ctx, 0, sizeof ctx);
    sha256_starts(&ctx);
    if (!HashDirectory(path, &ctx))
        return 0;
    unsigned char digest[32];
    sha256_finish(&ctx, digest);
    // Each step writes two digits and a zero, and the next step overwrites that zero. Byte 10
    // becomes "0A"; the last zero lands at index 64.
    for (int i = 0; i < 32; ++i)
        std::snprintf(text + 2 * i, 3, "%.2X", digest[i]);
    return 1;
}

// Succeeds when the trees are the same or different as expectSame demands, so a test can also
// check that a change has not yet been carried over.
int QLX_SyncTest::CompareDirectories(const char *source, const char *dest, int expectSame, int *unreadable)
{
    char a[256];
    char b[256];
    // Set to 1 in advance and cleared only when both signatures exist. A caller can then tell a
    // tree that could not be read from a comparison that went the wrong way; the pointer may be
    // null.
    if (unreadable)
        *unreadable = 1;
    if (!GetDirSignature(source, a, sizeof a)) {
        Report("%s::CompareDirectories: cannot calc source signature", m_ClassName);
        return 0;
    }
    if (!GetDirSignature(dest, b, sizeof b)) {
        Report("%s::CompareDirectories: cannot calc dest signature", m_ClassName);
        return 0;
    }
    if (unreadable)
        *unreadable = 0;
    int same = std::strcmp(a, b) == 0;
    if (expectSame && !same) {
        Report("Source, destination directories are different.");
        return 0;
    }
    if (!expectSame && same) {
        Report("Source, destination directories are identical.");
        return 0;
    }
    return 1;
}

// ---- the test command on the server ----

int QLX_SyncTest::DeleteAllCommands(QLX_CobalithInterface *client)
{
    // Removes every command the server lists, not only those made by tests.
    std::uint32_t count = 0;
    if (!client->GetCommandCount(&count)) {
        Report("%s::DeleteAllCommands: cannot get command count", m_ClassName);
        return 0;
    }
    // Runs from the last index down, so a deletion does not shift the entries still to be visited.
    // A count of 3 gives 2, 1, 0; a count of 0 skips the loop.
    for (std::uint32_t i = count; i-- > 0;) {
        char name[256] = {};
        std::uint32_t status = 0;
        if (!client->GetCommandInfo(i, name, &status)) {
            Report("%s::DeleteAllCommands: cannot get command info - %u", m_ClassName, (unsigned)i);
            return 0;
        }
        if ((status == kStatusActive || status == kStatusPaused) && !client->StopCommand(name)) {
            Report("%s::DeleteAllCommands: Cannot stop command: %s", m_ClassName, name);
            return 0;
        }
        if (!client->DeleteCommand(name)) {
            Report("%s::DeleteAllCommands: Cannot delete command: %s", m_ClassName, name);
            return 0;
        }
    }
    return 1;
}

// Accepts the command unchanged. CreateTestCommand calls this step after setting the directories,
// and a result of 0 there abandons the new command.
int QLX_SyncTest::SetupTestCommand(QLX_SyncCommand *)
{
    return 1;
}

// Turns each token of the filter into one search rule: "*.tmp" becomes a NAME rule because it
// holds a wildcard, "txt" an EXTENSION rule. An empty filter succeeds and leaves the rules and
// their logic untouched.
int QLX_SyncTest::AddFilterRules(QLX_SyncCommand *command, const char *filter)
{
    if (!filter || !filter[0])
        return 1;
    QLX_SearchRuleList *rules = command->GetSearchRules();
    QLX_SearchRuleFactory factory(1);
    std::uint32_t pos = 0;
    char token[256];
    while (QLX_GetToken(filter, &pos, token)) {
        QLX_SearchRule *rule = nullptr;
        if (std::strpbrk(token, "*?")) {
            if (!rules->AddRule(&factory, "NAME", &rule) || !rule) {
                Report("Cannot add NAME rule");
                return 0;
            }
            // The cast relies on the factory making the type that belongs to the keyword, so
            // keyword and cast must be changed together.
            auto *name = static_cast<QLX_SearchRuleName *>(rule);
            // The operator first: the pattern is kept in capitals for it.
            name->SetOperator(kRuleOpWildcard);
            if (!name->SetNamePattern(token)) {
                Report("Cannot add NAME rule");
                return 0;
            }
        } else {
            if (!rules->AddRule(&factory, "EXTENSION", &rule) || !rule) {
                Report("Cannot add EXT rule");
                return 0;
            }
            auto *ext = static_cast<QLX_SearchRuleExt *>(rule);
            // The text has to be stored before it can be split.
            if (!ext->SetExtData(token) || !ext->SplitExtData()) {
                Report("Cannot add EXT rule");
                return 0;
            }
        }
    }
    rules->SetRuleLogic(0);
    return 1;
}

// Adds a command under an unused name, fetches it, fills in directories, exclusion and filter, and
// sends it back. Every failure after AddCommand deletes the command again; a leftover would make
// the next run stop at "command already exists".
int QLX_SyncTest::CreateTestCommand(QLX_CobalithInterface *client, const char *name, const char *filter,
                                    const char *exclude)
{
    std::uint32_t exists = 0;
    if (!client->IsCommandExists(name, &exists)) {
        Report("Cannot check command status.");
        return 0;
    }
    if (exists) {
        Report("%s - command already exists.", name);
        return 0;
    }
    std::uint32_t out = 0;
    if (!client->AddCommand(name, m_CommandType, &out)) {
        Report("Cannot add test sync command - %s", name);
        return 0;
    }
    std::unique_ptr<QLX_SyncCommand> command(new (std::nothrow) QLX_SyncCommand(m_pUserConfig));
    if (!command || !command->IsValid() || !client->GetCommand(name, command.get())) {
        Report("Cannot access sync command - %s", name);
        client->DeleteCommand(name);
        return 0;
    }
    // From here on only the local object changes; the server gets the settings through SetCommand
    // below.
    command->SetSourceDirectory(m_SourceDirectory);
    command->SetDestDirectory(m_DestDirectory);
    // The checks run left to right and stop at the first failure. An exclusion that is null or
    // empty is skipped.
    if (!SetupTestCommand(command.get()) || (exclude && exclude[0] && !command->AddExcludeDir(exclude)) ||
        !AddFilterRules(command.get(), filter)) {
        client->DeleteCommand(name);
        return 0;
    }
    if (!client->SetCommand(name, command.get())) {
        Report("Cannot update test sync command - %s", name);
        client->DeleteCommand(name);
        return 0;
    }
    return 1;
}

// Stops the command if needed and deletes it. A command that does not exist is a failure here, so
// a test notices when its command has vanished.
int QLX_SyncTest::DeleteTestCommand(QLX_CobalithInterface *client, const char *name)
{
    std::uint32_t exists = 0;
    if (!client->IsCommandExists(name, &exists)) {
        Report("Cannot check command status.");
        return 0;
    }
    if (!exists) {
        Report("%s - command does not exist", name);
        return 0;
    }
    std::uint32_t status = 0;
    std::uint32_t errors = 0;
    // The call also returns an error count, which plays no part in the decision; only the status
    // tells whether a stop must come first.
    if (!client->GetCommandStatus(name, &status, &errors)) {
        Report("Cannot get command status.");
        return 0;
    }
    if ((status == kStatusActive || status == kStatusPaused) && !client->StopCommand(name)) {
        Report("%s::DeleteTestCommand: Cannot stop command: %s", m_ClassName, name);
        return 0;
    }
    if (!client->DeleteCommand(name)) {
        Report("%s::DeleteTestCommand: Cannot delete command: %s", m_ClassName, name);
        return 0;
    }
    return 1;
}
