# Registers a GoogleTest program with CTest as one entry per test suite
# instead of one per case, so a sanitized program starts once per suite.
#
# Runs inside ctest (TEST_INCLUDE_FILES): the program lists its cases with
# --gtest_list_tests, the listing is kept beside the program until the program
# changes, and every suite becomes the entry "<program>.<suite>" running
# --gtest_filter=<suite>.*. Cases named in LONG_CASES ("Suite.Case") get an
# entry of their own with LONG_TIMEOUT, a high COST so that ctest starts them
# first, and are excluded from their suite's entry. A program that cannot list
# its cases gives one failing entry, so a broken build never passes as "no
# tests".
#
# Inputs (set by the include file CMakeLists.txt writes): PROGRAM, NAME,
# LONG_CASES, SUITE_TIMEOUT, LONG_TIMEOUT, ENVIRONMENT, WORKING_DIRECTORY.

set(listing "${PROGRAM}.cases")

# The environment of entry `entry`: its own folder under the tests'
# temporary folder. Tests name their folders and files, and ctest runs
# entries at once: two suites whose helpers use one name would otherwise
# write into each other's folder. The folder is made here, when ctest starts,
# so that it is there even when /tmp was emptied after the build was
# configured.
function(entry_environment out entry)
  set(result "")
  foreach(variable IN LISTS ENVIRONMENT)
    if(variable MATCHES "^TMPDIR=(.+)$")
      set(folder "${CMAKE_MATCH_1}/${entry}")
      file(MAKE_DIRECTORY "${folder}")
      list(APPEND result "TMPDIR=${folder}")
    else()
      list(APPEND result "${variable}")
    endif()
  endforeach()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()
if(NOT EXISTS "${PROGRAM}")
  add_test("${NAME}.NOT_BUILT" "${CMAKE_COMMAND}" -E false)
  return()
endif()
if(NOT EXISTS "${listing}" OR "${PROGRAM}" IS_NEWER_THAN "${listing}")
  execute_process(COMMAND "${PROGRAM}" --gtest_list_tests
                  WORKING_DIRECTORY "${WORKING_DIRECTORY}"
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc
                  TIMEOUT 120)
  if(NOT rc EQUAL 0)
    message(WARNING "${PROGRAM} --gtest_list_tests failed (${rc}): ${err}")
    add_test("${NAME}.LIST_FAILED" "${PROGRAM}" --gtest_list_tests)
    return()
  endif()
  file(WRITE "${listing}" "${out}")
endif()
file(STRINGS "${listing}" lines)

# Suites in listing order, and whether each one holds a long case.
set(suites "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "[ ]*#.*$" "" line "${line}")
  if(line MATCHES "^([^ ]+)\\.$")
    set(suite "${CMAKE_MATCH_1}")
    list(APPEND suites "${suite}")
    set(count_of_${suite} 0)
  elseif(line MATCHES "^  ([^ ]+)$")
    set(case "${suite}.${CMAKE_MATCH_1}")
    math(EXPR count_of_${suite} "${count_of_${suite}} + 1")
    list(FIND LONG_CASES "${case}" long_index)
    if(long_index GREATER -1)
      list(APPEND long_of_${suite} "${case}")
    endif()
  endif()
endforeach()

foreach(suite IN LISTS suites)
  set(filter "${suite}.*")
  if(long_of_${suite})
    list(JOIN long_of_${suite} ":" excluded)
    set(filter "${suite}.*:-${excluded}")
    foreach(case IN LISTS long_of_${suite})
      add_test("${NAME}.${case}" "${PROGRAM}" "--gtest_filter=${case}" --gtest_color=no)
      entry_environment(environment "${NAME}.${case}")
      set_tests_properties("${NAME}.${case}" PROPERTIES
        TIMEOUT ${LONG_TIMEOUT} COST 1000 ENVIRONMENT "${environment}"
        WORKING_DIRECTORY "${WORKING_DIRECTORY}" LABELS long)
    endforeach()
  endif()
  list(LENGTH long_of_${suite} long_count)
  if(long_count EQUAL count_of_${suite})
    continue()
  endif()
  add_test("${NAME}.${suite}" "${PROGRAM}" "--gtest_filter=${filter}" --gtest_color=no)
  entry_environment(environment "${NAME}.${suite}")
  set_tests_properties("${NAME}.${suite}" PROPERTIES
    TIMEOUT ${SUITE_TIMEOUT} ENVIRONMENT "${environment}"
    WORKING_DIRECTORY "${WORKING_DIRECTORY}")
endforeach()
