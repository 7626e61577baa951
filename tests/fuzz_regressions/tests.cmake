# Regression tests for what fuzzing found, and the decompression-bomb checks: one program,
# test_fuzz_regressions, built like the other suites. It also compiles the fuzz targets'
# input functions (under names of their own) so that every kept crasher in fuzz/crashers/
# runs again here, with g++ and whatever sanitizers the suite is built with.
set(PUNZIP_FUZZ_DIR ${CMAKE_CURRENT_LIST_DIR}/../../fuzz)
file(GLOB PUNZIP_FUZZ_REGRESSION_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
if(PUNZIP_FUZZ_REGRESSION_SOURCES)
  set(PUNZIP_FUZZ_TARGET_SOURCES ${PUNZIP_FUZZ_DIR}/member_driver.cpp)
  foreach(target archive inflate explode unshrink unreduce stream recover http)
    list(APPEND PUNZIP_FUZZ_TARGET_SOURCES ${PUNZIP_FUZZ_DIR}/fuzz_${target}.cpp)
    set_source_files_properties(${PUNZIP_FUZZ_DIR}/fuzz_${target}.cpp PROPERTIES
      COMPILE_DEFINITIONS "LLVMFuzzerTestOneInput=fuzzOne_${target}")
  endforeach()
  add_executable(test_fuzz_regressions ${PUNZIP_FUZZ_REGRESSION_SOURCES}
    ${PUNZIP_FUZZ_TARGET_SOURCES})
  target_include_directories(test_fuzz_regressions PRIVATE ${PUNZIP_FUZZ_DIR})
  target_link_libraries(test_fuzz_regressions PRIVATE punzip_fake_drives punzip_test_support
    GTest::gtest_main)
  target_compile_options(test_fuzz_regressions PRIVATE ${PUNZIP_WARNINGS})
  target_compile_definitions(test_fuzz_regressions PRIVATE
    PUNZIP_FUZZ_CRASHERS_DIR="${PUNZIP_FUZZ_DIR}/crashers")
  gtest_discover_tests(test_fuzz_regressions DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endif()
