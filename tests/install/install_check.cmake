# Installs the build tree under a prefix other than the configured one, moves the installed
# tree elsewhere, and then, from the moved tree only, builds and runs small programs through
# find_package (MODE=cmake, asking for the version) or pkg-config (MODE=pkgconfig): a C program
# of the record interface (punzip.h), one of the modern interface (pz.h) and a C++ one
# (pz.hpp); and runs the installed command on the sample archive. Nothing may depend on the
# prefix the tree was configured or installed for, and every piece says the one version.
# Inputs: BUILD_DIR, WORK_DIR, MODE, C_COMPILER, CXX_COMPILER, CONSUMER_SOURCE,
# CONSUMER_PZ_SOURCE, CONSUMER_PZ_CXX_SOURCE, PKG_CONFIG, CONSUMER_FLAGS (extra compile and
# link flags, such as the sanitizers the library was built with), CONFIGURED_PREFIX, SAMPLE
# (an archive to list), VERSION (MAJOR.MINOR.PATCH).
cmake_minimum_required(VERSION 3.20)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed (${status}): ${ARGN}\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

if(MODE STREQUAL "pkgconfig" AND NOT PKG_CONFIG)
  message("pkg-config is not installed: the pkg-config consumer is not checked")
  return()  # reported as skipped through the test's SKIP_REGULAR_EXPRESSION
endif()

file(REMOVE_RECURSE "${WORK_DIR}")
set(staging "${WORK_DIR}/staging")
set(prefix "${WORK_DIR}/prefix")
if(staging STREQUAL CONFIGURED_PREFIX OR prefix STREQUAL CONFIGURED_PREFIX)
  message(FATAL_ERROR "the check needs a prefix other than the configured ${CONFIGURED_PREFIX}")
endif()
run(${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${staging}")
file(RENAME "${staging}" "${prefix}")
# Nothing found at run time may come from the build tree or the configured prefix.
unset(ENV{LD_LIBRARY_PATH})

foreach(installed include/punzip.h include/pz.h include/pz.hpp)
  if(NOT EXISTS "${prefix}/${installed}")
    message(FATAL_ERROR "${installed} is not installed")
  endif()
endforeach()
file(GLOB_RECURSE libraries "${prefix}/*/libpunzip.so")
list(LENGTH libraries count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one installed libpunzip.so, found: ${libraries}")
endif()
get_filename_component(libdir "${libraries}" DIRECTORY)
if(NOT EXISTS "${libdir}/libpunzip.so.${VERSION}")
  file(GLOB present "${libdir}/libpunzip.so*")
  message(FATAL_ERROR "the library's file is not libpunzip.so.${VERSION}: ${present}")
endif()
string(REGEX MATCH "^[0-9]+\\.[0-9]+" major_minor "${VERSION}")

set(source "${WORK_DIR}/consumer")
file(MAKE_DIRECTORY "${source}")
configure_file("${CONSUMER_SOURCE}" "${source}/consumer.c" COPYONLY)
configure_file("${CONSUMER_PZ_SOURCE}" "${source}/consumer_pz.c" COPYONLY)
configure_file("${CONSUMER_PZ_CXX_SOURCE}" "${source}/consumer_pzpp.cpp" COPYONLY)
set(program "${WORK_DIR}/consumer-bin/consumer")
set(pz_program "${WORK_DIR}/consumer-bin/consumer_pz")
set(pzpp_program "${WORK_DIR}/consumer-bin/consumer_pzpp")

if(MODE STREQUAL "cmake")
  file(WRITE "${source}/CMakeLists.txt" [=[
cmake_minimum_required(VERSION 3.20)
project(consumer C CXX)
find_package(punzip ${WANTED} REQUIRED)
if(NOT punzip_VERSION STREQUAL EXPECTED)
  message(FATAL_ERROR "the package says version ${punzip_VERSION}, not ${EXPECTED}")
endif()
add_executable(consumer consumer.c)
add_executable(consumer_pz consumer_pz.c)
add_executable(consumer_pzpp consumer_pzpp.cpp)
set_target_properties(consumer consumer_pz PROPERTIES C_STANDARD 11 C_STANDARD_REQUIRED ON)
set_target_properties(consumer_pzpp PROPERTIES CXX_STANDARD 17 CXX_STANDARD_REQUIRED ON)
foreach(program consumer consumer_pz consumer_pzpp)
  target_compile_options(${program} PRIVATE -Wall -Wextra -Werror)
  target_link_libraries(${program} PRIVATE punzip::punzip)
endforeach()
]=])
  set(configure_consumer ${CMAKE_COMMAND} -S "${source}"
      "-DCMAKE_C_COMPILER=${C_COMPILER}" "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}"
      "-DCMAKE_PREFIX_PATH=${prefix}" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
      -DCMAKE_BUILD_TYPE=Release "-DEXPECTED=${VERSION}"
      "-DCMAKE_C_FLAGS=${CONSUMER_FLAGS}" "-DCMAKE_CXX_FLAGS=${CONSUMER_FLAGS}"
      "-DCMAKE_EXE_LINKER_FLAGS=${CONSUMER_FLAGS}")
  # A later minor version than the installed one is not found.
  string(REGEX MATCH "^[0-9]+" major "${VERSION}")
  string(REGEX MATCH "\\.([0-9]+)\\." minor "${VERSION}")
  math(EXPR later "${CMAKE_MATCH_1} + 1")
  execute_process(COMMAND ${configure_consumer} -B "${WORK_DIR}/consumer-later"
                  "-DWANTED=${major}.${later}"
                  RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
  if(status EQUAL 0)
    message(FATAL_ERROR "find_package(punzip ${major}.${later}) took version ${VERSION}")
  endif()
  run(${configure_consumer} -B "${WORK_DIR}/consumer-bin" "-DWANTED=${major_minor}")
  file(STRINGS "${WORK_DIR}/consumer-bin/CMakeCache.txt" found REGEX "^punzip_DIR:")
  string(FIND "${found}" "${prefix}/" at)
  if(NOT at GREATER -1)
    message(FATAL_ERROR "the package was not found in the installed tree: ${found}")
  endif()
  run(${CMAKE_COMMAND} --build "${WORK_DIR}/consumer-bin")
elseif(MODE STREQUAL "pkgconfig")
  file(GLOB pc_dirs "${prefix}/*/pkgconfig" "${prefix}/*/*/pkgconfig")
  if(NOT pc_dirs)
    message(FATAL_ERROR "punzip.pc is not installed")
  endif()
  set(ENV{PKG_CONFIG_PATH} "${pc_dirs}")
  set(ENV{PKG_CONFIG_LIBDIR} "${pc_dirs}")
  run(${PKG_CONFIG} --modversion punzip)
  string(STRIP "${run_output}" pc_version)
  if(NOT pc_version STREQUAL VERSION)
    message(FATAL_ERROR "punzip.pc says version ${pc_version}, not ${VERSION}")
  endif()
  run(${PKG_CONFIG} --cflags --libs punzip)
  string(STRIP "${run_output}" flags)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  # Its directories are those of the tree where it now lies.
  get_filename_component(includedir "${prefix}/include" REALPATH)
  get_filename_component(real_libdir "${libdir}" REALPATH)
  set(found_include "")
  set(found_lib "")
  foreach(flag IN LISTS flags)
    if(flag MATCHES "^-I(.+)$")
      get_filename_component(dir "${CMAKE_MATCH_1}" REALPATH)
      if(dir STREQUAL includedir)
        set(found_include "${dir}")
      endif()
    elseif(flag MATCHES "^-L(.+)$")
      get_filename_component(dir "${CMAKE_MATCH_1}" REALPATH)
      if(dir STREQUAL real_libdir)
        set(found_lib "${dir}")
      endif()
    endif()
  endforeach()
  if(NOT found_include OR NOT found_lib)
    message(FATAL_ERROR "pkg-config does not point into the installed tree ${prefix}: ${flags}")
  endif()
  file(MAKE_DIRECTORY "${WORK_DIR}/consumer-bin")
  separate_arguments(extra UNIX_COMMAND "${CONSUMER_FLAGS}")
  run(${C_COMPILER} -std=c11 -Wall -Wextra -Werror ${extra} "${source}/consumer.c" ${flags}
      "-Wl,-rpath,${libdir}" -o "${program}")
  run(${C_COMPILER} -std=c11 -Wall -Wextra -Werror ${extra} "${source}/consumer_pz.c" ${flags}
      "-Wl,-rpath,${libdir}" -o "${pz_program}")
  run(${CXX_COMPILER} -std=c++17 -Wall -Wextra -Werror ${extra} "${source}/consumer_pzpp.cpp"
      ${flags} "-Wl,-rpath,${libdir}" -o "${pzpp_program}")
else()
  message(FATAL_ERROR "unknown MODE ${MODE}")
endif()

run("${program}")
message("${run_output}")
run("${pz_program}" "${SAMPLE}")
message("${run_output}")
run("${pzpp_program}" "${SAMPLE}")
message("${run_output}")

# The installed command finds the installed library from where it lies.
file(GLOB commands "${prefix}/bin/punzip")
if(NOT commands)
  message(FATAL_ERROR "the punzip command is not installed")
endif()
run("${prefix}/bin/punzip" -l "${SAMPLE}")
string(FIND "${run_output}" "README.TXT" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the installed command did not list ${SAMPLE}:\n${run_output}")
endif()
message("${run_output}")
run("${prefix}/bin/punzip" --version)
if(NOT run_output STREQUAL "punzip ${VERSION}\n")
  message(FATAL_ERROR "the installed command says '${run_output}', not version ${VERSION}")
endif()
