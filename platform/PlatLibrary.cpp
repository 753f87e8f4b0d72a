#include "platform/PlatLibrary.h"

#include <dlfcn.h>

void *PlatLibrarySymbol(const char *soname, const char *name)
{
    if (!soname || !name)
        return nullptr;
    // A library already open gives back its handle; none is ever closed, so
    // the addresses stay good until exit.
    void *lib = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    return lib ? ::dlsym(lib, name) : nullptr;
}
