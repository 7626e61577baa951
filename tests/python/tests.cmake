# The Python package's pytest suites (python/tests), one ctest test per file, run with the
# package from the source tree and the library just built (PUNZIP_LIBRARY). The interpreter is
# the first of the configured Python and the system's that has pytest; without one the suites
# are left out with a note. A library built with the sanitizers needs their run-time loaded
# into the interpreter first, and Python's own allocations kept out of the leak report.
set(PUNZIP_PYTHON_PACKAGE_DIR ${CMAKE_CURRENT_LIST_DIR}/../../python)
set(PUNZIP_PYTEST_PYTHON "")
foreach(candidate ${Python3_EXECUTABLE} /usr/bin/python3)
  if(candidate AND EXISTS ${candidate})
    # Asked from the directory the suites run in, since Python looks there first: a folder
    # named pytest in the build directory (a --basetemp, say) imports as an empty package.
    execute_process(COMMAND ${candidate} -c
                      "import pytest, sys; sys.exit(sys.version_info < (3, 10) or not hasattr(pytest, 'main'))"
                    WORKING_DIRECTORY ${PUNZIP_PYTHON_PACKAGE_DIR}
                    RESULT_VARIABLE pytest_status OUTPUT_QUIET ERROR_QUIET)
    if(pytest_status EQUAL 0)
      set(PUNZIP_PYTEST_PYTHON ${candidate})
      break()
    endif()
  endif()
endforeach()

if(NOT PUNZIP_PYTEST_PYTHON)
  message(STATUS "punzip: no Python 3.10+ with pytest found; the Python package's tests are left out")
  return()
endif()

set(PUNZIP_PYTEST_ENVIRONMENT
  "PUNZIP_LIBRARY=$<TARGET_FILE:punzip>"
  "PYTHONDONTWRITEBYTECODE=1")
if(PUNZIP_SANITIZE)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
                  OUTPUT_VARIABLE punzip_asan_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libubsan.so
                  OUTPUT_VARIABLE punzip_ubsan_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
  list(APPEND PUNZIP_PYTEST_ENVIRONMENT
    "LD_PRELOAD=${punzip_asan_runtime}:${punzip_ubsan_runtime}"
    "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1"
    "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
endif()

file(GLOB PUNZIP_PYTEST_FILES CONFIGURE_DEPENDS ${PUNZIP_PYTHON_PACKAGE_DIR}/tests/test_*.py)
foreach(test_file ${PUNZIP_PYTEST_FILES})
  get_filename_component(test_name ${test_file} NAME_WE)
  add_test(NAME python_${test_name}
    COMMAND ${PUNZIP_PYTEST_PYTHON} -m pytest -q -p no:cacheprovider
            --basetemp=${CMAKE_CURRENT_BINARY_DIR}/pytest-${test_name} ${test_file}
    WORKING_DIRECTORY ${PUNZIP_PYTHON_PACKAGE_DIR})
  set_tests_properties(python_${test_name} PROPERTIES
    ENVIRONMENT "${PUNZIP_PYTEST_ENVIRONMENT}"
    TIMEOUT 600)
endforeach()
