// The dynamic-loader calls that tests make themselves: <dlfcn.h> on POSIX,
// the same few calls on top of LoadLibrary on Windows.
#ifndef KORVA_TEST_DLFCN_COMPAT_H
#define KORVA_TEST_DLFCN_COMPAT_H

#ifdef _WIN32
#include <windows.h>

enum { RTLD_NOW = 0, RTLD_LOCAL = 0, RTLD_NOLOAD = 4 };

// With RTLD_NOLOAD only a module already loaded is found; its count is raised
// as dlopen raises it, so that every handle is given back with dlclose.
inline void *dlopen(const char *name, int flags)
{
    HMODULE module = nullptr;
    if (flags & RTLD_NOLOAD)
        GetModuleHandleExA(0, name, &module);
    else
        module = LoadLibraryA(name);
    return reinterpret_cast<void *>(module);
}

inline void *dlsym(void *lib, const char *name)
{
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(lib), name));
}

inline int dlclose(void *lib) { return FreeLibrary(static_cast<HMODULE>(lib)) ? 0 : -1; }

inline const char *dlerror() { return "the library could not be loaded"; }
#else
#include <dlfcn.h>
#endif

#endif
