# The call direction of the library's rooms and folders (check_layering.cmake): the sources
# under src/ include only their own folder's headers, those of the folders below them in their
# room, and the core's; the core reaches neither interface, and neither interface the other.

add_test(NAME layering_includes_follow_the_call_direction
  COMMAND ${CMAKE_COMMAND}
    -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
    -P ${CMAKE_CURRENT_LIST_DIR}/check_layering.cmake)

# The check itself on a small tree (fixture/src) that holds one include of each kind it must
# refuse (upwards and beside inside each room, each interface into the other, the core into
# either interface and into their public headers, the modern interface into punzip.h), beside
# includes it must let through and one known exception: exactly the twelve refused ones are
# named, and none of the others.
add_test(NAME layering_check_names_each_include_against_the_direction
  COMMAND ${CMAKE_COMMAND}
    -DSOURCE_DIR=${CMAKE_CURRENT_LIST_DIR}/fixture
    "-DALLOWED=archive/excepted.cpp:extract/pipeline.h"
    -P ${CMAKE_CURRENT_LIST_DIR}/check_layering.cmake)
set_tests_properties(layering_check_names_each_include_against_the_direction PROPERTIES
  PASS_REGULAR_EXPRESSION "includes against the call direction: 12 \\(in 21 files\\)"
  FAIL_REGULAR_EXPRESSION "src/[a-z/]*(allowed|excepted)[a-z_]*\\.(cpp|h):")
