/*
 * Keeps heap copies of module records in a list keyed by module name and stores them as child
 * objects. The items hold bare pointers, so code that drops an item must also settle who deletes
 * its record. Deserialize builds a complete second list before it touches this one.
 */
#include "common/config/QLX_ClsModuleList.h"

#include <cstring>
#include <new>

#include "common/base/QLX_ConfigObj.h"

QLX_ClsModuleList::~QLX_ClsModuleList()
{
    ClearAll();
}

int QLX_ClsModuleList::AddModule(const QLX_ClsModuleInfo &module)
{
    QLX_ClsModuleInfo *copy = new (std::nothrow) QLX_ClsModuleInfo(module);
    if (!copy)
        return 0;
    // Until the item is in the list nothing else owns the copy, so a refused append has to delete
    // it here.
    if (!AddItemToTail(copy, copy->GetModuleName())) {
        delete copy;
        return 0;
    }
    return 1;
}

void QLX_ClsModuleList::ClearAll()
{
    for (Item *p = GetHead(); p; p = p->GetNext())
        delete p->GetItem();
    Clear();
}

int QLX_ClsModuleList::Serialize(QLX_ConfigObj *obj)
{
    if (!obj)
        return 0;
    for (Item *p = GetHead(); p; p = p->GetNext()) {
        QLX_ConfigObj *child = obj->AddConfigObj("Module");
        if (!child || !p->GetItem()->Serialize(child))
            return 0;
    }
    return 1;
}

int QLX_ClsModuleList::Deserialize(QLX_ConfigObj *obj)
{
    if (!obj)
        return 0;
    // On an early return the destructor of fresh deletes the records read so far.
    QLX_ClsModuleList fresh;
    for (QLX_Field *f = obj->GetFieldList()->GetHead(); f; f = f->GetNext()) {
        if (!f->IsConfigObj() || !f->GetName() || std::strcmp(f->GetName(), "Module"))
            return 0;
        QLX_ClsModuleInfo module;
        if (!module.Deserialize(static_cast<QLX_ConfigObj *>(f)) || !fresh.AddModule(module))
            return 0;
    }
    ClearAll();
    for (Item *p = fresh.GetHead(); p; p = p->GetNext())
        if (!AddItemToTail(p->GetItem(), p->GetName()))
            delete p->GetItem();
    fresh.Clear(); // the records now belong to this list
    return 1;
}
