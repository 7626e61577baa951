// Libraries opened at run time on Windows: not done. The Windows build links every library it
// uses (and has no libcrypto), so a request for one is refused with the library's name.
#include "platform/shared_library.h"

namespace platform {

LibraryHandle openLibrary(const char *name, std::string &error) {
    error = std::string("cannot load ") + name +
            " (libraries are not loaded at run time on this system)";
    return nullptr;
}

LibraryFunction libraryFunction(LibraryHandle, const char *) { return nullptr; }

}  // namespace platform
