# q7_add_gtest_suites(<target> PREFIX <p> [TIMEOUT <s>] [LABELS <l>] [ENVIRONMENT <e>]
#                     [PROCESSORS <n>])
#
# One CTest test per GoogleTest suite of <target> ("<p>.<Suite>"), found when
# CTest starts (after the build, so the binary is never run at build time).
# A test process under the sanitizers costs about a second of CPU before the
# first test runs; one process per suite instead of one per test keeps the
# suite's tests together while they run most of the time, not the start-up.
# A suite's tests share a process the way they do when the binary is run by
# hand; each one still gets a fresh fixture. PROCESSORS is what each suite
# counts for against CTest's parallel level.
set(Q7_GTEST_SUITES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/q7_gtest_suites_list.cmake)

function(q7_add_gtest_suites target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "PREFIX;TIMEOUT;LABELS;ENVIRONMENT;PROCESSORS" "")
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 600)
  endif()
  set(binary_dir ${CMAKE_CURRENT_BINARY_DIR})
  # A launcher given as the emulator (as add_test does for a target) runs
  # the tests, never the listing.
  get_property(launcher TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR)
  set(list_file "${binary_dir}/${target}_suites.cmake")
  set(include_file "${binary_dir}/${target}_suites_include.cmake")
  file(GENERATE OUTPUT "${include_file}" CONTENT
"set(binary [==[$<TARGET_FILE:${target}>]==])
set(list_file [==[${list_file}]==])
if(EXISTS \"\${binary}\")
  # Listed again after a build, or once this file says something new.
  if(NOT EXISTS \"\${list_file}\" OR \"\${binary}\" IS_NEWER_THAN \"\${list_file}\"
     OR \"\${CMAKE_CURRENT_LIST_FILE}\" IS_NEWER_THAN \"\${list_file}\")
    set(BINARY \"\${binary}\")
    set(LIST_FILE \"\${list_file}\")
    set(PREFIX [==[${arg_PREFIX}]==])
    set(TIMEOUT [==[${arg_TIMEOUT}]==])
    set(LAUNCHER [==[${launcher}]==])
    set(LABELS [==[${arg_LABELS}]==])
    set(ENVIRONMENT [==[${arg_ENVIRONMENT}]==])
    set(PROCESSORS [==[${arg_PROCESSORS}]==])
    set(WORKING_DIRECTORY [==[${binary_dir}]==])
    set(Q7_LISTING_FAILED OFF)
    include([==[${Q7_GTEST_SUITES_SCRIPT}]==])
    if(Q7_LISTING_FAILED)
      add_test([==[${arg_PREFIX}.LISTING_FAILED]==] [==[${target}]==] --gtest_list_tests)
      return()
    endif()
  endif()
  include(\"\${list_file}\")
else()
  add_test([==[${arg_PREFIX}.NOT_BUILT]==] [==[${target}_NOT_BUILT]==])
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
