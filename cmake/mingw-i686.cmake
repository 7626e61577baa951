# Cross build for 32-bit Windows with Debian's MinGW-w64 (package g++-mingw-w64-i686).
# The POSIX-thread flavour of the compiler is used: the test programs need std::thread.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(PUNZIP_MINGW_PREFIX i686-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${PUNZIP_MINGW_PREFIX}-gcc-posix ${PUNZIP_MINGW_PREFIX}-gcc)
find_program(CMAKE_CXX_COMPILER NAMES ${PUNZIP_MINGW_PREFIX}-g++-posix ${PUNZIP_MINGW_PREFIX}-g++)
find_program(CMAKE_RC_COMPILER NAMES ${PUNZIP_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${PUNZIP_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs run through Wine.
find_program(PUNZIP_WINE NAMES wine)
if(PUNZIP_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PUNZIP_WINE})
endif()
