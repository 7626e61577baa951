# The libraries behind today's compression methods (bzip2, LZMA and xz, Zstandard) and
# behind WinZip AES (libcrypto). Each one is optional: a build without it still builds, and
# the method it serves is then reported as unsupported. The interface target
# punzip_method_libraries carries what a target needs to use them: the PUNZIP_HAVE_...
# definitions, the include directories and the libraries to link.
#   PUNZIP_WITH_BZIP2, PUNZIP_WITH_LZMA, PUNZIP_WITH_ZSTD, PUNZIP_WITH_CRYPTO (all ON)
# turn a library off even where it is installed; PUNZIP_ZSTD_LOADED (OFF) opens libzstd while
# running even where its headers are installed.
include_guard(GLOBAL)

option(PUNZIP_WITH_BZIP2 "Decode bzip2 members (method 12) through libbz2" ON)
option(PUNZIP_WITH_LZMA "Decode LZMA and xz members (methods 14, 95) through liblzma" ON)
option(PUNZIP_WITH_ZSTD "Decode Zstandard members (methods 93, 20) through libzstd" ON)
option(PUNZIP_WITH_CRYPTO "Decrypt WinZip AES members through libcrypto" ON)

add_library(punzip_method_libraries INTERFACE)
set(PUNZIP_METHOD_LIBRARIES_FOUND "")

if(PUNZIP_WITH_BZIP2)
  find_package(BZip2 QUIET)
  if(BZIP2_FOUND)
    target_link_libraries(punzip_method_libraries INTERFACE BZip2::BZip2)
    target_compile_definitions(punzip_method_libraries INTERFACE PUNZIP_HAVE_BZIP2=1)
    list(APPEND PUNZIP_METHOD_LIBRARIES_FOUND bzip2)
  endif()
endif()

if(PUNZIP_WITH_LZMA)
  find_path(PUNZIP_LZMA_INCLUDE_DIR lzma.h)
  find_library(PUNZIP_LZMA_LIBRARY NAMES lzma liblzma)
  if(PUNZIP_LZMA_INCLUDE_DIR AND PUNZIP_LZMA_LIBRARY)
    target_include_directories(punzip_method_libraries INTERFACE ${PUNZIP_LZMA_INCLUDE_DIR})
    target_link_libraries(punzip_method_libraries INTERFACE ${PUNZIP_LZMA_LIBRARY})
    target_compile_definitions(punzip_method_libraries INTERFACE PUNZIP_HAVE_LZMA=1)
    list(APPEND PUNZIP_METHOD_LIBRARIES_FOUND lzma)
  endif()
endif()

# Where zstd.h is not installed (a machine with the runtime library alone, libzstd1 without
# libzstd-dev), Zstandard is decoded all the same: the library opens libzstd by its versioned
# name when the first Zstandard member is met (PUNZIP_ZSTD_LOADED), as it opens libcrypto.
# PUNZIP_ZSTD_LOADED=ON takes that form where the headers are installed too (to test it).
option(PUNZIP_ZSTD_LOADED "Open libzstd when the first Zstandard member is met instead of linking it" OFF)

# The versioned name (SONAME) that a library file gives for opening it, when objdump can read
# it; else `fallback`.
function(punzip_library_soname file fallback out)
  set(name "")
  if(file AND CMAKE_OBJDUMP)
    get_filename_component(real "${file}" REALPATH)
    execute_process(COMMAND ${CMAKE_OBJDUMP} -p "${real}" OUTPUT_VARIABLE dump ERROR_QUIET)
    if(dump MATCHES "SONAME +([^\r\n ]+)")
      set(name "${CMAKE_MATCH_1}")
    endif()
  endif()
  if(NOT name)
    set(name "${fallback}")
  endif()
  set(${out} "${name}" PARENT_SCOPE)
endfunction()

if(PUNZIP_WITH_ZSTD)
  find_path(PUNZIP_ZSTD_INCLUDE_DIR zstd.h)
  find_library(PUNZIP_ZSTD_LIBRARY NAMES zstd libzstd)
  if(PUNZIP_ZSTD_INCLUDE_DIR AND PUNZIP_ZSTD_LIBRARY AND NOT PUNZIP_ZSTD_LOADED)
    target_include_directories(punzip_method_libraries INTERFACE ${PUNZIP_ZSTD_INCLUDE_DIR})
    target_link_libraries(punzip_method_libraries INTERFACE ${PUNZIP_ZSTD_LIBRARY})
    target_compile_definitions(punzip_method_libraries INTERFACE PUNZIP_HAVE_ZSTD=1)
    list(APPEND PUNZIP_METHOD_LIBRARIES_FOUND zstd)
  else()
    if(APPLE)
      set(_punzip_zstd_default libzstd.1.dylib)
    elseif(WIN32)
      set(_punzip_zstd_default libzstd.dll)
    else()
      set(_punzip_zstd_default libzstd.so.1)
    endif()
    find_library(PUNZIP_ZSTD_RUNTIME NAMES ${_punzip_zstd_default} zstd libzstd)
    punzip_library_soname("${PUNZIP_ZSTD_RUNTIME}" ${_punzip_zstd_default} _punzip_zstd_name)
    target_compile_definitions(punzip_method_libraries INTERFACE PUNZIP_ZSTD_LOADED=1
      PUNZIP_ZSTD_LIBRARY_NAME="${_punzip_zstd_name}")
    list(APPEND PUNZIP_METHOD_LIBRARIES_FOUND "zstd (${_punzip_zstd_name}, loaded when needed)")
  endif()
endif()

# libcrypto is not linked: the library opens it when the first AES member is met, so that a
# process that meets none never maps it (its relocations cost more resident memory than the
# rest of the libraries together). Only its headers are used here, and the name to open it by
# (PUNZIP_CRYPTO_LIBRARY): the library's own versioned name (its SONAME) where objdump can
# read it, else the one its version gives.
if(PUNZIP_WITH_CRYPTO)
  find_package(OpenSSL QUIET COMPONENTS Crypto)
  if(OpenSSL_FOUND OR OPENSSL_FOUND)
    string(REGEX MATCH "^[0-9]+(\\.[0-9]+)?" _punzip_crypto_version "${OPENSSL_VERSION}")
    if(OPENSSL_VERSION VERSION_GREATER_EQUAL 3)
      string(REGEX MATCH "^[0-9]+" _punzip_crypto_version "${OPENSSL_VERSION}")
    endif()
    if(APPLE)
      set(_punzip_crypto_default "libcrypto.${_punzip_crypto_version}.dylib")
    else()
      set(_punzip_crypto_default "libcrypto.so.${_punzip_crypto_version}")
    endif()
    punzip_library_soname("${OPENSSL_CRYPTO_LIBRARY}" "${_punzip_crypto_default}"
                          _punzip_crypto_name)
    target_include_directories(punzip_method_libraries INTERFACE
      $<TARGET_PROPERTY:OpenSSL::Crypto,INTERFACE_INCLUDE_DIRECTORIES>)
    target_compile_definitions(punzip_method_libraries INTERFACE PUNZIP_HAVE_CRYPTO=1
      PUNZIP_CRYPTO_LIBRARY="${_punzip_crypto_name}")
    list(APPEND PUNZIP_METHOD_LIBRARIES_FOUND "crypto (${_punzip_crypto_name}, loaded when needed)")
  endif()
endif()

# Opening a library at run time (platform/posix/shared_library.cpp): in the C library itself
# on current systems, in libdl on older ones.
if(NOT WIN32)
  include(CheckSymbolExists)
  check_symbol_exists(dlopen dlfcn.h PUNZIP_DLOPEN_IN_LIBC)
  if(NOT PUNZIP_DLOPEN_IN_LIBC)
    target_link_libraries(punzip_method_libraries INTERFACE ${CMAKE_DL_LIBS})
  endif()
endif()

if(PUNZIP_METHOD_LIBRARIES_FOUND)
  string(REPLACE ";" ", " _punzip_found "${PUNZIP_METHOD_LIBRARIES_FOUND}")
  message(STATUS "punzip method libraries: ${_punzip_found}")
else()
  message(STATUS "punzip method libraries: none (bzip2, LZMA, xz, Zstandard and AES left out)")
endif()
