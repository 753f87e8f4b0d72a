#pragma once
#include <cstdint>

#include "common/base/QLX_ConfigObj.h"
#include "common/files/QLX_Digest.h"
#include "common/files/QLX_File.h"
#include "common/base/QLX_List.h"
#include "common/base/QLX_Object.h"

class QLX_CobalithInterface;
class QLX_OrvConfig;
class QLX_SyncCommand;
class QLX_SyncConfigUser;

// Path list of generated items: name = normalised full path, element = the
// file's number, 0 for a flat directory, the depth for a tree directory.
typedef QLX_List<unsigned long> QLX_TestPathList;
// Files held open by LockFiles: element = the open file, name = its path.
typedef QLX_List<QLX_File *> QLX_TestLockList;

// The frame that every engine suite stands on: the suite's configurations,
// options and two local test directories; building and changing test trees;
// clearing and inspecting the test directories; the directory signature;
// and the requests that put "Test Sync Command" on the server and take it
// off again.
//
// A suite class derives from it, names itself (the class name that its
// level-5 reports carry, e.g. "QLX_TestFsd") and gives its command type;
// it sets what its test command needs besides the two directories in
// SetupTestCommand. Nothing here prints; failures are reported at level 5
// through the suite's report source and give 0. Every operation returns 1
// for success.
//
// Paths are joined with '/'; listings come from QLX_Dir (bytewise order,
// links never followed). Threads: the utility's one thread.
class QLX_SyncTest : public QLX_Object {
public:
    // Name of the file-signature report source, shared by every suite.
    static constexpr const char *kSignatureSource = "QLX_SyncTest";
    static constexpr const char *kTestCommandName = "Test Sync Command";
    // Generated content: created files hold 0x01 bytes, modified ones 0x02.
    static constexpr unsigned char kCreateByte = 0x01;
    static constexpr unsigned char kModifyByte = 0x02;

    // className: a static text naming the suite in its reports.
    QLX_SyncTest(QLX_OrvConfig *productConfig, QLX_SyncConfigUser *userConfig, QLX_ConfigObj *options,
                 const char *className, std::uint32_t commandType);
    ~QLX_SyncTest() override;

    const char *GetClassName() const { return m_ClassName; }
    const char *GetSourceDirectory() const { return m_SourceDirectory; }
    const char *GetDestDirectory() const { return m_DestDirectory; }
    // Copies (bounded); 0 when the path does not fit.
    int SetSourceDirectory(const char *path);
    int SetDestDirectory(const char *path);
    std::uint32_t GetCommandType() const { return m_CommandType; }
    // Handed to the server as the debug level of every StartCommand.
    std::uint32_t GetStartFlags() const { return m_StartFlags; }
    void SetStartFlags(std::uint32_t flags) { m_StartFlags = flags; }

    // ---- the test directories ----
    // The run prologue for one directory option ("source" or "dest"):
    // missing or empty, not an existing directory, or (after clearing when
    // clear is set) not empty each print their line (label "Source" or
    // "Dest") and give 0; else the path is stored.
    int ReadTestDirectory(const char *option, const char *label, int clear, int source);

    // ---- tree generation and changes ----
    // size bytes of 0x01 in chunks of 4096, sleeping chunkPause after every
    // chunk (none when 0); exclusive opens the file exclusively.
    int CreateFile(const char *path, std::uint32_t size, std::uint32_t chunkPause = 0, int exclusive = 0);
    // The same on an existing file with 0x02.
    int ModifyFile(const char *path, std::uint32_t size, std::uint32_t chunkPause = 0, int exclusive = 0);
    // test_file_<i>.<ext> for i in [0, count), each appended to list before
    // it is written.
    int CreateFiles(const char *dir, const char *ext, std::uint32_t count, std::uint32_t size, QLX_TestPathList *list,
                    std::uint32_t pause = 0, std::uint32_t chunkPause = 0, int exclusive = 0);
    // test_dir_<i> for i in [0, count).
    int CreateDirectories(const char *parent, std::uint32_t count, QLX_TestPathList *list, std::uint32_t pause = 0);
    // Tree form: count directories per level, each filled (depth first,
    // appended before filled) while level < levels.
    int CreateDirectories(const char *parent, std::uint32_t level, std::uint32_t levels, std::uint32_t count,
                          QLX_TestPathList *list);
    int ModifyFiles(QLX_TestPathList *list, std::uint32_t size, std::uint32_t pause = 0, std::uint32_t chunkPause = 0,
                    int exclusive = 0);
    // The first count items (all when count exceeds the list) become
    // copy_of_<name> beside themselves; the items take the new paths.
    int RenameFiles(QLX_TestPathList *list, std::uint32_t count, std::uint32_t pause = 0);
    int RenameDirectories(QLX_TestPathList *list, std::uint32_t count, std::uint32_t pause = 0);
    // Deletes the first count items; the items stay in the list.
    int DeleteFiles(QLX_TestPathList *list, std::uint32_t count, std::uint32_t pause = 0);
    int DeleteDirectories(QLX_TestPathList *list, std::uint32_t count, std::uint32_t pause = 0);
    // Holds every listed file open exclusively (files locked before a
    // failure stay in locks); UnlockFiles closes and forgets them all.
    int LockFiles(QLX_TestPathList *list, QLX_TestLockList *locks);
    int UnlockFiles(QLX_TestLockList *locks);

    // ---- inspection and clearing ----
    int IsDirectoryEmpty(const char *path);
    // Deletes every entry of the directory: files and links are unlinked
    // (a link is never followed), directories removed with their contents.
    int ClearDirectory(const char *path, const char *filter);
    int ClearTestDirectories();

    // ---- signatures ----
    // Adds the file's content to ctx. 0 when it cannot be opened or read,
    // also when it ends before the length taken at the start.
    static int CalcFileSignature(const char *path, sha256_context *ctx);
    // Adds the tree's listing stream (see GetDirSignature) to ctx.
    int HashDirectory(const char *path, sha256_context *ctx);
    // SHA-256 over the depth-first listing of the tree as 64 upper-case hex
    // digits (size >= 65). Per entry, in listing order: a file adds
    // "FILE <name> <size> YYYY/MM/DD hh:mm:ss" (modification time, UTC)
    // followed by its content; a directory adds "DIRECTORY <name>" followed
    // by its own stream; nothing else enters. text is empty on failure.
    int GetDirSignature(const char *path, char *text, std::uint32_t size);
    // Equal signatures give 1 when expectSame is set, different ones 1 when
    // it is clear; the opposite, or a signature that cannot be computed,
    // gives 0 with its report. *unreadable (when given) is set to 1 for a
    // signature that could not be computed, else 0: such trees are neither
    // equal nor different.
    int CompareDirectories(const char *source, const char *dest, int expectSame, int *unreadable = nullptr);

    // ---- the test command on the server ----
    // Stops (when active or paused) and deletes every command on the server.
    int DeleteAllCommands(QLX_CobalithInterface *client);
    // Adds name with the suite's command type and sets the two directories,
    // SetupTestCommand's fields, exclude (when not empty) and the filter's
    // rules (when not empty). On a failure after the add the command is
    // deleted again.
    int CreateTestCommand(QLX_CobalithInterface *client, const char *name, const char *filter, const char *exclude);
    int DeleteTestCommand(QLX_CobalithInterface *client, const char *name);
    // A rule per token of filter: a token with '*' or '?' is a NAME rule
    // with the wildcard operator, any other an EXTENSION rule; logic OR.
    int AddFilterRules(QLX_SyncCommand *command, const char *filter);

    // Level-5 report through the suite's report source.
    void Report(const char *format, ...) const __attribute__((format(printf, 2, 3)));

protected:
    // The suite's own fields of the test command; 1 for success.
    virtual int SetupTestCommand(QLX_SyncCommand *command);

    QLX_OrvConfig *m_pProductConfig;
    QLX_SyncConfigUser *m_pUserConfig;
    QLX_ConfigObj *m_pOptions;
    char m_SourceDirectory[4096];
    char m_DestDirectory[4096];
    std::uint32_t m_CommandType;
    std::uint32_t m_StartFlags = 0;

private:
    int WriteFile(const char *path, std::uint32_t flags, unsigned char value, std::uint32_t size,
                  std::uint32_t chunkPause, const char *operation, const char *openText);
    int RenameItems(QLX_TestPathList *list, std::uint32_t count, std::uint32_t pause, const char *operation,
                    const char *what);
    int DeleteItems(QLX_TestPathList *list, std::uint32_t count, std::uint32_t pause, int dirs);

    const char *m_ClassName;
};
