// The entry point of PUNZIPNT.DLL: loading the library into a process resets the archive,
// catalogue and cancel state (platform::libraryLoaded); nothing happens for threads or at
// unloading.
#include <windows.h>

#include "platform/library_load.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) platform::libraryLoaded();
    return TRUE;
}
