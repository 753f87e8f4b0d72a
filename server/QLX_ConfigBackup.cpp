#include "server/QLX_ConfigBackup.h"

#include <mutex>
#include <string>

#include "common/base/QLX_ConfigObj.h"
#include "common/base/QLX_Report.h"
#include "common/base/QLX_String.h"
#include "common/config/QLX_OrvConfig.h"
#include "common/config/QLX_SyncConfigUser.h"
#include "common/model/QLX_ConfigLockGuard.h"
#include "platform/PlatDir.h"
#include "platform/PlatFile.h"
#include "server/QLX_CommandService.h"

namespace {

// The directories of the server itself, held over a restore.
class OwnDirectories {
public:
    OwnDirectories(QLX_OrvConfig *product, QLX_SyncConfigUser *user)
        : m_Reports(user->GetReportsDirectory()),
          m_State(user->GetStateDirectory()),
          m_ErrorLogs(user->GetErrorLogsDirectory()),
          m_SyncLogs(user->GetSyncLogsDirectory()),
          m_Httpd(product->GetHttpdDir()),
          m_Web(product->GetWebDirectory())
    {
    }
    void PutBack(QLX_OrvConfig *product, QLX_SyncConfigUser *user)
    {
        Keep("reports directory", m_Reports, user->GetReportsDirectory(),
             [&](const char *v) { user->SetReportsDirectory(v); });
        Keep("state directory", m_State, user->GetStateDirectory(), [&](const char *v) { user->SetStateDirectory(v); });
        Keep("error logs directory", m_ErrorLogs, user->GetErrorLogsDirectory(),
             [&](const char *v) { user->SetErrorLogsDirectory(v); });
        Keep("sync logs directory", m_SyncLogs, user->GetSyncLogsDirectory(),
             [&](const char *v) { user->SetSyncLogsDirectory(v); });
        Keep("web resources directory", m_Httpd, product->GetHttpdDir(),
             [&](const char *v) { product->SetHttpdDir(v); });
        Keep("web directory", m_Web, product->GetWebDirectory(), [&](const char *v) { product->SetWebDirectory(v); });
    }

private:
    template <typename Set>
    static void Keep(const char *what, const std::string &kept, const char *restored, Set set)
    {
        if (kept == restored)
            return;
        QLX_GetReportFunction("QLX_ConfigBackup", __LINE__)(
            4, "Restore Configuration - the %s stays %s (the backup names %s)", what, kept.c_str(), restored);
        set(kept.c_str());
    }
    std::string m_Reports, m_State, m_ErrorLogs, m_SyncLogs, m_Httpd, m_Web;
};

constexpr std::uint32_t kBackupFileType = 2001;

// One restore at a time: two would stop each other's tasks and snapshot
// each other's half-done state.
std::mutex g_RestoreLock;

#define REPORT(level, ...) QLX_GetReportFunction("QLX_SyncWebSrv", __LINE__)(level, __VA_ARGS__)

// Puts the snapshot taken before the restore back in place.
void PutBack(QLX_OrvConfig *product, QLX_SyncConfigUser *user, QLX_ConfigObj *snapshot)
{
    QLX_ConfigLockGuard lock(user->GetConfigLock());
    user->GetCommandList()->ClearAll();
    if (!user->Deserialize(product, snapshot))
        REPORT(QLX_LEVEL_ERROR, "Cannot put the previous configuration back after a failed restore");
}

} // namespace

int QLX_ConfigBackup::Backup(QLX_SyncConfigUser *user, const char *path, const char *keyText, int *saveFailed)
{
    if (saveFailed)
        *saveFailed = 0;
    QLX_ConfigObj obj("UserConfig");
    if (!user || !obj.IsValid() || !user->Serialize(&obj))
        return 0;
    if (!path || !obj.Save(path, keyText)) {
        if (saveFailed)
            *saveFailed = 1;
        return 0;
    }
    return 1;
}

int QLX_ConfigBackup::WriteUpload(const char *pattern, const void *data, std::uint32_t length, char *out,
                                  std::uint32_t size, int *createFailed)
{
    if (createFailed)
        *createFailed = 1;
    if (out && size)
        out[0] = 0;
    if (!pattern || !out || !size || (!data && length))
        return 0;
    std::string path = PlatMakeTempPath(pattern);
    if (path.size() >= size)
        return 0;
    PlatOpenSpec spec;
    spec.Read = false;
    spec.Write = true;
    spec.NoFollow = true;
    spec.Create = PLAT_CREATE_NEW;
    spec.Mode = 0600;
    PlatFd fd;
    std::uint32_t err = 0;
    if (!PlatFileOpen(path.c_str(), spec, fd, &err))
        return 0;
    if (createFailed)
        *createFailed = 0;
    bool ok = PlatWriteFull(fd.Get(), data, length, &err);
    ok = PlatFileClose(fd, &err) && ok;
    if (!ok) {
        PlatDeleteFile(path.c_str(), nullptr);
        return 0;
    }
    QLX_StrCopy(out, path.c_str(), size);
    return 1;
}

QLX_ConfigBackup::Result QLX_ConfigBackup::Restore(QLX_OrvConfig *product, QLX_CommandService *commands,
                                                   const char *path, const char *keyText, std::uint32_t stopWaitMs)
{
    std::lock_guard<std::mutex> one(g_RestoreLock);
    if (!product || !commands || !path)
        return LOAD_FAILED;
    QLX_SyncConfigUser *user = commands->GetUserConfig();

    // Load replaces the root's name: "ServerConfig" and "UserConfig" alike.
    QLX_ConfigObj backup("UserConfig");
    if (!backup.IsValid() || !backup.Load(path, keyText, nullptr))
        return LOAD_FAILED;
    std::uint32_t fileType = 0, productType = 0;
    if (!backup.GetField("FileType", &fileType) || fileType != kBackupFileType ||
        !backup.GetField("ProductType", &productType) || productType != product->GetProductType())
        return INVALID;

    // Read it all once where nothing depends on it: a file that cannot be
    // restored is refused before any task is stopped.
    {
        QLX_SyncConfigUser scratch(product);
        if (!scratch.IsValid() || !scratch.InitDefConfig() || !scratch.Deserialize(product, &backup))
            return RESTORE_FAILED;
    }
    QLX_ConfigObj snapshot("UserConfig");
    if (!snapshot.IsValid() || !user->Serialize(&snapshot))
        return RESTORE_FAILED;

    const QLX_CommandService::Result stopped = commands->StopAll(0, stopWaitMs);
    if (stopped.Code == QLX_CommandService::NO_REQUEST)
        return NO_TASK_DATA;
    if (!stopped.Ok())
        return STOP_FAILED;

    // The lock is held until the new profile is on disk, so nobody sees or
    // saves the emptied list in between.
    QLX_ConfigLockGuard lock(user->GetConfigLock());
    user->GetCommandList()->ClearAll();
    REPORT(QLX_LEVEL_INFO, "Restore Configuration");
    // The server's own directories are where it writes as itself and what
    // its pages serve: a backup (sealed with a key anyone can have) must not
    // move them, so they stay as they are.
    OwnDirectories own(product, user);
    if (!user->Deserialize(product, &backup)) {
        PutBack(product, user, &snapshot);
        return RESTORE_FAILED;
    }
    own.PutBack(product, user);
    if (!user->SaveConfig()) {
        PutBack(product, user, &snapshot);
        return SAVE_FAILED;
    }
    return RESTORED;
}
