# Qt Quick Test binaries over the interface library: QML test files against
# fake state objects, on the offscreen platform with the software renderer.
find_package(Qt6 6.4 REQUIRED COMPONENTS QuickTest Test)
add_executable(q7_quick_tests ${CMAKE_CURRENT_LIST_DIR}/quick_test_main.cpp)
set_target_properties(q7_quick_tests PROPERTIES AUTOMOC ON)
target_link_libraries(q7_quick_tests PRIVATE app Qt6::QuickTest q7_options)
add_test(NAME ui_quick.offscreen
  COMMAND q7_quick_tests -input ${CMAKE_CURRENT_LIST_DIR})
set_tests_properties(ui_quick.offscreen PROPERTIES
  TIMEOUT 300 LABELS ui_quick
  ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_QUICK_BACKEND=software")

# Screens drawn by a real X server (Xvfb, Mesa's llvmpipe): pixel facts
# asserted, the pictures left in the build tree for a reviewer.
file(GLOB Q7_SCREEN_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/../screens/*.cpp)
add_executable(ui_screen_checks ${Q7_SCREEN_SOURCES})
set_target_properties(ui_screen_checks PROPERTIES AUTOMOC ON)
target_link_libraries(ui_screen_checks PRIVATE app q7testsupport Qt6::Test)
target_precompile_headers(ui_screen_checks REUSE_FROM q7testsupport)
add_test(NAME ui_screens.xvfb
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/../screens/run_under_xvfb.sh $<TARGET_FILE:ui_screen_checks>
          --gtest_filter=-FileDialogScreen.*:WalkScreen.*)
set_tests_properties(ui_screens.xvfb PROPERTIES TIMEOUT 480 LABELS ui_screens)
# The walk through every screen and dialog, apart: it takes a while.
add_test(NAME ui_screens.walk
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/../screens/run_under_xvfb.sh $<TARGET_FILE:ui_screen_checks>
          --gtest_filter=WalkScreen.*)
set_tests_properties(ui_screens.walk PROPERTIES TIMEOUT 900 LABELS ui_screens)
# The real file dialog apart, so it can be run many times in a row alone.
add_test(NAME ui_screens.file_dialog
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/../screens/run_under_xvfb.sh $<TARGET_FILE:ui_screen_checks>
          --gtest_filter=FileDialogScreen.*)
set_tests_properties(ui_screens.file_dialog PROPERTIES TIMEOUT 120 LABELS ui_screens)
