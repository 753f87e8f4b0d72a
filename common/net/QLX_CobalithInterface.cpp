/*
 * Turns the raw slots, which deal in QLX_ConfigObj, into calls that deal in typed records. A
 * getter has a slot fetch an object, takes ownership of it and lets the record read itself from
 * it; a setter has the record write itself into a local object and sends that. Where a slot and a
 * typed call share a name, the type of the pointer passed picks the overload.
 */
#include "common/net/QLX_CobalithInterface.h"

#include <memory>

#include "common/log/QLX_DebugLog.h"
#include "common/config/QLX_OrvConfig.h"
#include "common/log/QLX_ProcessLog.h"
#include "common/log/QLX_ProcessOp.h"
#include "common/base/QLX_String.h"
#include "common/model/QLX_SyncCommand.h"
#include "common/config/QLX_SyncConfigUser.h"
#include "common/history/QLX_SyncHistory.h"
#include "common/history/QLX_SyncHistoryCmd.h"

QLX_CobalithInterface::QLX_CobalithInterface() {}

QLX_CobalithInterface::~QLX_CobalithInterface() {}

int QLX_CobalithInterface::GetCommand(const char *name, QLX_SyncCommand *command)
{
    QLX_ConfigObj *raw = nullptr;
    // The record is tested first, so a null one costs no request; the last test covers a request
    // that succeeded but brought no object.
    if (!command || !GetCommandObj(name, &raw) || !raw)
        return 0;
    // The slot hands the object over, so it is freed here whether or not Deserialize succeeds.
    std::unique_ptr<QLX_ConfigObj> obj(raw);
    return command->Deserialize(obj.get()) ? 1 : 0;
}

int QLX_CobalithInterface::SetCommand(const char *name, QLX_SyncCommand *command)
{
    if (!command || !name)
        return 0;
    QLX_ConfigObj obj(name);
    if (!obj.IsValid() || !command->Serialize(&obj))
        return 0;
    // obj lives only until this function returns, so the slot must be done with it by then.
    return SetCommandObj(name, &obj);
}

int QLX_CobalithInterface::GetCommandErrors(const char *name, QLX_ProcessLog *log)
{
    QLX_ConfigObj *raw = nullptr;
    if (!log || !GetCommandErrors(name, &raw) || !raw)
        return 0;
    std::unique_ptr<QLX_ConfigObj> obj(raw);
    return log->Deserialize(obj.get()) ? 1 : 0;
}

int QLX_CobalithInterface::GetStartRefusal(const char *name, char *reason, std::uint32_t size)
{
    if (!reason || !size)
        return 0;
    reason[0] = 0;
    QLX_ProcessLog log(100);
    // &log is a QLX_ProcessLog pointer, so this is the typed overload above, not the slot.
    if (!GetCommandErrors(name, &log))
        return 0;
    log.Lock();
    auto *last = log.GetOperationList()->GetTail();
    const char *text = last && last->GetItem() ? last->GetItem()->GetDescription() : nullptr;
    // text comes from an item of the list, so the copy is made while the lock is held.
    if (text)
        QLX_StrCopy(reason, text, size);
    log.Unlock();
    // An empty list and an error with an empty description both end here with reason empty, giving
    // 0.
    return reason[0] ? 1 : 0;
}

int QLX_CobalithInterface::GetProductConfig(QLX_OrvConfig *config)
{
    QLX_ConfigObj *raw = nullptr;
    if (!config || !GetProductConfig(&raw) || !raw)
        return 0;
    std::unique_ptr<QLX_ConfigObj> obj(raw);
    return config->Deserialize(obj.get()) ? 1 : 0;
}

int QLX_CobalithInterface::SetProductConfig(QLX_OrvConfig *config)
{
    if (!config)
        return 0;
    QLX_ConfigObj obj("ProductConfig");
    if (!obj.IsValid() || !config->Serialize(&obj))
        return 0;
    return SetProductConfig(&obj);
}

int QLX_CobalithInterface::GetUserConfig(QLX_OrvConfig *product, QLX_SyncConfigUser *config)
{
    QLX_ConfigObj *raw = nullptr;
    if (!config || !GetUserConfig(&raw) || !raw)
        return 0;
    std::unique_ptr<QLX_ConfigObj> obj(raw);
    // product takes no part in the request; it only goes to Deserialize.
    return config->Deserialize(product, obj.get()) ? 1 : 0;
}

int QLX_CobalithInterface::SetUserConfig(QLX_SyncConfigUser *config, std::uint32_t value)
{
    if (!config)
        return 0;
    QLX_ConfigObj obj("UserConfig");
    if (!obj.IsValid() || !config->Serialize(&obj))
        return 0;
    return SetUserConfig(&obj, value);
}

int QLX_CobalithInterface::GetSyncHistory(QLX_SyncHistory *history)
{
    QLX_ConfigObj *raw = nullptr;
    if (!history || !GetSyncHistory(&raw) || !raw)
        return 0;
    std::unique_ptr<QLX_ConfigObj> obj(raw);
    return history->Deserialize(obj.get()) ? 1 : 0;
}

int QLX_CobalithInterface::GetCommandHistory(const char *name, QLX_SyncHistoryCmd *history)
{
    QLX_ConfigObj *raw = nullptr;
    if (!history || !GetCommandHistory(name, &raw) || !raw)
        return 0;
    std::unique_ptr<QLX_ConfigObj> obj(raw);
    return history->Deserialize(obj.get()) ? 1 : 0;
}

int QLX_CobalithInterface::GetDebugLog(std::uint32_t first, std::uint32_t second, std::uint32_t *sessionId,
                                       QLX_DebugLog *log)
{
    QLX_ConfigObj *raw = nullptr;
    // sessionId is filled by the slot itself, apart from log.
    if (!log || !GetDebugLog(first, second, sessionId, &raw) || !raw)
        return 0;
    std::unique_ptr<QLX_ConfigObj> obj(raw);
    return log->Deserialize(obj.get()) ? 1 : 0;
}
