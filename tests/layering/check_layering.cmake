# Checks that the library's rooms and folders include each other only downwards, in the order
# of calls. src/ holds three rooms:
#
#   the record interface  record/api -> record/extract -> record/volumes -> record/catalogue
#                         -> record/report
#   the modern interface  pz
#   the core              extract -> archive -> codecs, platform
#
# The two interfaces stand side by side above the core: either may include the core's headers,
# neither the other's, and the core includes neither (nor their public headers: punzip.h is the
# record interface's alone, pz.h and pz.hpp belong to the interfaces above the core). Inside a
# room a file includes headers of its own folder or of a folder below it; a folder beside it
# (codecs and platform) or above it is refused. A folder is the first component of a path
# under src/, or its first two below record/; subfolders (platform/posix) belong to theirs.
# Includes whose first component names no folder (system headers) are not looked at. Run with
# cmake -P:
#
#   -DSOURCE_DIR=<dir>   the tree whose src/ is checked
#   -DALLOWED=<list>     known exceptions, each "FOLDER/FILE:HEADER" relative to src/
#
# Every include against the order is named with its file, its header and the rule; any fails
# the check.

cmake_minimum_required(VERSION 3.20)

if(NOT SOURCE_DIR)
  message(FATAL_ERROR "check_layering: SOURCE_DIR is not set")
endif()

# Each folder's room and its layer inside the room (lower calls higher).
set(room_record/api record)
set(room_record/extract record)
set(room_record/volumes record)
set(room_record/catalogue record)
set(room_record/report record)
set(layer_record/api 0)
set(layer_record/extract 1)
set(layer_record/volumes 2)
set(layer_record/catalogue 3)
set(layer_record/report 4)
set(room_pz modern)
set(layer_pz 0)
set(room_extract core)
set(room_archive core)
set(room_codecs core)
set(room_platform core)
set(layer_extract 0)
set(layer_archive 1)
set(layer_codecs 2)
set(layer_platform 2)
# The rooms' order: the two interfaces side by side, the core beneath them.
set(rank_record 0)
set(rank_modern 0)
set(rank_core 1)
# The public headers, and the rooms that may not include each.
set(public_refused_punzip.h "modern;core")
set(public_refused_pz.h "core")
set(public_refused_pz.hpp "core")

# The folder a path under src/ belongs to (empty when it names none).
function(folder_of path out)
  string(REGEX MATCH "^[^/]+" first "${path}")
  if(first STREQUAL "record")
    string(REGEX MATCH "^record/[^/]+/" second "${path}")
    string(REGEX REPLACE "/$" "" first "${second}")
  endif()
  if(first AND DEFINED room_${first})
    set(${out} "${first}" PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR}/src
  ${SOURCE_DIR}/src/*.cpp ${SOURCE_DIR}/src/*.h)
list(SORT sources)
if(NOT sources)
  message(FATAL_ERROR "check_layering: no sources under ${SOURCE_DIR}/src")
endif()

set(violations 0)
set(checked 0)
foreach(source ${sources})
  folder_of("${source}" folder)
  if(NOT folder)
    continue()
  endif()
  set(room ${room_${folder}})
  math(EXPR checked "${checked} + 1")
  file(STRINGS ${SOURCE_DIR}/src/${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line ${includes})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*$" "\\1" header "${line}")
    if("${source}:${header}" IN_LIST ALLOWED)
      continue()
    endif()
    set(reason "")
    if(DEFINED public_refused_${header})
      if(room IN_LIST public_refused_${header})
        set(reason "the public header of an interface the ${room} room may not reach")
      endif()
    else()
      folder_of("${header}" target)
      if(NOT target OR target STREQUAL folder)
        continue()
      endif()
      set(target_room ${room_${target}})
      if(target_room STREQUAL room)
        if(NOT layer_${target} GREATER layer_${folder})
          set(reason "a header of ${target}, which is not below ${folder}")
        endif()
      elseif(NOT rank_${target_room} GREATER rank_${room})
        set(reason "a header of ${target} in the ${target_room} room, which is not beneath the ${room} room")
      endif()
    endif()
    if(reason)
      message("src/${source}: includes ${header}, ${reason}")
      math(EXPR violations "${violations} + 1")
    endif()
  endforeach()
endforeach()

if(violations GREATER 0)
  message(FATAL_ERROR "includes against the call direction: ${violations} (in ${checked} files)")
endif()
message("the includes of ${checked} files follow the call direction")
