# The tests' one object that knows absolute paths (see paths.h): the tests and
# the benchmarks both link it.
if(NOT TARGET q7testpaths)
  find_package(Qt6 REQUIRED COMPONENTS Core)
  add_library(q7testpaths STATIC ${CMAKE_CURRENT_LIST_DIR}/paths.cpp)
  target_include_directories(q7testpaths PUBLIC ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(q7testpaths PUBLIC Qt6::Core)
  target_compile_definitions(q7testpaths PRIVATE
    Q7_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    Q7_BINARY_DIR="${PROJECT_BINARY_DIR}"
    Q7_PROGRAM="$<TARGET_FILE:q7>")
endif()
