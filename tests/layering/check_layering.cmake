# Checks that the library's folders include each other only downwards, in the order of calls:
#
#   api, pz (the two front doors) -> extract -> volumes -> archive -> report -> codecs, platform
#
# A source file under src/FOLDER/ may include a header of its own folder or of a folder below
# it; a folder beside it (api and pz, codecs and platform) or above it is refused. Includes
# whose first component names no folder of the order (punzip.h, pz.h, system headers) are not
# looked at. Run with cmake -P:
#
#   -DSOURCE_DIR=<dir>   the tree whose src/ is checked
#   -DALLOWED=<list>     known exceptions, each "FOLDER/FILE:HEADER" relative to src/
#
# Every include against the order is named with its file and header; any fails the check.

cmake_minimum_required(VERSION 3.20)

if(NOT SOURCE_DIR)
  message(FATAL_ERROR "check_layering: SOURCE_DIR is not set")
endif()

set(layer_api 0)
set(layer_pz 0)
set(layer_extract 1)
set(layer_volumes 2)
set(layer_archive 3)
set(layer_report 4)
set(layer_codecs 5)
set(layer_platform 5)

file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR}/src
  ${SOURCE_DIR}/src/*.cpp ${SOURCE_DIR}/src/*.h)
list(SORT sources)
if(NOT sources)
  message(FATAL_ERROR "check_layering: no sources under ${SOURCE_DIR}/src")
endif()

set(violations 0)
set(checked 0)
foreach(source ${sources})
  string(REGEX MATCH "^[^/]+" folder "${source}")
  if(NOT DEFINED layer_${folder})
    continue()
  endif()
  math(EXPR checked "${checked} + 1")
  file(STRINGS ${SOURCE_DIR}/src/${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line ${includes})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*$" "\\1" header "${line}")
    string(REGEX MATCH "^[^/]+" target "${header}")
    if(target STREQUAL folder OR NOT DEFINED layer_${target} OR NOT header MATCHES "/")
      continue()
    endif()
    if(layer_${target} GREATER layer_${folder})
      continue()
    endif()
    if("${source}:${header}" IN_LIST ALLOWED)
      continue()
    endif()
    message("src/${source}: includes ${header}, a header of ${target}, which is not below ${folder}")
    math(EXPR violations "${violations} + 1")
  endforeach()
endforeach()

if(violations GREATER 0)
  message(FATAL_ERROR "includes against the call direction: ${violations} (in ${checked} files)")
endif()
message("the includes of ${checked} files follow the call direction")
