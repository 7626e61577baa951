# The call direction of the library's folders (check_layering.cmake): the sources under src/
# include only their own folder's headers and those of the folders below them.

add_test(NAME layering_includes_follow_the_call_direction
  COMMAND ${CMAKE_COMMAND}
    -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
    -P ${CMAKE_CURRENT_LIST_DIR}/check_layering.cmake)

# The check itself on a small tree (fixture/src) that holds one include of each kind it must
# refuse, beside includes it must let through and one known exception: exactly the six refused
# ones are named, and none of the others.
add_test(NAME layering_check_names_each_include_against_the_direction
  COMMAND ${CMAKE_COMMAND}
    -DSOURCE_DIR=${CMAKE_CURRENT_LIST_DIR}/fixture
    "-DALLOWED=archive/excepted.cpp:extract/pipeline.h"
    -P ${CMAKE_CURRENT_LIST_DIR}/check_layering.cmake)
set_tests_properties(layering_check_names_each_include_against_the_direction PROPERTIES
  PASS_REGULAR_EXPRESSION "includes against the call direction: 6 \\(in 13 files\\)"
  FAIL_REGULAR_EXPRESSION "src/[a-z/]*(allowed|excepted)[a-z_]*\\.(cpp|h):")
