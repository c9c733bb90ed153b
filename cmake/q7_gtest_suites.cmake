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
#
# The test build is shaped for a two-core machine. A test process under the
# sanitizers spends about half a second of CPU on start-up and the leak scan
# before and after its tests, so CTest runs one process per GoogleTest suite
# (`<folder>.<Suite>`, e.g. `core_util.Async`), not one per test:
# `cmake/q7_gtest_suites.cmake` lists each binary's suites when CTest starts
# (again only after the binary or its listing settings changed), never at build
# time. A folder may make its suites count for more than one processor against
# CTest's parallel level (`Q7_TEST_PROCESSORS_<folder>` in
# `tests/CMakeLists.txt`): the desktop host's suites count for 3, since its text
# recognition has a wall-clock bound that a fully loaded machine made it
# overrun. A suite's tests share a process as they do when the binary is run by
# hand, so a test must leave no process-wide state behind (environment,
# registered types, singletons) that the next one would trip over; a fixture too
# costly to build per test may be built once per suite (`SetUpTestSuite`). Run
# one test with `ctest -R <folder>.<Suite>` or the binary with `--gtest_filter`.
# Binaries link with lld when it is installed (half the CPU of ld.bfd on these
# large sanitizer binaries).
#
# The engine and the tests compile with precompiled headers (Qt, QCoro,
# nlohmann/json, GoogleTest); every test binary reuses the one of
# `q7testsupport`, so test folders must not add their own compile flags.
#
# Every folder under `tests/` that holds `*_test.cpp` files becomes one test
# binary (`tests/core/util` → `core_util_tests`) with the shared main
# (`tests/support/test_main.cpp`: a `QCoreApplication`, or through
# `test_main_gui.cpp` a `QGuiApplication` on the offscreen platform for folders
# listed in `Q7_GUI_TEST_DIRS` in `tests/CMakeLists.txt`). Adding a test is
# adding a file; a new folder needs no CMake edit.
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
