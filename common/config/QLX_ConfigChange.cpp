/*
 * Copies a configuration into m_Before under the configuration lock, then either saves the changed
 * one or puts the copy back. Each constructor sets at most one of m_User and m_Product, and Save
 * and Undo pick their target by that.
 */
#include "common/config/QLX_ConfigChange.h"

#include "common/base/QLX_Report.h"
#include "common/config/QLX_OrvConfig.h"
#include "common/config/QLX_SyncConfigUser.h"

#define CHANGE_REPORT QLX_GetReportFunction("QLX_ConfigChange", __LINE__)

QLX_ConfigChange::QLX_ConfigChange(QLX_SyncConfigUser *user)
    : m_User(user), m_Lock(user ? user->GetConfigLock() : nullptr), m_Before("Before")
{
    // m_Lock is declared before m_Before, so the lock is already taken when the copy is made.
    m_Kept = user && m_Before.IsValid() && user->Serialize(&m_Before);
}

QLX_ConfigChange::QLX_ConfigChange(QLX_OrvConfig *product, QLX_SyncConfigUser *lockOwner)
    : m_Product(product), m_Lock(lockOwner ? lockOwner->GetConfigLock() : nullptr), m_Before("Before")
{
    m_Kept = product && m_Before.IsValid() && product->Serialize(&m_Before);
}

int QLX_ConfigChange::Save()
{
    int saved = m_User ? m_User->SaveConfig() : m_Product ? m_Product->SaveConfig() : 0;
    if (!saved)
        Undo();
    return saved;
}

int QLX_ConfigChange::Undo()
{
    int restored = 0;
    // With no kept copy the stored file is read again; for the product, the 0 keeps LoadConfig
    // from writing defaults when that file is missing.
    if (m_User)
        restored = m_Kept ? m_User->Restore(&m_Before) : m_User->LoadConfig(nullptr, 0);
    else if (m_Product)
        restored = m_Kept ? m_Product->Deserialize(&m_Before) : m_Product->LoadConfig(0);
    if (!restored)
        CHANGE_REPORT(5, "Cannot restore the configuration held before the refused change");
    return restored;
}
