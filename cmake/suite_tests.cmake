# Run by ctest when BRAIDWELL_TESTS_BY_SUITE is set in its environment: one test for each
# suite of a GoogleTest executable, run in one process (`--gtest_filter=Suite.*`), in place
# of one per test case. The including file sets suite_runner, suite_executable, suite_dir
# and suite_label.
execute_process(COMMAND "${suite_executable}" --gtest_list_tests
                WORKING_DIRECTORY "${suite_dir}" TIMEOUT 120
                OUTPUT_VARIABLE listing ERROR_VARIABLE listing_errors RESULT_VARIABLE listed)
get_filename_component(suite_target "${suite_executable}" NAME)
if(NOT listed EQUAL 0)
  # A listing that fails is a failing test, not a silent gap.
  add_test("${suite_target}.LISTING" "${suite_executable}" --gtest_list_tests)
  set_tests_properties("${suite_target}.LISTING" PROPERTIES LABELS "${suite_label}" WORKING_DIRECTORY "${suite_dir}")
  return()
endif()
# Parameter comments may hold semicolons, CMake's list separator.
string(REPLACE ";" "," listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
# A suite made from a parameterised test (a name with "/") is a sweep meant to spread
# over the cores, so its cases stay tests of their own.
set(suites "")
set(current "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #]+)\\.( +#.*)?$")
    set(current "${CMAKE_MATCH_1}")
    if(current MATCHES "^DISABLED_")
      set(current "")
    else()
      list(APPEND suites "${current}")
      set("cases_${current}" "")
    endif()
  elseif(current AND NOT line MATCHES "^  DISABLED_" AND line MATCHES "^  ([^ ]+)")
    list(APPEND "cases_${current}" "${CMAKE_MATCH_1}")
  endif()
endforeach()
foreach(suite IN LISTS suites)
  list(LENGTH "cases_${suite}" count)
  if(count EQUAL 0)
    continue()
  endif()
  if(suite MATCHES "/")
    foreach(case IN LISTS "cases_${suite}")
      add_test("${suite}.${case}" "${suite_runner}" "${suite_executable}" "--gtest_filter=${suite}.${case}")
      set_tests_properties("${suite}.${case}" PROPERTIES LABELS "${suite_label}" WORKING_DIRECTORY "${suite_dir}"
                           TIMEOUT 300)
    endforeach()
  else()
    add_test("${suite}.*" "${suite_runner}" "${suite_executable}" "--gtest_filter=${suite}.*")
    # The suites with the most cases start first; a suite may take as long as its cases.
    set_tests_properties("${suite}.*" PROPERTIES LABELS "${suite_label}" WORKING_DIRECTORY "${suite_dir}"
                         TIMEOUT 1800 COST ${count})
  endif()
endforeach()
