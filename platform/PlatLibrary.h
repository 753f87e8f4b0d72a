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

// A table of functions of one library, from a list macro LIST(X) naming
// them: PLAT_LIBRARY_MEMBERS(LIST) declares a member pointer per name,
// typed after the library's declaration; PLAT_LIBRARY_BIND(LIST, table,
// soname) binds them all and is true when every one was found.
#define PLAT_LIBRARY_MEMBER_(f) decltype(&::f) f = nullptr;
#define PLAT_LIBRARY_MEMBERS(LIST) LIST(PLAT_LIBRARY_MEMBER_)
#define PLAT_LIBRARY_BIND_ONE_(f) ok_ = PlatBindFunction(table_.f, soname_, #f) && ok_;
#define PLAT_LIBRARY_BIND(LIST, table, soname)                   \
    [](auto &table_, const char *soname_) {                     \
        bool ok_ = true;                                        \
        LIST(PLAT_LIBRARY_BIND_ONE_)                            \
        return ok_;                                             \
    }(table, soname)
