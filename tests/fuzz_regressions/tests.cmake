# Regression tests for what fuzzing found, and the decompression-bomb checks: one program,
# test_fuzz_regressions, built like the other suites.
file(GLOB PUNZIP_FUZZ_REGRESSION_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
if(PUNZIP_FUZZ_REGRESSION_SOURCES)
  add_executable(test_fuzz_regressions ${PUNZIP_FUZZ_REGRESSION_SOURCES})
  target_link_libraries(test_fuzz_regressions PRIVATE punzip_fake_drives punzip_test_support
    GTest::gtest_main)
  target_compile_options(test_fuzz_regressions PRIVATE ${PUNZIP_WARNINGS})
  target_compile_definitions(test_fuzz_regressions PRIVATE
    PUNZIP_FUZZ_CRASHERS_DIR="${CMAKE_CURRENT_LIST_DIR}/../../fuzz/crashers")
  gtest_discover_tests(test_fuzz_regressions DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endif()
