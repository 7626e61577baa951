# The two central-directory readers side by side: test_parsers reads every fuzz corpus input
# and every fixture under tests/data with both (the record interface's catalogue through
# punzip(), and archive::ZipReader) and compares what each reports. Differences that are known
# and accepted stand in a table in the test, each with the reason it is kept; any other one
# fails the test and is listed with the input that shows it. A second test holds ZipReader's
# record reading to the catalogue's answers on the same inputs, with no difference accepted.
set(PUNZIP_PARSERS_FUZZ_DIR ${CMAKE_CURRENT_LIST_DIR}/../../fuzz)
file(GLOB PUNZIP_PARSERS_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
if(PUNZIP_PARSERS_SOURCES)
  add_executable(test_parsers ${PUNZIP_PARSERS_SOURCES})
  target_link_libraries(test_parsers PRIVATE punzip_fake_drives punzip_test_support
    GTest::gtest_main)
  target_compile_options(test_parsers PRIVATE ${PUNZIP_WARNINGS})
  target_compile_definitions(test_parsers PRIVATE
    PUNZIP_FUZZ_CORPUS_DIR="${PUNZIP_PARSERS_FUZZ_DIR}/corpus")
  gtest_discover_tests(test_parsers DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
endif()
