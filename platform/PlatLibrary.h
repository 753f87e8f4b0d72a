#pragma once

// Shared libraries that only some work needs (PDF drawing, picture tags,
// mail) are opened on first use rather than by the loader at every start:
// a short-lived program such as the command-line utility then maps a dozen
// libraries instead of seventy.

// The address of the function name in the shared library soname (the name
// the dynamic loader knows it by, e.g. "libcurl.so.4"). The library is
// opened on the first call and stays open until exit. nullptr when the
// library cannot be opened or lacks the name. Safe for concurrent use.
void *PlatLibrarySymbol(const char *soname, const char *name);

// Sets fn to the function name of soname (see PlatLibrarySymbol), typed
// after the library's own declaration; false (and fn null) when missing.
template <typename F>
bool PlatBindFunction(F *&fn, const char *soname, const char *name)
{
    fn = reinterpret_cast<F *>(PlatLibrarySymbol(soname, name));
    return fn != nullptr;
}
