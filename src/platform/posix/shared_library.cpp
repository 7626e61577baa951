// POSIX libraries opened at run time: dlopen with every symbol bound at once and none of them
// made visible to other libraries, dlsym for each function, and the loader's own text
// (dlerror) as the reason of a failure.
#include "platform/shared_library.h"

#include <dlfcn.h>

namespace platform {

LibraryHandle openLibrary(const char *name, std::string &error) {
    void *handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char *reason = dlerror();
        error = std::string("cannot load ") + name + " (" +
                (reason != nullptr ? reason : "no reason given") + ")";
    }
    return handle;
}

LibraryFunction libraryFunction(LibraryHandle library, const char *symbol) {
    if (library == nullptr) return nullptr;
    return reinterpret_cast<LibraryFunction>(dlsym(library, symbol));
}

}  // namespace platform
