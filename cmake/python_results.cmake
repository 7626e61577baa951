# Writes the Python package's result numbers (python/punzip/_results.py) from the pz_result
# enumeration of include/pz.h: PZ_OK becomes OK and each PZ_E_NAME becomes E_NAME, with the
# number pz.h gives it. The file is rewritten only when its text would change, so that a
# build with pz.h unchanged leaves it alone. Run with cmake -P:
#
#   -DHEADER=<pz.h>     the header read
#   -DOUTPUT=<file.py>  the module written
#
# A pz.h whose enumeration cannot be read (no pz_result, a value that is not a plain number)
# fails with a text naming the header and what was missing.

cmake_minimum_required(VERSION 3.20)

if(NOT HEADER OR NOT OUTPUT)
  message(FATAL_ERROR "python_results: HEADER and OUTPUT must both be set")
endif()

file(READ ${HEADER} header_text)
string(REGEX MATCH "typedef enum[ \t\r\n]*(pz_result)?[ \t\r\n]*{([^}]*)}[ \t\r\n]*pz_result[ \t\r\n]*;" found "${header_text}")
if(NOT found)
  message(FATAL_ERROR "python_results: ${HEADER} has no typedef enum { ... } pz_result;")
endif()
set(body "${CMAKE_MATCH_2}")
# Comments go first, so that a name or a number inside one is not taken for a value.
string(REGEX REPLACE "/\\*([^*]|\\*+[^*/])*\\*+/" "" body "${body}")
string(REPLACE "," ";" values "${body}")

set(lines "")
set(count 0)
foreach(value ${values})
  string(STRIP "${value}" value)
  if(value STREQUAL "")
    continue()
  endif()
  if(NOT value MATCHES "^PZ_(OK|E_[A-Z0-9_]+)[ \t\r\n]*=[ \t\r\n]*([0-9]+)$")
    message(FATAL_ERROR "python_results: ${HEADER}: a pz_result value that is not NAME = number: ${value}")
  endif()
  string(APPEND lines "${CMAKE_MATCH_1} = ${CMAKE_MATCH_2}\n")
  math(EXPR count "${count} + 1")
endforeach()
if(count EQUAL 0)
  message(FATAL_ERROR "python_results: ${HEADER}: pz_result has no values")
endif()

set(text "\"\"\"The results of the modern interface (pz_result in pz.h), by the names the package uses.

Written from include/pz.h by cmake/python_results.cmake when the library is built; edit pz.h,
not this file.
\"\"\"

${lines}")

set(old_text "")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old_text)
endif()
if(NOT old_text STREQUAL text)
  file(WRITE ${OUTPUT} "${text}")
  message(STATUS "python_results: wrote ${OUTPUT} (${count} results)")
endif()
