// The platform layer on Windows, the loader part that goes into module
// files: the system loader by its ANSI entry points. Text formatting lives in
// platform_windows_text.cpp and what only the host uses in
// platform_windows_host.cpp, one object file each, so that a module file
// imports only what it calls: an object file brings all its imports along,
// used or not, and a module that formats no text must not import the
// loader (a DLL that imports LoadLibraryA and GetProcAddress without need
// looks like a packed executable to virus scanners).
#include "platform.h"

#include <windows.h>

namespace platform {

LibraryHandle loadLibrary(const char *name)
{
    return reinterpret_cast<LibraryHandle>(LoadLibraryA(name));
}

LibraryHandle loadedLibrary(const char *name)
{
    return reinterpret_cast<LibraryHandle>(GetModuleHandleA(name));
}

void *entryPoint(LibraryHandle library, const char *name)
{
    if (!library)
        return nullptr;
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void freeLibrary(LibraryHandle library)
{
    if (library)
        FreeLibrary(static_cast<HMODULE>(library));
}

} // namespace platform
