# Warnings and sanitizers shared by every target of the project.
add_library(q7_options INTERFACE)
target_compile_options(q7_options INTERFACE
  -Wall -Wextra -Wpedantic -Wno-unused-parameter
  $<$<CXX_COMPILER_ID:Clang>:-Wno-gnu-zero-variadic-macro-arguments>)
target_compile_definitions(q7_options INTERFACE
  QT_NO_KEYWORDS)

if(Q7_SANITIZE)
  target_compile_options(q7_options INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(q7_options INTERFACE -fsanitize=address,undefined)
endif()
