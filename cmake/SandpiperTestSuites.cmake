# Registers one test program's suites with CTest. CTest runs this file (through the program's
# <name>_suites.cmake, written by sandpiper_tests() in cmake/Sandpiper.cmake) when it starts,
# before it runs any test. Inputs:
#   SANDPIPER_PROGRAM     the program's target name, the first part of every test name
#   SANDPIPER_EXE         the executable
#   SANDPIPER_LISTING     where the program's --gtest_list_tests output is kept between runs
#   SANDPIPER_WORKDIR     where the program lists its tests
#   SANDPIPER_SPLIT       suites registered case by case
#   SANDPIPER_PROPERTIES  properties of every test (environment, time-out, lock...)
#   SANDPIPER_LABELS      labels of every test: the program's name and any given to sandpiper_tests()
#   SANDPIPER_SLOW        suites whose tests also carry the label "slow" (minutes long; `ctest -LE slow`
#                         leaves them out of a quick run, CI runs them)
#   SANDPIPER_CMAKE       the cmake executable
cmake_policy(VERSION 3.25)  # CTest reads test files under old policies; include() scopes this

if(NOT EXISTS "${SANDPIPER_EXE}")
  # Fails with "Could not find executable" until the program is built.
  add_test("${SANDPIPER_PROGRAM}_NOT_BUILT" "${SANDPIPER_EXE}")
  return()
endif()

if(NOT EXISTS "${SANDPIPER_LISTING}" OR "${SANDPIPER_EXE}" IS_NEWER_THAN "${SANDPIPER_LISTING}")
  execute_process(COMMAND "${SANDPIPER_EXE}" --gtest_list_tests
    WORKING_DIRECTORY "${SANDPIPER_WORKDIR}"
    OUTPUT_VARIABLE listing ERROR_VARIABLE listing_errors RESULT_VARIABLE listed TIMEOUT 60)
  if(NOT listed EQUAL 0)
    file(REMOVE "${SANDPIPER_LISTING}")
    # Rerunning the listing as a test shows why it failed among the results.
    add_test("${SANDPIPER_PROGRAM}.ListTests" "${SANDPIPER_EXE}" --gtest_list_tests)
    set_tests_properties("${SANDPIPER_PROGRAM}.ListTests" PROPERTIES ${SANDPIPER_PROPERTIES}
      LABELS "${SANDPIPER_LABELS}")
    return()
  endif()
  file(WRITE "${SANDPIPER_LISTING}" "${listing}")
else()
  file(READ "${SANDPIPER_LISTING}" listing)
endif()

# The listing is "Suite." lines, each followed by "  Case" lines; either may end in a comment
# ("  # GetParam() = ..."). Comments may hold anything, so list separators and brackets go first.
string(REPLACE ";" " " listing "${listing}")
string(REPLACE "[" " " listing "${listing}")
string(REPLACE "]" " " listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")

set(name_pattern "[A-Za-z_][A-Za-z0-9_/]*")
set(suites "")
set(numbered "")
set(suite "")
foreach(line IN LISTS lines)
  if(line MATCHES "^(${name_pattern})\\.( |$)")
    set(suite "${CMAKE_MATCH_1}")
    list(APPEND suites "${suite}")
    set(cases_${suite} "")
    if(suite MATCHES "/[0-9]+$")
      list(APPEND numbered "${suite}")
    endif()
  elseif(suite AND line MATCHES "^  (${name_pattern})( |$)")
    set(case "${CMAKE_MATCH_1}")
    list(APPEND cases_${suite} "${case}")
    if(case MATCHES "/[0-9]+$")
      list(APPEND numbered "${suite}.${case}")
    endif()
  endif()
endforeach()

function(sandpiper_add_test test_name filter disabled suite)
  add_test("${test_name}" "${SANDPIPER_EXE}" "--gtest_filter=${filter}")
  set_tests_properties("${test_name}" PROPERTIES ${SANDPIPER_PROPERTIES})
  set(labels "${SANDPIPER_LABELS}")
  # CTest starts the costliest tests first; until a build folder has run them once (CTest keeps
  # their times in Testing/Temporary/CTestCostData.txt), the end-to-end runs and the slow suites,
  # minutes long, say so, so that a fresh clone's run does not end waiting for one started last.
  set(cost 0)
  if(e2e IN_LIST labels)
    set(cost 300)
  endif()
  if(suite IN_LIST SANDPIPER_SLOW)
    list(APPEND labels slow)
    set(cost 1000)
  endif()
  set_tests_properties("${test_name}" PROPERTIES LABELS "${labels}" COST ${cost})
  if(disabled)
    set_tests_properties("${test_name}" PROPERTIES DISABLED TRUE)
  endif()
endfunction()

foreach(suite IN LISTS suites)
  # GoogleTest skips a suite or case whose own name starts with DISABLED_.
  set(suite_disabled FALSE)
  if(suite MATCHES "(^|/)DISABLED_")
    set(suite_disabled TRUE)
  endif()
  if(suite IN_LIST SANDPIPER_SPLIT)
    foreach(case IN LISTS cases_${suite})
      set(case_disabled ${suite_disabled})
      if(case MATCHES "^DISABLED_")
        set(case_disabled TRUE)
      endif()
      sandpiper_add_test("${SANDPIPER_PROGRAM}.${suite}.${case}" "${suite}.${case}" ${case_disabled} "${suite}")
    endforeach()
  else()
    sandpiper_add_test("${SANDPIPER_PROGRAM}.${suite}" "${suite}.*" ${suite_disabled} "${suite}")
  endif()
endforeach()

if(numbered)
  list(JOIN numbered " " numbered)
  set(message "Give these parameterised tests readable names (a name generator for "
              "INSTANTIATE_TEST_SUITE_P, a name class for TYPED_TEST_SUITE): ${numbered}")
  string(JOIN "" message ${message})
  add_test("${SANDPIPER_PROGRAM}.ReadableNames" "${SANDPIPER_CMAKE}" -E echo "${message}")
  set_tests_properties("${SANDPIPER_PROGRAM}.ReadableNames" PROPERTIES ${SANDPIPER_PROPERTIES}
    LABELS "${SANDPIPER_LABELS}" FAIL_REGULAR_EXPRESSION "readable names")
endif()
