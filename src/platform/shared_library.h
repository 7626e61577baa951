// Libraries opened while the process runs rather than linked: a dependency that only some
// archives need (libcrypto, for WinZip AES members) is mapped only once it is wanted. A library
// once opened stays open for the rest of the process, so the functions taken from it stay valid.
#pragma once

#include <string>

namespace platform {

using LibraryHandle = void *;   // an opened library; null for none
using LibraryFunction = void (*)();  // a function of it, to be cast to its real type

// Opens the library `name`, found the way the system finds a program's libraries (give the
// versioned name, as "libcrypto.so.3"). Null when it cannot be had, `error` then naming the
// library and the reason.
LibraryHandle openLibrary(const char *name, std::string &error);

// The function `symbol` of an opened library; null when the library has none of that name.
LibraryFunction libraryFunction(LibraryHandle library, const char *symbol);

}  // namespace platform
