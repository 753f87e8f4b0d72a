#pragma once
#include <cstdint>

#include "common/config/QLX_ClsModuleInfo.h"
#include "common/base/QLX_List.h"
#include "common/base/QLX_Object.h"

class QLX_ConfigObj;

// The user configuration's plug-in modules, items named by module name.
// Owns its records: the destructor and ClearAll delete them.
// No locking of its own (guarded by the configuration lock).
class QLX_ClsModuleList : public QLX_List<QLX_ClsModuleInfo *> {
public:
    QLX_ClsModuleList() = default;
    ~QLX_ClsModuleList() override;

    // The element of the first item with exactly that name; 1 or 0.
    int GetModule(const char *name, QLX_ClsModuleInfo **module)
    {
        return GetItem(name, module);
    }
    int IsModuleExists(const char *name) { return GetListItem(name) != nullptr; }

    // Appends a copy of the record under its module name; 1 or 0.
    int AddModule(const QLX_ClsModuleInfo &module);
    // Deletes every record and item.
    void ClearAll();

    // Each record as a child object "Module" of obj / read back (the list is
    // replaced; 0 and the list unchanged for bad content). 1 for success.
    int Serialize(QLX_ConfigObj *obj);
    int Deserialize(QLX_ConfigObj *obj);
};
