# Read by ctest after the tests gtest_discover_tests found: an end-to-end test
# labelled "slow" keeps the "e2e" label too ("ctest -L e2e" runs them all,
# "ctest -LE slow" leaves them out). gtest_discover_tests flattens a list of
# labels given as a property, so both cannot be given there.
file(GLOB discovered "${CMAKE_CURRENT_LIST_DIR}/e2e_tests*_tests.cmake")
foreach(file IN LISTS discovered)
  file(STRINGS "${file}" lines REGEX "LABELS slow\\)$")
  foreach(line IN LISTS lines)
    if(line MATCHES "^set_tests_properties\\(\\[=\\[([^]]*)\\]=\\]")
      set_tests_properties("${CMAKE_MATCH_1}" PROPERTIES LABELS "e2e;slow")
    endif()
  endforeach()
endforeach()
