#pragma once
#include <cstdint>

class QLX_CommandService;
class QLX_OrvConfig;
class QLX_SyncConfigUser;

// Backup and restore of the server's whole user configuration (settings
// with their secrets and the command list; not the sync history).
//
// A backup file is a QLX_ConfigObj sealed with QLX_ConfigObj::Save under the
// backup key (QLX_GetDck). The web interface writes its root as "UserConfig",
// the desktop client as "ServerConfig"; both load here, whatever the root's
// name, when they carry "FileType" 2001 and the product's "ProductType".
//
// The restore never leaves the server without its commands: the file is
// first read into a scratch configuration, the live one is snapshotted, and
// when anything after the stop of all tasks fails the snapshot is put back.
// The profile on disk is replaced atomically by SaveConfig, so a process
// killed during a restore starts again with either the old or the new
// configuration.
//
// Threads: any thread; the live configuration is changed under its
// configuration lock. Two restores at once are serialised.
class QLX_ConfigBackup {
public:
    // Outcomes of Restore, in the order the steps run.
    enum Result : std::uint32_t {
        RESTORED = 0,
        LOAD_FAILED = 1,      // not readable, wrong key or changed bytes
        INVALID = 2,          // not a configuration backup of this product
        NO_TASK_DATA = 3,     // no request object for client 0
        STOP_FAILED = 4,      // stop-all refused, timed out or failed
        RESTORE_FAILED = 5,   // content cannot be read into the configuration
        SAVE_FAILED = 6,      // the profile could not be written
    };

    // Serialises user into a "UserConfig" object and saves it to path under
    // keyText. 1 for success; 0 when the configuration cannot be serialised
    // (*saveFailed 0) or the file cannot be written (*saveFailed 1; an old
    // file at path is then intact).
    static int Backup(QLX_SyncConfigUser *user, const char *path, const char *keyText, int *saveFailed);

    // Writes data (length bytes) to a new private temporary file (mode 0600,
    // a fresh unique name beside pattern's directory, named after it) and
    // gives its path in out (size bytes). 1 for success; nothing is left
    // behind on failure. *createFailed tells whether the file could not be
    // created (1) or not written (0).
    static int WriteUpload(const char *pattern, const void *data, std::uint32_t length, char *out,
                           std::uint32_t size, int *createFailed);

    // Restores the backup at path (read under keyText) into the user
    // configuration of commands: checks it, stops every run through the
    // service (client id 0, up to stopWaitMs), replaces the settings and
    // commands, reports "Restore Configuration" (level 3) and saves the
    // profile. On RESTORE_FAILED and SAVE_FAILED the previous configuration
    // is back in memory; before the stop nothing has changed. No lock may be
    // held by the caller.
    static Result Restore(QLX_OrvConfig *product, QLX_CommandService *commands, const char *path,
                          const char *keyText, std::uint32_t stopWaitMs = 60000);
};
