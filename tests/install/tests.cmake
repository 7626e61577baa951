# Tests of what a user of the installed library sees: cmake --install puts a tree in place,
# under any prefix and movable, that a C program can be built against (through find_package
# and through pkg-config) and whose command runs, and the shared library exports nothing but
# the record interface's two entry points and the modern interface's pz_ functions.
find_program(PUNZIP_PKG_CONFIG pkg-config)
find_program(PUNZIP_NM nm)
if(NOT CMAKE_C_COMPILER)
  enable_language(C)
endif()

# A library built with the sanitizers needs their run-time linked into the program first.
set(PUNZIP_CONSUMER_FLAGS "")
if(PUNZIP_SANITIZE)
  set(PUNZIP_CONSUMER_FLAGS "-fsanitize=address,undefined")
endif()
if(PUNZIP_TSAN)
  set(PUNZIP_CONSUMER_FLAGS "-fsanitize=thread")
endif()

foreach(mode cmake pkgconfig)
  add_test(NAME install_consumer_${mode}
    COMMAND ${CMAKE_COMMAND}
      -DBUILD_DIR=${CMAKE_BINARY_DIR}
      -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/install-check-${mode}
      -DMODE=${mode}
      -DC_COMPILER=${CMAKE_C_COMPILER}
      -DCXX_COMPILER=${CMAKE_CXX_COMPILER}
      -DCONSUMER_SOURCE=${CMAKE_CURRENT_LIST_DIR}/consumer.c
      -DCONSUMER_PZ_SOURCE=${CMAKE_CURRENT_LIST_DIR}/consumer_pz.c
      -DCONSUMER_PZ_CXX_SOURCE=${CMAKE_CURRENT_LIST_DIR}/consumer_pz.cpp
      -DVERSION=${PROJECT_VERSION}
      -DPKG_CONFIG=${PUNZIP_PKG_CONFIG}
      "-DCONSUMER_FLAGS=${PUNZIP_CONSUMER_FLAGS}"
      "-DCONFIGURED_PREFIX=${CMAKE_INSTALL_PREFIX}"
      -DSAMPLE=${PROJECT_SOURCE_DIR}/samples/sample.zip
      -P ${CMAKE_CURRENT_LIST_DIR}/install_check.cmake)
  set_tests_properties(install_consumer_${mode} PROPERTIES
    TIMEOUT 300
    SKIP_REGULAR_EXPRESSION "pkg-config is not installed")
endforeach()
# Both install the build tree; keep them apart from each other.
set_tests_properties(install_consumer_cmake install_consumer_pkgconfig PROPERTIES
  RESOURCE_LOCK punzip_install)

add_test(NAME shared_library_exports
  COMMAND ${CMAKE_COMMAND} -DLIBRARY=$<TARGET_FILE:punzip> -DNM=${PUNZIP_NM}
          -P ${CMAKE_CURRENT_LIST_DIR}/exports_check.cmake)
