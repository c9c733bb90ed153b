# q7_folders_with(<var> <pattern>): the folders under the current source
# folder that hold files matching <pattern> (such as *_test.cpp), each once,
# so that a new folder of tests or benchmarks needs no CMake edit.
function(q7_folders_with var pattern)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${pattern})
  set(dirs)
  foreach(file ${files})
    get_filename_component(dir ${file} DIRECTORY)
    list(APPEND dirs ${dir})
  endforeach()
  list(REMOVE_DUPLICATES dirs)
  set(${var} ${dirs} PARENT_SCOPE)
endfunction()
