# Registers a GoogleTest program with CTest as a few entries of several test
# suites each instead of one per case or per suite: a sanitized program pays
# a fixed price at each start (its globals registered, the leak check at its
# end), which over some eight hundred suites was a large part of the run.
#
# Runs inside ctest (TEST_INCLUDE_FILES): the program lists its cases with
# --gtest_list_tests, the listing is kept beside the program until the program
# changes, and the suites, in listing order (the order of their files), are
# packed into entries of at most BATCH_SUITES suites and BATCH_CASES cases. An
# entry runs --gtest_filter=<suite>.*:<suite>.*... and is named
# "<program>.<suite>+<suite>...", so `ctest -R <suite>` still selects the
# entry that runs a suite. Cases named in LONG_CASES ("Suite.Case") get an
# entry of their own with LONG_TIMEOUT, a high COST so that ctest starts them
# first, and are excluded from their suite's entry; suites named in
# LONG_SUITES get an entry of their own, started right after the long cases,
# so that no long entry is left to run alone at the end. A program that cannot
# list its cases gives one failing entry, so a broken build never passes as
# "no tests".
#
# Inputs (set by the include file CMakeLists.txt writes): PROGRAM, NAME,
# LONG_CASES, LONG_SUITES, BATCH_SUITES, BATCH_CASES, SUITE_TIMEOUT,
# LONG_TIMEOUT, ENVIRONMENT, WORKING_DIRECTORY.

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

# One entry running `suites` (their long cases left out) at the given COST;
# its temporary folder is named after its first suite, which no other entry
# runs.
function(add_suites_entry suites cost)
  list(JOIN suites "+" joined)
  list(GET suites 0 first)
  set(filters "")
  set(excluded "")
  foreach(suite IN LISTS suites)
    list(APPEND filters "${suite}.*")
    list(APPEND excluded ${long_of_${suite}})
  endforeach()
  list(JOIN filters ":" filter)
  if(excluded)
    list(JOIN excluded ":" excluded)
    string(APPEND filter ":-${excluded}")
  endif()
  add_test("${NAME}.${joined}" "${PROGRAM}" "--gtest_filter=${filter}" --gtest_color=no)
  entry_environment(environment "${NAME}.${first}")
  set_tests_properties("${NAME}.${joined}" PROPERTIES
    TIMEOUT ${SUITE_TIMEOUT} COST ${cost} ENVIRONMENT "${environment}"
    WORKING_DIRECTORY "${WORKING_DIRECTORY}")
endfunction()

set(batch "")
set(batch_cases 0)
foreach(suite IN LISTS suites)
  foreach(case IN LISTS long_of_${suite})
    add_test("${NAME}.${case}" "${PROGRAM}" "--gtest_filter=${case}" --gtest_color=no)
    entry_environment(environment "${NAME}.${case}")
    set_tests_properties("${NAME}.${case}" PROPERTIES
      TIMEOUT ${LONG_TIMEOUT} COST 1000 ENVIRONMENT "${environment}"
      WORKING_DIRECTORY "${WORKING_DIRECTORY}" LABELS long)
  endforeach()
  list(LENGTH long_of_${suite} long_count)
  math(EXPR short_count "${count_of_${suite}} - ${long_count}")
  if(short_count EQUAL 0)
    continue()
  endif()
  list(FIND LONG_SUITES "${suite}" long_suite_index)
  if(long_suite_index GREATER -1)
    add_suites_entry("${suite}" 500)
    continue()
  endif()
  list(LENGTH batch batch_suites)
  math(EXPR with_suite "${batch_cases} + ${short_count}")
  if(batch_suites GREATER 0 AND (batch_suites GREATER_EQUAL BATCH_SUITES OR with_suite GREATER BATCH_CASES))
    add_suites_entry("${batch}" 0)
    set(batch "")
    set(batch_cases 0)
  endif()
  list(APPEND batch "${suite}")
  math(EXPR batch_cases "${batch_cases} + ${short_count}")
endforeach()
if(batch)
  add_suites_entry("${batch}" 0)
endif()
