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
# One test per suite, each on an X server of its own (the launcher starts it),
# so the screens are drawn side by side rather than one after another.
set_target_properties(ui_screen_checks PROPERTIES
  CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../screens/run_under_xvfb.sh)
q7_add_gtest_suites(ui_screen_checks PREFIX ui_screens TIMEOUT 900 LABELS ui_screens)

# qmllint over every QML file of the interface, with the module's own type
# data and its dependencies' (the build's qml folder, Qt's own). It fails on
# the kinds that are faults at run time: a name that is not found where it is
# read (a delegate's own property shadowing the page's id among them), a
# missing property, a type mismatch, a call of something that is not a
# function. A case that is intended is marked where it stands
# ("// qmllint disable <kind>", its reason beside it) but for the two common
# marks: "unqualified" where a component (a delegate, a `Component`, an inline
# component) reads an id of its file, which the engine finds and qmllint 6.4
# does not look for across the component's boundary; "type" where a callback
# property (`property var x`, a function its owner hands in) or
# `Qt.callLater` is called, which qmllint cannot tell from a value. Deferred
# ids of the controls' content items and unused imports are reported, not
# failed.
find_package(Qt6 6.4 REQUIRED COMPONENTS QmlTools)
get_target_property(Q7_QML_LINT_FILES app QT_QML_LINT_FILES)
add_test(NAME ui_qml.lint
  COMMAND Qt6::qmllint --bare
    -I ${CMAKE_BINARY_DIR}/qml -I ${QT6_INSTALL_PREFIX}/${QT6_INSTALL_QML}
    "--resource;$<JOIN:$<TARGET_PROPERTY:app,_qt_generated_qrc_files>,;--resource;>"
    --unqualified warning --type warning --property warning
    --deferred-property-id info --unused-imports info
    ${Q7_QML_LINT_FILES}
  COMMAND_EXPAND_LISTS
  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/src)
set_tests_properties(ui_qml.lint PROPERTIES TIMEOUT 300 LABELS ui_qml_lint)
