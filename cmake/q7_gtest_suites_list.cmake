# Included by CTest when it reads the tests: lists the suites of BINARY and
# writes one add_test per suite to LIST_FILE; sets Q7_LISTING_FAILED when the
# binary cannot list them.
execute_process(COMMAND "${BINARY}" --gtest_list_tests
  WORKING_DIRECTORY "${WORKING_DIRECTORY}"
  TIMEOUT 120
  OUTPUT_VARIABLE output
  ERROR_VARIABLE errors
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(WARNING "listing the tests of ${BINARY} failed (${result}):\n${output}${errors}")
  set(Q7_LISTING_FAILED ON)
  return()
endif()
string(REPLACE ";" "\\;" output "${output}")
string(REPLACE "\n" ";" lines "${output}")
set(script "")
set(launcher "")
foreach(part IN LISTS LAUNCHER)
  string(APPEND launcher "[==[${part}]==] ")
endforeach()
foreach(line IN LISTS lines)
  # Suite lines start in the first column and end in "." (a typed suite adds
  # "  # TypeParam = ..."); test lines are indented.
  if(line MATCHES "^([^ #][^ ]*)\\.( *#.*)?$")
    set(suite "${CMAKE_MATCH_1}")
    if(suite MATCHES "^DISABLED_")
      continue()
    endif()
    set(name "${PREFIX}.${suite}")
    string(APPEND script
      "add_test([==[${name}]==] ${launcher}[==[${BINARY}]==] [==[--gtest_filter=${suite}.*]==])\n"
      "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${WORKING_DIRECTORY}]==]"
      " TIMEOUT ${TIMEOUT} LABELS [==[${LABELS}]==]")
    if(ENVIRONMENT)
      string(APPEND script " ENVIRONMENT [==[${ENVIRONMENT}]==]")
    endif()
    if(PROCESSORS)
      string(APPEND script " PROCESSORS ${PROCESSORS}")
    endif()
    string(APPEND script ")\n")
  endif()
endforeach()
file(WRITE "${LIST_FILE}" "${script}")
