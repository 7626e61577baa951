// Process-wide records that must be ready before any dynamic initializer runs are declared
// PUNZIP_CONSTINIT: the compiler then proves they are constant-initialized.
//
// clang before 15 with libstdc++ 12 cannot evaluate std::string's default constructor in a
// constant expression (it assigns a member of a union that has no active member yet), so a
// record holding a string cannot be constinit there. Those builds initialize such records
// dynamically, before main, to the same default values; PUNZIP_STRINGS_CONSTANT_INIT tells the
// code that relies on the stronger guarantee whether it holds.
#ifndef PUNZIP_PLATFORM_CONSTANT_INIT_H
#define PUNZIP_PLATFORM_CONSTANT_INIT_H

#include <string>  // the standard library in use (__GLIBCXX__)

#if defined(__clang__) && __clang_major__ < 15 && defined(__GLIBCXX__)
#define PUNZIP_STRINGS_CONSTANT_INIT 0
#define PUNZIP_CONSTINIT
#else
#define PUNZIP_STRINGS_CONSTANT_INIT 1
#define PUNZIP_CONSTINIT constinit
#endif

#endif
