# Installs the build tree into a fresh prefix and builds and runs a small C program against
# the installed tree only, through find_package (MODE=cmake) or pkg-config (MODE=pkgconfig).
# Inputs: BUILD_DIR, WORK_DIR, MODE, C_COMPILER, CONSUMER_SOURCE, PKG_CONFIG, CONSUMER_FLAGS
# (extra compile and link flags, such as the sanitizers the library was built with).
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
set(prefix "${WORK_DIR}/prefix")
run(${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}")

foreach(installed include/punzip.h)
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

set(source "${WORK_DIR}/consumer")
file(MAKE_DIRECTORY "${source}")
configure_file("${CONSUMER_SOURCE}" "${source}/consumer.c" COPYONLY)
set(program "${WORK_DIR}/consumer-bin/consumer")

if(MODE STREQUAL "cmake")
  file(WRITE "${source}/CMakeLists.txt" [=[
cmake_minimum_required(VERSION 3.20)
project(consumer C)
find_package(punzip REQUIRED)
add_executable(consumer consumer.c)
set_target_properties(consumer PROPERTIES C_STANDARD 11 C_STANDARD_REQUIRED ON)
target_compile_options(consumer PRIVATE -Wall -Wextra -Werror)
target_link_libraries(consumer PRIVATE punzip::punzip)
]=])
  run(${CMAKE_COMMAND} -S "${source}" -B "${WORK_DIR}/consumer-bin"
      "-DCMAKE_C_COMPILER=${C_COMPILER}" "-DCMAKE_PREFIX_PATH=${prefix}"
      -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_BUILD_TYPE=Release
      "-DCMAKE_C_FLAGS=${CONSUMER_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${CONSUMER_FLAGS}")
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
  # The file names the prefix it was configured for; point it at the one installed here.
  run(${PKG_CONFIG} "--define-variable=prefix=${prefix}" --cflags --libs punzip)
  string(STRIP "${run_output}" flags)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  string(FIND "${flags}" "${prefix}/" at)
  if(NOT at GREATER -1)
    message(FATAL_ERROR "pkg-config does not point into the installed tree: ${flags}")
  endif()
  file(MAKE_DIRECTORY "${WORK_DIR}/consumer-bin")
  separate_arguments(extra UNIX_COMMAND "${CONSUMER_FLAGS}")
  run(${C_COMPILER} -std=c11 -Wall -Wextra -Werror ${extra} "${source}/consumer.c" ${flags}
      "-Wl,-rpath,${libdir}" -o "${program}")
else()
  message(FATAL_ERROR "unknown MODE ${MODE}")
endif()

run("${program}")
message("${run_output}")
