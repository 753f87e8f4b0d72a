#pragma once

#include "common/base/QLX_ConfigObj.h"
#include "common/model/QLX_ConfigLockGuard.h"

class QLX_SyncConfigUser;
class QLX_OrvConfig;

// One change to a stored configuration that takes effect only once it is
// saved. Made before the change, it holds the configuration lock and keeps
// the configuration as it is; Save writes the changed one and, when the
// save fails, puts the kept one back in memory, so that a refused change
// changes nothing there either.
//
//   QLX_ConfigChange change(user);
//   ... change user ...
//   if (!change.Save()) refuse;   // user is as it was before
//
// Use on one thread; the lock (recursive) is held from construction to
// destruction, so every reader sees either the old or the saved state.
class QLX_ConfigChange {
public:
    // The user configuration (settings, commands, triggers; the sync
    // history is not touched by a rollback).
    explicit QLX_ConfigChange(QLX_SyncConfigUser *user);
    // The product configuration; lockOwner's configuration lock is held.
    QLX_ConfigChange(QLX_OrvConfig *product, QLX_SyncConfigUser *lockOwner);
    QLX_ConfigChange(const QLX_ConfigChange &) = delete;
    QLX_ConfigChange &operator=(const QLX_ConfigChange &) = delete;

    // Saves the configuration. 1 when saved; 0 when the save failed, after
    // the configuration in memory went back to what it was at construction
    // (to what is stored, should the copy taken then have failed).
    int Save();
    // Puts the configuration back without saving, for a change that failed
    // part way. 1 when restored.
    int Undo();

private:
    QLX_SyncConfigUser *m_User = nullptr;
    QLX_OrvConfig *m_Product = nullptr;
    QLX_ConfigLockGuard m_Lock;
    QLX_ConfigObj m_Before;
    int m_Kept = 0;
};
