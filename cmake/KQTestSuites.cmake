# Read by ctest (through a test program's include file, see kq_tests): lists
# the GoogleTest suites of one test program and adds one ctest test per suite,
# "<folder>.<suite>", which runs that suite's tests in one process
# (--gtest_filter=<suite>.*). The list is made again whenever the program is
# newer than it. Set by the include file:
#   KQ_SUITES_EXE     the test program
#   KQ_SUITES_OUT     the file the tests are written to
#   KQ_SUITES_FOLDER  the test folder: name prefix and label
#   KQ_SUITES_LOCK    a resource lock for every suite of the program, or empty
#   KQ_SUITES_DIR     the working folder of the tests
# A program runs a suite's tests in one process: about 0.2 s of sanitizer
# and Qt start-up per process instead of per test. The failing test's own
# name is in the output ctest shows for the failed suite.

# Time limit of one suite, a guard against a hang only: the slowest suite
# takes about a minute under AddressSanitizer on a quiet machine.
set(_kq_suite_timeout 900)
set(_kq_suite_seconds "${CMAKE_CURRENT_LIST_DIR}/../tests/suite-seconds.txt")

function(_kq_write_suites)
  if(NOT EXISTS "${KQ_SUITES_EXE}")
    # Not built: a test that fails and names the program.
    file(WRITE "${KQ_SUITES_OUT}"
         "add_test([==[${KQ_SUITES_FOLDER}.NOT_BUILT]==] [==[${KQ_SUITES_EXE}]==])\n")
    return()
  endif()
  execute_process(COMMAND "${KQ_SUITES_EXE}" --gtest_list_tests
                  WORKING_DIRECTORY "${KQ_SUITES_DIR}"
                  TIMEOUT 60
                  OUTPUT_VARIABLE listing
                  ERROR_VARIABLE errors
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${KQ_SUITES_EXE} --gtest_list_tests failed (${rc}):\n${listing}\n${errors}")
  endif()
  string(REPLACE ";" "\\;" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  set(suites "")
  set(suite "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ #][^ #]*)\\.( *#.*)?$")
      set(suite "${CMAKE_MATCH_1}")
      # A suite of disabled tests runs nothing.
      if(suite MATCHES "^DISABLED_|/DISABLED_")
        set(suite "")
      else()
        list(APPEND suites "${suite}")
        set(count_${suite} 0)
      endif()
    elseif(suite AND line MATCHES "^  [^ ]")
      math(EXPR count_${suite} "${count_${suite}} + 1")
    endif()
  endforeach()
  set(lock "")
  if(KQ_SUITES_LOCK)
    set(lock " RESOURCE_LOCK [==[${KQ_SUITES_LOCK}]==]")
  endif()
  # ctest starts the suites of higher cost first. With no timings of an
  # earlier run in the build folder, the cost is the suite's measured
  # seconds (tests/suite-seconds.txt) or else its number of tests × 0.3 s.
  file(STRINGS "${_kq_suite_seconds}" measured REGEX "^[^#]")
  foreach(entry IN LISTS measured)
    if(entry MATCHES "^([^ ]+) ([0-9.]+)$")
      set("seconds_${CMAKE_MATCH_1}" "${CMAKE_MATCH_2}")
    endif()
  endforeach()
  set(text "")
  foreach(suite IN LISTS suites)
    set(name "${KQ_SUITES_FOLDER}.${suite}")
    if(DEFINED "seconds_${name}")
      set(cost "${seconds_${name}}")
    else()
      math(EXPR whole "${count_${suite}} * 3 / 10")
      math(EXPR tenth "${count_${suite}} * 3 % 10")
      set(cost "${whole}.${tenth}")
    endif()
    string(APPEND text
      "# tests: ${count_${suite}}\n"
      "add_test([==[${name}]==] [==[${KQ_SUITES_EXE}]==] [==[--gtest_filter=${suite}.*]==])\n"
      "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${KQ_SUITES_DIR}]==]"
      " LABELS [==[${KQ_SUITES_FOLDER}]==] TIMEOUT ${_kq_suite_timeout} COST ${cost}${lock})\n")
  endforeach()
  file(WRITE "${KQ_SUITES_OUT}" "${text}")
endfunction()

if(NOT EXISTS "${KQ_SUITES_OUT}" OR "${KQ_SUITES_EXE}" IS_NEWER_THAN "${KQ_SUITES_OUT}"
   OR "${_kq_suite_seconds}" IS_NEWER_THAN "${KQ_SUITES_OUT}")
  _kq_write_suites()
endif()
include("${KQ_SUITES_OUT}")
